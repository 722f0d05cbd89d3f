// What an open writes before it knows that the table is sound.
//
// Opening a writable table repairs and tidies on the way (index node free
// lists, node and data file compaction, memo free blocks) before the later
// steps have looked at the rest of the table. A table that turns out to be
// damaged must be left exactly as it was, so the open reaches its files
// through this journal: every write and every change of size first notes
// the bytes and the size it replaces, and a failed open puts them all back,
// newest first. A successful open keeps its writes, and the files stop
// noting anything. A write whose old bytes cannot be read first is refused
// (the file reports a failed write): nothing is written that could not be
// put back.
#pragma once

#include "platform/env.h"

#include <memory>

namespace flattable {

class TOpenJournal {
public:
    explicit TOpenJournal(platform::Env* base);
    // Rolls back what is still noted (an open left by an exception).
    ~TOpenJournal();
    TOpenJournal(const TOpenJournal&) = delete;
    TOpenJournal& operator=(const TOpenJournal&) = delete;

    // The files that env() opens note their writes until Commit or Rollback.
    // Everything else goes to the base as it is.
    platform::Env* env();

    // Keeps every write; the files go on as plain files.
    void Commit();
    // Puts back every byte written and every size changed, newest first, and
    // lets go of the files. Returns false when a file could not be restored.
    bool Rollback();

    struct Log;
    class Env;

private:
    std::shared_ptr<Log> log_;
    std::unique_ptr<Env> env_;
};

}  // namespace flattable
