/*
 * Presents a flat table file as a dataset: the generic dataset callbacks for opening, fetching,
 * bookmarks, field access, editing, locating, filtering and ranges are mapped onto calls to the
 * table engine held in engine_. Each record buffer holds the raw record bytes, then a
 * calculated-field area, an 8-byte trailer and an 8-byte bookmark; recLen_ and calcSize_ fix those
 * offsets once InternalOpen has laid them out, so every buffer helper depends on that order. Memo
 * fields go through the engine's per-field blob cache, which TBlobStream reads and writes
 * directly. Filters, the master-detail link and SetRange-style key ranges all narrow the engine's
 * visible range or filter state, and masterRanged_, masterApplied_, keyStart_ and keyEnd_ are
 * reset together whenever the index or range changes.
 */
#include "flattable/minitable.h"

#include "flattable/errors.h"
#include "flattable/filter_expr.h"
#include "platform/env.h"
#include "platform/file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace flattable {

using db::EDatabaseError;
using db::TDataSetState;
using db::TField;
using db::TFieldType;
using db::Variant;

namespace {

// The trailer follows the calculated area: an int32 cursor position at offset 0, the change mark
// at offset 4 and the bookmark flag at offset 5.
constexpr int kTrailerSize = 8;
// The bookmark follows the trailer; FillTrailer writes the record number into both of its int32
// halves, and only the first four bytes are read back as the record number.
constexpr int kBookmarkSize = 8;

// The type code is first turned into a kind by FieldTypeInfo; Real and Float both map to ftFloat,
// and any kind not listed maps to ftUnknown.
TFieldType DataSetType(char code) {
    switch (FieldTypeInfo(code).kind) {
        case TFieldKind::Boolean: return TFieldType::ftBoolean;
        case TFieldKind::Currency: return TFieldType::ftCurrency;
        case TFieldKind::DateTime: return TFieldType::ftDateTime;
        case TFieldKind::Float: return TFieldType::ftFloat;
        case TFieldKind::Integer: return TFieldType::ftInteger;
        case TFieldKind::Real: return TFieldType::ftFloat;
        case TFieldKind::String: return TFieldType::ftString;
        case TFieldKind::AutoInc: return TFieldType::ftAutoInc;
        case TFieldKind::Blob: return TFieldType::ftBlob;
        case TFieldKind::Graphic: return TFieldType::ftGraphic;
        case TFieldKind::Memo: return TFieldType::ftMemo;
        case TFieldKind::RichMemo: return TFieldType::ftFmtMemo;
        default: return TFieldType::ftUnknown;
    }
}

// Compares byte by byte after UpperCase1252, so lengths are compared in bytes and must match
// before any character is looked at.
bool SameTextCI(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperCase1252(uint8_t(a[i])) != UpperCase1252(uint8_t(b[i]))) return false;
    return true;
}

// The states in which SetFieldData accepts a value; besides edit and insert these include key,
// calculation, filter and new-value states, which SetFieldData narrows further per field kind.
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

}  // namespace

// Follows the master dataset of a master-detail link.
class TMiniTable::TMasterLink : public db::TDataLink {
public:
    // Every notification ends in MasterChanged; only ActiveChanged forces the range to be rebuilt,
    // while the others let MasterChanged skip the work when the master values have not changed.
    explicit TMasterLink(TMiniTable* owner) : owner_(owner) {}
    void ActiveChanged() override { owner_->MasterChanged(true); }
    void DataSetChanged() override { owner_->MasterChanged(false); }
    void DataSetScrolled(int /*distance*/) override { owner_->MasterChanged(false); }
    // A null field means the whole master record changed; a change to a single master field does
    // not touch the detail range here.
    void RecordChanged(TField* field) override {
        if (!field) owner_->MasterChanged(false);
    }

private:
    TMiniTable* owner_;
};

// ---- TBlobStream ---------------------------------------------------------------

TBlobStream::TBlobStream(TMiniTable* table, TField* field, TBlob* blob, Mode mode)
    : table_(table), field_(field), blob_(blob), mode_(mode) {
    // Opening for writing empties the value and marks it changed at once, so even a writer that
    // writes nothing leaves an empty blob and reports a change on destruction.
    if (mode == bmWrite) {
        blob_->data.clear();
        blob_->state = TBlob::Changed;
        wrote_ = true;
    }
}

// Only a stream that wrote or truncated tells the table about the modification; any exception is
// swallowed because it is thrown from a destructor.
TBlobStream::~TBlobStream() {
    if (wrote_) {
        try {
            table_->SetModified(true);
            table_->DataEvent(db::TDataEvent::deFieldChange, 0, field_);
        } catch (...) {
        }
    }
}

// Reads are clamped to the end of the data: with 10 bytes, pos_ 8 and count 5, n is 2 and pos_
// becomes 10; a position past the end reads nothing.
int64_t TBlobStream::Read(void* buf, int64_t count) {
    if (count <= 0) return 0;
    int64_t size = static_cast<int64_t>(blob_->data.size());
    if (pos_ >= size) return 0;
    int64_t n = std::min(count, size - pos_);
    std::memcpy(buf, blob_->data.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

// Writing past the end first grows the data with zero bytes: with 4 bytes, Seek to 6 and a 2-byte
// write, the data becomes 8 bytes with bytes 4 and 5 zero.
int64_t TBlobStream::Write(const void* buf, int64_t count) {
    if (mode_ == bmRead) throw EDatabaseError("Dataset not in edit or insert mode");
    if (count <= 0) return 0;
    size_t end = static_cast<size_t>(pos_ + count);
    if (blob_->data.size() < end) blob_->data.resize(end, '\0');
    std::memcpy(blob_->data.data() + pos_, buf, static_cast<size_t>(count));
    pos_ += count;
    blob_->state = TBlob::Changed;
    wrote_ = true;
    return count;
}

// A position before the start is clamped to 0; a position past the end is kept, and a later Write
// fills the gap.
int64_t TBlobStream::Seek(int64_t offset, Origin origin) {
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : Size();
    int64_t p = base + offset;
    pos_ = p < 0 ? 0 : p;
    return pos_;
}

int64_t TBlobStream::Size() const { return static_cast<int64_t>(blob_->data.size()); }

void TBlobStream::Truncate() {
    if (mode_ == bmRead) throw EDatabaseError("Dataset not in edit or insert mode");
    // Cuts the data at the current position; a position beyond the end leaves the size unchanged
    // rather than growing it.
    blob_->data.resize(static_cast<size_t>(std::min<int64_t>(pos_, Size())));
    blob_->state = TBlob::Changed;
    wrote_ = true;
}

// Returns the whole value whatever the current position, and leaves the position at the end as a
// full read would.
std::string TBlobStream::ReadAll() {
    pos_ = Size();
    return blob_->data;
}

// ---- TMiniTable: properties ------------------------------------------------------

TMiniTable::TMiniTable(platform::Env* env) : env_(env) {}

TMiniTable::~TMiniTable() {
    try {
        // Errors from closing are swallowed because this runs in the destructor; the master link
        // is released only after the table is closed.
        Close();
    } catch (...) {
    }
    masterLink_.reset();
}

// Without an environment of its own the table uses the default platform environment for all file
// access.
platform::Env* TMiniTable::env() const { return env_ ? env_ : platform::Env::Default(); }

void TMiniTable::SetTableName(const std::string& name) {
    // Changing the table drops the stored index name, because index names are looked up in the new
    // table's definition at open.
    CheckInactive();
    if (name.size() > 255) throw EDatabaseError("Table name is too long");
    tableName_ = name;
    indexName_.clear();
}

void TMiniTable::SetReadOnly(bool v) {
    CheckInactive();
    readOnly_ = v;
}

std::string TMiniTable::IndexName() const {
    if (engine_.IsOpen()) {
        // While open the engine's selected index is the source of truth; CurrentIndex is not
        // const, hence the cast.
        int j = const_cast<TmtbDBEng&>(engine_).CurrentIndex();
        return engine_.Def().indexes.at(static_cast<size_t>(j)).name;
    }
    return indexName_;
}

void TMiniTable::SetIndexName(const std::string& name) {
    // While closed the name is only stored; InternalOpen looks it up later.
    if (!Active()) {
        indexName_ = name;
        return;
    }
    CheckBrowseMode();
    int found = -1;
    const auto& ix = engine_.Def().indexes;
    // An empty name selects index 0; otherwise the first index whose name matches exactly, with
    // case, is chosen.
    if (name.empty()) found = 0;
    for (size_t j = 0; j < ix.size() && found < 0; ++j)
        if (ix[j].name == name) found = static_cast<int>(j);
    if (found < 0) {
        EDatabaseError error(name + " is not a valid index name");
        // While designing the name is reported and otherwise ignored.
        if (designing_) {
            db::HandleApplicationException(error);
            return;
        }
        throw error;
    }
    const int previous = engine_.CurrentIndex();
    const std::string previousName = indexName_;
    // Switching the index discards any user key range and the master range, then rebuilds the
    // master range on the new index, because SetMasterKey maps master values onto the key fields
    // of whichever index is current.
    auto select = [&](int j) {
        engine_.SelectIndex(j);
        keyStart_.clear();
        keyEnd_.clear();
        masterRanged_ = false;
        masterApplied_.clear();
        if (MasterLinked()) {
            std::vector<std::string> texts, names;
            if (MasterValues(&texts, &names)) ApplyMasterRange(texts, names);
        }
    };
    indexName_ = name;
    try {
        // If the new index cannot take the master values, the previous index and name are restored
        // on a best-effort basis and the original error is rethrown.
        select(found);
    } catch (...) {
        // The master link does not fit the new index: the previous one stays.
        indexName_ = previousName;
        try {
            select(previous);
            First();
        } catch (...) {
        }
        throw;
    }
    First();
}

std::vector<TMiniTable::IndexDef> TMiniTable::IndexDefs() {
    TTableDef def;
    // A closed table reads the definition straight from the file, so this works before Open.
    if (engine_.IsOpen())
        def = engine_.Def();
    else
        ReadStructure(&def);
    std::vector<IndexDef> out;
    for (size_t j = 0; j < def.indexes.size(); ++j) {
        IndexDef d;
        d.name = def.indexes[j].name;
        for (size_t i = 0; i < def.indexes[j].fields.size(); ++i) {
            // Field names of multi-field indexes are joined with ';', for example "Name;City".
            if (i) d.fields += ";";
            d.fields += def.fields[static_cast<size_t>(def.indexes[j].fields[i])].name;
        }
        // Only the low three option bits are reported.
        d.options = def.indexes[j].options & 7;
        out.push_back(d);
    }
    return out;
}

// ---- open and close ----------------------------------------------------------

void TMiniTable::ReadStructure(TTableDef* def) {
    // The file is opened for shared reading; any failure to open it is reported as a missing file.
    platform::Status st;
    auto f = env()->OpenFile(tableName_, platform::Access::Read, platform::ShareMode::DenyNone,
                             platform::Disposition::OpenExisting, &st);
    if (!f || !st.ok()) throw EDatabaseError("File not found: " + tableName_);
    try {
        *def = ReadDefinition(*f);
    } catch (const std::exception& e) {
        // Any error from parsing the definition is rethrown as a database error with the same
        // message.
        throw EDatabaseError(e.what());
    }
}

void TMiniTable::BuildFieldDefs(const TTableDef& def) {
    FieldDefs().Clear();
    for (const auto& f : def.fields) {
        // String fields are declared one byte shorter than their stored size; the required flag
        // counts only when the table carries field attributes.
        auto& d = FieldDefs().Add(f.name, DataSetType(f.type), f.type == 'S' ? f.size - 1 : 0,
                                  def.HasFieldAttributes() && f.required);
        // 'A' fields are always read-only to the dataset.
        if (f.type == 'A') d.readOnly = true;
    }
}

void TMiniTable::InternalInitFieldDefs() {
    TTableDef def;
    ReadStructure(&def);
    BuildFieldDefs(def);
}

void TMiniTable::CheckPersistentFields() {
    // Each non-calculated persistent field must match some table field by name, ignoring case,
    // though not in the same order; pos counts the fields checked so far, and the error names the
    // table field at that position, or nothing if the table has fewer fields.
    const auto& defs = engine_.Def().fields;
    int pos = 0;
    for (int i = 0; i < FieldCount(); ++i) {
        TField& f = Fields(i);
        if (f.Calculated()) continue;
        bool known = false;
        for (const auto& d : defs) known = known || SameTextCI(d.name, f.FieldName());
        if (!known) {
            std::string tableField = pos < static_cast<int>(defs.size()) ? defs[static_cast<size_t>(pos)].name : "";
            throw EDatabaseError("The dataset field name does not match the underlying table field name" +
                                 std::string("Persistant field: ") + f.FieldName() + " - Table field " + tableField);
        }
        ++pos;
    }
}

void TMiniTable::InternalOpen() {
    platform::Env* e = env();
    // Checked before the engine is asked, so a missing file gives a plain "File not found" rather
    // than an open failure.
    if (!e->FileExists(tableName_)) throw EDatabaseError("File not found: " + tableName_);
    // Design mode takes precedence over the read-only flag.
    TmtbDBEng::OpenMode mode = designing_ ? TmtbDBEng::OpenMode::Design
                               : readOnly_ ? TmtbDBEng::OpenMode::ReadOnly
                                           : TmtbDBEng::OpenMode::ReadWrite;
    int status = engine_.Open(e, tableName_, mode, openRetryCount_);
    // The locked status and all other negative statuses get different messages; the latter
    // suggests the table may need rebuilding.
    if (status == TmtbDBEng::kOpenLocked)
        throw EDatabaseError(tableName_ + " cannot be opened for exclusive use.");
    if (status < 0)
        throw EDatabaseError(tableName_ + " cannot be opened for exclusive use." + " " +
                             " The table may be corrupted. Suggest rebuild");
    // Everything after a successful engine open is undone by closing the engine if any step fails,
    // so a failed open leaves nothing open.
    try {
        const TTableDef& def = engine_.Def();
        recLen_ = def.recordLength;
        BuildFieldDefs(def);
        // Persistent fields are checked only when the dataset does not create default fields.
        if (!DefaultFields()) CheckPersistentFields();
        CreateAndBindFields();
        // Read-only, required and default settings from the table definition are copied onto the
        // bound fields; fields with no table field are skipped.
        for (int i = 0; i < FieldCount(); ++i) {
            TField& f = Fields(i);
            int k = TableFieldOf(f);
            if (k < 0) continue;
            const TFieldDesc& d = def.fields[static_cast<size_t>(k)];
            if (d.type == 'A') f.SetReadOnly(true);
            if (def.HasFieldAttributes()) {
                if (d.required) f.SetRequired(true);
                if (d.hasDefault) f.SetDefaultExpression(d.defaultText);
            }
        }
        // The calculated area must be laid out before any buffer is sized, since GetRecordSize
        // depends on calcSize_.
        LayoutCalcFields();
        oldRec_.assign(static_cast<size_t>(recLen_), 0);
        oldBuf_.assign(GetRecordSize(), 0);
        // An unknown stored index name is fatal at run time; while designing it is reported and
        // index 0 is used instead.
        int j = 0;
        if (!indexName_.empty()) {
            j = -1;
            for (size_t i = 0; i < def.indexes.size(); ++i)
                if (def.indexes[i].name == indexName_) j = static_cast<int>(i);
            if (j < 0) {
                EDatabaseError error(indexName_ + " is not a valid index name");
                if (!designing_) throw error;
                db::HandleApplicationException(error);
                j = 0;
            }
        }
        engine_.SelectIndex(j);
        // The filter callbacks must be installed before ActivateFilter, which relies on them to
        // test records.
        InstallFilterCallbacks();
        // A filter or a master link set while closed applies before the
        // first record is read.
        if (Filtered()) ActivateFilter(false);
        if (MasterLinked()) {
            std::vector<std::string> texts, names;
            if (MasterValues(&texts, &names)) ApplyMasterRange(texts, names);
        }
    } catch (...) {
        try {
            engine_.Close();
        } catch (...) {
        }
        throw;
    }
}

void TMiniTable::InternalClose() {
    // Clears every piece of per-open state so a later open starts without a stale range, edit or
    // filter expression.
    calc_.clear();
    calcSize_ = 0;
    editRecNo_ = -1;
    expr_.reset();
    masterRanged_ = false;
    masterApplied_.clear();
    keyStart_.clear();
    keyEnd_.clear();
    engine_.Close();
}

// Each calculated field gets one flag byte and a value slot: strings take Size()+1 bytes,
// everything else an 8-byte double. For example, a string of size 10 takes offset 0 and 12 bytes
// in all, and a following integer starts at offset 12, leaving off at 21.
void TMiniTable::LayoutCalcFields() {
    calc_.clear();
    int off = 0;
    for (int i = 0; i < FieldCount(); ++i) {
        const TField& f = Fields(i);
        if (!f.Calculated()) continue;
        int size = db::IsStringType(f.DataType()) ? f.Size() + 1 : 8;
        calc_.push_back({&f, off, size});
        off += 1 + size;
    }
    // The calculated area is never smaller than the base class's own calculated size.
    calcSize_ = std::max(off, CalcFieldsSize());
}

std::size_t TMiniTable::GetRecordSize() const {
    // For example, recLen_ 50 and calcSize_ 12 give 50 + 12 + 8 + 8 = 78 bytes per buffer.
    return static_cast<size_t>(recLen_ + calcSize_ + kTrailerSize + kBookmarkSize);
}

int TMiniTable::DataFieldOf(const TField& field) const {
    // Unlike TableFieldOf, a non-calculated field with no table field is an error here.
    if (field.Calculated()) return -1;
    int k = TableFieldOf(field);
    if (k < 0) throw EMiniTbDBError("Invalid field number used.");
    return k;
}

int TMiniTable::TableFieldOf(const TField& field) const {
    // A field number in range (1-based) is trusted directly; otherwise the field is found by name.
    // Calculated fields and a closed table give -1.
    if (field.Calculated() || !engine_.IsOpen()) return -1;
    int n = field.FieldNo();
    if (n >= 1 && n <= static_cast<int>(engine_.Def().fields.size())) return n - 1;
    return engine_.Def().FieldNumber(field.FieldName());
}

// ---- buffers -------------------------------------------------------------------

int32_t& TMiniTable::TrailerPos(db::TRecordBuffer& buf) const {
    // The int32 at the start of the trailer, which FillTrailer fills with the engine's cursor
    // position.
    return *reinterpret_cast<int32_t*>(buf.data() + recLen_ + calcSize_);
}

// The change-mark byte: InternalEdit sets it to 1 and refuses a second edit while it is 1,
// InternalDelete sets it to 2, and FillTrailer and InternalCancel reset it to 0.
uint8_t& TMiniTable::ChangeMark(db::TRecordBuffer& buf) const { return buf[static_cast<size_t>(recLen_ + calcSize_ + 4)]; }

int32_t TMiniTable::BufRecNo(const db::TRecordBuffer& buf) const {
    size_t at = static_cast<size_t>(recLen_ + calcSize_ + kTrailerSize);
    // Buffers too short to hold a bookmark, such as cleared key buffers, report -1, meaning no
    // record.
    if (buf.size() < at + 4) return -1;
    return GetLE32(buf.data() + at);
}

void TMiniTable::FillTrailer(db::TRecordBuffer& buf, int32_t recno) {
    if (buf.size() < GetRecordSize()) buf.resize(GetRecordSize(), 0);
    size_t at = static_cast<size_t>(recLen_ + calcSize_);
    // The cursor position is stored only for a real record; a negative record number stores -1.
    PutLE32(buf.data() + at, recno >= 0 ? engine_.CurrentPosition() : -1);
    buf[at + 4] = 0;
    buf[at + 5] = static_cast<uint8_t>(db::TBookmarkFlag::bfCurrent);
    PutLE32(buf.data() + at + 8, recno);
    PutLE32(buf.data() + at + 12, recno);
}

void TMiniTable::ClearCalcFields(db::TRecordBuffer& buf) {
    // Zeroing the area clears every flag byte, so calculated fields read as null until
    // GetCalcFields fills them, and values from the previously fetched record cannot leak into
    // this one.
    if (calcSize_ > 0 && buf.size() >= static_cast<size_t>(recLen_ + calcSize_))
        std::memset(buf.data() + recLen_, 0, static_cast<size_t>(calcSize_));
}

db::TRecordBuffer* TMiniTable::GetActiveRecBuf() {
    // In key state, field access goes to whichever key buffer EnterSetKey chose.
    if (State() == TDataSetState::dsSetKey) return editingEndKey_ ? &keyEnd_ : &keyStart_;
    if (State() == TDataSetState::dsOldValue) {
        // Old values come from oldBuf_ only while an edit is pending; otherwise the base class
        // buffer is used.
        if (State() == TDataSetState::dsOldValue && editRecNo_ >= 0) return &oldBuf_;
        return TDataSet::GetActiveRecBuf();
    }
    return TDataSet::GetActiveRecBuf();
}

// ---- cursor ------------------------------------------------------------------

void TMiniTable::InternalFirst() { engine_.GoBeforeFirst(); }
// Positioning only; the base class then fetches with gmPrior or gmNext from the end.
void TMiniTable::InternalLast() { engine_.GoAfterLast(); }

db::TGetResult TMiniTable::GetRecord(db::TRecordBuffer& buf, db::TGetMode mode, bool doCheck) {
    // GetRecord gives gmNext and gmPrior EOF and BOF when the engine cannot move. gmCurrent raises
    // an error when doCheck is set and otherwise reports EOF. Database errors always propagate;
    // other errors propagate only when doCheck is set and otherwise give grError. A fetched record
    // gets a fresh trailer and freshly computed calculated fields.
    if (buf.size() < GetRecordSize()) buf.resize(GetRecordSize(), 0);
    bool ok = false;
    try {
        switch (mode) {
            case db::TGetMode::gmNext:
                if (!engine_.FetchNext(buf.data())) return db::TGetResult::grEOF;
                ok = true;
                break;
            case db::TGetMode::gmPrior:
                if (!engine_.FetchPrior(buf.data())) return db::TGetResult::grBOF;
                ok = true;
                break;
            case db::TGetMode::gmCurrent:
                ok = engine_.FetchCurrent(buf.data());
                if (!ok) {
                    if (doCheck) throw EDatabaseError(kMsgRangeEmpty);
                    return db::TGetResult::grEOF;
                }
                break;
        }
    } catch (const EDatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        if (doCheck) throw;
        return db::TGetResult::grError;
    }
    FillTrailer(buf, engine_.CurrentRecNo());
    ClearCalcFields(buf);
    if (calcSize_ > 0) GetCalcFields(buf);
    return ok ? db::TGetResult::grOK : db::TGetResult::grError;
}

void TMiniTable::InternalSetToRecord(const db::TRecordBuffer& buf) {
    // The record is read first because SeekTo needs its bytes as well as its number; nothing is
    // done if the buffer holds no record or the engine is already on it.
    int32_t recno = BufRecNo(buf);
    if (recno < 0 || recno == engine_.CurrentRecNo()) return;
    std::vector<uint8_t> rec(static_cast<size_t>(recLen_));
    engine_.ReadRecord(recno, rec.data());
    engine_.SeekTo(recno, rec.data());
}

bool TMiniTable::InternalFetchRecNo(int recNo, db::TRecordBuffer& buf) {
    if (buf.size() < GetRecordSize()) buf.resize(GetRecordSize(), 0);
    // Positions by ordinal within the current order and range, then prepares the buffer exactly as
    // GetRecord does.
    if (!engine_.SeekPosition(recNo, buf.data())) return false;
    FillTrailer(buf, engine_.CurrentRecNo());
    ClearCalcFields(buf);
    if (calcSize_ > 0) GetCalcFields(buf);
    return true;
}

int TMiniTable::GetRecordCount() {
    CheckActive();
    return engine_.RecordCount();
}

int TMiniTable::GetRecNo() {
    // Both BOF and EOF means an empty dataset, which has no record number.
    if (Bof() && Eof()) return -1;
    auto* buf = &ActiveBuffer();
    if (buf->size() < GetRecordSize()) return -1;
    // The trailer follows the record bytes and need not be aligned.
    return GetLE32(buf->data() + recLen_ + calcSize_);
}

void TMiniTable::InternalSetRecNo(int recNo) {
    // Moves the engine cursor to the ordinal; the scratch buffer only receives the record bytes.
    std::vector<uint8_t> rec(static_cast<size_t>(recLen_));
    engine_.SeekPosition(recNo, rec.data());
}

// ---- bookmarks -----------------------------------------------------------------

void TMiniTable::GetBookmarkData(const db::TRecordBuffer& buf, db::TBookmark& bm) {
    // Copies the 8 bytes after the trailer; the first four are the record number.
    size_t at = static_cast<size_t>(recLen_ + calcSize_ + kTrailerSize);
    bm.assign(buf.begin() + static_cast<long>(at), buf.begin() + static_cast<long>(at + kBookmarkSize));
}

void TMiniTable::SetBookmarkData(db::TRecordBuffer& buf, const db::TBookmark& bm) {
    size_t at = static_cast<size_t>(recLen_ + calcSize_ + kTrailerSize);
    if (buf.size() < GetRecordSize()) buf.resize(GetRecordSize(), 0);
    // Short bookmarks are padded with zero bytes.
    for (size_t i = 0; i < kBookmarkSize; ++i) buf[at + i] = i < bm.size() ? bm[i] : 0;
}

db::TBookmarkFlag TMiniTable::GetBookmarkFlag(const db::TRecordBuffer& buf) {
    // The bookmark flag is the byte at trailer offset 5.
    return static_cast<db::TBookmarkFlag>(buf[static_cast<size_t>(recLen_ + calcSize_ + 5)]);
}

void TMiniTable::SetBookmarkFlag(db::TRecordBuffer& buf, db::TBookmarkFlag flag) {
    buf[static_cast<size_t>(recLen_ + calcSize_ + 5)] = static_cast<uint8_t>(flag);
}

void TMiniTable::InternalGotoBookmark(const db::TBookmark& bm) {
    const char* msg = "The bookmarked record is unavailable or deleted";
    // Only the first four bytes, the record number, are used.
    if (bm.size() < 4) throw EDatabaseError(msg);
    int32_t recno = GetLE32(bm.data());
    std::vector<uint8_t> rec(static_cast<size_t>(recLen_));
    try {
        // Any read failure, such as a deleted or out-of-file record, becomes the one "unavailable"
        // message.
        engine_.ReadRecord(recno, rec.data());
    } catch (const std::exception&) {
        throw EDatabaseError(msg);
    }
    // The record must lie in the range and pass the filter.
    if (!engine_.Visible(recno, rec.data())) throw EDatabaseError(msg);
    if (!engine_.SeekTo(recno, rec.data())) throw EDatabaseError(msg);
}

bool TMiniTable::BookmarkValid(const db::TBookmark& bm) {
    // BookmarkValid only checks that the record can still be read; unlike InternalGotoBookmark it
    // does not check the range or the filter.
    if (!engine_.IsOpen() || bm.size() < 4) return false;
    std::vector<uint8_t> rec(static_cast<size_t>(recLen_));
    try {
        engine_.ReadRecord(GetLE32(bm.data()), rec.data());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int TMiniTable::CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) {
    // Returns only 0 or 1: equal record numbers give 0 and anything else gives 1, so no order is
    // implied. Two empty bookmarks are equal; a short one never equals anything.
    if (a.empty() && b.empty()) return 0;
    if (a.size() < 4 || b.size() < 4) return 1;
    return GetLE32(a.data()) == GetLE32(b.data()) ? 0 : 1;
}

// ---- field values --------------------------------------------------------------

TBlob& TMiniTable::BlobOfActive(int k) {
    // Uses the base class buffer, never a key or old-value buffer; during insert the record number
    // is -1. A cached blob is reused if it is loaded for this record or holds pending insert data,
    // and otherwise it is loaded from the file.
    db::TRecordBuffer* buf = TDataSet::GetActiveRecBuf();
    if (!buf || buf->size() < static_cast<size_t>(recLen_)) throw EDatabaseError("Blob data cannot be accessed");
    int32_t recno = State() == TDataSetState::dsInsert ? -1 : BufRecNo(*buf);
    TBlob* b = engine_.BlobFor(k);
    if (!b) throw EDatabaseError("Blob data cannot be accessed");
    if (b->state != TBlob::NotLoaded && b->recno == recno) return *b;
    if (b->state == TBlob::Changed && State() == TDataSetState::dsInsert) return *b;
    try {
        // Blob errors pass through unchanged; any other failure becomes a generic access error.
        return engine_.LoadBlob(k, recno, buf->data());
    } catch (const EBlobError&) {
        throw;
    } catch (const std::exception&) {
        throw EDatabaseError("Blob data cannot be accessed");
    }
}

bool TMiniTable::ReadValue(const uint8_t* rec, int32_t recno, int k, Variant& value) {
    // Memo fields are read through the engine's blob cache, and an empty text counts as null.
    const TFieldDesc& f = engine_.Def().fields[static_cast<size_t>(k)];
    if (IsMemoType(f.type)) {
        TBlob* b = engine_.BlobFor(k);
        if (!b) return false;
        std::string text;
        // The cache already holds this record's value, pending or loaded.
        if (b->state != TBlob::NotLoaded && b->recno == recno) {
            text = b->data;
        } else if (b->state == TBlob::Changed || recno < 0) {
            // Another record's pending value is in the blob: read around it.
            if (recno < 0) return false;
            // The cache holds another record's value, so the value is read without loading it into
            // the cache; a record with no number has no stored value and reads as null.
            engine_.ReadBlobValue(k, recno, rec, &text);
        } else {
            text = engine_.LoadBlob(k, recno, rec).data;
        }
        if (text.empty()) return false;
        value = Variant(std::move(text));
        return true;
    }
    // Byte k of the record is the presence flag of field k; any value other than 1 reads as null.
    if (rec[k] != 1) return false;
    switch (f.type) {
        case 'S': {
            std::string s;
            GetStringValue(rec, f, k, &s);
            value = Variant(std::move(s));
            return true;
        }
        // Autoincrement fields are read like integers and widened to 64 bits.
        case 'I': case 'A': {
            int32_t v;
            if (!GetInt32Value(rec, f, k, &v)) return false;
            value = Variant(static_cast<long long>(v));
            return true;
        }
        case 'B': {
            bool v;
            GetBoolValue(rec, f, k, &v);
            value = Variant(v);
            return true;
        }
        case 'D': {
            double v;
            if (!GetDoubleValue(rec, f, k, &v)) return false;
            value = Variant::FromDateTime(v);
            return true;
        }
        case 'C': case 'F': case 'R': {
            double v;
            if (!GetDoubleValue(rec, f, k, &v)) return false;
            value = Variant(v);
            return true;
        }
        default:
            return false;
    }
}

bool TMiniTable::GetFieldData(const TField& field, Variant& value) {
    db::TRecordBuffer* buf = GetActiveRecBuf();
    if (!buf || buf->size() < GetRecordSize()) return false;
    if (field.Calculated()) {
        // A calculated value is read from its slot in the calculated area. A zero flag byte means
        // null; strings stop at the first zero byte or the slot size; other values are stored as
        // doubles, and integer fields are truncated by the cast.
        for (const auto& c : calc_) {
            if (c.field != &field) continue;
            const uint8_t* p = buf->data() + recLen_ + c.offset;
            if (!p[0]) return false;
            const uint8_t* v = p + 1;
            if (db::IsStringType(field.DataType()))
                value = Variant(std::string(reinterpret_cast<const char*>(v), ::strnlen(reinterpret_cast<const char*>(v), static_cast<size_t>(c.size))));
            else if (db::IsIntegerType(field.DataType()))
                value = Variant(static_cast<long long>(GetLEDouble(v)));
            else if (db::IsDateType(field.DataType()))
                value = Variant::FromDateTime(GetLEDouble(v));
            else if (field.DataType() == TFieldType::ftBoolean)
                value = Variant(GetLEDouble(v) != 0.0);
            else
                value = Variant(GetLEDouble(v));
            return true;
        }
        return false;
    }
    int k = DataFieldOf(field);
    if (State() == TDataSetState::dsSetKey) {
        // In key state a field not set in the key buffer reads as null.
        if (buf->data()[k] != 1) return false;
    } else if (filterTests_ > 0 && State() == TDataSetState::dsFilter &&
               IsMemoType(engine_.Def().fields[static_cast<size_t>(k)].type)) {
        // filterTests_ is non-zero only while RunFilterHandler runs, so blob fields are refused
        // only inside a filter handler.
        throw EDatabaseError("Unable to access blob fields in filter mode");
    }
    // The record being inserted has no record number yet; other buffers, such as old values, use
    // the number in their trailer.
    int32_t recno = State() == TDataSetState::dsInsert && buf == &ActiveBuffer() ? -1 : BufRecNo(*buf);
    // Memo values of the record being inserted exist only in the blob cache, so they are read from
    // there.
    if (IsMemoType(engine_.Def().fields[static_cast<size_t>(k)].type) && buf == &ActiveBuffer() &&
        State() == TDataSetState::dsInsert) {
        TBlob* b = engine_.BlobFor(k);
        if (!b || b->state == TBlob::NotLoaded || b->data.empty()) return false;
        value = Variant(b->data);
        return true;
    }
    return ReadValue(buf->data(), recno, k, value);
}

void TMiniTable::StoreNative(uint8_t* rec, int k, const TField& field, const Variant& v) {
    const TFieldDesc& f = engine_.Def().fields[static_cast<size_t>(k)];
    // A null value clears the field and its presence flag.
    if (v.IsNull()) {
        ClearField(rec, f, k);
        return;
    }
    switch (f.type) {
        case 'S':
            SetStringValue(rec, f, k, v.AsString());
            return;
        case 'I': case 'A': {
            int64_t i = v.AsInteger();
            // Values outside 32 bits are rejected; 3000000000, for example, raises "is not a valid
            // integer value".
            if (i < INT32_MIN || i > INT32_MAX) throw EDatabaseError(v.AsString() + " is not a valid integer value");
            SetInt32Value(rec, f, k, static_cast<int32_t>(i));
            return;
        }
        case 'B':
            SetBoolValue(rec, f, k, v.AsBoolean());
            return;
        case 'D': {
            double d = v.AsDateTime();
            // The day numbers of 1 January 0001 and 31 December 9999.
            if (!std::isfinite(d) || d < -693593.0 || d >= 2958466.0)
                throw EDatabaseError("'" + db::FloatToStr(d) + "' is not a valid timestamp");
            SetDoubleValue(rec, f, k, d);
            return;
        }
        case 'C': case 'F': case 'R':
            SetDoubleValue(rec, f, k, v.AsFloat());
            return;
        default:
            // Memo types and unknown codes cannot be stored as native values.
            throw EDatabaseError("Field '" + field.FieldName() + "' cannot be modified");
    }
}

void TMiniTable::SetFieldData(TField& field, const Variant& value) {
    TDataSetState st = State();
    // SetFieldData first requires an editing state and an active buffer of full size.
    if (!EditingState(st)) throw EDatabaseError("Dataset not in edit or insert mode");
    db::TRecordBuffer* buf = GetActiveRecBuf();
    if (!buf || buf->size() < GetRecordSize()) throw EDatabaseError("Dataset not in edit or insert mode");
    if (st == TDataSetState::dsSetKey) {
        // Only the key fields of the current index make up a key.
        const int k = TableFieldOf(field);
        const auto& keys = engine_.Def().indexes[static_cast<size_t>(engine_.CurrentIndex())].fields;
        if (k < 0 || std::find(keys.begin(), keys.end(), k) == keys.end())
            throw EDatabaseError("Field '" + field.FieldName() + "' is not indexed and cannot be modified");
    }
    if (field.Calculated()) {
        for (const auto& c : calc_) {
            if (c.field != &field) continue;
            // The slot is zeroed before the value is written, so a null leaves flag 0 and a
            // shorter string is zero-terminated.
            uint8_t* p = buf->data() + recLen_ + c.offset;
            std::memset(p, 0, static_cast<size_t>(1 + c.size));
            if (!value.IsNull()) {
                p[0] = 1;
                if (db::IsStringType(field.DataType())) {
                    std::string s = value.AsString();
                    // Strings keep at most size-1 bytes, leaving the last byte zero: a field of
                    // size 5 has a 6-byte slot and keeps at most 5 characters.
                    std::memcpy(p + 1, s.data(), std::min<size_t>(s.size(), static_cast<size_t>(c.size - 1)));
                } else if (field.DataType() == TFieldType::ftBoolean) {
                    PutLEDouble(p + 1, value.AsBoolean() ? 1.0 : 0.0);
                } else if (db::IsDateType(field.DataType())) {
                    PutLEDouble(p + 1, value.AsDateTime());
                } else {
                    PutLEDouble(p + 1, value.AsFloat());
                }
            }
            break;
        }
    } else {
        // While calculating, only calculated fields may be set.
        if (st == TDataSetState::dsCalcFields) throw EDatabaseError("Dataset not in edit or insert mode");
        int k = DataFieldOf(field);
        const TFieldDesc& f = engine_.Def().fields[static_cast<size_t>(k)];
        if (IsMemoType(f.type)) {
            // Memo values are changed in the blob cache and only in edit or insert; they reach the
            // file when the record is posted.
            if (st != TDataSetState::dsEdit && st != TDataSetState::dsInsert)
                throw EDatabaseError("Unable to access blob fields in filter mode");
            TBlob& b = BlobOfActive(k);
            b.data = value.IsNull() ? std::string() : value.AsString();
            b.state = TBlob::Changed;
        } else {
            StoreNative(buf->data(), k, field, value);
        }
    }
    // No field-change event is sent while calculating or filtering, where the value belongs to a
    // temporary buffer.
    if (st != TDataSetState::dsCalcFields && st != TDataSetState::dsInternalCalc && st != TDataSetState::dsFilter)
        DataEvent(db::TDataEvent::deFieldChange, 0, &field);
}

// ---- editing -------------------------------------------------------------------

void TMiniTable::InitRecordBytes(uint8_t* rec) {
    // Starts from all-zero bytes, so every field is null, then applies each bound field's default
    // expression to non-memo table fields; text-conversion errors become database errors.
    std::memset(rec, 0, static_cast<size_t>(recLen_));
    const TTableDef& def = engine_.Def();
    for (int i = 0; i < FieldCount(); ++i) {
        TField& f = Fields(i);
        if (f.DefaultExpression().empty()) continue;
        int k = TableFieldOf(f);
        if (k < 0 || IsMemoType(def.fields[static_cast<size_t>(k)].type)) continue;
        try {
            SetFieldFromText(rec, def.fields[static_cast<size_t>(k)], k, f.DefaultExpression());
        } catch (const EMTBError& e) {
            throw EDatabaseError(e.what());
        }
    }
}

void TMiniTable::InternalInitRecord(db::TRecordBuffer& buf) {
    if (buf.size() < GetRecordSize()) buf.resize(GetRecordSize(), 0);
    // The whole buffer, calculated area and trailer included, is zeroed before defaults are
    // applied.
    std::fill(buf.begin(), buf.end(), 0);
    InitRecordBytes(buf.data());
    // A new detail record receives the master values in the key fields.
    if (MasterLinked()) {
        std::vector<std::string> texts, names;
        if (MasterValues(&texts, &names)) SetMasterKey(buf.data(), texts, names);
    }
    // Pending blob data from a previous record is discarded so the new record starts with empty
    // memos.
    engine_.ResetBlobs();
    size_t at = static_cast<size_t>(recLen_ + calcSize_);
    // Position and both bookmark halves are -1, so BufRecNo treats the new record as having no
    // record number.
    PutLE32(buf.data() + at, -1);
    PutLE32(buf.data() + at + 8, -1);
    PutLE32(buf.data() + at + 12, -1);
}

void TMiniTable::InternalEdit() {
    db::TRecordBuffer& buf = ActiveBuffer();
    // A buffer already marked as being edited cannot be edited again.
    if (ChangeMark(buf) == 1) throw EDatabaseError("That record is already locked");
    int32_t recno = BufRecNo(buf);
    if (recno < 0) throw EDatabaseError(kMsgRangeEmpty);
    // The stored record is re-read from the file; oldRec_ is what UpdateRecord compares against,
    // and oldBuf_ combines that stored record with the buffer's calculated area and trailer for
    // old-value reads.
    engine_.ReadRecord(recno, oldRec_.data());
    oldBuf_ = buf;
    std::memcpy(oldBuf_.data(), oldRec_.data(), static_cast<size_t>(recLen_));
    ChangeMark(buf) = 1;
    editRecNo_ = recno;
}

void TMiniTable::InternalPost() {
    db::TRecordBuffer& buf = ActiveBuffer();
    if (State() == TDataSetState::dsInsert) {
        // The current record is remembered so that a failed insert can put the cursor back where
        // it was.
        int32_t before = engine_.CurrentRecNo();
        std::vector<uint8_t> beforeRec(static_cast<size_t>(recLen_));
        if (before >= 0) engine_.ReadRecord(before, beforeRec.data());
        try {
            engine_.InsertRecord(buf.data());
        } catch (...) {
            if (before >= 0)
                engine_.SeekTo(before, beforeRec.data());
            throw;
        }
    } else {
        int32_t recno = BufRecNo(buf);
        // The buffer must still be the record InternalEdit started on.
        if (recno < 0 || editRecNo_ != recno) throw EMiniTbDBError(kMsgRangeEmpty);
        engine_.UpdateRecord(recno, oldRec_.data(), buf.data());
    }
    // The trailer is refreshed from wherever the engine left its cursor after the insert or
    // update.
    FillTrailer(buf, engine_.CurrentRecNo());
    editRecNo_ = -1;
}

void TMiniTable::InternalCancel() {
    db::TRecordBuffer& buf = ActiveBuffer();
    // Pending blob changes are dropped and the change mark cleared before the stored record is
    // restored.
    engine_.ResetBlobs();
    if (buf.size() >= GetRecordSize()) ChangeMark(buf) = 0;
    if (editRecNo_ >= 0) {
        std::vector<uint8_t> rec(static_cast<size_t>(recLen_));
        try {
            // The stored record bytes are copied back into the buffer and the cursor moved onto
            // it; read failures are ignored so cancelling cannot fail.
            engine_.ReadRecord(editRecNo_, rec.data());
            engine_.SeekTo(editRecNo_, rec.data());
            std::memcpy(buf.data(), rec.data(), static_cast<size_t>(recLen_));
        } catch (const std::exception&) {
        }
    }
    editRecNo_ = -1;
}

void TMiniTable::InternalDelete() {
    db::TRecordBuffer& buf = ActiveBuffer();
    int32_t recno = BufRecNo(buf);
    try {
        // A buffer without a record number cannot be deleted; engine errors other than database
        // errors are rewrapped.
        if (recno < 0) throw EMiniTbDBError(kMsgRangeEmpty);
        engine_.DeleteRecord(recno);
    } catch (const EDatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        throw EDatabaseError(e.what());
    }
    ChangeMark(buf) = 2;
}

// The table can be modified only when open, not read-only, not designing, and the engine reports
// it writable.
bool TMiniTable::GetCanModify() const { return engine_.IsOpen() && !readOnly_ && !designing_ && engine_.Writable(); }

void TMiniTable::EmptyTable() {
    CheckActive();
    CheckBrowseMode();
    if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
    // Emptying also forgets the index name and every range, so the cursor restarts on the whole
    // table.
    engine_.EmptyTable();
    indexName_.clear();
    // The engine went back to index 0 with its whole range.
    masterRanged_ = false;
    masterApplied_.clear();
    keyStart_.clear();
    keyEnd_.clear();
    First();
}

std::unique_ptr<TBlobStream> TMiniTable::CreateBlobStream(TField& field, TBlobStream::Mode mode) {
    CheckActive();
    // Only memo-type table fields have blob streams.
    int k = TableFieldOf(field);
    if (k < 0 || !IsMemoType(engine_.Def().fields[static_cast<size_t>(k)].type))
        throw EDatabaseError("Blob data cannot be accessed");
    TDataSetState st = State();
    // Writers need edit or insert state, a writable field and a modifiable table; readers are
    // refused only in filter state.
    if (mode != TBlobStream::bmRead) {
        if (st != TDataSetState::dsEdit && st != TDataSetState::dsInsert)
            throw EDatabaseError("Dataset not in edit or insert mode");
        if (field.ReadOnly() || !GetCanModify())
            throw EDatabaseError("Field '" + field.FieldName() + "' cannot be modified");
    }
    if (st == TDataSetState::dsFilter) throw EDatabaseError("Unable to access blob fields in filter mode");
    TBlob* b = nullptr;
    try {
        b = &BlobOfActive(k);
    } catch (const std::exception&) {
        throw EDatabaseError("Blob data cannot be accessed");
    }
    TBlob& blob = *b;
    // The stream keeps pointers to this table, the field and the engine's blob, and its destructor
    // calls back into the table.
    return std::unique_ptr<TBlobStream>(new TBlobStream(this, &field, &blob, mode));
}

// ---- Locate and Lookup ---------------------------------------------------------------

bool TMiniTable::MatchesKey(const uint8_t* rec, const uint8_t* key, const std::vector<int>& fields, bool ci,
                            int partialLen) {
    // MatchesKey compares each given field; only the last one may be a partial match, over
    // partialLen characters, and -1 means a full comparison.
    const TTableDef& def = engine_.Def();
    for (size_t i = 0; i < fields.size(); ++i) {
        int k = fields[i];
        int partial = i + 1 == fields.size() ? partialLen : -1;
        if (CompareFieldValues(def.fields[static_cast<size_t>(k)], k, rec, key, ci, partial) != 0) return false;
    }
    return true;
}

bool TMiniTable::FindKeyRecord(const std::string& keyFields, const Variant& keyValues, db::TLocateOptions options,
                            int32_t* recno, std::vector<uint8_t>* out) {
    // FindKeyRecord builds a key record from the given values, then either searches one fitting
    // index or scans the current range; it fills recno and out only on success.
    std::vector<TField*> list = GetFieldList(keyFields);
    // No field named (an empty or separator-only list): nothing can match.
    if (list.empty()) return false;
    for (TField* f : list)
        if (f->Calculated()) throw EDatabaseError(f->FieldName() + " is not a valid locate field.");
    const bool ci = (options & db::loCaseInsensitive) != 0;
    const bool partialOpt = (options & db::loPartialKey) != 0;
    try {
        const TTableDef& def = engine_.Def();
        std::vector<uint8_t> key(static_cast<size_t>(recLen_));
        // The key starts with default values, so fields not named in the search keep their
        // defaults.
        InitRecordBytes(key.data());
        std::vector<int> fields;
        for (size_t i = 0; i < list.size(); ++i) {
            int k = TableFieldOf(*list[i]);
            if (k < 0) return false;
            // With one key field the value may be a scalar or an array, whose first element is
            // used; with several fields, element i belongs to field i.
            const Variant& v = list.size() == 1 ? (keyValues.IsArray() ? keyValues.At(0) : keyValues) : keyValues.At(i);
            StoreNative(key.data(), k, *list[i], v.IsNull() ? v : list[i]->ToNative(v));
            fields.push_back(k);
        }
        int partialLen = -1;
        // A partial key is honoured only when the last key field is a string; its length comes
        // from the stored key text, for example 3 for "Smi".
        if (partialOpt && def.fields[static_cast<size_t>(fields.back())].type == 'S') {
            std::string s;
            if (GetStringValue(key.data(), def.fields[static_cast<size_t>(fields.back())], fields.back(), &s))
                partialLen = static_cast<int>(s.size());
        }
        // An index whose first k key fields are exactly the given ones and
        // whose case rule matches the option; the highest-numbered wins.
        std::set<int> given(fields.begin(), fields.end());
        int chosen = -1;
        // For example, with Name and City given, an index on (City, Name, Id) qualifies because
        // its first two fields form the same set, while an index on Name alone is too short.
        for (int j = static_cast<int>(def.indexes.size()) - 1; j >= 0 && chosen < 0; --j) {
            const TIndexDesc& ix = def.indexes[static_cast<size_t>(j)];
            int opts = engine_.Indexes().Options(j);
            if (ix.fields.size() < fields.size()) continue;
            std::set<int> first(ix.fields.begin(), ix.fields.begin() + static_cast<long>(fields.size()));
            // The size check also rejects a field repeated in the index prefix or in the given
            // list, since the sets then shrink below the field count.
            if (first != given || first.size() != fields.size()) continue;
            if (((opts & ixCaseInsensitive) != 0) != ci) continue;
            // Descending indexes are not used for partial keys.
            if (partialOpt && (opts & ixDescending)) continue;
            chosen = j;
        }
        std::vector<uint8_t> rec(static_cast<size_t>(recLen_));
        if (chosen >= 0) {
            const TIndexDesc& ix = def.indexes[static_cast<size_t>(chosen)];
            // On a descending index the key fields not given are cleared and their flag byte set
            // to 2 before the search.
            if (engine_.Indexes().Options(chosen) & ixDescending) {
                for (int k : ix.fields)
                    if (!given.count(k)) {
                        ClearField(key.data(), def.fields[static_cast<size_t>(k)], k);
                        key[static_cast<size_t>(k)] = 2;
                    }
            }
            engine_.PositionChanged();
            TIndexSearch found = engine_.Indexes().Index(chosen).SearchKey(key.data());
            // A negative record number means the index holds no candidate.
            if (found.recno < 0) return false;
            engine_.ReadRecord(found.recno, rec.data());
            // The index search only locates a candidate; the full comparison decides.
            if (!MatchesKey(rec.data(), key.data(), fields, ci, partialLen)) return false;
            // The one candidate must lie in the range and pass the filter.
            if (!engine_.Visible(found.recno, rec.data())) return false;
            *recno = found.recno;
            *out = rec;
            return true;
        }
        // No index fits: scan the range in the current order.
        TIndex& cur = engine_.Indexes().Current();
        engine_.PositionChanged();
        const int32_t count = engine_.RangeCount();
        // The table is ours alone while open: one read of the data file
        // serves the whole pass.
        std::vector<uint8_t> all;
        // whole reports whether the entire data file was read into all; otherwise each record is
        // read separately.
        const bool whole = engine_.ReadAll(&all);
        const size_t R = static_cast<size_t>(recLen_);
        int32_t r = count > 0 ? cur.SeekPosition(engine_.RangeFirstPosition()) : -1;
        // Steps through count records from the first position of the range in the current index
        // order; a negative position from the index ends the walk early.
        for (int32_t i = 0; i < count && r >= 0; ++i, r = i < count ? cur.Next() : -1) {
            const uint8_t* p;
            if (whole) {
                if (static_cast<size_t>(r) >= all.size() / R || all[static_cast<size_t>(r) * R] == 0xFF)
                    engine_.ReadRecord(r, rec.data());  // raises the engine's error
                p = all.data() + static_cast<size_t>(r) * R;
            } else {
                engine_.ReadRecord(r, rec.data());
                p = rec.data();
            }
            // Records in the scan already lie in the range, so only the filter remains to be
            // checked.
            if (MatchesKey(p, key.data(), fields, ci, partialLen) && engine_.Filter().Test(r, p)) {
                *recno = r;
                *out = std::vector<uint8_t>(p, p + R);
                return true;
            }
        }
        return false;
    } catch (const EDatabaseError&) {
        // Any failure while building or searching the key is treated as not found.
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool TMiniTable::Locate(const std::string& keyFields, const Variant& keyValues, db::TLocateOptions options) {
    CheckActive();
    CheckBrowseMode();
    // The before-scroll event fires even if nothing is found, but the after-scroll event fires
    // only when the cursor moves.
    DoBeforeScroll();
    int32_t recno = -1;
    std::vector<uint8_t> rec;
    bool found = FindKeyRecord(keyFields, keyValues, options, &recno, &rec);
    if (!found) {
        // The cursor finds its way back to the active record on its next move.
        CursorPosChanged();
        return false;
    }
    // The cursor moves only on success; Resync then rebuilds the buffers around the found record.
    engine_.SeekTo(recno, rec.data());
    Resync();
    DoAfterScroll();
    return true;
}

Variant TMiniTable::Lookup(const std::string& keyFields, const Variant& keyValues, const std::string& resultFields) {
    CheckActive();
    CheckBrowseMode();
    int32_t recno = -1;
    std::vector<uint8_t> rec;
    // Lookup always uses an exact, case-sensitive match and leaves the cursor on its current
    // record.
    bool found = FindKeyRecord(keyFields, keyValues, 0, &recno, &rec);
    CursorPosChanged();
    if (!found) return Variant();
    std::vector<TField*> results = GetFieldList(resultFields);
    // A temporary buffer with the found record and its bookmark lets calculated fields and field
    // reads work as for a fetched record.
    db::TRecordBuffer buf(GetRecordSize(), 0);
    std::memcpy(buf.data(), rec.data(), static_cast<size_t>(recLen_));
    size_t at = static_cast<size_t>(recLen_ + calcSize_);
    PutLE32(buf.data() + at + 8, recno);
    PutLE32(buf.data() + at + 12, recno);
    if (calcSize_ > 0) GetCalcFields(buf);
    std::vector<Variant> values;
    // The filter state points field reads at the temporary buffer; RestoreState must run on every
    // path.
    TDataSetState saved = SetTempState(TDataSetState::dsFilter, &buf);
    try {
        for (TField* f : results) values.push_back(f->AsVariant());
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
    // One result field gives a scalar, several give an array; not found gives a null Variant.
    if (values.size() == 1) return values[0];
    return Variant(std::move(values));
}

// ---- filters ----------------------------------------------------------------------

void TMiniTable::InstallFilterCallbacks() {
    // The engine's filter calls back for each record it tests: first the parsed expression, then
    // the handler, if present.
    engine_.Filter().SetCallbacks([this](int32_t, const uint8_t* rec) { return EvaluateFilterExpression(rec); },
                                  [this](int32_t recno, const uint8_t* rec) { return RunFilterHandler(recno, rec); });
}

void TMiniTable::ActivateFilter(bool allowNothing) {
    std::unique_ptr<TExprFilter> parsed;
    // The filter text is parsed against the open table's definition, so bad text raises here
    // before anything changes.
    if (!Filter().empty()) parsed = TExprParser(engine_.Def()).Parse(Filter());
    const bool handler = static_cast<bool>(OnFilterRecord());
    // Unless allowNothing is set, turning a filter on needs an expression or a handler.
    if (!parsed && !handler && !allowNothing) throw EMiniTbDBError("Internal error in filter operations");
    expr_ = std::move(parsed);
    // The engine is told which tests apply and is given a size taken from the file's record count;
    // FilterChanged then makes it re-read the range.
    engine_.Filter().Activate(expr_ != nullptr, handler, engine_.RecordsInFile() + 1);
    engine_.FilterChanged();
}

bool TMiniTable::EvaluateFilterExpression(const uint8_t* rec) {
    // With no expression every record passes the expression test.
    if (!expr_) return true;
    try {
        return expr_->Evaluate(rec, FilterOptions());
    } catch (const std::exception& e) {
        // The record fails; the application hears of it.
        db::HandleApplicationException(e);
        return false;
    }
}

bool TMiniTable::RunFilterHandler(int32_t recno, const uint8_t* rec) {
    const FilterRecordEvent handler = OnFilterRecord();
    if (!handler) return true;
    // The record under test: a copy presented through the filter state.
    db::TRecordBuffer buf(GetRecordSize(), 0);
    std::memcpy(buf.data(), rec, static_cast<size_t>(recLen_));
    const size_t at = static_cast<size_t>(recLen_ + calcSize_);
    PutLE32(buf.data() + at, -1);
    PutLE32(buf.data() + at + 8, recno);
    PutLE32(buf.data() + at + 12, recno);
    bool accept = true;
    // filterTests_ is counted up for the whole handler call, and is counted down and the state
    // restored on every exit path.
    ++filterTests_;
    const TDataSetState saved = SetTempState(TDataSetState::dsFilter, &buf);
    try {
        if (calcSize_ > 0) GetCalcFields(buf);
        handler(*this, accept);
    } catch (const std::exception& e) {
        RestoreState(saved);
        --filterTests_;
        db::HandleApplicationException(e);
        // After an error the record is accepted or rejected by whatever the handler had set before
        // failing.
        return accept;
    } catch (...) {
        RestoreState(saved);
        --filterTests_;
        db::HandleApplicationException(EDatabaseError(kMsgTableOps));
        return accept;
    }
    RestoreState(saved);
    --filterTests_;
    return accept;
}

void TMiniTable::SetFiltered(bool v) {
    if (v == Filtered()) return;
    // While closed, the flag is only stored; InternalOpen activates the filter.
    if (!Active()) {
        TDataSet::SetFiltered(v);
        return;
    }
    CheckBrowseMode();
    if (v) {
        // Activation raises before the flag is set, so a failing filter leaves the dataset
        // unfiltered.
        ActivateFilter(false);
        TDataSet::SetFiltered(true);
        // One pass over the range fills the state list.
        engine_.RecordCount();
    } else {
        TDataSet::SetFiltered(false);
        engine_.Filter().Deactivate();
        engine_.FilterChanged();
        expr_.reset();
    }
    First();
}

void TMiniTable::SetFilterText(const std::string& v) {
    // Text set while inactive or unfiltered is only stored for later use.
    if (!Active() || !Filtered()) {
        TDataSet::SetFilterText(v);
        return;
    }
    CheckBrowseMode();
    const std::string old = Filter();
    TDataSet::SetFilterText(v);
    try {
        // The text is parsed with allowNothing set, so an empty text is accepted; on a parse error
        // the previous text is put back.
        ActivateFilter(true);
    } catch (...) {
        TDataSet::SetFilterText(old);
        throw;
    }
    First();
}

void TMiniTable::SetFilterOptions(db::TFilterOptions v) {
    if (!Active() || !Filtered()) {
        TDataSet::SetFilterOptions(v);
        return;
    }
    CheckBrowseMode();
    TDataSet::SetFilterOptions(v);
    // Options affect how the expression evaluates, so any results the engine has already cached
    // for the filter are reset.
    engine_.Filter().Reset();
    engine_.FilterChanged();
    First();
}

void TMiniTable::SetOnFilterRecord(FilterRecordEvent e) {
    if (!Active() || !Filtered()) {
        TDataSet::SetOnFilterRecord(std::move(e));
        return;
    }
    CheckBrowseMode();
    TDataSet::SetOnFilterRecord(std::move(e));
    // The handler switch is updated without reparsing the expression.
    engine_.Filter().SetSwitches(expr_ != nullptr, static_cast<bool>(OnFilterRecord()));
    engine_.FilterChanged();
    First();
}

bool TMiniTable::FindRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    DoBeforeScroll();
    // The filter applies to the search even while it is off.
    const bool temporary = !Filtered();
    if (temporary) ActivateFilter(true);
    // Removes the filter that was switched on only for this search, leaving a standing filter
    // alone.
    auto dropTemporary = [&] {
        if (!temporary) return;
        engine_.Filter().Deactivate();
        engine_.FilterChanged();
        expr_.reset();
    };
    bool found = false;
    try {
        // A restart or an empty dataset starts from the end the search moves away from; otherwise
        // the search continues from the active record.
        if (restart || IsEmpty()) {
            if (goForward)
                engine_.GoBeforeFirst();
            else
                engine_.GoAfterLast();
        } else {
            InternalSetToRecord(ActiveBuffer());
        }
        db::TRecordBuffer tmp(GetRecordSize(), 0);
        // One fetch in the search direction with the filter active gives the next visible record.
        found = GetRecord(tmp, goForward ? db::TGetMode::gmNext : db::TGetMode::gmPrior, false) == db::TGetResult::grOK;
    } catch (...) {
        dropTemporary();
        CursorPosChanged();
        throw;
    }
    dropTemporary();
    if (!found) {
        CursorPosChanged();
        return false;
    }
    Resync();
    DoAfterScroll();
    return true;
}

// ---- master-detail ranges --------------------------------------------------------------

db::TDataSource* TMiniTable::MasterSource() const { return masterLink_ ? masterLink_->DataSource() : nullptr; }

void TMiniTable::SetMasterSource(db::TDataSource* source) {
    if (source) {
        // Neither this table nor any table that follows it may be the master.
        db::TDataSet* ds = source->DataSet();
        // Follows master links upward through other tables of this class, for at most 64 steps;
        // any other kind of dataset ends the walk.
        for (int steps = 0; ds && steps < 64; ++steps) {
            if (ds == this) throw EDatabaseError("Circular datalinks are not allowed");
            auto* mini = dynamic_cast<TMiniTable*>(ds);
            db::TDataSource* up = mini ? mini->MasterSource() : nullptr;
            ds = up ? up->DataSet() : nullptr;
        }
    }
    if (source == MasterSource()) return;
    // The link is created on first use and kept afterwards.
    if (!masterLink_) masterLink_ = std::make_unique<TMasterLink>(this);
    masterLink_->SetDataSource(source);
    // Removing the source forces MasterChanged to drop any master range at once.
    if (!source) MasterChanged(true);
}

void TMiniTable::SetMasterFields(const std::string& names) {
    const std::string old = masterFields_;
    // The new field list is applied immediately; if that fails, the old list is put back and
    // reapplied on a best-effort basis, and the error is rethrown.
    masterFields_ = names;
    try {
        MasterChanged(true);
    } catch (...) {
        // A link that cannot be applied is refused: the previous one stays.
        masterFields_ = old;
        try {
            MasterChanged(true);
        } catch (...) {
        }
        throw;
    }
}

bool TMiniTable::MasterLinked() const {
    // A link counts only if it is active, names fields, and does not point at this table itself.
    return masterLink_ && masterLink_->Active() && !masterFields_.empty() && masterLink_->DataSet() != this;
}

bool TMiniTable::MasterValues(std::vector<std::string>* texts, std::vector<std::string>* names) {
    texts->clear();
    names->clear();
    db::TDataSet* master = masterLink_ ? masterLink_->DataSet() : nullptr;
    // Master values are read as text, at most kMaxKeyFields of them; false means there is no
    // active master or no field matched.
    if (!master || !master->Active()) return false;
    for (db::TField* f : master->GetFieldList(masterFields_)) {
        if (texts->size() == static_cast<size_t>(kMaxKeyFields)) break;
        names->push_back(f->FieldName());
        texts->push_back(f->AsString());
    }
    return !texts->empty();
}

void TMiniTable::SetMasterKey(uint8_t* key, const std::vector<std::string>& texts,
                              const std::vector<std::string>& names) {
    // Master values map onto the current index's key fields by position: for an index on (CustNo,
    // OrderDate), the single value "42" sets only CustNo.
    const TTableDef& def = engine_.Def();
    const auto& keyFields = def.indexes[static_cast<size_t>(engine_.CurrentIndex())].fields;
    // More master values than key fields is an error that names the first extra master field.
    if (texts.size() > keyFields.size())
        throw EDatabaseError("Master-detail error." + names[keyFields.size()] +
                             " is not a valid index field for this index");
    for (size_t i = 0; i < texts.size(); ++i) {
        const int k = keyFields[i];
        std::string text = texts[i];
        // These four spellings are treated as an empty text.
        if (text == "Nil" || text == "Null" || text == "NIL" || text == "NULL") text.clear();
        try {
            SetFieldFromText(key, def.fields[static_cast<size_t>(k)], k, text);
        } catch (const EMTBError&) {
            throw EMTBError("Unable to convert array to field values");
        }
    }
}

void TMiniTable::ApplyMasterRange(const std::vector<std::string>& texts, const std::vector<std::string>& names) {
    const size_t R = static_cast<size_t>(recLen_);
    // Both limits start at the engine's full range, and the master values then overwrite the
    // leading key fields of each, so the range covers exactly the records whose leading key equals
    // the master values.
    std::vector<uint8_t> start(R), end(R);
    engine_.FillRangeLimits(start.data(), end.data());
    SetMasterKey(start.data(), texts, names);
    SetMasterKey(end.data(), texts, names);
    engine_.SetRange(start.data(), end.data());
    // masterApplied_ lets MasterChanged skip rebuilding when the master values are unchanged.
    masterRanged_ = true;
    masterApplied_ = texts;
}

void TMiniTable::MasterChanged(bool force) {
    // The guard blocks re-entry while the range is being changed and always clears the flag on
    // exit.
    if (!Active() || inMasterChange_) return;
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(inMasterChange_);
    if (!MasterLinked()) {
        // The master closed or the link went: the whole index again.
        if (!masterRanged_) return;
        CheckBrowseMode();
        engine_.ResetRange();
        masterRanged_ = false;
        masterApplied_.clear();
        First();
        return;
    }
    std::vector<std::string> texts, names;
    if (!MasterValues(&texts, &names)) return;
    // Unforced notifications with unchanged values leave the range as it is.
    if (!force && masterRanged_ && texts == masterApplied_) return;
    CheckBrowseMode();
    try {
        ApplyMasterRange(texts, names);
    } catch (...) {
        // Values that fit no key match no record: an empty detail.
        const size_t R = static_cast<size_t>(recLen_);
        std::vector<uint8_t> start(R), end(R);
        // The limits are filled in swapped order, so start holds the upper limit and end the lower
        // one, giving a range with no records; the error is still rethrown after moving to the
        // start.
        engine_.FillRangeLimits(end.data(), start.data());
        engine_.SetRange(start.data(), end.data());
        masterRanged_ = true;
        masterApplied_ = texts;
        First();
        throw;
    }
    First();
}

// ---- ranges through the key fields ----------------------------------------------------

void TMiniTable::PrepareKeyBuffer(db::TRecordBuffer& buf, bool end) {
    // A key buffer starts as the full-range limit of its own end, so key fields the caller leaves
    // unset keep that end open.
    const size_t R = static_cast<size_t>(recLen_);
    std::vector<uint8_t> start(R), stop(R);
    engine_.FillRangeLimits(start.data(), stop.data());
    buf.assign(GetRecordSize(), 0);
    std::copy_n((end ? stop : start).begin(), R, buf.begin());
    const size_t at = R + static_cast<size_t>(calcSize_);
    // The trailer and bookmark are -1, so the key buffer never counts as a record.
    PutLE32(buf.data() + at, -1);
    PutLE32(buf.data() + at + 8, -1);
    PutLE32(buf.data() + at + 12, -1);
}

void TMiniTable::EnterSetKey(bool end) {
    // Entering key state only switches buffers; while in it, SetFieldData and GetFieldData use the
    // chosen key buffer through GetActiveRecBuf.
    CheckBrowseMode();
    PrepareKeyBuffer(end ? keyEnd_ : keyStart_, end);
    editingEndKey_ = end;
    SetState(TDataSetState::dsSetKey);
}

void TMiniTable::SetRangeStart() { EnterSetKey(false); }

void TMiniTable::SetRangeEnd() { EnterSetKey(true); }

void TMiniTable::ApplyRange() {
    CheckBrowseMode();
    // An end that was never set is filled with the full-range limit, so setting only a start gives
    // a range open at the top.
    if (keyStart_.size() < GetRecordSize()) PrepareKeyBuffer(keyStart_, false);
    if (keyEnd_.size() < GetRecordSize()) PrepareKeyBuffer(keyEnd_, true);
    engine_.SetRange(keyStart_.data(), keyEnd_.data());
    // A user range replaces any master range, so a later master notification rebuilds its own
    // range.
    masterRanged_ = false;
    masterApplied_.clear();
    First();
}

void TMiniTable::CancelRange() {
    CheckBrowseMode();
    // Clearing the key buffers makes the next ApplyRange start from full limits again.
    keyStart_.clear();
    keyEnd_.clear();
    engine_.ResetRange();
    masterRanged_ = false;
    masterApplied_.clear();
    First();
}

}  // namespace flattable
