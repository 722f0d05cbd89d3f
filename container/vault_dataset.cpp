/*
 * Gives a vault table a dataset cursor: a list of visible record numbers (visible_) taken from the
 * current index's list and thinned by OnFilterRecord when filtering, plus a position pos_ in that
 * list that runs from -1 (before the first record) to its size (after the last). Each record
 * buffer holds the stored record bytes, then the calculated-field slots, then a 20-byte trailer
 * with the record ID, bookmark flag, record number, visible position and the change counter the
 * buffer was filled at. Nearly every operation takes a Guard (session lock plus progress
 * reporting) and calls CheckChanged, which rebuilds visible_ when the manager's change counter has
 * moved and puts the cursor back on the same record ID. BLOB values wait in one memo buffer per
 * stored field until InternalPost writes them, and TVaultBlobStream reads and writes those
 * buffers. TVaultTable adds the table name, an existence check and table creation.
 */
#include "container/vault_dataset.h"

#include "container/database.h"
#include "container/store/plain_fs.h"
#include "container/store/store_error.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

namespace vault {

using db::EDatabaseError;
using db::TDataSetState;
using db::TField;
using db::TFieldType;
using db::Variant;

namespace {

// Trailer layout, counted from recSize_ + calcSize_: four 4-byte slots for the ID, record number,
// visible position and counter, and a one-byte bookmark flag in the slot at offset 4, 20 bytes in
// all.
constexpr int kTrailerSize = 20;
constexpr int kTrId = 0;
constexpr int kTrFlag = 4;
constexpr int kTrRecNo = 8;
constexpr int kTrPos = 12;
constexpr int kTrCounter = 16;
// Bookmarks are 8 bytes, but only the first 4 carry data (the record ID); GetBookmarkData
// zero-fills the rest.
constexpr int kBookmarkSize = 8;

// The states in which SetFieldData accepts a value; browse and any other state not listed give
// false, and SetFieldData then throws.
bool EditingState(TDataSetState s) {
    switch (s) {
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
        case TDataSetState::dsSetKey:
        case TDataSetState::dsCalcFields:
        case TDataSetState::dsFilter:
        case TDataSetState::dsNewValue:
        case TDataSetState::dsInternalCalc:
            return true;
        default:
            return false;
    }
}

// Tables made without an auto-increment field carry a record-ID name "id"
// followed by a random number; the ID is then not shown as a field.
bool IsGeneratedIdName(const std::string& name) {
    // Needs "id" plus at least one character, and every character after "id" must be a digit: "id"
    // alone and "idx" give false, "id4711" gives true.
    if (name.size() < 3 || name[0] != 'i' || name[1] != 'd') return false;
    for (size_t i = 2; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// Built once on first use as a function-local static: entry b is the CP-1252 lower-case form of
// byte b, so case-insensitive comparison is a table lookup per byte.
const std::array<uint8_t, 256>& FoldTable() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = platform::Cp1252ToLower(static_cast<uint8_t>(i));
        return t;
    }();
    return table;
}

// Compares exactly n bytes with no regard for terminators; with ci both sides go through the fold
// table, so 'A' and 'a' compare equal.
bool EqualBytes(const uint8_t* a, const uint8_t* b, size_t n, bool ci) {
    if (!ci) return std::memcmp(a, b, n) == 0;
    const auto& fold = FoldTable();
    for (size_t i = 0; i < n; ++i)
        if (fold[a[i]] != fold[b[i]]) return false;
    return true;
}

// Trims spaces and tabs only, at both ends; a string of nothing but blanks gives an empty string.
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Splits on ';' or ',' and trims each piece, dropping empty ones: "Name; ;City," gives {"Name",
// "City"}, and "" gives an empty list. The loop runs while start <= size so the piece after the
// last separator is still read; after it start becomes size + 1 and the loop ends.
std::vector<std::string> SplitNames(const std::string& names) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find_first_of(";,", start);
        if (end == std::string::npos) end = names.size();
        std::string name = Trim(names.substr(start, end - start));
        if (!name.empty()) out.push_back(name);
        start = end + 1;
    }
    return out;
}

// Turns a ConnectDataset result code into the message raised by InternalOpen; codes not listed get
// the generic text.
std::string OpenMessage(int code, const std::string& table) {
    const std::string head = "TVaultDataset.OpenTable - ";
    switch (code) {
        case kOpenDatMissing: return head + "table \"" + table + "\" does not exist.";
        case kOpenPasswordCancelled: return head + "no password specified.";
        case kOpenWrongPassword: return head + "invalid password.";
        case kOpenFilesFailed:
            return head + "table \"" + table + "\" does not exist or some files of table are missed or locked.";
        case kOpenBlobIndexFailed: return head + "table \"" + table + "\" has a corrupted blob headers.";
        default: return head + "error.";
    }
}

// The message used when an operation runs with no table open (mgr_ null).
std::string NoTable(const char* operation) {
    return std::string("Error in TVaultDataSet.") + operation + " - no table was opened.";
}

}  // namespace

namespace {

// While it lives, index builds of the table report to the database
// component's OnProgress (when it has one). It holds the table's manager:
// the operation may close the table and let go of it on the way.
class ProgressScope {
public:
    // The manager is kept only when the database component has an OnProgress handler; otherwise
    // the scope does nothing. The installed lambda holds the raw db pointer, and the handler it
    // replaces is saved in previous_ so the destructor can put it back.
    ProgressScope(std::shared_ptr<TVaultDataManager> mgr, TVaultDatabase* db)
        : mgr_(db && db->OnProgress ? std::move(mgr) : nullptr) {
        if (mgr_) previous_ = mgr_->SetProgressHandler([db](int percent) { db->OnProgress(*db, percent); });
    }
    // Restores the saved handler, even an empty one, so progress reporting stops when the
    // operation ends.
    ~ProgressScope() {
        if (mgr_) mgr_->SetProgressHandler(std::move(previous_));
    }
    // Not copyable: a copy would restore the saved handler a second time from its own destructor.
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    std::shared_ptr<TVaultDataManager> mgr_;
    std::function<void(int)> previous_;
};

}  // namespace

// Holds the session lock for one dataset operation; index builds on the way
// report to the database component.
class TVaultDataset::Guard {
public:
    // Members are built in declaration order, so the session lock is taken before the progress
    // handler is installed, and destroyed in reverse, so the handler is restored while the lock is
    // still held.
    explicit Guard(const TVaultDataset* ds) : lock_(ds->session_), progress_(ds->mgr_, ds->database_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    // Locks the dataset's session when it has one; otherwise falls back to the process-wide
    // VaultSessionLock, so a Guard always holds some lock. The pointer is captured at
    // construction, so clearing session_ later does not change what the destructor unlocks.
    struct SessionHold {
        explicit SessionHold(TVaultSession* s) : session(s) {
            if (session) session->Lock();
            else VaultSessionLock().lock();
        }
        ~SessionHold() {
            if (session) session->Unlock();
            else VaultSessionLock().unlock();
        }
        TVaultSession* session;
    };
    SessionHold lock_;          // taken first, given up last
    ProgressScope progress_;
};

// One condition of Locate and Lookup.
struct TVaultDataset::Condition {
    // -2 means not yet set; after PrepareConditions it is a stored field index or -1.
    int field = -2;          // stored field, -1 for the record ID
    // The stored field type byte; left 0 for the record-ID condition.
    uint8_t type = 0;
    bool text = false;       // string field: compared on the text below
    // Set from loCaseInsensitive; an index can serve a text condition only when its case
    // sensitivity agrees.
    bool ci = false;
    // Prefix match; only the last condition can have it, and only when it is a text one.
    bool partial = false;
    std::string textValue;   // the search text (strings and wide strings)
    int32_t id = 0;          // the search ID (record-ID field)
    std::vector<uint8_t> key;  // a record holding only this condition's value
    // Candidates from an index: positions [first, last) of its list.
    int index = -1;
    int32_t first = 0;
    int32_t last = 0;
    int64_t count = 0;
};

// ---- TVaultBlobStream ---------------------------------------------------------------

TVaultBlobStream::TVaultBlobStream(TVaultDataset& dataset, TField& field, Mode mode)
    : dataset_(&dataset), field_(&field), mode_(mode) {
    // Checks run before the lock is taken: write modes need a modifiable dataset, every mode needs
    // a stored BLOB field and an active buffer, and write modes need edit or insert state.
    if (mode != bmRead && !dataset.GetCanModify())
        throw EVaultError("Error in TVaultBlobStream.Create - Dataset is read only!");
    const int k = dataset.StoredFieldOf(field);
    db::TRecordBuffer* buf = dataset.GetActiveRecBuf();
    if (k < 0 || !buf || !IsBlobType(dataset.mgr_->Layout().fields[static_cast<size_t>(k)].type))
        throw EVaultError("Error in TVaultBlobStream.Create - Field '" + field.FieldName() + "' is not a BLOB field!");
    if (mode != bmRead && dataset.State() != TDataSetState::dsEdit && dataset.State() != TDataSetState::dsInsert)
        throw ETblException(kErrNotEditing, "Dataset not in edit or insert mode", dataset.Name());
    TVaultDataset::Guard guard(&dataset);
    if (mode == bmWrite) {
        // The old value is not needed: the stream starts it anew.
        memo_ = &dataset.MemoForWrite(k, *buf);
        memo_->data.clear();
        wrote_ = true;
    } else {
        // Any other mode loads the current value; in a writable mode, changes mark it modified as
        // Write or Truncate run.
        memo_ = &dataset.MemoFor(k, *buf);
    }
}

// Only a stream that changed the value reports it: MemoWritten sets the field's null flag from the
// value's emptiness, marks the dataset modified and fires a field-change event. Errors are
// swallowed because the call runs in a destructor.
TVaultBlobStream::~TVaultBlobStream() {
    if (!wrote_) return;
    try {
        dataset_->MemoWritten(*field_, dataset_->StoredFieldOf(*field_));
    } catch (...) {
    }
}

// Copies at most what lies between pos_ and the end: with size 10, pos 8 and count 5 it copies 2
// bytes; at or past the end it returns 0.
int64_t TVaultBlobStream::Read(void* buffer, int64_t count) {
    const int64_t size = Size();
    if (count <= 0 || pos_ >= size) return 0;
    const int64_t n = std::min(count, size - pos_);
    std::memcpy(buffer, memo_->data.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

// Writing past the end first grows the value with zero bytes: on a 10-byte value at pos 12, bytes
// 10 and 11 become zero and the data follows; inside the value the bytes are overwritten in place.
int64_t TVaultBlobStream::Write(const void* buffer, int64_t count) {
    if (mode_ == bmRead) throw EVaultError("Error in TVaultBlobStream.Write - blob stream is read only!");
    if (count <= 0) return 0;
    const size_t end = static_cast<size_t>(pos_ + count);
    if (memo_->data.size() < end) memo_->data.resize(end, '\0');
    std::memcpy(memo_->data.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    memo_->modified = true;
    wrote_ = true;
    return count;
}

// A negative result is clamped to 0; a position past the end is allowed, and a later Write fills
// the gap with zeros.
int64_t TVaultBlobStream::Seek(int64_t offset, Origin origin) {
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : Size();
    pos_ = std::max<int64_t>(0, base + offset);
    return pos_;
}

int64_t TVaultBlobStream::Size() const { return static_cast<int64_t>(memo_->data.size()); }

// Cuts the value at pos_ when pos_ is inside it; with pos_ at or past the end the size stays as it
// is, but the value is still marked modified.
void TVaultBlobStream::Truncate() {
    if (mode_ == bmRead) throw EVaultError("Error in TVaultBlobStream.Write - blob stream is read only!");
    memo_->data.resize(static_cast<size_t>(std::min(pos_, Size())));
    memo_->modified = true;
    wrote_ = true;
}

// Returns the whole value whatever pos_ is, and leaves pos_ at the end as if it had been read
// through.
std::string TVaultBlobStream::ReadAll() {
    pos_ = Size();
    return memo_->data;
}

// ---- TVaultDataset: properties ------------------------------------------------------

TVaultDataset::TVaultDataset(TVaultOwner* owner, std::string name) : owner_(owner), name_(std::move(name)) {
    // Paired with UnregisterDataset in the destructor, so the session's registration lasts exactly
    // as long as the object.
    TVaultSession::RegisterDataset(this);
}

// Closes first, swallowing errors since this is a destructor, then leaves the session's registry.
TVaultDataset::~TVaultDataset() {
    try {
        Close();
    } catch (...) {
    }
    TVaultSession::UnregisterDataset(this);
}

// Like the setters below it, CheckInactive limits this to a closed dataset: these values are read
// only when the table is opened.
void TVaultDataset::SetDatabaseName(const std::string& name) {
    CheckInactive();
    databaseName_ = name;
}

void TVaultDataset::SetDatabaseFileName(const std::string& fileName) {
    CheckInactive();
    databaseFileName_ = fileName;
}

void TVaultDataset::SetSessionName(const std::string& name) {
    CheckInactive();
    sessionName_ = name;
}

void TVaultDataset::SetReadOnly(bool on) {
    CheckInactive();
    readOnly_ = on;
}

void TVaultDataset::SetExclusive(bool on) {
    CheckInactive();
    exclusive_ = on;
}

void TVaultDataset::SetInMemory(bool on) {
    CheckInactive();
    inMemory_ = on;
}

void TVaultDataset::SetPassword(const std::string& password) {
    CheckInactive();
    password_ = password;
}

void TVaultDataset::SetCacheEnabled(bool on) {
    CheckInactive();
    cacheEnabled_ = on;
}

// False when no table is open.
bool TVaultDataset::Encrypted() const { return mgr_ && mgr_->Encrypted(); }

std::string TVaultDataset::IndexName() const { return indexName_; }

// While closed, only the name is stored, and the field-names alternative is cleared because only
// one of the two picks the index. While open, the dataset must be in browse mode; if SelectIndex
// rejects the name, both old values come back and the error goes on, so the current index stays in
// use. The visible list is rebuilt in the new order under the guard, and First runs after the
// guard's scope has ended.
void TVaultDataset::SetIndexName(const std::string& name) {
    if (!Active()) {
        indexName_ = name;
        indexFieldNames_.clear();
        return;
    }
    CheckBrowseMode();
    const std::string oldName = indexName_, oldFields = indexFieldNames_;
    indexName_ = name;
    indexFieldNames_.clear();
    int index;
    try {
        index = SelectIndex();
    } catch (...) {
        indexName_ = oldName;
        indexFieldNames_ = oldFields;
        throw;
    }
    {
        Guard guard(this);
        currentIndex_ = index;
        Rebuild();
        pos_ = -1;
    }
    First();
}

// Same steps as SetIndexName with the roles swapped: the field list is stored and the index name
// cleared, and a rejected list restores both old values.
void TVaultDataset::SetIndexFieldNames(const std::string& names) {
    if (!Active()) {
        indexFieldNames_ = names;
        indexName_.clear();
        return;
    }
    CheckBrowseMode();
    const std::string oldName = indexName_, oldFields = indexFieldNames_;
    indexFieldNames_ = names;
    indexName_.clear();
    int index;
    try {
        index = SelectIndex();
    } catch (...) {
        indexName_ = oldName;
        indexFieldNames_ = oldFields;
        throw;
    }
    {
        Guard guard(this);
        currentIndex_ = index;
        Rebuild();
        pos_ = -1;
    }
    First();
}

// Browse mode is required only when the setting really changes while open, and only a real change
// rebuilds the visible list.
void TVaultDataset::SetFiltered(bool on) {
    if (Active() && on != Filtered()) CheckBrowseMode();
    const bool changed = on != Filtered();
    TDataSet::SetFiltered(on);
    if (changed) FilterChanged();
}

// While open, replacing the handler always needs browse mode; the list is rebuilt only when
// filtering is on, since the handler has no effect otherwise.
void TVaultDataset::SetOnFilterRecord(FilterRecordEvent e) {
    if (Active()) CheckBrowseMode();
    TDataSet::SetOnFilterRecord(std::move(e));
    if (Filtered()) FilterChanged();
}

// Does nothing while closed; an open dataset gets a fresh visible list and returns to its first
// record.
void TVaultDataset::FilterChanged() {
    if (!Active() || !mgr_) return;
    {
        Guard guard(this);
        Rebuild();
        pos_ = -1;
    }
    First();
}

// Throws the no-table message naming the operation when no table is open.
void TVaultDataset::CheckOpen(const char* operation) const {
    if (!mgr_) throw EVaultError(NoTable(operation));
}

// These three wrappers refuse with the no-table message before the base class handles the call.
int TVaultDataset::RecordCount() {
    CheckOpen("GetRecordCount");
    return TDataSet::RecordCount();
}

int TVaultDataset::RecNo() {
    CheckOpen("GetRecNo");
    return TDataSet::RecNo();
}

void TVaultDataset::SetRecNo(int n) {
    CheckOpen("SetRecNo");
    TDataSet::SetRecNo(n);
}

// ---- open and close -------------------------------------------------------------

void TVaultDataset::InternalOpen() {
    // The session is found by session name and component name, and its lock is held for the whole
    // open. session_ is set before anything can fail, so the catch below has to clear it.
    const std::string table = OpenTableName();
    TVaultSession& session = TVaultSession::Find(sessionName_, name_);
    TVaultSessionLock lock(session);
    session_ = &session;
    try {
        TVaultDatabase* db = session.FindDatabase(databaseName_, databaseFileName_);
        // With no database component in the session under these names, a temporary one is made;
        // ReleaseAll later releases it because it reports Temporary().
        if (!db) db = TVaultDatabase::CreateTemporary(sessionName_, databaseName_, databaseFileName_);
        try {
            db->Open();
        } catch (...) {
            // A database that fails to open is released here, since it is not yet in database_ and
            // ReleaseAll would not see it.
            TVaultDatabase::ReleaseTemporary(db);
            throw;
        }
        database_ = db;
        db->AddDataset(this);
        connection_ = db->Connection();
        connection_->RegisterDataset(this);
        // The table is read-only when the dataset, the database component or its connection asks
        // for it.
        tableReadOnly_ = readOnly_ || db->ReadOnly() || connection_->ReadOnly();

        // The manager stays in a local until ConnectDataset succeeds: if the connect fails, mgr_
        // is still null and ReleaseAll does not call DisconnectDataset for a dataset that never
        // connected.
        auto mgr = TVaultDataManager::Get(db->Store(), table);
        TVaultConnectOptions options;
        options.tablePassword = password_;
        options.readOnly = tableReadOnly_;
        options.exclusive = exclusive_;
        options.inMemory = inMemory_;
        options.smallCache = !cacheEnabled_;
        // Pages of 1,000 records: tables up to 50,000 records stay in the cache whole.
        options.cacheSetting = -1;
        int code;
        {
            // Progress from index builds during the connect goes to the database's OnProgress; the
            // scope ends before the result is checked.
            ProgressScope progress(mgr, db);
            code = mgr->ConnectDataset(this, options);
        }
        if (code != kOpenOk) throw EVaultError(OpenMessage(code, table));
        mgr_ = std::move(mgr);
        // The manager may open the table read-only even when not asked to, and the dataset follows
        // it.
        if (mgr_->ReadOnly()) tableReadOnly_ = true;

        // Order matters: field defs come from the layout, fields are bound to them, the calc
        // layout sets recSize_ and calcSize_ (needed by every buffer), and memos_ gets one empty
        // buffer per stored field before any value is read.
        BuildFieldDefs();
        CreateAndBindFields();
        LayoutCalcFields();
        memos_.assign(static_cast<size_t>(mgr_->FieldCount()), TVaultMemoBuffer());
        currentIndex_ = SelectIndex();
        // The record-ID index is looked up under the name "@" followed by the record-ID name;
        // IdIndex re-checks this cached number later.
        idIndex_ = mgr_->Indexes().IndexNo("@" + mgr_->Layout().recordIdName);
        Rebuild();
        pos_ = -1;
        curId_ = 0;
        editId_ = 0;
    } catch (...) {
        try {
            // ReleaseAll undoes whatever registration got done; its own errors are suppressed so
            // the original exception is the one that propagates.
            ReleaseAll();
        } catch (...) {
        }
        session_ = nullptr;
        throw;
    }
}

// The guard is taken while session_ is still set, so it locks that session; session_ is cleared
// whether ReleaseAll succeeds or throws.
void TVaultDataset::InternalClose() {
    Guard guard(this);
    try {
        ReleaseAll();
    } catch (...) {
        session_ = nullptr;
        throw;
    }
    session_ = nullptr;
}

// Local state is cleared first. A failing DisconnectDataset is remembered rather than thrown at
// once, so the connection and database registrations are still undone; the failure is rethrown at
// the end.
void TVaultDataset::ReleaseAll() {
    memos_.clear();
    visible_.clear();
    calc_.clear();
    calcSize_ = 0;
    pos_ = -1;
    std::exception_ptr failure;
    if (mgr_) {
        try {
            mgr_->DisconnectDataset(this);
        } catch (...) {
            failure = std::current_exception();
        }
        mgr_.reset();
    }
    if (connection_) {
        // The member is cleared before unregistering, so the dataset no longer points at the
        // connection even if the call throws.
        TVaultDatabaseManager* c = connection_;
        connection_ = nullptr;
        c->UnregisterDataset(this);
    }
    if (database_) {
        TVaultDatabase* db = database_;
        database_ = nullptr;
        db->RemoveDataset(this);
        // Only a database made for this dataset is released; a component found in the session is
        // left alone.
        if (db->Temporary()) TVaultDatabase::ReleaseTemporary(db);
    }
    if (failure) std::rethrow_exception(failure);
}

// Defs follow the stored field order, so FieldNo k + 1 is stored field k. A string field's stored
// size counts its one-byte terminator and a wide string's its two-byte one: a vftString of size 21
// becomes a 20-character def. Bytes keep their size; other types get 0. The type byte is cast
// straight to TFieldType.
void TVaultDataset::BuildFieldDefs() {
    const TRecordLayout& layout = mgr_->Layout();
    FieldDefs().Clear();
    for (const TVaultFieldHeader& f : layout.fields) {
        int size = 0;
        if (f.type == vftString) size = f.size - 1;
        else if (f.type == vftWideString) size = f.size - 2;
        else if (f.type == vftBytes) size = f.size;
        FieldDefs().Add(f.name, static_cast<TFieldType>(f.type), size, f.required);
    }
    // The record-ID field is added last, read-only, as number FieldCount + 1, which StoredFieldOf
    // relies on; a generated ID name keeps it hidden.
    showsRecordId_ = !IsGeneratedIdName(layout.recordIdName);
    if (showsRecordId_) FieldDefs().Add(layout.recordIdName, TFieldType::ftAutoInc, 0, false).readOnly = true;
}

// Each calculated field gets a one-byte has-value flag plus its data: Size() + 1 bytes for strings
// (room for a terminator), 8 bytes (a double) otherwise. A calc string of size 10 then a calc
// integer give slots at offsets 0 and 12, and off ends at 21.
void TVaultDataset::LayoutCalcFields() {
    calc_.clear();
    int off = 0;
    for (int i = 0; i < FieldCount(); ++i) {
        const TField& f = Fields(i);
        if (!f.Calculated()) continue;
        const int size = db::IsStringType(f.DataType()) ? f.Size() + 1 : 8;
        calc_.push_back({&f, off, size});
        off += 1 + size;
    }
    // recSize_ is set here, so this must run before any buffer is sized through GetRecordSize.
    recSize_ = mgr_->Layout().recordSize;
    // The calc area is never smaller than the base class's CalcFieldsSize.
    calcSize_ = std::max(off, CalcFieldsSize());
}

// The buffer holds the stored record, then the calc slots, then the trailer.
std::size_t TVaultDataset::GetRecordSize() const {
    return static_cast<size_t>(recSize_ + calcSize_ + kTrailerSize);
}

// Resolves the index: by name, where an unknown name throws; by field list, picking the first
// index whose leading fields are exactly the named ones in order; or index 0 when neither is set.
// When every named field is a string, the index must be case-sensitive in those leading fields;
// otherwise any case rule is accepted. "Name;City" on two string fields picks a case-sensitive
// (Name, City, Zip) index but not a case-insensitive one.
int TVaultDataset::SelectIndex() const {
    TVaultIndexSet& ix = mgr_->Indexes();
    if (!indexName_.empty()) {
        const int n = ix.IndexNo(indexName_);
        if (n < 0) throw EVaultError("TVaultDataSet.InternalOpen - Invalid index name '" + indexName_ + "'");
        return n;
    }
    if (!indexFieldNames_.empty()) {
        std::vector<int32_t> fields;
        bool allText = true;
        for (const std::string& name : SplitNames(indexFieldNames_)) {
            const int k = mgr_->FieldNo(name);
            fields.push_back(k);
            if (k < 0 || !IsStringType(mgr_->Layout().fields[static_cast<size_t>(k)].type)) allText = false;
            // An unknown name (-2) is replaced by -3 so it matches no index field; -1, the record
            // ID, can still match an index on the ID.
            if (k == -2) fields.back() = -3;  // never matches an index field
        }
        for (int i = 0; i < ix.Count(); ++i) {
            const TVaultIndexDef& d = ix.Def(i);
            if (d.fields.size() < fields.size() || fields.empty()) continue;
            bool match = true, caseSensitive = true;
            for (size_t j = 0; j < fields.size() && match; ++j) {
                match = d.fields[j] == fields[j];
                if (d.caseInsensitiveFlag || (j < d.caseInsensitive.size() && d.caseInsensitive[j])) caseSensitive = false;
            }
            if (match && (!allText || caseSensitive)) return i;
        }
        // Also reached when the list holds only separators, since an empty field list matches
        // nothing.
        throw EVaultError("Index for fields \"" + indexFieldNames_ + "\" does not exist.");
    }
    return 0;
}

// False while closed as well as for a read-only table.
bool TVaultDataset::GetCanModify() const { return mgr_ && !tableReadOnly_; }

// ---- the visible record list ----------------------------------------------------------

bool TVaultDataset::PassesFilter(int32_t r) {
    if (!Filtered() || !OnFilterRecord()) return true;
    db::TRecordBuffer buf(GetRecordSize(), 0);
    std::memcpy(buf.data(), mgr_->GetRecord(r), static_cast<size_t>(recSize_));
    SetTrailerInt(buf, kTrId, mgr_->Layout().RecordId(buf.data()));
    SetTrailerInt(buf, kTrRecNo, r);
    SetTrailerInt(buf, kTrPos, -1);
    SetTrailerInt(buf, kTrCounter, -1);
    if (calcSize_ > 0) GetCalcFields(buf);
    bool accept = true;
    const TDataSetState saved = SetTempState(TDataSetState::dsFilter, &buf);
    try {
        OnFilterRecord()(*this, accept);
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
    return accept;
}

// Records the change counter the list now reflects. Without filtering visible_ is the index list
// itself, in index order.
void TVaultDataset::Rebuild() {
    const std::vector<int32_t>& list = mgr_->Indexes().List(currentIndex_);
    seenCounter_ = mgr_->ChangeCounter();
    if (!Filtered() || !OnFilterRecord()) {
        visible_ = list;
        return;
    }
    // The list is copied before walking it because the filter handler runs user code for each
    // record, and the reference into the index set could otherwise change under the loop.
    const std::vector<int32_t> all = list;
    visible_.clear();
    for (int32_t r : all)
        if (PassesFilter(r)) visible_.push_back(r);
}

// Does nothing while the counter is unchanged. A cursor on a record goes back to the same record
// ID; if that record is gone or filtered out, it keeps its position clamped to the new size (pos 7
// with 5 records left gives 4; with none left, -1). A cursor after the last record stays after the
// last; one before the first stays there.
void TVaultDataset::CheckChanged() {
    if (mgr_->ChangeCounter() == seenCounter_) return;
    const int32_t oldSize = static_cast<int32_t>(visible_.size());
    const bool onRecord = pos_ >= 0 && pos_ < oldSize;
    const bool afterLast = pos_ >= oldSize;
    Rebuild();
    const int32_t size = static_cast<int32_t>(visible_.size());
    if (onRecord) {
        const int32_t r = FindRecordById(curId_);
        const int32_t p = r >= 0 ? PosOfRecord(r) : -1;
        pos_ = p >= 0 ? p : std::min(pos_, size - 1);
    } else if (afterLast) {
        pos_ = size;
    }
}

// memcpy because the trailer can sit at any byte offset in the buffer.
int32_t TVaultDataset::TrailerInt(const db::TRecordBuffer& buf, int at) const {
    int32_t v;
    std::memcpy(&v, buf.data() + recSize_ + calcSize_ + at, 4);
    return v;
}

void TVaultDataset::SetTrailerInt(db::TRecordBuffer& buf, int at, int32_t v) const {
    std::memcpy(buf.data() + recSize_ + calcSize_ + at, &v, 4);
}

// pos must be a valid index into visible_. The calc area is zeroed, so every calc field starts
// with no value until GetCalcFields fills it, and the trailer records where and when the buffer
// was filled.
void TVaultDataset::FillBuffer(db::TRecordBuffer& buf, int32_t pos) {
    if (buf.size() < GetRecordSize()) buf.resize(GetRecordSize(), 0);
    const int32_t r = visible_[static_cast<size_t>(pos)];
    std::memcpy(buf.data(), mgr_->GetRecord(r), static_cast<size_t>(recSize_));
    if (calcSize_ > 0) std::memset(buf.data() + recSize_, 0, static_cast<size_t>(calcSize_));
    SetTrailerInt(buf, kTrId, mgr_->Layout().RecordId(buf.data()));
    buf[static_cast<size_t>(recSize_ + calcSize_ + kTrFlag)] = static_cast<uint8_t>(db::TBookmarkFlag::bfCurrent);
    SetTrailerInt(buf, kTrRecNo, r);
    SetTrailerInt(buf, kTrPos, pos);
    SetTrailerInt(buf, kTrCounter, seenCounter_);
}

// The cached number is re-checked on every call because the index set can change while the table
// is open; when it no longer names a single-field index on the record ID (-1), the first such
// index is searched for, and -1 is returned when there is none.
int TVaultDataset::IdIndex() {
    TVaultIndexSet& ix = mgr_->Indexes();
    auto isIdIndex = [&](int i) {
        if (i < 0 || i >= ix.Count()) return false;
        const TVaultIndexDef& d = ix.Def(i);
        return d.fields.size() == 1 && d.fields[0] == -1;
    };
    if (!isIdIndex(idIndex_)) {
        idIndex_ = -1;
        for (int i = 0; i < ix.Count() && idIndex_ < 0; ++i)
            if (isIdIndex(i)) idIndex_ = i;
    }
    return idIndex_;
}

// Returns a record number, not a visible position, or -1. With a record-ID index it is a binary
// search over that index's list; without one, a scan of every record.
int32_t TVaultDataset::FindRecordById(int32_t id) {
    TVaultIndexSet& ix = mgr_->Indexes();
    IdIndex();
    const TRecordLayout& layout = mgr_->Layout();
    if (idIndex_ >= 0) {
        const std::vector<int32_t>& list = ix.List(idIndex_);
        // Record IDs sort as unsigned numbers, always ascending.
        size_t lo = 0, hi = list.size();
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            const uint32_t have = static_cast<uint32_t>(layout.RecordId(mgr_->GetRecord(list[mid])));
            if (have == static_cast<uint32_t>(id)) return list[mid];
            if (have < static_cast<uint32_t>(id)) lo = mid + 1;
            else hi = mid;
        }
        return -1;
    }
    const int32_t n = mgr_->RecordCount();
    for (int32_t r = 0; r < n; ++r)
        if (layout.RecordId(mgr_->GetRecord(r)) == id) return r;
    return -1;
}

// Returns r's position in visible_, or -1 when r is negative or not visible. Without filtering the
// index gives the position directly, and the answer is used only after checking that slot really
// holds r; any other case falls back to a linear search.
int32_t TVaultDataset::PosOfRecord(int32_t r) {
    if (r < 0) return -1;
    const int32_t size = static_cast<int32_t>(visible_.size());
    if (!Filtered() || !OnFilterRecord()) {
        const int32_t p = mgr_->Indexes().FindRecordPosition(currentIndex_, r, size);
        if (p >= 0 && p < size && visible_[static_cast<size_t>(p)] == r) return p;
    }
    auto it = std::find(visible_.begin(), visible_.end(), r);
    return it == visible_.end() ? -1 : static_cast<int32_t>(it - visible_.begin());
}

// The trailer's record number is trusted only when the buffer was filled at the current counter
// and nothing has changed since; otherwise the record is found again by the trailer's ID.
int32_t TVaultDataset::RecordOfBuffer(const db::TRecordBuffer& buf) {
    const int32_t counter = TrailerInt(buf, kTrCounter);
    const int32_t r = TrailerInt(buf, kTrRecNo);
    if (counter == seenCounter_ && counter == mgr_->ChangeCounter() && r >= 0 && r < mgr_->RecordCount()) return r;
    return FindRecordById(TrailerInt(buf, kTrId));
}

// Same rule as RecordOfBuffer, and the stored position must also still hold the stored record
// number; otherwise the position is worked out from the ID, giving -1 when that record is gone or
// not visible.
int32_t TVaultDataset::PosOfBuffer(const db::TRecordBuffer& buf) {
    const int32_t counter = TrailerInt(buf, kTrCounter);
    const int32_t p = TrailerInt(buf, kTrPos);
    const int32_t r = TrailerInt(buf, kTrRecNo);
    if (counter == seenCounter_ && counter == mgr_->ChangeCounter() && p >= 0 &&
        p < static_cast<int32_t>(visible_.size()) && visible_[static_cast<size_t>(p)] == r)
        return p;
    return PosOfRecord(FindRecordById(TrailerInt(buf, kTrId)));
}

// Inserts r into the filtered visible list at its place in the current index's order and returns
// that position. The search is an upper bound, so r goes after every record with an equal key:
// inserting key 3 into keys 1, 3, 3, 5 gives position 3.
int32_t TVaultDataset::PlaceInVisible(int32_t r) {
    // A copy of r's bytes is the search key for every comparison.
    std::vector<uint8_t> rec(mgr_->GetRecord(r), mgr_->GetRecord(r) + recSize_);
    TVaultIndexSet& ix = mgr_->Indexes();
    size_t lo = 0, hi = visible_.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (ix.Compare(mgr_->GetRecord(visible_[mid]), rec.data(), currentIndex_) <= 0) lo = mid + 1;
        else hi = mid;
    }
    visible_.insert(visible_.begin() + static_cast<long>(lo), r);
    return static_cast<int32_t>(lo);
}

// ---- cursor ----------------------------------------------------------------------

void TVaultDataset::InternalFirst() {
    Guard guard(this);
    CheckChanged();
    // -1 is before the first record, so the next gmNext fetch lands on position 0.
    pos_ = -1;
}

void TVaultDataset::InternalLast() {
    Guard guard(this);
    CheckChanged();
    // The list size is after the last record, so the next gmPrior fetch lands on the last one.
    pos_ = static_cast<int32_t>(visible_.size());
}

db::TGetResult TVaultDataset::GetRecord(db::TRecordBuffer& buf, db::TGetMode mode, bool doCheck) {
    Guard guard(this);
    if (!mgr_) throw EVaultError(NoTable("GetRecord"));
    CheckChanged();
    const int32_t n = static_cast<int32_t>(visible_.size());
    int32_t p = pos_;
    switch (mode) {
        case db::TGetMode::gmNext:
            // Next from pos_ -1 in a 3-record list gives 0; at position n - 1 or beyond it reports
            // EOF and the cursor stays put.
            if (pos_ >= n - 1) return db::TGetResult::grEOF;
            p = pos_ + 1;
            break;
        case db::TGetMode::gmPrior:
            if (pos_ <= 0 || n == 0) return db::TGetResult::grBOF;
            // From after the last record (pos_ >= n), Prior clamps through min and lands on n - 1.
            p = std::min(pos_, n) - 1;
            break;
        case db::TGetMode::gmCurrent:
            // Current needs the cursor on a record: with doCheck it throws, otherwise it reports
            // an error.
            if (pos_ < 0 || pos_ >= n) {
                if (doCheck) throw EVaultError("TVaultDataSet.GetRecord - No records");
                return db::TGetResult::grError;
            }
            break;
    }
    FillBuffer(buf, p);
    // pos_ and curId_ move only on success, so EOF and BOF leave the cursor where it was.
    pos_ = p;
    curId_ = TrailerInt(buf, kTrId);
    if (calcSize_ > 0) GetCalcFields(buf);
    return db::TGetResult::grOK;
}

void TVaultDataset::InternalSetToRecord(const db::TRecordBuffer& buf) {
    Guard guard(this);
    CheckChanged();
    const int32_t p = PosOfBuffer(buf);
    // A buffer whose record is gone or filtered out leaves the cursor unchanged.
    if (p < 0) return;
    pos_ = p;
    curId_ = TrailerInt(buf, kTrId);
}

bool TVaultDataset::InternalFetchRecNo(int recNo, db::TRecordBuffer& buf) {
    Guard guard(this);
    CheckChanged();
    // recNo is 1-based; out of range gives false and leaves the cursor unchanged.
    if (recNo < 1 || recNo > static_cast<int>(visible_.size())) return false;
    FillBuffer(buf, recNo - 1);
    pos_ = recNo - 1;
    curId_ = TrailerInt(buf, kTrId);
    if (calcSize_ > 0) GetCalcFields(buf);
    return true;
}

int TVaultDataset::GetRecordCount() {
    Guard guard(this);
    if (!mgr_) throw EVaultError(NoTable("GetRecordCount"));
    CheckChanged();
    // Counts the visible records, so a filtered dataset reports only those that pass.
    return static_cast<int>(visible_.size());
}

int TVaultDataset::GetRecNo() {
    Guard guard(this);
    if (!mgr_) throw EVaultError(NoTable("GetRecNo"));
    CheckChanged();
    const int n = static_cast<int>(visible_.size());
    // During insert the new record is counted as one past the end; an empty dataset reports 0.
    if (State() == TDataSetState::dsInsert) return n + 1;
    if (n == 0 || IsEmpty()) return 0;
    // A buffer whose record is no longer visible yields position -1, so 0 is returned.
    return PosOfBuffer(ActiveBuffer()) + 1;
}

void TVaultDataset::InternalSetRecNo(int recNo) {
    Guard guard(this);
    if (!mgr_) throw EVaultError(NoTable("SetRecNo"));
    CheckChanged();
    // An in-range number moves the cursor directly; any other keeps the cursor but re-syncs pos_
    // to the active buffer's record when it can be found.
    if (recNo >= 1 && recNo <= static_cast<int>(visible_.size())) {
        pos_ = recNo - 1;
        curId_ = mgr_->Layout().RecordId(mgr_->GetRecord(visible_[static_cast<size_t>(pos_)]));
        return;
    }
    if (!IsEmpty()) {
        const int32_t p = PosOfBuffer(ActiveBuffer());
        if (p >= 0) pos_ = p;
    }
}

// ---- bookmarks --------------------------------------------------------------------

void TVaultDataset::GetBookmarkData(const db::TRecordBuffer& buf, db::TBookmark& bm) {
    // The bookmark is the record ID, which stays valid when other records are added, deleted or
    // reordered.
    bm.assign(kBookmarkSize, 0);
    std::memcpy(bm.data(), buf.data() + recSize_ + calcSize_ + kTrId, 4);
}

// Only the ID and counter are set: the counter -1 replaces whatever the buffer was filled at, and
// a bookmark shorter than 4 bytes gives ID 0.
void TVaultDataset::SetBookmarkData(db::TRecordBuffer& buf, const db::TBookmark& bm) {
    if (buf.size() < GetRecordSize()) buf.resize(GetRecordSize(), 0);
    int32_t id = 0;
    if (bm.size() >= 4) std::memcpy(&id, bm.data(), 4);
    SetTrailerInt(buf, kTrId, id);
    SetTrailerInt(buf, kTrCounter, -1);
}

// The flag is a single byte at trailer offset 4.
db::TBookmarkFlag TVaultDataset::GetBookmarkFlag(const db::TRecordBuffer& buf) {
    return static_cast<db::TBookmarkFlag>(buf[static_cast<size_t>(recSize_ + calcSize_ + kTrFlag)]);
}

void TVaultDataset::SetBookmarkFlag(db::TRecordBuffer& buf, db::TBookmarkFlag flag) {
    buf[static_cast<size_t>(recSize_ + calcSize_ + kTrFlag)] = static_cast<uint8_t>(flag);
}

void TVaultDataset::InternalGotoBookmark(const db::TBookmark& bm) {
    Guard guard(this);
    CheckChanged();
    int32_t id = 0;
    if (bm.size() >= 4) std::memcpy(&id, bm.data(), 4);
    const int32_t p = PosOfRecord(FindRecordById(id));
    // An ID that is missing or filtered out gives -1, leaving the cursor before the first record;
    // curId_ changes only when a record was found.
    pos_ = std::min(p, static_cast<int32_t>(visible_.size()) - 1);
    if (pos_ >= 0) curId_ = id;
}

// A bookmark is valid only while its record exists and is visible, so a record hidden by the
// filter gives false.
bool TVaultDataset::BookmarkValid(const db::TBookmark& bm) {
    if (!mgr_ || bm.size() < 4) return false;
    Guard guard(this);
    CheckChanged();
    int32_t id;
    std::memcpy(&id, bm.data(), 4);
    return PosOfRecord(FindRecordById(id)) >= 0;
}

// Orders by current visible position. Bookmarks too short to hold an ID, or whose record is gone
// or hidden, get -1 and so sort before every visible one; two short ones compare equal.
int TVaultDataset::CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) {
    if (a.size() < 4 && b.size() < 4) return 0;
    if (!mgr_) return TDataSet::CompareBookmarks(a, b);
    Guard guard(this);
    CheckChanged();
    auto pos = [&](const db::TBookmark& bm) -> int32_t {
        if (bm.size() < 4) return -1;
        int32_t id;
        std::memcpy(&id, bm.data(), 4);
        return PosOfRecord(FindRecordById(id));
    };
    const int32_t pa = pos(a), pb = pos(b);
    return pa < pb ? -1 : pa > pb ? 1 : 0;
}

// ---- field values --------------------------------------------------------------------

int TVaultDataset::StoredFieldOf(const TField& field) const {
    // Maps a field to -1 for the record ID, -2 for no stored field (calculated or closed), or a
    // stored index. FieldNo 1..n maps directly and n + 1 is the shown ID field; any other field is
    // looked up by name, and a name lookup giving -1 counts as the ID only when the ID is shown.
    if (field.Calculated() || !mgr_) return -2;
    const int n = mgr_->FieldCount();
    const int no = field.FieldNo();
    if (no >= 1 && no <= n) return no - 1;
    if (no == n + 1 && showsRecordId_) return -1;
    const int k = mgr_->FieldNo(field.FieldName());
    return k == -1 && !showsRecordId_ ? -2 : k;
}

void TVaultDataset::ClearCalcFields(db::TRecordBuffer& buf) {
    // Clears only when the buffer is large enough to hold the calc area.
    if (calcSize_ > 0 && buf.size() >= static_cast<size_t>(recSize_ + calcSize_))
        std::memset(buf.data() + recSize_, 0, static_cast<size_t>(calcSize_));
}

// Returns the cached value of BLOB field k for buf's record. In insert state the active buffer
// gets the new record's memo as it is. A cached value is reused when it belongs to the same record
// ID and either holds unposted changes or was read at the current counter; otherwise it is read
// from the table.
TVaultMemoBuffer& TVaultDataset::MemoFor(int k, const db::TRecordBuffer& buf) {
    TVaultMemoBuffer& m = memos_[static_cast<size_t>(k)];
    const bool active = &buf == &ActiveBuffer();
    const int32_t id = mgr_->Layout().RecordId(buf.data());
    if (active && State() == TDataSetState::dsInsert) return m;  // the new record's value (set up by InitRecord)
    if (m.loaded && m.recordId == id && (m.modified || m.changeCounter == mgr_->ChangeCounter())) return m;
    // The cache is stale here, so the visible list is brought up to date before the buffer's
    // record number is trusted.
    CheckChanged();
    const int32_t r = RecordOfBuffer(buf);
    std::vector<uint8_t> bytes;
    if (r >= 0) bytes = mgr_->ReadBLOBValue(k, r);
    // When the field's memo holds unposted changes for another record, the value is loaded into
    // scratch_ so those changes are kept; scratch_ is one buffer for every field and is
    // overwritten by the next such load.
    TVaultMemoBuffer& target = m.modified ? scratch_ : m;
    target.loaded = true;
    target.modified = false;
    target.recordId = id;
    target.changeCounter = mgr_->ChangeCounter();
    target.data.assign(bytes.begin(), bytes.end());
    return target;
}

// Claims field k's memo for buf's record and marks it modified without touching its data; the
// caller clears or replaces it.
TVaultMemoBuffer& TVaultDataset::MemoForWrite(int k, const db::TRecordBuffer& buf) {
    TVaultMemoBuffer& m = memos_[static_cast<size_t>(k)];
    m.loaded = true;
    m.modified = true;
    m.recordId = mgr_->Layout().RecordId(buf.data());
    m.changeCounter = mgr_->ChangeCounter();
    return m;
}

void TVaultDataset::MemoWritten(TField& field, int k) {
    if (k < 0 || !mgr_) return;
    db::TRecordBuffer* buf = GetActiveRecBuf();
    if (!buf) return;
    // An empty value counts as null.
    mgr_->Layout().SetNull(buf->data(), k, memos_[static_cast<size_t>(k)].data.empty());
    SetModified(true);
    DataEvent(db::TDataEvent::deFieldChange, 0, &field);
}

bool TVaultDataset::GetFieldData(const TField& field, Variant& value) {
    db::TRecordBuffer* buf = GetActiveRecBuf();
    if (!buf || buf->size() < GetRecordSize() || !mgr_) return false;
    // Calculated fields are read from their slot: a zero flag byte means null, strings stop at the
    // first zero byte or the slot size, and other types are stored as a double and converted by
    // type (an integer field holding 3.9 reads as 3).
    if (field.Calculated()) {
        for (const CalcSlot& c : calc_) {
            if (c.field != &field) continue;
            const uint8_t* p = buf->data() + recSize_ + c.offset;
            if (!p[0]) return false;
            const uint8_t* v = p + 1;
            if (db::IsStringType(field.DataType())) {
                value = Variant(std::string(reinterpret_cast<const char*>(v),
                                            ::strnlen(reinterpret_cast<const char*>(v), static_cast<size_t>(c.size))));
                return true;
            }
            double d;
            std::memcpy(&d, v, 8);
            if (db::IsIntegerType(field.DataType())) value = Variant(static_cast<long long>(d));
            else if (db::IsDateType(field.DataType())) value = Variant::FromDateTime(d);
            else if (field.DataType() == TFieldType::ftBoolean) value = Variant(d != 0.0);
            else value = Variant(d);
            return true;
        }
        return false;
    }
    // Stored fields: -2 is always null, -1 reads the ID from the buffer, BLOBs come from the memo
    // (empty means null), and other fields check the null flag before decoding.
    Guard guard(this);
    const int k = StoredFieldOf(field);
    const TRecordLayout& layout = mgr_->Layout();
    if (k == -2) return false;
    if (k == -1) {
        value = Variant(static_cast<long long>(layout.RecordId(buf->data())));
        return true;
    }
    if (IsBlobType(layout.fields[static_cast<size_t>(k)].type)) {
        const TVaultMemoBuffer& m = MemoFor(k, *buf);
        if (m.data.empty()) return false;
        value = Variant(m.data);
        return true;
    }
    if (layout.IsNull(buf->data(), k)) return false;
    value = vault::GetFieldValue(layout, buf->data(), k);
    return !value.IsNull();
}

void TVaultDataset::SetFieldData(TField& field, const Variant& value) {
    Guard guard(this);
    const TDataSetState st = State();
    // Calculated fields may be set in calc or filter state; stored fields need edit or insert, or
    // dsSetKey for fields of the current index.
    if (!EditingState(st) || !mgr_) throw ETblException(kErrNotEditing, "Dataset not in edit or insert mode", name_);
    db::TRecordBuffer* buf = GetActiveRecBuf();
    if (!buf || buf->size() < GetRecordSize())
        throw ETblException(kErrNotEditing, "Dataset not in edit or insert mode", name_);
    if (field.Calculated()) {
        for (const CalcSlot& c : calc_) {
            if (c.field != &field) continue;
            uint8_t* p = buf->data() + recSize_ + c.offset;
            // The slot is zeroed first, so a null value leaves the flag 0 and a shorter string
            // stays terminated.
            std::memset(p, 0, static_cast<size_t>(1 + c.size));
            if (!value.IsNull()) {
                p[0] = 1;
                if (db::IsStringType(field.DataType())) {
                    const std::string s = value.AsString();
                    // At most size - 1 bytes are copied, leaving the last byte zero: a slot sized
                    // 11 holds 10 characters.
                    std::memcpy(p + 1, s.data(), std::min<size_t>(s.size(), static_cast<size_t>(c.size - 1)));
                } else {
                    double d = field.DataType() == TFieldType::ftBoolean ? (value.AsBoolean() ? 1.0 : 0.0)
                               : db::IsDateType(field.DataType())       ? value.AsDateTime()
                                                                        : value.AsFloat();
                    std::memcpy(p + 1, &d, 8);
                }
            }
            break;
        }
    } else {
        // A stored field cannot be set while calculated fields are being computed.
        if (st == TDataSetState::dsCalcFields) throw ETblException(kErrNotEditing, "Dataset not in edit or insert mode", name_);
        const int k = StoredFieldOf(field);
        const TRecordLayout& layout = mgr_->Layout();
        if (st == TDataSetState::dsSetKey) {
            const TVaultIndexDef& d = mgr_->Indexes().Def(currentIndex_);
            if (std::find(d.fields.begin(), d.fields.end(), k) == d.fields.end())
                throw ETblException(kErrFieldNotIndexed,
                                    "Field '" + field.FieldName() + "' is not indexed and cannot be modified", name_);
        }
        if (k == -2) throw EVaultError("Field '" + field.FieldName() + "' cannot be modified");
        if (k == -1) {
            // A null ID is stored as 0.
            layout.SetRecordId(buf->data(), value.IsNull() ? 0 : static_cast<int32_t>(value.AsInteger()));
        } else if (IsBlobType(layout.fields[static_cast<size_t>(k)].type)) {
            if (st != TDataSetState::dsEdit && st != TDataSetState::dsInsert)
                throw ETblException(kErrNotEditing, "Dataset not in edit or insert mode", name_);
            TVaultMemoBuffer& m = MemoForWrite(k, *buf);
            // A null value is stored as an empty memo, which the null flag then marks as null.
            m.data = value.IsNull() ? std::string() : value.AsString();
            layout.SetNull(buf->data(), k, m.data.empty());
        } else {
            const uint8_t type = layout.fields[static_cast<size_t>(k)].type;
            // An empty string given to a string field counts as null, the same as a null value.
            const bool empty =
                value.IsNull() || (IsStringType(type) && value.Kind() == db::VarKind::String && value.AsString().empty());
            vault::SetFieldValue(layout, buf->data(), k, empty ? Variant() : value);
            // A date of day 0 or less, a date-time on day 0: no value.
            if (!empty && vault::GetFieldValue(layout, buf->data(), k).IsNull()) layout.SetNull(buf->data(), k, true);
        }
    }
    // Field-change events fire only for edits made by the user, not during calc, filter or
    // internal states.
    if (st != TDataSetState::dsCalcFields && st != TDataSetState::dsFilter && st != TDataSetState::dsNewValue &&
        st != TDataSetState::dsInternalCalc)
        DataEvent(db::TDataEvent::deFieldChange, 0, &field);
}

// ---- editing -------------------------------------------------------------------------

void TVaultDataset::InternalInitRecord(db::TRecordBuffer& buf) {
    // The buffer is zeroed, every stored field marked null, and a provisional ID one past the last
    // record number set; InternalPost may still replace it. Record number and position -1 mark a
    // record that is not in the table yet.
    Guard guard(this);
    if (buf.size() < GetRecordSize()) buf.resize(GetRecordSize(), 0);
    std::fill(buf.begin(), buf.end(), 0);
    const TRecordLayout& layout = mgr_->Layout();
    for (int k = 0; k < layout.FieldCount(); ++k) layout.SetNull(buf.data(), k, true);
    const int32_t id = mgr_->LastRecordNumber() + 1;
    layout.SetRecordId(buf.data(), id);
    SetTrailerInt(buf, kTrId, id);
    SetTrailerInt(buf, kTrRecNo, -1);
    SetTrailerInt(buf, kTrPos, -1);
    SetTrailerInt(buf, kTrCounter, -1);
    // Every memo is reset and marked loaded for the new ID, so BLOB reads during insert return
    // empty values rather than ones cached from another record.
    for (TVaultMemoBuffer& m : memos_) {
        m = TVaultMemoBuffer();
        m.loaded = true;
        m.recordId = id;
        m.changeCounter = mgr_->ChangeCounter();
    }
}

void TVaultDataset::InternalEdit() {
    Guard guard(this);
    CheckChanged();
    db::TRecordBuffer& buf = ActiveBuffer();
    // A position of -1 means the record was deleted or filtered out since the buffer was filled.
    const int32_t p = PosOfBuffer(buf);
    if (p < 0) throw EVaultError("Error in TVaultDataSet.InternalEdit - record not found.");
    // Edit the record as it is now (another dataset may have changed it).
    FillBuffer(buf, p);
    pos_ = p;
    // editId_ is the record InternalPost updates; it also writes this ID back into the buffer, so
    // the record keeps its ID whatever the buffer's ID field is set to.
    editId_ = TrailerInt(buf, kTrId);
    curId_ = editId_;
}

// Checks every unique or primary index. The search starts at rec's lower bound and walks the run
// of equal keys: when inserting, any equal record is a violation; when editing, any equal record
// with another ID is one.
void TVaultDataset::CheckKeyViolations(const uint8_t* rec, bool inserting, int32_t ownId, const char* operation) {
    TVaultIndexSet& ix = mgr_->Indexes();
    const TRecordLayout& layout = mgr_->Layout();
    for (int i = 0; i < ix.Count(); ++i) {
        const TVaultIndexDef& d = ix.Def(i);
        if (!(d.options & (ixUnique | ixPrimary))) continue;
        if (inserting && d.fields.size() == 1 && d.fields[0] == -1) continue;  // the ID is given below
        const std::vector<int32_t>& list = ix.List(i);
        int32_t at = ix.LowerBound(i, rec, false, false);
        // at >= 0 covers a lower bound of -1.
        for (; at >= 0 && at < static_cast<int32_t>(list.size()); ++at) {
            const uint8_t* other = mgr_->GetRecord(list[static_cast<size_t>(at)]);
            if (ix.Compare(other, rec, i) != 0) break;
            if (inserting || layout.RecordId(other) != ownId) {
                throw EDatabaseError(std::string("TVaultDataSet.") + operation + " - key violation.\r\nTable name = \"" +
                                     mgr_->TableName() + "\".\r\nUnique index name = \"" + d.name + "\".");
            }
        }
    }
}

// Post runs in a fixed order: state checks, BLOB null flags, required fields, choosing the ID, the
// key check, the writes with auto flush off, updating the visible list, then memos, trailer and
// cursor.
void TVaultDataset::InternalPost() {
    Guard guard(this);
    if (mgr_ && tableReadOnly_) throw EVaultError("Error in TVaultDataSet.InternalPost - table is read only.");
    if (!mgr_) throw EVaultError("Error in TVaultDataSet.InternalPost - table is not open.");
    const TDataSetState st = State();
    if (st != TDataSetState::dsEdit && st != TDataSetState::dsInsert)
        throw EVaultError("Error in TVaultDataSet.InternalPost - invalid state.");
    const bool inserting = st == TDataSetState::dsInsert;
    CheckChanged();
    // The cursor is clamped to at most one past the last record after CheckChanged may have shrunk
    // the list.
    pos_ = std::min(pos_, static_cast<int32_t>(visible_.size()));

    db::TRecordBuffer& buf = ActiveBuffer();
    const TRecordLayout& layout = mgr_->Layout();
    const int n = layout.FieldCount();
    // A BLOB's null flag follows its memo's emptiness when the memo was changed, and for every
    // BLOB on insert, before the required-field check reads the flags.
    for (int k = 0; k < n; ++k) {
        const TVaultMemoBuffer& m = memos_[static_cast<size_t>(k)];
        if (IsBlobType(layout.fields[static_cast<size_t>(k)].type) && (m.modified || inserting))
            layout.SetNull(buf.data(), k, m.data.empty());
    }
    for (int k = 0; k < n; ++k) {
        if (layout.fields[static_cast<size_t>(k)].required && layout.IsNull(buf.data(), k))
            throw EDatabaseError("Field '" + layout.fields[static_cast<size_t>(k)].name + "' must have a value");
    }

    int32_t id = layout.RecordId(buf.data());
    int32_t editRecord = -1;
    if (inserting) {
        // The ID shown since Append may have been taken by another dataset meanwhile.
        const int32_t last = mgr_->LastRecordNumber();
        // With last record number 10: ID 11 is kept; ID 7 is kept only when an ID index exists and
        // no record has 7; 0 or less becomes 11.
        if (id <= 0 || id <= last) {
            // Kept when no record has it (the record-ID index tells; without
            // one the ID is taken as used).
            if (IdIndex() < 0 || id <= 0 || FindRecordById(id) >= 0) id = last + 1;
        }
        layout.SetRecordId(buf.data(), id);
    } else {
        // The record is found again by the ID remembered at InternalEdit, since its record number
        // may have changed since then.
        editRecord = FindRecordById(editId_);
        if (editRecord < 0) throw EVaultError("Error in TVaultDataSet.InternalPost - record not found.");
        id = editId_;
        layout.SetRecordId(buf.data(), id);
    }
    // Runs before anything is written, so a violation leaves the table unchanged.
    CheckKeyViolations(buf.data(), inserting, id, "InternalPost");

    const bool filtered = Filtered() && OnFilterRecord();
    const bool hasBlobs = layout.BlobFieldCount() > 0;
    int32_t newPos = -1;
    // The record and its BLOB values are written with auto flush off, and it is turned back on
    // whether the writes succeed or throw.
    mgr_->SetAutoFlush(false);
    try {
        if (inserting) {
            // AddRecord returns the new record's position in the current index; the record itself
            // takes the last slot, RecordCount() - 1.
            const int32_t p = mgr_->AddRecord(buf.data(), currentIndex_);
            const int32_t r = mgr_->RecordCount() - 1;
            if (hasBlobs) {
                // BLOB storage gets an entry for the new record, then each non-empty memo is
                // written to it.
                mgr_->AddBLOBRecord();
                for (int k = 0; k < n; ++k) {
                    const TVaultMemoBuffer& m = memos_[static_cast<size_t>(k)];
                    if (IsBlobType(layout.fields[static_cast<size_t>(k)].type) && !m.data.empty())
                        mgr_->WriteBLOBValue(k, r, reinterpret_cast<const uint8_t*>(m.data.data()), m.data.size());
                }
            }
            if (!filtered) {
                const std::vector<int32_t>& list = mgr_->Indexes().List(currentIndex_);
                // When the index list grew by exactly one and holds r at p, r is inserted into
                // visible_ there; otherwise the whole list is copied and searched.
                if (p >= 0 && p <= static_cast<int32_t>(visible_.size()) && list.size() == visible_.size() + 1 &&
                    list[static_cast<size_t>(p)] == r) {
                    visible_.insert(visible_.begin() + p, r);
                    newPos = p;
                } else {
                    visible_ = list;
                    newPos = PosOfRecord(r);
                }
            } else if (PassesFilter(r)) {
                newPos = PlaceInVisible(r);
            }
            SetTrailerInt(buf, kTrRecNo, r);
        } else {
            // The old position is taken before the update; the record is removed from visible_ and
            // put back where its new key sorts.
            const int32_t oldPos = PosOfRecord(editRecord);
            const int32_t p = mgr_->UpdateRecord(buf.data(), editRecord, currentIndex_);
            if (hasBlobs) {
                for (int k = 0; k < n; ++k) {
                    const TVaultMemoBuffer& m = memos_[static_cast<size_t>(k)];
                    // Only memos changed for this record ID are written, so a memo changed for
                    // another record is left out.
                    if (IsBlobType(layout.fields[static_cast<size_t>(k)].type) && m.modified && m.recordId == id)
                        mgr_->WriteBLOBValue(k, editRecord, reinterpret_cast<const uint8_t*>(m.data.data()),
                                             m.data.size());
                }
            }
            if (oldPos >= 0) visible_.erase(visible_.begin() + oldPos);
            if (!filtered) {
                const std::vector<int32_t>& list = mgr_->Indexes().List(currentIndex_);
                if (p >= 0 && p <= static_cast<int32_t>(visible_.size()) && list.size() == visible_.size() + 1 &&
                    list[static_cast<size_t>(p)] == editRecord) {
                    visible_.insert(visible_.begin() + p, editRecord);
                    newPos = p;
                } else {
                    visible_ = list;
                    newPos = PosOfRecord(editRecord);
                }
            } else if (PassesFilter(editRecord)) {
                newPos = PlaceInVisible(editRecord);
            }
            SetTrailerInt(buf, kTrRecNo, editRecord);
        }
        seenCounter_ = mgr_->ChangeCounter();
    } catch (...) {
        try {
            mgr_->SetAutoFlush(true);
        } catch (...) {
        }
        throw;
    }
    mgr_->SetAutoFlush(true);
    seenCounter_ = mgr_->ChangeCounter();

    // Loaded memos now match the table: marked unmodified for this ID at the new counter, so
    // MemoFor reuses them without reading again.
    for (TVaultMemoBuffer& m : memos_) {
        if (!m.loaded) continue;
        m.modified = false;
        m.recordId = id;
        m.changeCounter = seenCounter_;
    }
    SetTrailerInt(buf, kTrId, id);
    SetTrailerInt(buf, kTrPos, newPos);
    SetTrailerInt(buf, kTrCounter, seenCounter_);
    editId_ = 0;
    // A record hidden by the filter after posting gives newPos -1, and the cursor keeps its
    // position clamped to the list.
    if (newPos >= 0) {
        pos_ = newPos;
        curId_ = id;
    } else {
        pos_ = std::min(pos_, static_cast<int32_t>(visible_.size()) - 1);
    }
}

void TVaultDataset::InternalCancel() {
    Guard guard(this);
    // Reset memos are not loaded, so the next read takes the stored value again.
    for (TVaultMemoBuffer& m : memos_) m = TVaultMemoBuffer();
    editId_ = 0;
}

// Deletes the record under the active buffer, then its BLOB entry. The cursor stays at the same
// position, which now holds the next record, or moves to the new last record when the deleted one
// was last; memos are reset since they may belong to the deleted record.
void TVaultDataset::InternalDelete() {
    Guard guard(this);
    if (mgr_ && tableReadOnly_) throw EVaultError("Error in TVaultDataSet.InternalDelete - table is read only.");
    if (!mgr_) throw EVaultError("Error in TVaultDataSet.InternalDelete - table is not open.");
    CheckChanged();
    if (visible_.empty()) throw EVaultError("Error in TVaultDataSet.InternalDelete - no records in table.");
    const int32_t p = PosOfBuffer(ActiveBuffer());
    if (p < 0) throw EVaultError("Error in TVaultDataSet.InternalDelete - record not found.");
    const int32_t r = visible_[static_cast<size_t>(p)];
    // Taken before DeleteRecord, because the record count drops by one.
    const int32_t last = mgr_->RecordCount() - 1;
    mgr_->DeleteRecord(currentIndex_, r);
    if (mgr_->Layout().BlobFieldCount() > 0) mgr_->DeleteBLOBRecord(r);
    visible_.erase(visible_.begin() + p);
    // With records 0..9, deleting record 3 moves record 9 into slot 3, so the visible entry for 9
    // is renamed to 3.
    if (r < last) {
        // The table's last record now lives in slot r.
        auto it = std::find(visible_.begin(), visible_.end(), last);
        if (it != visible_.end()) *it = r;
    }
    seenCounter_ = mgr_->ChangeCounter();
    for (TVaultMemoBuffer& m : memos_) m = TVaultMemoBuffer();
    pos_ = std::min(p, static_cast<int32_t>(visible_.size()) - 1);
    curId_ = pos_ >= 0 ? mgr_->Layout().RecordId(mgr_->GetRecord(visible_[static_cast<size_t>(pos_)])) : 0;
}

std::unique_ptr<TVaultBlobStream> TVaultDataset::CreateBlobStream(TField& field, TVaultBlobStream::Mode mode) {
    CheckActive();
    // Write modes are checked here as well as in the stream's constructor, so the error names
    // CreateBlobStream.
    if (mode != TVaultBlobStream::bmRead) {
        if (!GetCanModify()) throw EVaultError("Error in TVaultDataset.CreateBlobStream - Dataset is read only!");
        if (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert)
            throw ETblException(kErrNotEditing, "Dataset not in edit or insert mode", name_);
    }
    return std::make_unique<TVaultBlobStream>(*this, field, mode);
}

// ---- Locate and Lookup ------------------------------------------------------------------

std::vector<TVaultDataset::Condition> TVaultDataset::PrepareConditions(const std::string& keyFields,
                                                                       const Variant& keyValues,
                                                                       db::TLocateOptions options, bool* never) {
    // Builds one condition per field name. The field must exist, be stored and not be a BLOB. An
    // array of values gives one per field (missing ones count as null); a single value goes to the
    // first field only.
    const std::vector<std::string> names = SplitNames(keyFields);
    const TRecordLayout& layout = mgr_->Layout();
    std::vector<Condition> out;
    *never = false;
    for (size_t i = 0; i < names.size(); ++i) {
        TField& field = FieldByName(names[i]);
        Condition c;
        c.field = StoredFieldOf(field);
        if (c.field == -2 || (c.field >= 0 && IsBlobType(layout.fields[static_cast<size_t>(c.field)].type)))
            throw EVaultError(field.FieldName() + " is not a valid locate field.");
        Variant value;
        if (keyValues.IsArray()) {
            if (i < keyValues.Count()) value = keyValues.At(i);
        } else if (i == 0) {
            value = keyValues;
        }
        if (value.IsArray())
            throw EVaultError("TVaultDataset.PrepareAndLocate - Unsupported variant type " +
                              std::to_string(value.VarType()));
        // The remaining fields are still checked, but the search as a whole cannot succeed.
        if (value.IsNull()) {
            *never = true;  // a null value never equals a field
            continue;
        }
        c.ci = (options & db::loCaseInsensitive) != 0;
        // key is a record-sized buffer with every field null except this condition's, used as the
        // search key for index lower bounds and as the comparison value for non-text fields in
        // Matches.
        c.key.assign(static_cast<size_t>(recSize_), 0);
        for (int k = 0; k < layout.FieldCount(); ++k) layout.SetNull(c.key.data(), k, true);
        if (c.field == -1) {
            c.id = static_cast<int32_t>(field.ToNative(value).AsInteger());
            layout.SetRecordId(c.key.data(), c.id);
        } else {
            c.type = layout.fields[static_cast<size_t>(c.field)].type;
            c.text = IsStringType(c.type);
            // A text field compares as text, so other kinds of value are turned into text first:
            // 12 becomes "12" and true becomes "true".
            if (c.text) {
                switch (value.Kind()) {
                    case db::VarKind::Integer: c.textValue = std::to_string(value.AsInteger()); break;
                    case db::VarKind::Float: c.textValue = db::FloatToStr(value.AsFloat()); break;
                    case db::VarKind::DateTime: c.textValue = db::DateTimeToStr(value.AsDateTime()); break;
                    case db::VarKind::Boolean: c.textValue = value.AsBoolean() ? "true" : "false"; break;
                    default: c.textValue = value.AsString(); break;
                }
                vault::SetFieldValue(layout, c.key.data(), c.field, Variant(c.textValue));
            } else {
                vault::SetFieldValue(layout, c.key.data(), c.field, field.ToNative(value));
            }
        }
        out.push_back(std::move(c));
    }
    // Only the last condition can be a prefix match, and only when it is a text field,
    // loPartialKey is set and no condition was dropped as null.
    if (!out.empty() && out.back().text && (options & db::loPartialKey) && out.size() == names.size())
        out.back().partial = true;
    return out;
}

// A null field never matches. Strings compare by byte length and content within the field's stored
// size: partial "Smi" matches "Smith", exact "Smi" does not. Wide strings go through the decoded
// value. Booleans compare as true or false, the float, currency and date-time types compare as
// doubles, dates and times compare their first 4 bytes, and other types the whole stored field.
bool TVaultDataset::Matches(const Condition& c, const uint8_t* rec) const {
    const TRecordLayout& layout = mgr_->Layout();
    if (c.field == -1) return layout.RecordId(rec) == c.id;
    if (layout.IsNull(rec, c.field)) return false;
    const TVaultFieldHeader& f = layout.fields[static_cast<size_t>(c.field)];
    const uint8_t* p = rec + f.offset;
    switch (f.type) {
        case vftString: {
            const size_t len = ::strnlen(reinterpret_cast<const char*>(p), static_cast<size_t>(f.size));
            const size_t want = c.textValue.size();
            if (c.partial ? len < want : len != want) return false;
            return EqualBytes(p, reinterpret_cast<const uint8_t*>(c.textValue.data()), want, c.ci);
        }
        case vftWideString: {
            const Variant have = vault::GetFieldValue(layout, rec, c.field);
            return ValueMatches(have, Variant(c.textValue), c.ci, c.partial) && !have.IsNull();
        }
        case vftBoolean: return (p[0] != 0) == (c.key[static_cast<size_t>(f.offset)] != 0);
        case vftFloat:
        case vftCurrency:
        case vftDateTime: {
            double a, b;
            std::memcpy(&a, p, 8);
            std::memcpy(&b, c.key.data() + f.offset, 8);
            return a == b;
        }
        case vftDate:
        case vftTime: return std::memcmp(p, c.key.data() + f.offset, 4) == 0;
        default: return std::memcmp(p, c.key.data() + f.offset, static_cast<size_t>(f.size)) == 0;
    }
}

// Returns the visible position of the first visible record meeting every condition, or -1. Each
// condition first gets a run of candidates from an index; the most selective is chosen, its
// candidates are tested against all conditions, and the earliest in visible order wins.
int32_t TVaultDataset::FindRecord(const std::string& keyFields, const Variant& keyValues,
                                  db::TLocateOptions options) {
    bool never = false;
    std::vector<Condition> conds = PrepareConditions(keyFields, keyValues, options, &never);
    if (never || conds.empty() || visible_.empty()) return -1;
    TVaultIndexSet& ix = mgr_->Indexes();
    const int64_t total = mgr_->RecordCount();
    const bool filtered = Filtered() && OnFilterRecord();
    const bool single = conds.size() == 1;

    // Each condition's candidates: the run of an index on its field, or
    // every record when no index fits.
    for (Condition& c : conds) {
        c.count = total;
        for (int i = 0; i < ix.Count(); ++i) {
            const TVaultIndexDef& d = ix.Def(i);
            // An index fits when its first field is the condition's field and that field sorts
            // ascending.
            if (d.fields.empty() || d.fields[0] != c.field || d.descendingFlag || (!d.ascending.empty() && !d.ascending[0]))
                continue;
            if (c.field >= 0 && IsStringType(c.type)) {
                const bool indexCi = d.caseInsensitiveFlag || (!d.caseInsensitive.empty() && d.caseInsensitive[0]);
                if (indexCi != c.ci) continue;
            }
            // Prefer the current index (its order is the visible one), then one on this field alone.
            const bool better = c.index < 0 || (i == currentIndex_ && c.index != currentIndex_) ||
                                (c.index != currentIndex_ && d.fields.size() == 1 && ix.Def(c.index).fields.size() > 1);
            if (better) c.index = i;
        }
        if (c.index < 0) continue;
        const std::vector<int32_t>& list = ix.List(c.index);
        const int32_t n = static_cast<int32_t>(list.size());
        // A lower bound of -1 is clamped to 0.
        const int32_t first = std::max(0, ix.LowerBound(c.index, c.key.data(), c.ci, c.partial));
        c.first = first;
        // One condition on the current unfiltered index: visible order is index order, so only the
        // first record of the run can be the answer, and count ends as 0 or 1.
        if (single && c.index == currentIndex_ && !filtered) {
            // The first record of the run is the first in the visible order.
            c.last = first < n && Matches(c, mgr_->GetRecord(list[static_cast<size_t>(first)])) ? first + 1 : first;
            c.count = c.last - c.first;
            continue;
        }
        // The run of records that satisfy the condition ends where the first
        // one fails: galloping from its start, then a binary search.
        int32_t lo = first, step = 1, hi = first;
        while (hi < n && Matches(c, mgr_->GetRecord(list[static_cast<size_t>(hi)]))) {
            lo = hi + 1;
            hi = first + step;
            step *= 2;
        }
        hi = std::min(hi, n);
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (Matches(c, mgr_->GetRecord(list[static_cast<size_t>(mid)]))) lo = mid + 1;
            else hi = mid;
        }
        c.last = lo;
        c.count = c.last - c.first;
    }
    size_t chosen = 0;
    // With several conditions, the first indexed one whose run is at most 1/20 of the table is
    // taken (for 1000 records, 40 qualifies and 60 does not); failing that, the condition with the
    // smallest run.
    if (!single) {
        bool good = false;
        for (size_t i = 0; i < conds.size() && !good; ++i) {
            if (conds[i].index >= 0 && conds[i].count <= total / 20) {
                chosen = i;
                good = true;
            }
        }
        if (!good)
            for (size_t i = 1; i < conds.size(); ++i)
                if (conds[i].count < conds[chosen].count) chosen = i;
    }
    auto all = [&](const uint8_t* rec) {
        for (const Condition& c : conds)
            if (!Matches(c, rec)) return false;
        return true;
    };
    const Condition& best = conds[chosen];
    // With no usable index the visible list is scanned in order.
    if (best.index < 0) {
        for (size_t p = 0; p < visible_.size(); ++p)
            if (all(mgr_->GetRecord(visible_[p]))) return static_cast<int32_t>(p);
        return -1;
    }
    const std::vector<int32_t>& list = ix.List(best.index);
    // On the current unfiltered index, positions in its list are visible positions, so the first
    // candidate passing all conditions is the answer.
    if (best.index == currentIndex_ && !filtered) {
        // Candidates in the visible order: the first that passes every condition.
        for (int32_t i = best.first; i < best.last; ++i)
            if (all(mgr_->GetRecord(list[static_cast<size_t>(i)]))) return i;
        return -1;
    }
    std::vector<int32_t> candidates;
    for (int32_t i = best.first; i < best.last; ++i) {
        const int32_t r = list[static_cast<size_t>(i)];
        if (all(mgr_->GetRecord(r))) candidates.push_back(r);
    }
    if (candidates.empty()) return -1;
    // Up to 9 candidates are looked up one by one; more are put in a hash set and the visible list
    // is scanned once for the earliest.
    if (candidates.size() <= 9) {
        int32_t bestPos = -1;
        for (int32_t r : candidates) {
            const int32_t p = PosOfRecord(r);
            if (p >= 0 && (bestPos < 0 || p < bestPos)) bestPos = p;
        }
        return bestPos;
    }
    const std::unordered_set<int32_t> set(candidates.begin(), candidates.end());
    for (size_t p = 0; p < visible_.size(); ++p)
        if (set.count(visible_[p])) return static_cast<int32_t>(p);
    return -1;
}

// Moves the cursor only when a record is found, between the before- and after-scroll events;
// Resync refreshes the buffers for the new position.
bool TVaultDataset::Locate(const std::string& keyFields, const Variant& keyValues, db::TLocateOptions options) {
    CheckActive();
    CheckBrowseMode();
    Guard guard(this);
    CheckChanged();
    if (visible_.empty()) return false;
    const int32_t p = FindRecord(keyFields, keyValues, options);
    if (p < 0) return false;
    DoBeforeScroll();
    pos_ = p;
    curId_ = mgr_->Layout().RecordId(mgr_->GetRecord(visible_[static_cast<size_t>(p)]));
    Resync();
    DoAfterScroll();
    return true;
}

// Finds the first matching record with options 0 (exact, case-sensitive) without moving the
// cursor. The result fields are read from a temporary buffer under a dsFilter state that is
// restored on both paths. Not found gives a null Variant, one field its value, several an array of
// values.
Variant TVaultDataset::Lookup(const std::string& keyFields, const Variant& keyValues, const std::string& resultFields) {
    CheckActive();
    CheckBrowseMode();
    Guard guard(this);
    CheckChanged();
    // Result field names are resolved before the empty check, so a bad name raises even on an
    // empty dataset.
    std::vector<TField*> results = GetFieldList(resultFields);
    if (visible_.empty()) return Variant();
    const int32_t p = FindRecord(keyFields, keyValues, 0);
    if (p < 0) return Variant();
    db::TRecordBuffer buf(GetRecordSize(), 0);
    FillBuffer(buf, p);
    if (calcSize_ > 0) GetCalcFields(buf);
    std::vector<Variant> values;
    const TDataSetState saved = SetTempState(TDataSetState::dsFilter, &buf);
    try {
        for (TField* f : results) values.push_back(f->AsVariant());
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
    if (values.size() == 1) return values[0];
    return Variant(std::move(values));
}

// ---- TVaultTable ---------------------------------------------------------------------

TVaultTable::TVaultTable(TVaultOwner* owner, std::string name) : TVaultDataset(owner, std::move(name)) {}

// Closes while the derived part still exists.
TVaultTable::~TVaultTable() {
    try {
        Close();
    } catch (...) {
    }
}

void TVaultTable::SetTableName(const std::string& name) {
    CheckInactive();
    tableName_ = name;
}

// While closed this returns the stored setting; while open it is true only when more than one
// index name begins with '@'.
bool TVaultTable::AutoIndexes() const {
    if (!DataManager()) return autoIndexes_;
    TVaultIndexSet& ix = DataManager()->Indexes();
    int n = 0;
    for (int i = 0; i < ix.Count(); ++i) n += !ix.Def(i).name.empty() && ix.Def(i).name[0] == '@';
    return n > 1;
}

// Returns an open database found in the session or made temporary; when *temporary is set the
// caller must release it.
TVaultDatabase* TVaultTable::AcquireDatabase(bool* temporary) {
    TVaultSession& session = TVaultSession::Find(SessionName(), Name());
    TVaultDatabase* db = session.FindDatabase(DatabaseName(), DatabaseFileName());
    *temporary = !db;
    if (!db) db = TVaultDatabase::CreateTemporary(SessionName(), DatabaseName(), DatabaseFileName());
    try {
        db->Open();
    } catch (...) {
        TVaultDatabase::ReleaseTemporary(db);
        throw;
    }
    return db;
}

bool TVaultTable::Exists() {
    // An open table exists; otherwise the ".dat" file is looked for in the database's store.
    if (DataManager()) return true;
    TVaultSession& session = TVaultSession::Find(SessionName(), Name());
    TVaultSessionLock lock(session);
    bool temporary = false;
    TVaultDatabase* db = AcquireDatabase(&temporary);
    bool exists = false;
    try {
        exists = db->Store()->FileExists(tableName_ + ".dat");
    } catch (...) {
        // The temporary database is released on the error path as well as after the check.
        if (temporary) TVaultDatabase::ReleaseTemporary(db);
        throw;
    }
    if (temporary) TVaultDatabase::ReleaseTemporary(db);
    return exists;
}

// The table must be closed. The database and its store must both be writable; the create options
// come from this component's settings, and a temporary database is released whether creation
// succeeds or throws.
void TVaultTable::CreateTable(const std::vector<TVaultFieldDef>& fields, const std::vector<TVaultIndexDefInput>& indexes) {
    CheckInactive();
    TVaultSession& session = TVaultSession::Find(SessionName(), Name());
    TVaultSessionLock lock(session);
    bool temporary = false;
    TVaultDatabase* db = AcquireDatabase(&temporary);
    try {
        if (db->ReadOnly() || db->Store()->ReadOnly())
            throw EVaultError("Error in TVaultTable.CreateTable - database is read only.");
        auto mgr = TVaultDataManager::Get(db->Store(), tableName_);
        TVaultCreateOptions options;
        options.autoIndexes = autoIndexes_;
        options.blobBlockSize = blobBlockSize_;
        options.compressionMode = blobCompression_;
        options.tablePassword = Password();
        mgr->CreateTable(fields, indexes, options);
    } catch (...) {
        if (temporary) TVaultDatabase::ReleaseTemporary(db);
        throw;
    }
    if (temporary) TVaultDatabase::ReleaseTemporary(db);
}

}  // namespace vault
