// An Env that counts the file operations made through it and makes one of
// them fail, or ends or stops the process there: for the tests that show
// what a failing disk or a killed update leaves behind.
//
// Operations are counted from 1 over all files opened through the Env, in
// the order they happen: every read, write, change of size and flush. At the
// chosen operation:
//   IoError     that one operation fails and does nothing (a read returns
//               -1); later operations succeed again.
//   NoSpace     the disk is full from then on: a write that would end past
//               the file's current size writes only the part below it and
//               fails, growing a file fails; reads, flushes, cuts and writes
//               inside a file go on working.
//   ShortWrite  a write writes the first half of its bytes and fails; a
//               read returns only the first half; a change of size or a
//               flush fails.
// KillAt ends the process with SIGKILL just before the operation, StopAt
// stops it with SIGSTOP there (it goes on after SIGCONT).
//
// Env::Default() is this Env, over the system's, when the process starts
// with any of these environment variables:
//   TIP_FAULT_AT=N          fail operation N ...
//   TIP_FAULT_KIND=K        ... with K = io (default), nospace or short
//   TIP_FAULT_KILL_AT=N     SIGKILL before operation N
//   TIP_FAULT_STOP_AT=N     SIGSTOP before operation N
//   TIP_FAULT_COUNT_FILE=P  at normal exit, the number of operations made
//                           is written to the file P (a decimal number)
//   TIP_FAULT_NOSYNC=1      flushes do not wait for the disk
#pragma once

#include "platform/env.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

enum class FaultKind { IoError, NoSpace, ShortWrite };
enum class FileOp { Read, Write, SetSize, Flush };

class FaultEnv final : public Env {
public:
    explicit FaultEnv(Env* base);
    ~FaultEnv() override;
    FaultEnv(const FaultEnv&) = delete;
    FaultEnv& operator=(const FaultEnv&) = delete;

    // Starts counting again from 0 with no fault, kill or stop planned.
    void Reset();
    void FailAt(uint64_t op, FaultKind kind);
    void KillAt(uint64_t op);
    void StopAt(uint64_t op);

    // Operations made since the last Reset.
    uint64_t Operations() const;
    // The operation that failed (0 while none has).
    uint64_t FailedOperation() const;
    // The number of the last flush that succeeded (0 when none has).
    uint64_t LastFlush() const;

    // What failed, e.g. "write of 4096 bytes at 53248 in /x/tipstrove.edb".
    std::string FailedDescription() const;

    // Counts one operation of a file opened through this Env and tells how
    // it must go: 0 normally, 1 fail, 2 half of it and fail, 3 disk full.
    int Count(FileOp op, const std::string& path, int64_t offset, int64_t bytes);
    // Makes flushes succeed without pushing anything to the disk: for tests
    // that count on the order of operations, not on the disk.
    void SkipSyncs(bool skip);
    bool SkipsSyncs() const;

    std::string ResolvePath(const std::string& path) override { return base_->ResolvePath(path); }
    std::unique_ptr<File> OpenFile(const std::string& path, Access access, ShareMode share,
                                   Disposition disposition, Status* status) override;
    bool FileExists(const std::string& path) override { return base_->FileExists(path); }
    bool DirectoryExists(const std::string& path) override { return base_->DirectoryExists(path); }
    Status DeleteFile(const std::string& path) override { return base_->DeleteFile(path); }
    Status RenameFile(const std::string& from, const std::string& to) override {
        return base_->RenameFile(from, to);
    }
    Status CreateDirectories(const std::string& path) override { return base_->CreateDirectories(path); }
    std::vector<std::string> ListDirectory(const std::string& path) override { return base_->ListDirectory(path); }
    double Now() override { return base_->Now(); }
    uint64_t TickCount() override { return base_->TickCount(); }

    // Notes that a flush succeeded (called by the files).
    void FlushDone(uint64_t op);
    uint64_t CurrentOperation() const;

private:
    Env* base_;
    mutable std::mutex mutex_;
    uint64_t count_ = 0;
    uint64_t failAt_ = 0;
    FaultKind kind_ = FaultKind::IoError;
    uint64_t killAt_ = 0;
    uint64_t stopAt_ = 0;
    uint64_t failed_ = 0;
    uint64_t lastFlush_ = 0;
    bool diskFull_ = false;
    bool skipSyncs_ = false;
    std::string failedWhat_;
};

// The FaultEnv that the TIP_FAULT_* variables ask for, over the system's
// Env; null when none of them is set. Made once per process.
FaultEnv* FaultEnvFromEnvironment();

}  // namespace platform
