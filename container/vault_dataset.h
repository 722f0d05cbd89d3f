// The table dataset of the container engine: TVaultDataset on the dataset
// contract of db/dataset.h, TVaultTable (a table of a container database
// by name) and the memo streams TVaultBlobStream.
//
// An open dataset keeps the visible record list: the record numbers of the
// table (positions in its ".dat") in the order of the current index, and a
// position in it (-1 before the first record). It also keeps the table's
// change counter as it was when the list was built; when an operation finds
// that the storage manager's counter differs (another dataset changed the
// table), the list is built again first and the current record kept when it
// is still there.
//
// Record buffer handed to the contract:
//   0        R   the record bytes (field data, record ID, null flags, check slot)
//   R        C   calculated fields: per field one presence byte and the value
//   R+C      4   i32 record ID (the bookmark)
//   R+C+4    1   bookmark flag
//   R+C+5    3   zero
//   R+C+8    4   i32 record number when the buffer was filled (a hint)
//   R+C+12   4   i32 position in the visible list (a hint)
//   R+C+16   4   i32 change counter the hints belong to
// Bookmarks are 8 bytes: the record ID and four zero bytes.
#pragma once

#include "container/session.h"
#include "container/table/data_manager.h"
#include "db/dataset.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vault {

class TVaultDatabase;
class TVaultDatabaseManager;
class TVaultDataset;

// The value of a memo, BLOB, graphic or formatted-memo field of the current
// record, kept in memory while the dataset is open.
struct TVaultMemoBuffer {
    bool loaded = false;
    bool modified = false;  // written since the record was fetched; saved on post
    int32_t recordId = 0;
    int32_t changeCounter = 0;  // the table's counter when loaded
    std::string data;
};

// A stream over the in-memory value of a memo field of the current record.
// The value reaches the BLOB files when the record is posted.
class TVaultBlobStream {
public:
    enum Mode { bmRead, bmWrite, bmReadWrite };
    enum Origin { soBeginning, soCurrent, soEnd };

    // Write modes on a read-only dataset raise "Error in TVaultBlobStream.Create
    // - Dataset is read only!". Opening for writing truncates the value at 0.
    TVaultBlobStream(TVaultDataset& dataset, db::TField& field, Mode mode);
    // A stream that wrote marks the field modified, sets or clears its null
    // flag and sends a field-change notification.
    ~TVaultBlobStream();
    TVaultBlobStream(const TVaultBlobStream&) = delete;
    TVaultBlobStream& operator=(const TVaultBlobStream&) = delete;

    int64_t Read(void* buffer, int64_t count);
    // Raises "Error in TVaultBlobStream.Write - blob stream is read only!" on a
    // stream opened for reading.
    int64_t Write(const void* buffer, int64_t count);
    int64_t Seek(int64_t offset, Origin origin);
    int64_t Size() const;
    int64_t Position() const { return pos_; }
    // Cuts the value at the position.
    void Truncate();
    std::string ReadAll();

private:
    TVaultDataset* dataset_;
    db::TField* field_;
    TVaultMemoBuffer* memo_;
    Mode mode_;
    int64_t pos_ = 0;
    bool wrote_ = false;
};

class TVaultDataset : public db::TDataSet {
public:
    explicit TVaultDataset(TVaultOwner* owner = nullptr, std::string name = std::string());
    ~TVaultDataset() override;

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    TVaultOwner* Owner() const { return owner_; }

    // The database: a component of the same session with this DatabaseName
    // (without regard to case; with an empty name, one with this file name),
    // else a temporary component made for the dataset with these two values.
    const std::string& DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string& name);
    const std::string& DatabaseFileName() const { return databaseFileName_; }
    void SetDatabaseFileName(const std::string& fileName);
    const std::string& SessionName() const { return sessionName_; }
    void SetSessionName(const std::string& name);

    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool on);
    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool on);
    bool InMemory() const { return inMemory_; }
    void SetInMemory(bool on);
    // The table password (tables whose records are encrypted).
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& password);
    // Whether the open table's records are encrypted.
    bool Encrypted() const;
    bool CacheEnabled() const { return cacheEnabled_; }
    void SetCacheEnabled(bool on);
    // Read-only version text of the component; writing it has no effect.
    std::string CurrentVersion() const { return "6.30 "; }
    void SetCurrentVersion(const std::string&) {}

    // The current index by name or by its field list; empty = index 0.
    std::string IndexName() const;
    void SetIndexName(const std::string& name);
    const std::string& IndexFieldNames() const { return indexFieldNames_; }
    void SetIndexFieldNames(const std::string& names);

    // The contract's counters, with the engine's texts on a closed dataset
    // ("Error in TVaultDataSet.GetRecordCount - no table was opened." ...).
    int RecordCount();
    int RecNo();
    void SetRecNo(int n);

    bool Locate(const std::string& keyFields, const db::Variant& keyValues, db::TLocateOptions options) override;
    // The values of resultFields of the record found with whole-value,
    // case-sensitive matching; null when none. The dataset does not move.
    db::Variant Lookup(const std::string& keyFields, const db::Variant& keyValues,
                       const std::string& resultFields) override;

    // A record filter (OnFilterRecord while Filtered) limits the visible
    // list; changing either on an open dataset rebuilds it.
    void SetFiltered(bool on) override;
    void SetOnFilterRecord(FilterRecordEvent e) override;

    bool BookmarkValid(const db::TBookmark& bm) override;
    int CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) override;

    // A memo stream for a memo, BLOB, graphic or formatted-memo field.
    std::unique_ptr<TVaultBlobStream> CreateBlobStream(db::TField& field, TVaultBlobStream::Mode mode);

    // While open: the database component, its connection and the table's
    // storage manager.
    TVaultDatabase* Database() const { return database_; }
    TVaultDataManager* DataManager() const { return mgr_.get(); }
    int CurrentIndex() const { return currentIndex_; }

protected:
    // The name of the table to open.
    virtual const std::string& OpenTableName() const = 0;

    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return mgr_ != nullptr; }
    std::size_t GetRecordSize() const override;

    void InternalFirst() override;
    void InternalLast() override;
    db::TGetResult GetRecord(db::TRecordBuffer& buf, db::TGetMode mode, bool doCheck) override;
    void InternalSetToRecord(const db::TRecordBuffer& buf) override;
    bool InternalFetchRecNo(int recNo, db::TRecordBuffer& buf) override;

    int GetRecordCount() override;
    int GetRecNo() override;
    void InternalSetRecNo(int recNo) override;

    void GetBookmarkData(const db::TRecordBuffer& buf, db::TBookmark& bm) override;
    void SetBookmarkData(db::TRecordBuffer& buf, const db::TBookmark& bm) override;
    db::TBookmarkFlag GetBookmarkFlag(const db::TRecordBuffer& buf) override;
    void SetBookmarkFlag(db::TRecordBuffer& buf, db::TBookmarkFlag flag) override;
    void InternalGotoBookmark(const db::TBookmark& bm) override;

    bool GetFieldData(const db::TField& field, db::Variant& value) override;
    void SetFieldData(db::TField& field, const db::Variant& value) override;

    void InternalInitRecord(db::TRecordBuffer& buf) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    bool GetCanModify() const override;
    void ClearCalcFields(db::TRecordBuffer& buf) override;

    // The session this dataset runs in while open.
    TVaultSession* session_ = nullptr;

private:
    friend class TVaultBlobStream;
    class Guard;
    struct Condition;

    void CheckOpen(const char* operation) const;
    void FilterChanged();
    void ReleaseAll();
    void BuildFieldDefs();
    void LayoutCalcFields();
    int SelectIndex() const;
    void Rebuild();
    void CheckChanged();
    bool PassesFilter(int32_t r);
    void FillBuffer(db::TRecordBuffer& buf, int32_t pos);
    int32_t TrailerInt(const db::TRecordBuffer& buf, int at) const;
    void SetTrailerInt(db::TRecordBuffer& buf, int at, int32_t v) const;
    int IdIndex();  // the index on the record ID alone, -1 when there is none
    int32_t FindRecordById(int32_t id);
    int32_t PosOfRecord(int32_t r);
    int32_t PosOfBuffer(const db::TRecordBuffer& buf);
    int32_t RecordOfBuffer(const db::TRecordBuffer& buf);
    int32_t PlaceInVisible(int32_t r);
    int StoredFieldOf(const db::TField& field) const;  // -1 record ID, -2 none
    TVaultMemoBuffer& MemoFor(int k, const db::TRecordBuffer& buf);
    // The buffer of a value that is about to be replaced as a whole (not read first).
    TVaultMemoBuffer& MemoForWrite(int k, const db::TRecordBuffer& buf);
    void MemoWritten(db::TField& field, int k);
    void CheckKeyViolations(const uint8_t* rec, bool inserting, int32_t ownId, const char* operation);
    std::vector<Condition> PrepareConditions(const std::string& keyFields, const db::Variant& keyValues,
                                             db::TLocateOptions options, bool* never);
    bool Matches(const Condition& c, const uint8_t* rec) const;
    // The position in the visible list of the record found; -1 when none.
    int32_t FindRecord(const std::string& keyFields, const db::Variant& keyValues, db::TLocateOptions options);

    TVaultOwner* owner_;
    std::string name_;
    std::string databaseName_;
    std::string databaseFileName_;
    std::string sessionName_;
    bool readOnly_ = false;
    bool exclusive_ = false;
    bool inMemory_ = false;
    std::string password_;
    bool cacheEnabled_ = true;
    std::string indexName_;
    std::string indexFieldNames_;

    // Open state.
    TVaultDatabase* database_ = nullptr;
    TVaultDatabaseManager* connection_ = nullptr;
    std::shared_ptr<TVaultDataManager> mgr_;
    bool tableReadOnly_ = false;
    bool showsRecordId_ = false;
    int32_t recSize_ = 0;   // R
    int32_t calcSize_ = 0;  // C
    struct CalcSlot {
        const db::TField* field;
        int offset;
        int size;
    };
    std::vector<CalcSlot> calc_;
    int currentIndex_ = 0;
    int idIndex_ = -1;
    std::vector<int32_t> visible_;
    int32_t pos_ = -1;
    int32_t curId_ = 0;
    int32_t seenCounter_ = 0;
    std::vector<TVaultMemoBuffer> memos_;  // per stored field (used for BLOB fields)
    TVaultMemoBuffer scratch_;             // another record's value while one is being edited
    int32_t editId_ = 0;
};

class TVaultTable : public TVaultDataset {
public:
    explicit TVaultTable(TVaultOwner* owner = nullptr, std::string name = std::string());
    ~TVaultTable() override;

    const std::string& TableName() const { return tableName_; }
    // Only while closed.
    void SetTableName(const std::string& name);

    // Reading on an open table: true when more than one index whose name
    // begins with an at-sign exists.
    bool AutoIndexes() const;
    void SetAutoIndexes(bool on) { autoIndexes_ = on; }
    bool BDELikeFilter() const { return bdeLikeFilter_; }
    void SetBDELikeFilter(bool on) { bdeLikeFilter_ = on; }
    int BLOBCompression() const { return blobCompression_; }
    void SetBLOBCompression(int mode) { blobCompression_ = mode; }
    int32_t BLOBBlockSize() const { return blobBlockSize_; }
    void SetBLOBBlockSize(int32_t size) { blobBlockSize_ = size; }

    // Whether the table's ".dat" exists in the database (connects it).
    bool Exists();
    // Creates the table in the database (connected on demand) with these
    // fields and indexes, AutoIndexes, BLOBCompression, BLOBBlockSize and
    // the table password; the table stays closed. An auto-increment field
    // becomes the record ID.
    void CreateTable(const std::vector<TVaultFieldDef>& fields,
                     const std::vector<TVaultIndexDefInput>& indexes = {});

protected:
    const std::string& OpenTableName() const override { return tableName_; }

private:
    // The database component for an operation on a closed table; temporary
    // components are released by the caller.
    TVaultDatabase* AcquireDatabase(bool* temporary);

    std::string tableName_;
    bool autoIndexes_ = false;
    bool bdeLikeFilter_ = false;
    int blobCompression_ = 0;
    int32_t blobBlockSize_ = 512;
};

}  // namespace vault
