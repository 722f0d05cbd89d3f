// TMiniTable: the dataset component over one flat table.
//
// Record buffer handed to the dataset: the engine record (presence flags
// and values), the calculated fields area, an 8-byte trailer (int32
// position within the current order, change mark, bookmark flag) and an
// 8-byte bookmark (the record number, twice).
#pragma once

#include "db/dataset.h"
#include "flattable/engine.h"
#include "flattable/filter_expr.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {
class Env;
}

namespace flattable {

class TMiniTable;

// Stream over the memo value of one field of the current record. Reads and
// writes work on the in-memory value; the value reaches the memo file on
// post. Releasing a stream that wrote marks the field modified.
class TBlobStream {
public:
    enum Mode { bmRead, bmWrite, bmReadWrite };
    enum Origin { soBeginning, soCurrent, soEnd };
    ~TBlobStream();
    TBlobStream(const TBlobStream&) = delete;
    TBlobStream& operator=(const TBlobStream&) = delete;

    int64_t Read(void* buf, int64_t count);
    int64_t Write(const void* buf, int64_t count);
    int64_t Seek(int64_t offset, Origin origin);
    int64_t Size() const;
    int64_t Position() const { return pos_; }
    void Truncate();
    std::string ReadAll();

private:
    friend class TMiniTable;
    TBlobStream(TMiniTable* table, db::TField* field, TBlob* blob, Mode mode);
    TMiniTable* table_;
    db::TField* field_;
    TBlob* blob_;
    Mode mode_;
    int64_t pos_ = 0;
    bool wrote_ = false;
};

class TMiniTable : public db::TDataSet {
public:
    explicit TMiniTable(platform::Env* env = nullptr);
    ~TMiniTable() override;

    // Published properties.
    const std::string& TableName() const { return tableName_; }
    void SetTableName(const std::string& name);  // closed only; clears IndexName
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v);                   // closed only
    std::string IndexName() const;
    void SetIndexName(const std::string& name);
    int OpenRetryCount() const { return openRetryCount_; }
    void SetOpenRetryCount(int n) { openRetryCount_ = n < 0 ? 0 : n; }
    const std::string& About() const { return about_; }
    void SetAbout(const std::string& v) { about_ = v; }
    // While designing, the table is opened read-only without share restriction.
    bool Designing() const { return designing_; }
    void SetDesigning(bool v) { designing_ = v; }

    // Removes every record (posts a pending edit first).
    void EmptyTable();

    // Filters: the expression in Filter and the OnFilterRecord handler,
    // applied while Filtered is on. Each change goes to the first record.
    void SetFilterText(const std::string& v) override;
    void SetFiltered(bool v) override;
    void SetFilterOptions(db::TFilterOptions v) override;
    void SetOnFilterRecord(FilterRecordEvent e) override;

    // Master-detail: the records whose leading key fields of the current
    // index equal the values of MasterFields (master field names separated
    // by ";") in the master's current record.
    db::TDataSource* MasterSource() const;
    void SetMasterSource(db::TDataSource* source);
    const std::string& MasterFields() const { return masterFields_; }
    void SetMasterFields(const std::string& names);

    // Ranges through the key fields of the current index: SetRangeStart and
    // SetRangeEnd enter the set-key state on the start or end key (key
    // fields not written keep their limits), ApplyRange limits the table to
    // the records between them, CancelRange shows the whole index again.
    void SetRangeStart();
    void SetRangeEnd();
    void ApplyRange();
    void CancelRange();

    bool Locate(const std::string& keyFields, const db::Variant& keyValues,
                db::TLocateOptions options) override;
    db::Variant Lookup(const std::string& keyFields, const db::Variant& keyValues,
                       const std::string& resultFields) override;

    bool BookmarkValid(const db::TBookmark& bm) override;
    int CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) override;

    // Memo stream for a memo-like field of the current record.
    std::unique_ptr<TBlobStream> CreateBlobStream(db::TField& field, TBlobStream::Mode mode);

    // Index definitions as reported to users: name, key fields joined by ";",
    // options (bit 0 primary, bit 1 descending, bit 2 case-insensitive).
    struct IndexDef {
        std::string name;
        std::string fields;
        int options = 0;
    };
    std::vector<IndexDef> IndexDefs();

    // The engine behind an open table (tests, tools).
    TmtbDBEng& Engine() { return engine_; }

protected:
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return engine_.IsOpen(); }
    void InternalInitFieldDefs() override;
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
    db::TRecordBuffer* GetActiveRecBuf() override;

    void InternalInitRecord(db::TRecordBuffer& buf) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    bool GetCanModify() const override;
    void ClearCalcFields(db::TRecordBuffer& buf) override;
    bool FindRecord(bool restart, bool goForward) override;

private:
    friend class TBlobStream;
    class TMasterLink;
    // Parses Filter and turns the engine's filter on with the switches.
    // Without expression and handler: "Internal error in filter operations"
    // unless allowNothing (then nothing is filtered).
    void ActivateFilter(bool allowNothing);
    void InstallFilterCallbacks();
    bool EvaluateFilterExpression(const uint8_t* rec);
    bool RunFilterHandler(int32_t recno, const uint8_t* rec);
    // Master values as texts (up to 10) with the master field names.
    bool MasterValues(std::vector<std::string>* texts, std::vector<std::string>* names);
    // Puts the master values into the current index's key fields of key.
    void SetMasterKey(uint8_t* key, const std::vector<std::string>& texts,
                      const std::vector<std::string>& names);
    bool MasterLinked() const;
    void MasterChanged(bool force);
    void ApplyMasterRange(const std::vector<std::string>& texts, const std::vector<std::string>& names);
    void EnterSetKey(bool end);
    void PrepareKeyBuffer(db::TRecordBuffer& buf, bool end);
    platform::Env* env() const;
    void ReadStructure(TTableDef* def);
    void BuildFieldDefs(const TTableDef& def);
    void CheckPersistentFields();
    void LayoutCalcFields();
    void FillTrailer(db::TRecordBuffer& buf, int32_t recno);
    int32_t BufRecNo(const db::TRecordBuffer& buf) const;
    int32_t& TrailerPos(db::TRecordBuffer& buf) const;
    uint8_t& ChangeMark(db::TRecordBuffer& buf) const;
    void InitRecordBytes(uint8_t* rec);
    void StoreNative(uint8_t* rec, int k, const db::TField& field, const db::Variant& native);
    bool ReadValue(const uint8_t* rec, int32_t recno, int k, db::Variant& value);
    int TableFieldOf(const db::TField& field) const;
    // The table field of a data field; "Invalid field number used." when
    // it has none. -1 for calculated fields.
    int DataFieldOf(const db::TField& field) const;
    bool FindKeyRecord(const std::string& keyFields, const db::Variant& keyValues,
                       db::TLocateOptions options, int32_t* recno, std::vector<uint8_t>* rec);
    bool MatchesKey(const uint8_t* rec, const uint8_t* key, const std::vector<int>& fields, bool ci,
                    int partialLen);
    TBlob& BlobOfActive(int k);

    platform::Env* env_;
    std::string tableName_;
    bool readOnly_ = false;
    bool designing_ = false;
    int openRetryCount_ = 0;
    std::string about_ = "V5.2";
    std::string indexName_;

    TmtbDBEng engine_;
    int recLen_ = 0;
    int calcSize_ = 0;
    struct CalcSlot {
        const db::TField* field;
        int offset;
        int size;
    };
    std::vector<CalcSlot> calc_;
    std::vector<uint8_t> oldRec_;    // saved copy of the record being changed
    db::TRecordBuffer oldBuf_;       // the same as a buffer for old values
    int32_t editRecNo_ = -1;         // the record Cancel returns to

    // Filter.
    std::unique_ptr<TExprFilter> expr_;
    int filterTests_ = 0;            // records under test (memo fields refused)

    // Master-detail link.
    std::unique_ptr<TMasterLink> masterLink_;
    std::string masterFields_;
    std::vector<std::string> masterApplied_;  // values of the range in force
    bool masterRanged_ = false;
    bool inMasterChange_ = false;

    // Set-key state: the key buffers of SetRangeStart / SetRangeEnd.
    db::TRecordBuffer keyStart_, keyEnd_;
    bool editingEndKey_ = false;
};

}  // namespace flattable
