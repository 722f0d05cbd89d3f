// TmtbDBEng: one open flat table - the definition file, the data file (via
// TmtbRecMgr), the indexes and the memo file - with the cursor over the
// current index and the record operations the dataset uses.
#pragma once

#include "flattable/blob.h"
#include "flattable/fields.h"
#include "flattable/index.h"
#include "flattable/recmgr.h"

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

    // ---- cursor over the current index (whole index as range) ----
    int CurrentIndex() const { return indexes_->CurrentIndex(); }
    // Makes index j current and positions before the first record.
    void SelectIndex(int j);
    void GoBeforeFirst();
    void GoAfterLast();
    // Fetches the next/previous record; false at the end (Eof/Bof set, the
    // cursor stays). Reloading forgets memo values.
    bool FetchNext(uint8_t* rec);
    bool FetchPrior(uint8_t* rec);
    // Re-reads the current record; false when there is none.
    bool FetchCurrent(uint8_t* rec);
    // Puts the cursor on recno (its contents in rec); false when the current
    // index does not hold it.
    bool SeekTo(int32_t recno, const uint8_t* rec);
    // Puts the cursor on position p (1-based) of the current index.
    bool SeekPosition(int32_t p, uint8_t* rec);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool OnRecord() const { return state_ == Cursor::On; }
    int32_t CurrentRecNo() const { return state_ == Cursor::On ? cur_ : -1; }
    // 1-based position of the current record in the current index.
    int32_t CurrentPosition();
    // Someone moved the current index's position (searches, scans).
    void PositionChanged() { posValid_ = false; }
    int32_t RecordCount();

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
    bool CompactDataFile();
    void CheckIndexEntries();
    void CloseFiles(bool writeBack);
    void EnsurePosition();
    void SetOn(int32_t recno, uint8_t* rec);
    void FixMemoOwner(int32_t recno, int32_t field, int32_t offset);
    void EmptyFiles();

    platform::Env* env_ = nullptr;
    std::unique_ptr<platform::File> defFile_;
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
};

}  // namespace flattable
