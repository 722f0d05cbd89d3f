// TDataSet: the record-cursor contract shared by the table components.
//
// ---------------------------------------------------------------------------
// WHAT AN ENGINE IMPLEMENTS (protected virtual hooks)
// ---------------------------------------------------------------------------
// Lifecycle
//   InternalOpen()      open the storage; fill FieldDefs() (Add(name, type,
//                       size, required)); call CreateAndBindFields() (creates
//                       default fields when the user made none, binds the
//                       persistent ones by name without regard to case); may
//                       then check persistent fields and lay out its buffers
//                       (CalcFieldsSize() tells the room calculated fields need);
//                       position before the first record. Throw on failure.
//   InternalClose()     release the storage; pending edits are not posted.
//   IsCursorOpen()      true between a successful InternalOpen and InternalClose.
//   InternalInitFieldDefs()  optional: fill FieldDefs() while closed.
//   GetRecordSize()     bytes of one record buffer (record, calculated area,
//                       trailer, bookmark - whatever the engine keeps there).
//                       The base allocates buffers of this size, zeroed.
// Cursor
//   InternalFirst()     position before the first record (crack before BOF).
//   InternalLast()      position after the last record (crack after EOF).
//   GetRecord(buf, mode, doCheck)
//                       gmNext: fetch the record after the cursor into buf and
//                       make it the cursor (grEOF when none, cursor unchanged);
//                       gmPrior: likewise backward (grBOF);
//                       gmCurrent: re-read the cursor's record (grError / grEOF
//                       when there is none; throw when doCheck and it failed).
//                       After a successful fetch call GetCalcFields(buf) when
//                       CalcFieldsSize() > 0.
//   InternalSetToRecord(buf)  put the cursor on the record held in buf.
//   InternalFetchRecNo(n, buf)  optional: fetch record number n (from 1) into buf
//                       for views, moving the cursor as it likes (the base puts
//                       it back on the active record afterwards). Default:
//                       InternalFirst and n times gmNext.
// Counting
//   GetRecordCount()    records visible to the dataset (default: -1 unknown).
//   GetRecNo()          1-based number of the active record (default -1).
//   InternalSetRecNo(n) optional: put the cursor on record n so that
//                       GetRecord(gmCurrent) returns it. Default walks from the
//                       first record.
// Bookmarks (TBookmark is a byte string)
//   GetBookmarkData(buf, bm) / SetBookmarkData(buf, bm)
//   GetBookmarkFlag(buf) / SetBookmarkFlag(buf, flag)
//   InternalGotoBookmark(bm)   put the cursor on the bookmarked record or throw.
//   BookmarkValid(bm), CompareBookmarks(a, b)  (public, virtual).
// Field data (values travel as Variant in the field's native kind; date-times as
//   day numbers since 1899-12-30 - convert from the stored form in the engine)
//   GetFieldData(field, value) -> false for null / no record. Read the buffer
//                       that GetActiveRecBuf() returns for the current State().
//   SetFieldData(field, value) write into that buffer; a null Variant makes
//                       the field empty. Check the state yourself (the texts
//                       differ between engines), then call
//                       DataEvent(deFieldChange, field) when the state calls
//                       for a notification.
//   GetActiveRecBuf()   default: the active buffer in browse (nullptr when
//                       empty), edit and insert; CalcBuffer() while
//                       calculating; TempBuffer() in the states set by
//                       SetTempState(state, buffer). Override for set-key and
//                       old-value buffers.
// Editing
//   InternalInitRecord(buf)  clear buf for a new record (all fields empty).
//   InternalEdit()      remember what Cancel and Post need; throw to refuse.
//   InternalInsert()    optional, after the new buffer is initialised.
//   InternalPost()      store the active buffer (State() tells insert or edit);
//                       afterwards the cursor should be on the posted record.
//   InternalCancel()    drop pending changes.
//   InternalRefresh()   optional: forget cached records before Refresh re-reads.
//   Post first checks required data fields ("Field 'x' must have a value").
//   InternalDelete()    delete the cursor's record; the cursor then sits on the
//                       record that follows (or the one before when it was the last).
//   GetCanModify()      false for read-only datasets (default true).
// Filtering
//   Filter(), Filtered(), FilterOptions(), OnFilterRecord() are plain
//   properties here; engines that filter override the virtual setters.
// Finding
//   FindFirst/FindNext/FindPrior/FindLast call FindRecord(restart, goForward);
//   the base version moves like First/Next/Prior/Last. Engines that filter
//   override it to apply their filter for the search even while it is off.
// Searching
//   Locate/Lookup are public virtuals with a generic scanning version in the
//   base; engines override them with their own index-aware versions and use
//   the helpers GetFieldList(), RecordMatches(), DoBeforeScroll(),
//   DoAfterScroll(), Resync().
//
// ---------------------------------------------------------------------------
// WHAT THE BASE DOES
// ---------------------------------------------------------------------------
// State machine (Inactive, Browse, Edit, Insert and the temporary states),
// the active record buffer, Bof/Eof as the toolkit has them (First on an
// empty dataset sets both; Next on the last record sets Eof and stays; First
// sets Bof, Last sets Eof), MoveBy, RecNo setting, bookmarks, Edit (which
// appends on an empty dataset), Append/Insert/Post/Cancel/Delete with their
// before/after events, OnNewRecord, calculated fields (OnCalcFields), field
// objects and their lookup by name, the data-source notifications and
// DisableControls/EnableControls. Every public operation checks that the
// dataset is open ("Cannot perform this operation on a closed dataset").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/datasource.h"
#include "db/field.h"
#include "db/variant.h"

namespace db {

class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const std::string& msg) : std::runtime_error(msg) {}
};

// The application's handler for exceptions that a dataset catches where no
// caller could receive them (a filter handler failing while records are
// tested). The program routes it to its general error box; without one the
// message goes to standard error.
using ApplicationExceptionHandler = std::function<void(const std::exception&)>;
void SetApplicationExceptionHandler(ApplicationExceptionHandler handler);
void HandleApplicationException(const std::exception& e);

using TRecordBuffer = std::vector<std::uint8_t>;
using TBookmark = std::vector<std::uint8_t>;

enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };

using TLocateOptions = unsigned;
constexpr TLocateOptions loCaseInsensitive = 1;
constexpr TLocateOptions loPartialKey = 2;

using TFilterOptions = unsigned;
constexpr TFilterOptions foCaseInsensitive = 1;
constexpr TFilterOptions foNoPartialCompare = 2;

class TDataSet {
public:
    using Event = std::function<void(TDataSet&)>;

    TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;
    virtual ~TDataSet();  // engines must call Close() in their own destructor

    // --- opening ---------------------------------------------------------
    void Open();
    void Close();
    bool Active() const { return state_ != TDataSetState::dsInactive; }
    void SetActive(bool v) { v ? Open() : Close(); }
    TDataSetState State() const { return state_; }

    // --- fields ----------------------------------------------------------
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    const TFieldDefs& FieldDefs() const { return fieldDefs_; }
    // Persistent fields: add before opening; they are bound by name on open.
    TField& AddField(const std::string& name, TFieldType type, int size = 0,
                     TFieldKind kind = TFieldKind::fkData);
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField& Fields(int i) const { return *fields_.at(i); }
    TField* FindField(const std::string& name) const;   // without regard to case; nullptr if absent
    TField& FieldByName(const std::string& name) const; // "Field 'x' not found"
    // Fields named in a list separated by ";" (blanks trimmed); throws like FieldByName.
    std::vector<TField*> GetFieldList(const std::string& names) const;
    bool DefaultFields() const { return defaultFields_; }

    // --- navigation ------------------------------------------------------
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    int MoveBy(int distance);  // returns the distance actually moved
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool IsEmpty() const { return eof_ && bof_; }
    int RecordCount();
    int RecNo();
    void SetRecNo(int n);
    // Re-reads the active record from the engine (after outside changes).
    void Refresh();

    // --- bookmarks -------------------------------------------------------
    TBookmark GetBookmark();
    void GotoBookmark(const TBookmark& bm);
    virtual bool BookmarkValid(const TBookmark& bm);
    virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

    // --- searching -------------------------------------------------------
    // Field names separated by ";"; one value, or an array of values in order.
    // Generic version: scans from the first record in the current order.
    virtual bool Locate(const std::string& keyFields, const Variant& keyValues,
                        TLocateOptions options);
    // Values of resultFields (one value, or an array for several names) of the
    // first record equal on keyFields; null when none. The cursor does not move.
    virtual Variant Lookup(const std::string& keyFields, const Variant& keyValues,
                           const std::string& resultFields);

    // --- editing ---------------------------------------------------------
    void Edit();
    void Append();
    void Insert();
    void Post();
    void Cancel();
    void Delete();
    void CheckBrowseMode();  // posts a pending edit (or cancels an unmodified insert)
    bool CanModify() const { return GetCanModify(); }
    bool Modified() const { return modified_; }

    // --- filtering (engines that filter override the setters) ------------------
    const std::string& Filter() const { return filterText_; }
    virtual void SetFilterText(const std::string& v) { filterText_ = v; }
    bool Filtered() const { return filtered_; }
    virtual void SetFiltered(bool v) { filtered_ = v; }
    TFilterOptions FilterOptions() const { return filterOptions_; }
    virtual void SetFilterOptions(TFilterOptions v) { filterOptions_ = v; }
    using FilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
    const FilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
    virtual void SetOnFilterRecord(FilterRecordEvent e) { onFilterRecord_ = std::move(e); }

    // --- finding (records that pass the filter) ----------------------------------
    bool FindFirst() { return found_ = FindRecord(true, true); }
    bool FindLast() { return found_ = FindRecord(true, false); }
    bool FindNext() { return found_ = FindRecord(false, true); }
    bool FindPrior() { return found_ = FindRecord(false, false); }
    bool Found() const { return found_; }

    // --- views -----------------------------------------------------------
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }
    // Values of every field (in field order) of record number recNo (from 1),
    // without moving the dataset or firing events; false when there is no
    // such record. In edit or insert state the active record's own number
    // returns the pending values.
    bool GetRecordValues(int recNo, std::vector<Variant>& values);

    // --- events ----------------------------------------------------------
    Event BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    Event BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    Event BeforePost, AfterPost, BeforeCancel, AfterCancel;
    Event BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    Event OnNewRecord, OnCalcFields;

protected:
    // --- hooks (see the top of this file) ----------------------------------
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalInitFieldDefs() {}
    virtual std::size_t GetRecordSize() const = 0;

    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual TGetResult GetRecord(TRecordBuffer& buf, TGetMode mode, bool doCheck) = 0;
    virtual void InternalSetToRecord(const TRecordBuffer& buf) = 0;
    virtual bool InternalFetchRecNo(int recNo, TRecordBuffer& buf);

    virtual int GetRecordCount() { return -1; }
    virtual int GetRecNo() { return -1; }
    virtual void InternalSetRecNo(int recNo);

    virtual void GetBookmarkData(const TRecordBuffer& buf, TBookmark& bm) = 0;
    virtual void SetBookmarkData(TRecordBuffer& buf, const TBookmark& bm) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(const TRecordBuffer& buf) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer& buf, TBookmarkFlag flag) = 0;
    virtual void InternalGotoBookmark(const TBookmark& bm) = 0;

    virtual bool GetFieldData(const TField& field, Variant& value) = 0;
    virtual void SetFieldData(TField& field, const Variant& value) = 0;
    virtual TRecordBuffer* GetActiveRecBuf();

    virtual void InternalInitRecord(TRecordBuffer& buf) = 0;
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalPost() = 0;
    virtual void InternalCancel() {}
    virtual void InternalDelete() = 0;
    virtual bool GetCanModify() const { return true; }
    // Refresh: re-read whatever the engine caches (default nothing).
    virtual void InternalRefresh() {}
    // FindFirst and friends: restart = from the first (goForward) or the last
    // record, else from the active record; true when a record was reached.
    virtual bool FindRecord(bool restart, bool goForward);
    // Clears the calculated area of buf before OnCalcFields runs.
    virtual void ClearCalcFields(TRecordBuffer& /*buf*/) {}

    // --- helpers for engines ------------------------------------------------
    void CreateAndBindFields();
    int CalcFieldsSize() const;        // bytes: per calculated field 1 presence byte + 8 value bytes (strings: size + 1)
    TRecordBuffer& ActiveBuffer() { return active_; }
    const TRecordBuffer& ActiveBuffer() const { return active_; }
    TRecordBuffer* CalcBuffer() { return calcBuffer_; }
    TRecordBuffer* TempBuffer() { return tempBuffer_; }
    // Temporarily switches the state (dsFilter, dsNewValue, dsSetKey ...) with an
    // optional buffer for GetActiveRecBuf(); returns the state to restore.
    // Calls nest: every SetTempState needs its RestoreState.
    TDataSetState SetTempState(TDataSetState st, TRecordBuffer* buf = nullptr);
    void RestoreState(TDataSetState st);
    void SetState(TDataSetState st);   // also notifies views
    void GetCalcFields(TRecordBuffer& buf);
    void DataEvent(TDataEvent ev, long info = 0, TField* field = nullptr);
    void DoBeforeScroll();
    void DoAfterScroll();
    // Re-reads the active record at the cursor (falls back to the next, then the
    // previous record; none: the dataset is empty) and tells the views.
    void Resync();
    void CheckActive() const;          // "Cannot perform this operation on a closed dataset"
    void CheckInactive() const;        // "Cannot perform this operation on an open dataset"
    void CursorPosChanged() { cursorPosChanged_ = true; }
    void UpdateCursorPos();            // puts the cursor on the active record when it drifted
    // True when the active record equals the values on the fields; with
    // loCaseInsensitive text ignores letter case; with loPartialKey the last
    // string field matches values that begin with the given text. A null
    // value matches an empty field only.
    bool RecordMatches(const std::vector<TField*>& fields, const Variant& values,
                       TLocateOptions options) const;
    static bool ValueMatches(const Variant& fieldValue, const Variant& want, bool caseInsensitive,
                             bool partial);
    void SetModified(bool v) { modified_ = v; }

private:
    friend class TField;
    friend class TDataSource;
    void AttachSource(TDataSource* s);
    void DetachSource(TDataSource* s);
    void SetFieldValue(TField& field, const Variant& native);
    bool ReadFieldValue(const TField& field, Variant& value);
    void ClearFields();
    void BeginInsertAppend(bool append);
    bool FetchActive(TGetMode mode);
    bool ScanFor(const std::vector<TField*>& fields, const Variant& values, TLocateOptions options);

    TDataSetState state_ = TDataSetState::dsInactive;
    TFieldDefs fieldDefs_;
    std::vector<std::unique_ptr<TField>> fields_;
    bool defaultFields_ = true;
    bool bof_ = true, eof_ = true;
    bool modified_ = false;
    bool cursorPosChanged_ = false;
    TRecordBuffer active_;
    TRecordBuffer savedActive_;  // the record shown before an insert
    bool savedEmpty_ = true, savedBof_ = false, savedEof_ = false;
    TRecordBuffer* calcBuffer_ = nullptr;
    TRecordBuffer* tempBuffer_ = nullptr;
    std::vector<std::pair<TRecordBuffer*, TRecordBuffer*>> tempStack_;  // calc and temp buffers to restore
    int disableCount_ = 0;
    bool pendingChange_ = false;
    std::vector<TDataSource*> sources_;
    std::string filterText_;
    bool filtered_ = false;
    bool found_ = false;
    TFilterOptions filterOptions_ = 0;
    FilterRecordEvent onFilterRecord_;
};

}  // namespace db
