// TMemoryDataSet: a dataset whose records live in memory, in the order in
// which they were added. Used where a small table is needed without files
// (tests of views, scratch lists).
//
// Define the columns with FieldDefs().Add(...) before opening (or pass them
// to the constructor), then fill rows with AddRow() (open or closed) or with
// Append/Insert/Post. The rows survive Close.
//
// Empty texts written to string fields make the field null, as the table
// engines do.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "db/dataset.h"

namespace db {

class TMemoryDataSet : public TDataSet {
public:
    struct Column {
        std::string name;
        TFieldType type;
        int size = 0;
        bool required = false;
    };

    TMemoryDataSet() = default;
    explicit TMemoryDataSet(std::vector<Column> columns);
    ~TMemoryDataSet() override;

    void SetColumns(std::vector<Column> columns);
    // Adds a record at the end without touching the cursor; values in column order.
    void AddRow(std::vector<Variant> values);
    void SetReadOnly(bool v) { readOnly_ = v; }
    int RowCount() const { return static_cast<int>(order_.size()); }
    const std::vector<Variant>& Row(int index) const { return order_.at(index)->values; }

    // Engine-side fetches so far (record reads handed to the base class); views
    // that claim to read lazily can be checked with it.
    long FetchCount() const { return fetches_; }
    void ResetFetchCount() { fetches_ = 0; }

    bool BookmarkValid(const TBookmark& bm) override;
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;

protected:
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return open_; }
    std::size_t GetRecordSize() const override;

    void InternalFirst() override { cur_ = -1; }
    void InternalLast() override { cur_ = static_cast<int>(order_.size()); }
    TGetResult GetRecord(TRecordBuffer& buf, TGetMode mode, bool doCheck) override;
    void InternalSetToRecord(const TRecordBuffer& buf) override;
    bool InternalFetchRecNo(int recNo, TRecordBuffer& buf) override;

    int GetRecordCount() override { return static_cast<int>(order_.size()); }
    int GetRecNo() override;
    void InternalSetRecNo(int recNo) override;

    void GetBookmarkData(const TRecordBuffer& buf, TBookmark& bm) override;
    void SetBookmarkData(TRecordBuffer& buf, const TBookmark& bm) override;
    TBookmarkFlag GetBookmarkFlag(const TRecordBuffer& buf) override;
    void SetBookmarkFlag(TRecordBuffer& buf, TBookmarkFlag flag) override;
    void InternalGotoBookmark(const TBookmark& bm) override;

    bool GetFieldData(const TField& field, Variant& value) override;
    void SetFieldData(TField& field, const Variant& value) override;

    void InternalInitRecord(TRecordBuffer& buf) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    bool GetCanModify() const override { return !readOnly_; }
    void ClearCalcFields(TRecordBuffer& buf) override;

private:
    struct RowData {
        int32_t id;
        std::vector<Variant> values;
    };
    // Buffer layout: int32 row id, int32 position hint, flag byte, editing byte,
    // then per calculated field a presence byte and 8 value bytes.
    static constexpr std::size_t kHeader = 10;
    int PositionOf(int32_t id, int hint) const;
    void Fill(TRecordBuffer& buf, int pos);
    int CalcOffset(const TField& field) const;

    std::vector<Column> columns_;
    std::vector<std::shared_ptr<RowData>> order_;
    std::unordered_map<int32_t, std::shared_ptr<RowData>> byId_;
    std::vector<Variant> pending_;  // values of the record being edited or inserted
    int32_t nextId_ = 1;
    int cur_ = -1;
    bool open_ = false;
    bool readOnly_ = false;
    long fetches_ = 0;
};

}  // namespace db
