// TmtbDBEng: one open flat table - the definition file, the data file (via
// TmtbRecMgr), the indexes and the memo file - with the cursor over the
// current index and the record operations the dataset uses.
#pragma once

#include "flattable/blob.h"
#include "flattable/fields.h"
#include "flattable/filterlist.h"
#include "flattable/index.h"
#include "flattable/recmgr.h"
#include "platform/rollback_journal.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {
class Env;
class File;
}  // namespace platform

namespace flattable {

class TmtbDBEng : public TmtbRecMgr {
public:
    // How the definition file is opened: design time (read-only, no
    // sharing restriction), read-only (others may read) or read-write
    // (others may read).
    enum class OpenMode { Design, ReadOnly, ReadWrite };

    // Open statuses below zero.
    static constexpr int kOpenLocked = -1;
    static constexpr int kOpenBadDefinition = -2;
    static constexpr int kOpenNoDataFile = -3;
    static constexpr int kOpenBadIndex = -4;
    static constexpr int kOpenBadTableInfo = -5;
    static constexpr int kOpenCompactFailed = -6;

    TmtbDBEng();
    ~TmtbDBEng() override;

    // Opens the whole file set; returns 0 or a negative status. On failure
    // everything opened is closed again and LastError() tells why.
    int Open(platform::Env* env, const std::string& name, OpenMode mode, int retryCount);
    // Writes the table info and free chain back (writable) and closes all files.
    void Close();
    bool IsOpen() const { return defFile_ != nullptr; }
    bool ReadOnly() const { return !Writable(); }
    const std::string& LastError() const { return lastError_; }

    const TTableDef& Def() const { return def_; }
    // Field descriptor k; "Field number is out of range" for a bad number.
    const TFieldDesc& Field(int k) const;
    TMiniTableIndex& Indexes() { return *indexes_; }
    const TTableInfo& Info() const { return info_; }
    // Rewrites the table info node from memory (free count and head from the list).
    void WriteInfo();

    // ---- cursor over the range of the current index ----
    // Moves skip records outside the range and records that fail the filter;
    // positions and counts are those of the visible records.
    int CurrentIndex() const { return indexes_->CurrentIndex(); }
    // Makes index j current with its whole range and positions before the
    // first record.
    void SelectIndex(int j);
    void GoBeforeFirst();
    void GoAfterLast();
    // Fetches the next/previous visible record; false at the end (Eof/Bof
    // set, the cursor stays). Reloading forgets memo values. A move that
    // takes more steps than the data file has records fails as a damaged table.
    bool FetchNext(uint8_t* rec);
    bool FetchPrior(uint8_t* rec);
    // Re-reads the current record; false when there is none.
    bool FetchCurrent(uint8_t* rec);
    // Puts the cursor on recno (its contents in rec); false when the current
    // index does not hold it. Range and filter are the caller's business.
    bool SeekTo(int32_t recno, const uint8_t* rec);
    // Puts the cursor on visible position p (1-based).
    bool SeekPosition(int32_t p, uint8_t* rec);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool OnRecord() const { return state_ == Cursor::On; }
    int32_t CurrentRecNo() const { return state_ == Cursor::On ? cur_ : -1; }
    // 1-based position of the current record among the visible records.
    int32_t CurrentPosition();
    // Someone moved the current index's position (searches, scans).
    void PositionChanged() { posValid_ = false; }
    // Records in the range; with a filter, the passing ones, counted afresh.
    int32_t RecordCount();

    // ---- range ----
    // The whole current index.
    void ResetRange();
    // Limits the current index to the records from the first one not smaller
    // than startKey to the last one not greater than endKey (key records of
    // the record length; flag 2 = above every value), comparing the index's
    // own key fields; positions before the first record. A start key after
    // the end key gives an empty range.
    void SetRange(const uint8_t* startKey, const uint8_t* endKey);
    bool HasRange() const { return ranged_; }
    // Key records holding the limits: every key field of the current index
    // and of index 0 below every value (flag 0) in the start key and above
    // every value (flag 2) in the end key; the reverse in descending indexes.
    void FillRangeLimits(uint8_t* startKey, uint8_t* endKey) const;
    // Records in the range (without regard to the filter) and the position
    // of its first record in the whole index.
    int32_t RangeCount() const { return rangeCount_; }
    int32_t RangeFirstPosition() const { return firstPos_; }
    // rec lies within the range.
    bool InRange(const uint8_t* rec) const;

    // ---- filter ----
    TFilterList& Filter() { return filter_; }
    // Called after the filter was turned on or off or changed.
    void FilterChanged() { visPos_ = -1; }
    // recno (contents rec) lies within the range and passes the filter.
    bool Visible(int32_t recno, const uint8_t* rec);

    // ---- modification ----
    // Posts a new record: allocates a number, sets the AutoInc field, inserts
    // the index entries (EDuplicateKeyError), saves memos, stores the record,
    // updates the table info. The new record becomes current. rec is updated.
    int32_t InsertRecord(uint8_t* rec);
    // Posts the changes of recno (old contents oldRec).
    void UpdateRecord(int32_t recno, const uint8_t* oldRec, uint8_t* newRec);
    // Deletes recno; the following record (or the previous when it was the
    // last) becomes current.
    void DeleteRecord(int32_t recno);
    // Removes every record, clears indexes and memo file, AutoInc back to 0.
    void EmptyTable();

    // ---- memo values of the current record ----
    TBlob* BlobFor(int field);  // nullptr for a field that is not a memo
    // Loads the value of field for record recno (rec holds its reference).
    TBlob& LoadBlob(int field, int32_t recno, const uint8_t* rec);
    // Reads a value directly (no TBlob involved).
    void ReadBlobValue(int field, int32_t recno, const uint8_t* rec, std::string* out);
    void ResetBlobs();
    // Writes changed memo values for record recno into the memo file and
    // rec's references; returns how many references changed.
    int SaveBlobs(int32_t recno, uint8_t* rec);
    TBlobFile* BlobFile() { return blobFile_.get(); }

private:
    enum class Cursor { BeforeFirst, On, AfterLast };
    int OpenSteps(platform::Env* env, const std::string& name, OpenMode mode, int retryCount);
    // Plays back a rollback journal that a writer left beside the table
    // (it ended before its changes were complete). False with LastError()
    // set when the files could not all be put back.
    bool PlayBackJournal(platform::Env* env, const std::string& name);
    bool CompactDataFile();
    void CheckIndexEntries();
    void CloseFiles(bool writeBack);
    void EnsurePosition();
    void SetOn(int32_t recno, uint8_t* rec);
    void SetOnLoaded(int32_t recno);
    void RefreshRange();
    // From index entry r (the index positioned on it) the first visible
    // record in the direction, not beyond the range's end; its contents in
    // fetchBuf_. -1 when there is none.
    int32_t NextVisible(int32_t r, bool forward);
    // The visible record after recno (the one before when there is none).
    int32_t NeighbourOf(int32_t recno, const uint8_t* rec);
    // Makes recno current (its contents read), or positions before the first
    // record when recno is -1.
    void SettleOn(int32_t recno);
    bool PassesAt(int32_t r, std::vector<uint8_t>& buf);
    // Calls fn(record number) for the entries of the range in order until it
    // returns false; the index stays on the entry where it stopped.
    template <typename Fn>
    void WalkRange(Fn fn);
    void FixMemoOwner(int32_t recno, int32_t field, int32_t offset);
    void EmptyFiles();

    platform::Env* env_ = nullptr;
    std::unique_ptr<platform::File> defFile_;
    // A writable table notes the old bytes of every change here until it
    // is closed (see platform/rollback_journal.h).
    std::unique_ptr<platform::RollbackJournal> rollback_;
    std::string name_;
    std::string lastError_;
    TTableDef def_;
    std::unique_ptr<TMiniTableIndex> indexes_;
    std::unique_ptr<TBlobFile> blobFile_;
    std::vector<TBlob> blobs_;
    TTableInfo info_;

    Cursor state_ = Cursor::BeforeFirst;
    int32_t cur_ = -1;
    bool posValid_ = false;  // the current index's position is on cur_
    bool bof_ = true, eof_ = true;
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> fetchBuf_;

    // Range of the current index.
    bool ranged_ = false;
    std::vector<uint8_t> rangeStart_, rangeEnd_;
    int32_t firstRec_ = -1, lastRec_ = -1;
    int32_t firstPos_ = 1;    // position of the first record in the whole index
    int32_t rangeCount_ = 0;
    // Filter states and the visible position of the current record (-1 unknown).
    TFilterList filter_;
    int32_t visPos_ = -1;
};

}  // namespace flattable
