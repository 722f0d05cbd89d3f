// A rollback journal beside a base, as SQLite keeps one beside its database:
// before a byte of a file is changed for the first time, the block it lies
// in is copied into the journal; when the changes are complete (the engine's
// flush or close) the files are pushed to disk and the journal is removed.
// A program that ends in between (killed, crashed, out of power after the
// system wrote its buffers) leaves the journal behind, and the next opener
// that gets to write the base plays it back: every file gets its size and
// its bytes of before the changes. The files of the base keep their formats;
// the other program that reads them never sees the journal.
//
// A change that fails (a write or a change of size that the disk refuses)
// leaves files half changed, so from then on the journal refuses every
// further change, and the next commit becomes a rollback to the last
// complete state.
//
// Journal file (little-endian):
//   "TIPJRNL1"
//   records, each: u32 payload length, u32 CRC-32 of the payload, payload:
//     'S'  u16 name length, name, i64 size of the file before the changes
//          (-1: the file did not exist)
//     'B'  u16 name length, name, i64 offset, the bytes that were there
//   A name without "/" is a file in the journal's folder. Records end at the
//   first one that is cut off or fails its CRC (the program ended while it
//   wrote it: the change it announced had not been made).
#pragma once

#include "platform/env.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class RollbackJournal {
public:
    // The journal of the file set whose main file is mainFile ("cheat.mti",
    // "tipstrove.edb"): mainFile + "-journal".
    static std::string PathFor(const std::string& mainFile) { return mainFile + "-journal"; }

    RollbackJournal(Env* base, std::string journalPath);
    // Leaves the files and the journal as they are.
    ~RollbackJournal();
    RollbackJournal(const RollbackJournal&) = delete;
    RollbackJournal& operator=(const RollbackJournal&) = delete;

    // Files opened for writing through this Env note what they replace.
    Env* env();

    // Pushes every changed file to disk and removes the journal. After a
    // failed change, or when a file cannot be pushed to disk, rolls back
    // instead and returns false.
    bool Commit();
    // Puts back every file as it was at the last commit and removes the
    // journal; false when that could not be done wholly (the journal stays).
    bool Rollback();
    // A change failed since the last commit: further changes are refused.
    bool Failed() const;
    // Something was noted since the last commit.
    bool Pending() const;

    enum class Recovery { None, Restored, Failed };
    // Plays back and removes a journal that a program left at journalPath.
    // held: files this program already holds open for writing (by their
    // resolved path); they are written through these handles. message
    // receives a readable text when the outcome is Failed.
    static Recovery Recover(Env* base, const std::string& journalPath, const std::vector<File*>& held,
                            std::string* message);

    // The files as they will be once the journal at journalPath is played
    // back, for reading only (null when there is no usable journal there).
    static std::unique_ptr<Env> PlaybackView(Env* base, const std::string& journalPath);

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<Env> env_;
};

}  // namespace platform
