/*
 * Implements the engine of one open table: opening the file set in a fixed order of steps, a
 * cursor over the range of the current index that skips records the filter rejects, and record
 * insert, update and delete that keep the data file, indexes, memo file and table info in step.
 * The cursor state is shared by every method: state_, cur_, posValid_ (the index sits on cur_),
 * visPos_ and the range fields firstPos_, rangeCount_, firstRec_ and lastRec_. Any change to the
 * indexes must be followed by RefreshRange before SeekTo or SettleOn place the cursor again. A
 * failed open is undone through the journals, and a writable table's changes become permanent only
 * when Close commits the rollback journal.
 */
#include "flattable/engine.h"

#include "flattable/errors.h"
#include "flattable/open_journal.h"
#include "platform/rollback_journal.h"
#include "platform/env.h"
#include "platform/file.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace flattable {

namespace {
// Appended to lastError_ when undoing a failed open does not succeed.
const char* const kRollbackFailed = " (the table's files could not all be put back as they were)";
// Raised from CloseFiles when the commit failed and the rollback journal was played back instead.
const char* const kChangesUndone =
    "The changes to the table could not all be written; the table is back as it was when it was opened";
}  // namespace

TmtbDBEng::TmtbDBEng() = default;

TmtbDBEng::~TmtbDBEng() {
    // Close can rethrow the first error of CloseFiles; letting it leave a destructor would
    // terminate the program during stack unwinding.
    try {
        Close();
    } catch (...) {
    }
}

int TmtbDBEng::Open(platform::Env* env, const std::string& name, OpenMode mode, int retryCount) {
    // Closing a table that is already open may throw, and then this open never starts.
    if (IsOpen()) Close();
    lastError_.clear();
    env_ = env;
    name_ = name;
    // A leftover journal that cannot be played back stops the open before any of the table's files
    // is touched.
    if (!PlayBackJournal(env, name)) return kOpenBadTableInfo;
    // A writable table reaches its files through its rollback journal: an
    // update that ends before the table is closed leaves the journal, and
    // the next open puts the table back as it was.
    platform::Env* files = env;
    if (mode == OpenMode::ReadWrite) {
        rollback_ = std::make_unique<platform::RollbackJournal>(env, platform::RollbackJournal::PathFor(name));
        files = rollback_->env();
    }
    // The steps reach the files through a journal: a table found damaged
    // half-way gets back every byte the earlier steps wrote.
    TOpenJournal journal(files);
    const int status = OpenSteps(journal.env(), name, mode, retryCount);
    if (status < 0) {
        // writeBack false: no table info is written and the memo file is abandoned, so closing
        // adds no bytes before the files are restored.
        CloseFiles(false);
        bool restored;
        // In read-write mode the steps wrote through both journals; only the rollback journal
        // restores, and the open journal is just committed.
        if (rollback_) {
            // The rollback journal holds the same bytes of before.
            restored = rollback_->Rollback();
            journal.Commit();
            // Dropped so that a later Close neither commits nor rolls back a journal that has
            // already been played back.
            rollback_.reset();
        } else {
            restored = journal.Rollback();
        }
        if (!restored) lastError_ += kRollbackFailed;
    } else {
        // On success the rollback journal stays alive until Close commits it.
        journal.Commit();
    }
    return status;
}

bool TmtbDBEng::PlayBackJournal(platform::Env* env, const std::string& name) {
    const std::string path = platform::RollbackJournal::PathFor(name);
    if (!env->FileExists(path)) return true;
    // Only while nobody writes the table: a writer's journal is in use.
    platform::Status st;
    // Opening the table with DenyWrite serves as a probe: it fails while a writer holds the table,
    // and the lock stays held until Recover returns.
    std::unique_ptr<platform::File> lock = env->OpenFile(name, platform::Access::ReadWrite,
                                                         platform::ShareMode::DenyWrite,
                                                         platform::Disposition::OpenExisting, &st);
    // The table is in use by a writer, so its journal is left alone and the open goes on.
    if (!lock) return true;
    std::string message;
    // Only the Failed outcome stops the open; every other outcome lets it continue.
    if (platform::RollbackJournal::Recover(env, path, {}, &message) == platform::RollbackJournal::Recovery::Failed) {
        lastError_ = "The table's rollback journal could not be played back: " + message;
        return false;
    }
    return true;
}

// The definition file comes first because the record length, the fields and the indexes that every
// later step needs are read from it.
int TmtbDBEng::OpenSteps(platform::Env* env, const std::string& name, OpenMode mode, int retryCount) {
    // 1. The definition file, with retries 200 ms apart.
    platform::Access access = mode == OpenMode::ReadWrite ? platform::Access::ReadWrite : platform::Access::Read;
    // Design mode lets others keep writing the table; the other two modes keep writers out while
    // the table is open.
    platform::ShareMode share = mode == OpenMode::Design ? platform::ShareMode::DenyNone : platform::ShareMode::DenyWrite;
    // retryCount 0 means a single attempt; with retryCount 3 there are up to four attempts and
    // about 600 ms of waiting.
    for (int attempt = 0;; ++attempt) {
        platform::Status st;
        auto f = env->OpenFile(name, access, share, platform::Disposition::OpenExisting, &st);
        // Both a file object and an ok status are required; the last status message becomes
        // LastError() when the attempts run out.
        if (f && st.ok()) {
            defFile_ = std::move(f);
            break;
        }
        lastError_ = st.message;
        if (attempt >= retryCount) return kOpenLocked;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // 2. Every other file follows the definition file's access.
    const bool writable = access == platform::Access::ReadWrite;
    // 3. Structure.
    try {
        def_ = ReadDefinition(*defFile_);
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return kOpenBadDefinition;
    }
    // 4. Data file.
    const std::string base = TableBaseName(name);
    // At design time others may write the table: no caching then.
    const bool cached = mode != OpenMode::Design;
    try {
        // The data file is opened with the record length taken from the definition.
        if (!OpenDataFile(env, base + ".MTD", writable, def_.recordLength, cached)) {
            lastError_ = "Unable to open " + base + ".MTD";
            return kOpenNoDataFile;
        }
    } catch (const std::exception& e) {
        // No memory for the record pool: the open fails with the message.
        lastError_ = e.what();
        return kOpenNoDataFile;
    }
    // 5. Indexes.
    try {
        indexes_ = std::make_unique<TMiniTableIndex>(def_, this, env);
        indexes_->Open(base, writable, platform::ShareMode::DenyNone);
    } catch (const std::exception& e) {
        lastError_ = e.what();
        // Reset so that CloseFiles skips an index set that was only partly opened.
        indexes_.reset();
        return kOpenBadIndex;
    }
    // 6. Memo file, table info, free-record chain.
    try {
        if (def_.hasMemo) {
            blobFile_ = std::make_unique<TBlobFile>();
            // Memo values are read whole, each once per visit: reading them
            // straight from the file costs less than keeping copies.
            if (!blobFile_->Open(env, base + ".blb", writable, cached)) throw EBlobError(kMsgBlobAccess);
        }
        // One NotLoaded TBlob for each memo field, in the definition's order.
        blobs_.clear();
        for (int f : def_.memoFields) {
            TBlob b;
            b.field = f;
            blobs_.push_back(b);
        }
        // The table info is read through the indexes, so a set with no index at all counts as
        // damaged.
        if (indexes_->IndexCount() == 0) throw EMiniTbDBError(kMsgIndexCorrupt);
        info_ = indexes_->ReadTableInfo();
        // The free list is built from the count and first free record stored in the table info.
        LoadFreeChain(info_.freeCount, info_.firstFree);
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return kOpenBadTableInfo;
    }
    // 7. Data file compaction.
    if (writable && FreeList().size() > 20) {
        try {
            if (!CompactDataFile()) {
                lastError_ = "Data file compaction found a mismatch";
                return kOpenCompactFailed;
            }
        } catch (const std::exception& e) {
            lastError_ = e.what();
            return kOpenCompactFailed;
        }
    }
    // 8. Index 0, before the first record, once every index is known to
    // list every live record.
    try {
        // Checked before SelectIndex(0) so that the range count comes from indexes already known
        // to be complete.
        CheckIndexEntries();
        SelectIndex(0);
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return kOpenCompactFailed;
    }
    scratch_.assign(static_cast<size_t>(def_.recordLength), 0);
    fetchBuf_.assign(static_cast<size_t>(def_.recordLength), 0);
    return 0;
}

// Moves the live records that lie at or beyond live+10 into free slots below that limit, then
// truncates the file there. Example: 100 records with 40 free gives live 60 and limit 70; each
// live record from 70 to 99 moves to the lowest free number below 70.
bool TmtbDBEng::CompactDataFile() {
    // Counts the free records in the file itself rather than trusting the chain.
    ScanFreeRecords();
    if (FreeList().size() <= 10) return false;
    const int32_t live = RecordsInFile() - static_cast<int32_t>(FreeList().size());
    // Moving records repoints index entries, so index 0 must hold exactly one entry per live
    // record.
    if (live != indexes_->EntryCount(0)) return false;
    const int32_t limit = live + 10;
    std::vector<uint8_t> rec(static_cast<size_t>(def_.recordLength));
    std::vector<int32_t>& fl = MutableFreeList();
    for (int32_t n = limit; n < RecordsInFile(); ++n) {
        if (!ReadRaw(n, rec.data())) return false;
        // A record whose first byte is 0xFF is treated as free and stays where it is.
        if (rec[0] == 0xFF) continue;
        // The list is ascending, so its front is the lowest free number; if none lies below the
        // limit, the counts disagree and compaction stops.
        if (fl.empty() || fl.front() >= limit) return false;
        int32_t to = fl.front();
        fl.erase(fl.begin());
        for (int j = 0; j < indexes_->IndexCount(); ++j) indexes_->Index(j).ReplaceRecNo(rec.data(), n, to);
        if (blobFile_) {
            for (int f : def_.memoFields) {
                int32_t off;
                // Memo first blocks carry their owner's record number, which ReadValue checks, so
                // each one is moved to the new number.
                if (GetInt32Value(rec.data(), def_.fields[static_cast<size_t>(f)], f, &off) && off != 0)
                    blobFile_->SetOwner(off, to);
            }
        }
        // The record is stored at its new place before its old slot is marked free.
        StoreRecord(to, rec.data());
        WriteFreeRecord(n, -1);
        // Inserting with lower_bound keeps the list ascending.
        fl.insert(std::lower_bound(fl.begin(), fl.end(), n), n);
    }
    // Once every live record lies below the limit, exactly 10 slots below it are free and come
    // first in the ascending list; the numbers removed by truncation are dropped.
    if (fl.size() > 10) fl.resize(10);
    TruncateTo(limit);
    WriteFreeChain();
    WriteInfo();
    return true;
}

// A reader walks the records through an index: one that lists a record
// twice, names a record outside the data file or holds fewer entries than
// there are live records would show the table with records missing, as if
// nothing were wrong. Every index must list each live record exactly once.
void TmtbDBEng::CheckIndexEntries() {
    // The free records are rescanned at most once, for the first index whose count differs.
    const int32_t records = RecordsInFile();
    bool scanned = false;
    std::vector<bool> seen;
    for (int j = 0; j < indexes_->IndexCount(); ++j) {
        TIndex& ix = indexes_->Index(j);
        if (ix.Count() != LiveRecordCount() && !scanned) {
            // The chain on disk may lack free records that were added to the
            // file by a writer that stopped before it wrote the table info:
            // count the free records in the file itself.
            ScanFreeRecords();
            scanned = true;
        }
        if (ix.Count() != LiveRecordCount()) throw EMiniTbDBError(kMsgIndexCorrupt);
        // The seen marks are cleared for each index, since every index must list each record once.
        seen.assign(static_cast<size_t>(records), false);
        for (int32_t r = ix.First(); r >= 0; r = ix.Next()) {
            // A record number past the end of the file, or one listed twice, means the index is
            // damaged.
            if (r >= records || seen[static_cast<size_t>(r)]) throw EMiniTbDBError(kMsgIndexCorrupt);
            seen[static_cast<size_t>(r)] = true;
        }
    }
}

void TmtbDBEng::WriteInfo() {
    // The head written is the list's front, so the list must be in ascending order when this runs.
    info_.freeCount = static_cast<int32_t>(FreeList().size());
    info_.firstFree = FreeList().empty() ? -1 : FreeList().front();
    indexes_->WriteTableInfo(info_);
}

void TmtbDBEng::Close() {
    if (!IsOpen()) return;
    CloseFiles(true);
}

// Each closing step runs inside guard, so one failure still lets the later steps close their
// files; the first error is rethrown only after everything is closed and the cursor is reset.
void TmtbDBEng::CloseFiles(bool writeBack) {
    std::exception_ptr firstError;
    auto guard = [&](auto&& fn) {
        try {
            fn();
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    };
    const bool writable = writeBack && Writable() && DataFileOpen();
    // Sorted before the chain is written, so the chain on disk is ascending.
    SortFreeList();
    if (writable && indexes_ && indexes_->IsOpen()) {
        guard([&] {
            // Every writable close counts as one change.
            ++info_.changeCounter;
            WriteInfo();
            WriteFreeChain();
        });
    }
    if (indexes_) {
        guard([&] { indexes_->Close(writeBack); });
        indexes_.reset();
    }
    if (blobFile_) {
        // The memo file's compaction may move first blocks, and its callback rewrites data
        // records, so the data file must still be open at this point.
        if (writeBack)
            guard([&] { blobFile_->Close([this](int32_t r, int32_t f, int32_t o) { FixMemoOwner(r, f, o); }); });
        else
            blobFile_->Abandon();
        blobFile_.reset();
    }
    blobs_.clear();
    CloseDataFile();
    // With writeBack false (a failed open), the journal is left to Open to deal with.
    if (rollback_ && writeBack) {
        // The changes are complete: pushed to disk, the journal removed.
        // After a failed change the table goes back to how it was opened.
        const bool kept = !firstError && rollback_->Commit();
        if (!kept) rollback_->Rollback();
        rollback_.reset();
        // An earlier error takes precedence; kChangesUndone is raised only when the commit itself
        // failed.
        if (!kept && !firstError) firstError = std::make_exception_ptr(EMiniTbDBError(kChangesUndone));
    }
    // The definition file goes last; IsOpen() becomes false here.
    defFile_.reset();
    state_ = Cursor::BeforeFirst;
    cur_ = -1;
    posValid_ = false;
    bof_ = eof_ = true;
    ranged_ = false;
    rangeCount_ = 0;
    firstRec_ = lastRec_ = -1;
    filter_.Deactivate();
    if (firstError) std::rethrow_exception(firstError);
}

void TmtbDBEng::FixMemoOwner(int32_t recno, int32_t field, int32_t offset) {
    // The target field must be a memo field before its 4 bytes are overwritten with the new
    // first-block offset.
    if (field < 0 || field >= static_cast<int32_t>(def_.fields.size()) || !IsMemoType(def_.fields[field].type))
        throw EBlobError(kMsgBlobAccess);
    std::vector<uint8_t> rec(static_cast<size_t>(def_.recordLength));
    ReadRecord(recno, rec.data());
    const TFieldDesc& f = def_.fields[static_cast<size_t>(field)];
    // The offset is written little-endian straight into the field's bytes, and the record is
    // stored back.
    PutLE32(rec.data() + f.offset, offset);
    StoreRecord(recno, rec.data());
}

// ---- cursor ------------------------------------------------------------------

void TmtbDBEng::SelectIndex(int j) {
    if (j < 0 || j >= indexes_->IndexCount()) throw EMiniTbDBError("Invalid index number used.");
    indexes_->SetCurrentIndex(j);
    ranged_ = false;
    RefreshRange();
    // Selecting an index always clears the range set on the previous one.
    GoBeforeFirst();
}

void TmtbDBEng::GoBeforeFirst() {
    state_ = Cursor::BeforeFirst;
    cur_ = -1;
    posValid_ = false;
    visPos_ = -1;
    bof_ = true;
    // Bof is always set before the first record; Eof is set too only when the range is empty.
    eof_ = rangeCount_ == 0;
    ResetBlobs();
}

void TmtbDBEng::GoAfterLast() {
    state_ = Cursor::AfterLast;
    cur_ = -1;
    posValid_ = false;
    visPos_ = -1;
    eof_ = true;
    bof_ = rangeCount_ == 0;
    ResetBlobs();
}

// Searches, scans and walks move the index away from the current record; this seeks it back using
// the record's own key.
void TmtbDBEng::EnsurePosition() {
    if (posValid_ || state_ != Cursor::On) return;
    ReadRecord(cur_, scratch_.data());
    // The current index not holding the current record means the table is damaged.
    if (!indexes_->Current().SeekRecord(scratch_.data(), cur_)) throw EMiniTbDBError(kMsgTableCorrupt);
    posValid_ = true;
}

void TmtbDBEng::SetOn(int32_t recno, uint8_t* rec) {
    ReadRecord(recno, rec);
    SetOnLoaded(recno);
}

// visPos_ is left unchanged; each caller sets it afterwards.
void TmtbDBEng::SetOnLoaded(int32_t recno) {
    state_ = Cursor::On;
    cur_ = recno;
    posValid_ = true;
    bof_ = eof_ = false;
    ResetBlobs();
}

// The bound on steps stops a loop in a damaged index: taking more steps than RecordsInFile()+1
// raises kMsgTableCorrupt.
int32_t TmtbDBEng::NextVisible(int32_t r, bool forward) {
    TIndex& ix = indexes_->Current();
    const int32_t limit = forward ? lastRec_ : firstRec_;
    const bool filtered = filter_.Active();
    int64_t steps = 0;
    fetchBuf_.resize(static_cast<size_t>(def_.recordLength));
    while (r >= 0) {
        if (++steps > int64_t(RecordsInFile()) + 1) throw EMiniTbDBError(kMsgTableCorrupt);
        // A record the filter already marked as failing is skipped without reading it.
        if (!filtered || filter_.StateOf(r) != TFilterList::Fails) {
            ReadRecord(r, fetchBuf_.data());
            if (!filtered || filter_.Test(r, fetchBuf_.data())) return r;
        }
        // The walk stops at the range's last record in the direction of travel, even when that
        // record is not visible.
        if (r == limit) break;
        r = forward ? ix.Next() : ix.Prior();
    }
    // The index has moved past cur_, so its position no longer matches the cursor.
    posValid_ = false;
    return -1;
}

bool TmtbDBEng::FetchNext(uint8_t* rec) {
    TIndex& ix = indexes_->Current();
    int32_t r = -1, vis = -1;
    // r stays -1 for an empty range, after the last record, or on lastRec_, and then NextVisible
    // returns -1 at once.
    if (rangeCount_ > 0) {
        if (state_ == Cursor::BeforeFirst) {
            r = ix.SeekPosition(firstPos_);
            vis = 1;
        } else if (state_ == Cursor::On && cur_ != lastRec_) {
            EnsurePosition();
            r = ix.Next();
            // The next visible record always lies one position further, but only when the current
            // position is known.
            vis = visPos_ >= 1 ? visPos_ + 1 : -1;
        }
    }
    r = NextVisible(r, true);
    if (r < 0) {
        // Only Eof is set; state_ and cur_ stay on the record where the cursor was.
        eof_ = true;
        return false;
    }
    // NextVisible already read the contents into fetchBuf_, so no second read is needed.
    std::copy(fetchBuf_.begin(), fetchBuf_.end(), rec);
    SetOnLoaded(r);
    visPos_ = vis;
    return true;
}

bool TmtbDBEng::FetchPrior(uint8_t* rec) {
    TIndex& ix = indexes_->Current();
    int32_t r = -1, vis = -1;
    if (rangeCount_ > 0) {
        if (state_ == Cursor::AfterLast) {
            // The range's last entry: with firstPos_ 5 and rangeCount_ 3 it is index position 7.
            r = ix.SeekPosition(firstPos_ + rangeCount_ - 1);
            // With a filter the number of visible records is unknown, so the position stays
            // unknown.
            if (!filter_.Active()) vis = rangeCount_;
        } else if (state_ == Cursor::On && cur_ != firstRec_) {
            EnsurePosition();
            r = ix.Prior();
            vis = visPos_ > 1 ? visPos_ - 1 : -1;
        }
    }
    r = NextVisible(r, false);
    if (r < 0) {
        bof_ = true;
        return false;
    }
    std::copy(fetchBuf_.begin(), fetchBuf_.end(), rec);
    SetOnLoaded(r);
    visPos_ = vis;
    return true;
}

// The record is read again from the data file, not taken from fetchBuf_.
bool TmtbDBEng::FetchCurrent(uint8_t* rec) {
    if (state_ != Cursor::On) return false;
    ReadRecord(cur_, rec);
    return true;
}

bool TmtbDBEng::SeekTo(int32_t recno, const uint8_t* rec) {
    visPos_ = -1;
    if (!indexes_->Current().SeekRecord(rec, recno)) {
        posValid_ = false;
        return false;
    }
    state_ = Cursor::On;
    // Memo values loaded for the same record survive, as after an update of the current record.
    if (cur_ != recno) ResetBlobs();
    cur_ = recno;
    posValid_ = true;
    bof_ = eof_ = false;
    return true;
}

template <typename Fn>
void TmtbDBEng::WalkRange(Fn fn) {
    TIndex& ix = indexes_->Current();
    posValid_ = false;
    // Next is called only while more entries remain, so the index stays on the entry where the
    // walk stopped.
    int32_t r = rangeCount_ > 0 ? ix.SeekPosition(firstPos_) : -1;
    for (int32_t i = 0; i < rangeCount_ && r >= 0; ++i) {
        if (!fn(r)) return;
        if (i + 1 < rangeCount_) r = ix.Next();
    }
}

bool TmtbDBEng::PassesAt(int32_t r, std::vector<uint8_t>& buf) {
    if (!filter_.Active()) return true;
    TFilterList::State st = filter_.StateOf(r);
    // A cached pass or fail is used directly; only an untested record is read and tested.
    if (st != TFilterList::Untested) return st == TFilterList::Passes;
    buf.resize(static_cast<size_t>(def_.recordLength));
    ReadRecord(r, buf.data());
    return filter_.Test(r, buf.data());
}

bool TmtbDBEng::SeekPosition(int32_t p, uint8_t* rec) {
    posValid_ = false;
    if (p < 1 || p > rangeCount_) return false;
    if (!filter_.Active()) {
        // Without a filter the position maps straight to the index: p 3 with firstPos_ 10 is index
        // position 12.
        int32_t r = indexes_->Current().SeekPosition(firstPos_ + p - 1);
        if (r < 0) return false;
        SetOn(r, rec);
        visPos_ = -1;
        return true;
    }
    // With a filter the range is walked, counting passing records until the p-th one.
    std::vector<uint8_t> buf;
    int32_t n = 0, found = -1;
    WalkRange([&](int32_t r) {
        if (PassesAt(r, buf) && ++n == p) {
            found = r;
            return false;
        }
        return true;
    });
    if (found < 0) return false;
    SetOn(found, rec);
    visPos_ = p;
    return true;
}

int32_t TmtbDBEng::CurrentPosition() {
    if (state_ != Cursor::On) return -1;
    if (!filter_.Active()) {
        EnsurePosition();
        // Index position 12 with firstPos_ 10 gives position 3.
        return indexes_->Current().Position() - firstPos_ + 1;
    }
    if (visPos_ < 1) {
        std::vector<uint8_t> buf;
        int32_t n = 0;
        const int32_t target = cur_;
        // Counts the passing records up to and including the current one, then keeps the result in
        // visPos_.
        WalkRange([&](int32_t r) {
            if (PassesAt(r, buf)) ++n;
            return r != target;
        });
        visPos_ = n;
    }
    return visPos_;
}

int32_t TmtbDBEng::RecordCount() {
    if (!filter_.Active()) return rangeCount_;
    std::vector<uint8_t> buf;
    int32_t n = 0;
    WalkRange([&](int32_t r) {
        if (PassesAt(r, buf)) ++n;
        return true;
    });
    return n;
}

// ---- range and filter ----------------------------------------------------------

void TmtbDBEng::RefreshRange() {
    TIndex& ix = indexes_->Current();
    posValid_ = false;
    visPos_ = -1;
    firstRec_ = lastRec_ = -1;
    firstPos_ = 1;
    rangeCount_ = 0;
    // Without a range the whole index is used and positions start at 1.
    if (!ranged_) {
        rangeCount_ = ix.Count();
        if (rangeCount_ > 0) {
            firstRec_ = ix.First();
            lastRec_ = ix.Last();
        }
        return;
    }
    // a is the first entry not smaller than the start key and b the last entry not greater than
    // the end key.
    const TIndexSearch a = ix.SearchKey(rangeStart_.data(), false);
    const TIndexSearch b = ix.SearchKey(rangeEnd_.data(), true);
    // A missing limit, or an end before the start, leaves the range empty: count 0 and both end
    // records -1.
    if (a.recno < 0 || b.recno < 0 || b.position < a.position) return;
    firstRec_ = a.recno;
    lastRec_ = b.recno;
    firstPos_ = a.position;
    // Positions 4 to 9 give 6 records.
    rangeCount_ = b.position - a.position + 1;
}

void TmtbDBEng::ResetRange() {
    ranged_ = false;
    RefreshRange();
    GoBeforeFirst();
}

void TmtbDBEng::SetRange(const uint8_t* startKey, const uint8_t* endKey) {
    const size_t R = static_cast<size_t>(def_.recordLength);
    // Both keys are copied at the full record length, so the caller's buffers must be that long.
    rangeStart_.assign(startKey, startKey + R);
    rangeEnd_.assign(endKey, endKey + R);
    ranged_ = true;
    RefreshRange();
    GoBeforeFirst();
}

void TmtbDBEng::FillRangeLimits(uint8_t* startKey, uint8_t* endKey) const {
    const size_t R = static_cast<size_t>(def_.recordLength);
    std::fill(startKey, startKey + R, uint8_t(0));
    std::fill(endKey, endKey + R, uint8_t(0));
    // Index 0 is always filled in; when it is also the current index, its fields are written twice
    // with the same values.
    for (int j : {0, indexes_->CurrentIndex()}) {
        const bool desc = (indexes_->Options(j) & ixDescending) != 0;
        for (int k : def_.indexes[static_cast<size_t>(j)].fields) {
            startKey[k] = desc ? 2 : 0;
            endKey[k] = desc ? 0 : 2;
        }
    }
}

bool TmtbDBEng::InRange(const uint8_t* rec) const {
    if (!ranged_) return true;
    const int j = indexes_->CurrentIndex();
    // Compares with the current index only; both limits are inclusive.
    return indexes_->Compare(rec, rangeStart_.data(), j, false) >= 0 &&
           indexes_->Compare(rec, rangeEnd_.data(), j, false) <= 0;
}

bool TmtbDBEng::Visible(int32_t recno, const uint8_t* rec) {
    return InRange(rec) && (!filter_.Active() || filter_.Test(recno, rec));
}

// First searches forward from the entry after recno (not at all when recno is the range's last);
// the forward walk moves the index, so it seeks recno again before searching backward.
int32_t TmtbDBEng::NeighbourOf(int32_t recno, const uint8_t* rec) {
    if (!InRange(rec)) return -1;
    TIndex& ix = indexes_->Current();
    if (!ix.SeekRecord(rec, recno)) return -1;
    int32_t r = NextVisible(recno == lastRec_ ? -1 : ix.Next(), true);
    if (r >= 0) return r;
    if (!ix.SeekRecord(rec, recno)) return -1;
    return NextVisible(recno == firstRec_ ? -1 : ix.Prior(), false);
}

void TmtbDBEng::SettleOn(int32_t recno) {
    if (recno >= 0) {
        ReadRecord(recno, scratch_.data());
        // A record the index cannot find also leaves the cursor before the first record.
        if (SeekTo(recno, scratch_.data())) return;
    }
    GoBeforeFirst();
}

// ---- modification ------------------------------------------------------------

int32_t TmtbDBEng::InsertRecord(uint8_t* rec) {
    if (!Writable()) throw EMiniTbDBError(kMsgTableOps);
    // The cursor goes back to this record when the new one is not visible.
    const int32_t before = CurrentRecNo();
    int32_t n = AllocateRecord();
    try {
        if (def_.autoIncField >= 0) {
            const TFieldDesc& f = def_.fields[static_cast<size_t>(def_.autoIncField)];
            // The AutoInc value is set before indexing so that the keys include it; the counter is
            // raised only after the record is stored.
            SetInt32Value(rec, f, def_.autoIncField, info_.autoInc);
        }
        posValid_ = false;
        indexes_->InsertRecord(n, rec);
    } catch (...) {
        // Nothing was written for n: it goes back to the head of the list.
        MutableFreeList().insert(MutableFreeList().begin(), n);
        throw;
    }
    // Memos are saved before the record is stored so that rec already holds their new offsets.
    SaveBlobs(n, rec);
    StoreRecord(n, rec);
    if (def_.autoIncField >= 0) ++info_.autoInc;
    ++info_.changeCounter;
    WriteInfo();
    filter_.Retest(n, rec);
    // Counts and range ends may have changed, so the range is worked out again before the cursor
    // is placed.
    RefreshRange();
    if (Visible(n, rec)) {
        if (!SeekTo(n, rec)) throw EMiniTbDBError(kMsgTableCorrupt);
    } else {
        // Stored and indexed, but outside the range or the filter: the
        // cursor stays where it was.
        SettleOn(before);
    }
    return n;
}

void TmtbDBEng::UpdateRecord(int32_t recno, const uint8_t* oldRec, uint8_t* newRec) {
    if (!Writable()) throw EMiniTbDBError(kMsgTableOps);
    if (recno < 0) throw EMiniTbDBError(kMsgRangeEmpty);
    // Where the cursor goes when the changed record leaves the range or
    // the filter.
    const bool limited = ranged_ || filter_.Active();
    // Found from the old contents before the indexes change, while the old key still locates the
    // record.
    const int32_t follow = limited ? NeighbourOf(recno, oldRec) : -1;
    posValid_ = false;
    // With one live record the indexes are cleared and rebuilt from the new contents, after a
    // duplicate check that runs before anything is written.
    if (LiveRecordCount() == 1) {
        indexes_->CheckDuplicate(newRec, recno);
        SaveBlobs(recno, newRec);
        StoreRecord(recno, newRec);
        indexes_->Clear();
        indexes_->InsertRecord(recno, newRec);
    } else {
        // The indexes are changed first; memos and the record are written after.
        indexes_->UpdateRecord(recno, oldRec, newRec);
        SaveBlobs(recno, newRec);
        StoreRecord(recno, newRec);
    }
    ++info_.changeCounter;
    WriteInfo();
    filter_.Retest(recno, newRec);
    RefreshRange();
    if (!limited || Visible(recno, newRec)) {
        if (!SeekTo(recno, newRec)) throw EMiniTbDBError(kMsgTableCorrupt);
    } else {
        SettleOn(follow);
    }
}

void TmtbDBEng::DeleteRecord(int32_t recno) {
    if (!Writable()) throw EMiniTbDBError(kMsgTableOps);
    if (recno < 0) throw EMiniTbDBError(kMsgRangeEmpty);
    std::vector<uint8_t> rec(static_cast<size_t>(def_.recordLength));
    ReadRecord(recno, rec.data());
    // Deleting the last live record empties every file instead, but keeps the AutoInc counter so
    // numbering continues.
    if (LiveRecordCount() == 1) {
        int32_t autoInc = info_.autoInc;
        EmptyFiles();
        info_.autoInc = autoInc;
        ++info_.changeCounter;
        WriteInfo();
        GoBeforeFirst();
        return;
    }
    // The visible record that follows (or precedes) in the current order.
    const int32_t follow = NeighbourOf(recno, rec.data());
    posValid_ = false;
    indexes_->DeleteRecord(recno, rec.data());
    if (blobFile_) {
        for (int f : def_.memoFields) {
            int32_t off;
            // Each non-zero memo reference has its chain returned to the memo file's free list.
            if (GetInt32Value(rec.data(), def_.fields[static_cast<size_t>(f)], f, &off) && off != 0)
                blobFile_->FreeValue(off);
        }
    }
    ReleaseRecord(recno);
    ++info_.changeCounter;
    WriteInfo();
    ResetBlobs();
    // The deleted number's filter state is dropped, since the number may be reused.
    filter_.Clear(recno);
    RefreshRange();
    SettleOn(follow);
}

void TmtbDBEng::EmptyFiles() {
    ResetPool();
    Truncate();
    indexes_->Clear();
    if (blobFile_) blobFile_->Empty();
    ResetBlobs();
    filter_.Reset();
    RefreshRange();
}

void TmtbDBEng::EmptyTable() {
    if (!Writable()) throw EMiniTbDBError(kMsgTableOps);
    EmptyFiles();
    // Unlike deleting the last record, emptying the table restarts AutoInc at 0.
    info_.autoInc = 0;
    ++info_.changeCounter;
    WriteInfo();
    SelectIndex(0);
}

// ---- memo values -------------------------------------------------------------

const TFieldDesc& TmtbDBEng::Field(int k) const {
    if (k < 0 || k >= static_cast<int>(def_.fields.size()))
        throw EMiniTbDBError("Field number is out of range " + std::to_string(k));
    return def_.fields[static_cast<size_t>(k)];
}

TBlob* TmtbDBEng::BlobFor(int field) {
    for (auto& b : blobs_)
        if (b.field == field) return &b;
    return nullptr;
}

void TmtbDBEng::ResetBlobs() {
    for (auto& b : blobs_) b.Reset();
}

void TmtbDBEng::ReadBlobValue(int field, int32_t recno, const uint8_t* rec, std::string* out) {
    out->clear();
    int32_t off;
    // A reference that cannot be read, or offset 0, means no value: the result is an empty string.
    if (!GetInt32Value(rec, def_.fields[static_cast<size_t>(field)], field, &off) || off == 0) return;
    // A non-zero reference with no memo file open is an error.
    if (!blobFile_) throw EBlobError(kMsgBlobAccess);
    blobFile_->ReadValue(off, recno, out);
}

TBlob& TmtbDBEng::LoadBlob(int field, int32_t recno, const uint8_t* rec) {
    TBlob* b = BlobFor(field);
    if (!b) throw EBlobError(kMsgBlobAccess);
    // A Loaded or Changed value for the same record is returned as it is, so unsaved changes are
    // not overwritten by a reload.
    if (b->state != TBlob::NotLoaded && b->recno == recno) return *b;
    b->Reset();
    // recno -1 gives an empty Loaded value without any read.
    if (recno >= 0) ReadBlobValue(field, recno, rec, &b->data);
    b->recno = recno;
    b->state = TBlob::Loaded;
    return *b;
}

// Four cases: existing value with data is rewritten in place (reference unchanged); existing value
// made empty is freed and its field cleared; new data gets a new chain whose offset goes into the
// field; no value and no data just clears the field. Only the second and third cases change the
// reference and count.
int TmtbDBEng::SaveBlobs(int32_t recno, uint8_t* rec) {
    int changed = 0;
    for (auto& b : blobs_) {
        if (b.state != TBlob::Changed) continue;
        if (!blobFile_) throw EBlobError(kMsgBlobAccess);
        const TFieldDesc& f = def_.fields[static_cast<size_t>(b.field)];
        int32_t off = 0;
        bool had = GetInt32Value(rec, f, b.field, &off) && off != 0;
        const auto* data = reinterpret_cast<const uint8_t*>(b.data.data());
        if (had) {
            if (!b.data.empty()) {
                blobFile_->Rewrite(off, data, b.data.size());
            } else {
                blobFile_->FreeValue(off);
                ClearField(rec, f, b.field);
                ++changed;
            }
        } else if (!b.data.empty()) {
            int32_t first = blobFile_->WriteNew(data, b.data.size(), recno, b.field);
            SetInt32Value(rec, f, b.field, first);
            ++changed;
        } else {
            ClearField(rec, f, b.field);
        }
        b.recno = recno;
        b.state = TBlob::Loaded;
    }
    return changed;
}

}  // namespace flattable
