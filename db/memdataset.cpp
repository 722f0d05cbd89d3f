/*
 * Implements an in-memory dataset on top of the TDataSet engine. Rows are shared RowData objects
 * kept in two places: order_ gives record order and positions, byId_ finds a row by its id, and
 * insert and delete update both together. The engine's record buffers hold only a row id, a
 * position hint, a bookmark flag, an editing flag and slots for calculated fields; column values
 * are read from the row itself or, while a record is being edited or inserted, from the single
 * pending_ copy. The cursor cur_ is an index into order_ that GetRecord moves, and the Internal*
 * hooks fill pending_ and commit it on post.
 */
#include "db/memdataset.h"

#include <cstring>

namespace db {

namespace {

// memcpy reads the value at any offset without needing alignment; byte order is the machine's own.
int32_t ReadI32(const TRecordBuffer& b, std::size_t off) {
    int32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

void WriteI32(TRecordBuffer& b, std::size_t off, int32_t v) { std::memcpy(b.data() + off, &v, 4); }

// Offsets of the header fields: bytes 0-3 row id, 4-7 position hint, byte 8 bookmark flag, byte 9
// editing flag; calculated slots start at kHeader.
constexpr std::size_t kIdOff = 0, kPosOff = 4, kFlagOff = 8, kEditOff = 9;

// The states in which SetFieldData accepts a write; every other state, such as dsBrowse, is
// refused.
bool WriteState(TDataSetState s) {
    switch (s) {
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
        case TDataSetState::dsSetKey:
        case TDataSetState::dsCalcFields:
        case TDataSetState::dsFilter:
        case TDataSetState::dsNewValue:
        case TDataSetState::dsInternalCalc: return true;
        default: return false;
    }
}

}  // namespace

TMemoryDataSet::TMemoryDataSet(std::vector<Column> columns) { SetColumns(std::move(columns)); }

// Close may throw, and letting an exception leave a destructor would end the program.
TMemoryDataSet::~TMemoryDataSet() {
    try {
        Close();
    } catch (...) {
    }
}

// CheckInactive is called before anything changes. Replacing the columns drops every row, since
// row vectors are laid out by the old columns; nextId_ is not reset, so later ids keep growing.
void TMemoryDataSet::SetColumns(std::vector<Column> columns) {
    CheckInactive();
    columns_ = std::move(columns);
    order_.clear();
    byId_.clear();
}

// Short rows are padded with nulls and long rows cut to the column count; empty strings become
// null, as SetFieldData does. Ids start at 1 and rise by one per row, and the cursor is left
// alone.
void TMemoryDataSet::AddRow(std::vector<Variant> values) {
    values.resize(columns_.size());
    for (auto& v : values)
        if (v.Kind() == VarKind::String && v.AsString().empty()) v = Variant();
    auto row = std::make_shared<RowData>(RowData{nextId_++, std::move(values)});
    byId_[row->id] = row;
    order_.push_back(row);
}

// Field definitions are built from columns_ at open, then fields are created and bound; the cursor
// starts before the first row.
void TMemoryDataSet::InternalOpen() {
    for (const Column& c : columns_) FieldDefs().Add(c.name, c.type, c.size, c.required);
    CreateAndBindFields();
    cur_ = -1;
    open_ = true;
}

// Rows stay; only the unposted edit and the cursor are dropped.
void TMemoryDataSet::InternalClose() {
    open_ = false;
    pending_.clear();
    cur_ = -1;
}

// Header plus 9 bytes for every field, calculated or not, though only calculated fields use their
// slots: 3 fields give 10 + 27 = 37 bytes.
std::size_t TMemoryDataSet::GetRecordSize() const { return kHeader + static_cast<std::size_t>(FieldCount()) * 9; }

// Tries the hint first so a buffer whose row has not moved is found without a scan; otherwise
// scans order_. Returns -1 when the id is gone, e.g. after a delete.
int TMemoryDataSet::PositionOf(int32_t id, int hint) const {
    if (hint >= 0 && hint < static_cast<int>(order_.size()) && order_[static_cast<std::size_t>(hint)]->id == id)
        return hint;
    for (std::size_t i = 0; i < order_.size(); ++i)
        if (order_[i]->id == id) return static_cast<int>(i);
    return -1;
}

// Zeroing first clears stale calculated slots and the editing flag. The stored position is only a
// hint and goes stale when rows are inserted or deleted before it. Each fill counts toward
// FetchCount and then fills the calculated fields.
void TMemoryDataSet::Fill(TRecordBuffer& buf, int pos) {
    std::fill(buf.begin(), buf.end(), 0);
    WriteI32(buf, kIdOff, order_[static_cast<std::size_t>(pos)]->id);
    WriteI32(buf, kPosOff, pos);
    buf[kFlagOff] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
    ++fetches_;
    GetCalcFields(buf);
}

// cur_ runs from -1, before the first row after InternalFirst, to n, after the last row after
// InternalLast. gmNext from -1 gives 0; gmPrior from n gives n-1, and the min keeps a cursor
// beyond n from skipping rows: with n=5 and cur_=7 the result is 4. gmCurrent fails outside 0..n-1
// and raises only when doCheck is set.
TGetResult TMemoryDataSet::GetRecord(TRecordBuffer& buf, TGetMode mode, bool doCheck) {
    const int n = static_cast<int>(order_.size());
    switch (mode) {
        case TGetMode::gmNext:
            if (cur_ + 1 >= n) return TGetResult::grEOF;
            ++cur_;
            break;
        case TGetMode::gmPrior:
            if (cur_ - 1 < 0 || n == 0) return TGetResult::grBOF;
            cur_ = std::min(cur_, n) - 1;
            break;
        case TGetMode::gmCurrent:
            if (cur_ < 0 || cur_ >= n) {
                if (doCheck) throw EDatabaseError("No current record");
                return TGetResult::grError;
            }
            break;
    }
    Fill(buf, cur_);
    return TGetResult::grOK;
}

// Puts the cursor back on the row a buffer shows; if that id no longer exists the cursor stays
// where it was.
void TMemoryDataSet::InternalSetToRecord(const TRecordBuffer& buf) {
    int pos = PositionOf(ReadI32(buf, kIdOff), ReadI32(buf, kPosOff));
    if (pos >= 0) cur_ = pos;
}

// recNo is 1-based, so 1 maps to cur_ 0; an out-of-range number returns false and leaves the
// cursor alone.
bool TMemoryDataSet::InternalFetchRecNo(int recNo, TRecordBuffer& buf) {
    if (recNo < 1 || recNo > static_cast<int>(order_.size())) return false;
    cur_ = recNo - 1;
    Fill(buf, cur_);
    return true;
}

// Works from the active buffer's row rather than cur_, so the number matches the record shown; -1
// while inserting, when empty, or when that row is gone.
int TMemoryDataSet::GetRecNo() {
    if (State() == TDataSetState::dsInsert) return -1;
    if (IsEmpty()) return -1;
    const TRecordBuffer& b = ActiveBuffer();
    int pos = PositionOf(ReadI32(b, kIdOff), ReadI32(b, kPosOff));
    return pos < 0 ? -1 : pos + 1;
}

// Only moves the cursor; a number out of range is ignored without error.
void TMemoryDataSet::InternalSetRecNo(int recNo) {
    if (recNo >= 1 && recNo <= static_cast<int>(order_.size())) cur_ = recNo - 1;
}

// A bookmark is the 4-byte row id, so it survives rows moving and stops working only when its row
// is deleted.
void TMemoryDataSet::GetBookmarkData(const TRecordBuffer& buf, TBookmark& bm) {
    bm.assign(buf.begin() + kIdOff, buf.begin() + kIdOff + 4);
}

// Bookmarks of any other length are ignored.
void TMemoryDataSet::SetBookmarkData(TRecordBuffer& buf, const TBookmark& bm) {
    if (bm.size() == 4) std::memcpy(buf.data() + kIdOff, bm.data(), 4);
}

TBookmarkFlag TMemoryDataSet::GetBookmarkFlag(const TRecordBuffer& buf) {
    return static_cast<TBookmarkFlag>(buf[kFlagOff]);
}

void TMemoryDataSet::SetBookmarkFlag(TRecordBuffer& buf, TBookmarkFlag flag) {
    buf[kFlagOff] = static_cast<uint8_t>(flag);
}

// The position hint is not used because a bookmark carries only the id, so this always scans.
void TMemoryDataSet::InternalGotoBookmark(const TBookmark& bm) {
    if (bm.size() != 4) throw EDatabaseError("Record not found");
    int32_t id;
    std::memcpy(&id, bm.data(), 4);
    int pos = PositionOf(id, -1);
    if (pos < 0) throw EDatabaseError("Record not found");
    cur_ = pos;
}

// Valid means the 4-byte id still has a row in byId_.
bool TMemoryDataSet::BookmarkValid(const TBookmark& bm) {
    if (bm.size() != 4) return false;
    int32_t id;
    std::memcpy(&id, bm.data(), 4);
    return byId_.count(id) != 0;
}

// Orders by the rows' current positions, not by id, so a row inserted before another compares
// lower even though its id is higher. Empty bookmarks sort first and two empties are equal; a
// deleted row's position is -1, so it sorts before all live rows.
int TMemoryDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty() ? 0 : (a.empty() ? -1 : 1);
    int32_t ia, ib;
    std::memcpy(&ia, a.data(), 4);
    std::memcpy(&ib, b.data(), 4);
    int pa = PositionOf(ia, -1), pb = PositionOf(ib, -1);
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

// Slots are handed out in field order to calculated fields only: with fields [data, calc A, data,
// calc B], A's slot is at 10 and B's at 19. Returns -1 for a field not in this dataset.
int TMemoryDataSet::CalcOffset(const TField& field) const {
    int off = static_cast<int>(kHeader);
    for (int i = 0; i < FieldCount(); ++i) {
        if (&Fields(i) == &field) return off;
        if (Fields(i).Calculated()) off += 9;
    }
    return -1;
}

// Calculated values come from the buffer slot, whose presence byte tells null from a stored zero;
// the 8 bytes are read both as double and as integer and picked by the field's type. Data fields
// come from pending_ while the editing byte is set, otherwise from the stored row found by id.
// Returns false for null, no buffer or an unknown column.
bool TMemoryDataSet::GetFieldData(const TField& field, Variant& value) {
    TRecordBuffer* buf = GetActiveRecBuf();
    if (!buf || buf->size() < kHeader) return false;
    if (field.Calculated()) {
        int off = CalcOffset(field);
        if (off < 0 || !(*buf)[static_cast<std::size_t>(off)]) return false;
        double d;
        int64_t i;
        std::memcpy(&d, buf->data() + off + 1, 8);
        std::memcpy(&i, buf->data() + off + 1, 8);
        if (IsIntegerType(field.DataType())) value = Variant(static_cast<long long>(i));
        else if (IsDateType(field.DataType())) value = Variant::FromDateTime(d);
        else if (field.DataType() == TFieldType::ftBoolean) value = Variant(i != 0);
        else value = Variant(d);
        return true;
    }
    const std::size_t col = static_cast<std::size_t>(field.FieldNo() - 1);
    // The editing byte, set by InternalInitRecord and InternalEdit, makes reads see values not yet
    // posted.
    if ((*buf)[kEditOff]) {
        if (col >= pending_.size()) return false;
        value = pending_[col];
    } else {
        auto it = byId_.find(ReadI32(*buf, kIdOff));
        if (it == byId_.end() || col >= it->second->values.size()) return false;
        value = it->second->values[col];
    }
    return !value.IsNull();
}

// Calculated fields can be written in any write state and are stored as integers for integer and
// boolean types, as doubles otherwise; string calculated fields are refused because a slot holds
// only 8 bytes. Data fields need the editing byte and change only pending_, never the stored row.
void TMemoryDataSet::SetFieldData(TField& field, const Variant& value) {
    if (!WriteState(State())) throw EDatabaseError("Dataset not in edit or insert mode");
    TRecordBuffer* buf = GetActiveRecBuf();
    if (!buf) throw EDatabaseError("Dataset not in edit or insert mode");
    if (field.Calculated()) {
        int off = CalcOffset(field);
        if (off < 0) return;
        if (IsStringType(field.DataType()))
            throw EDatabaseError("Field '" + field.FieldName() + "' cannot be modified");
        (*buf)[static_cast<std::size_t>(off)] = value.IsNull() ? 0 : 1;
        if (IsIntegerType(field.DataType()) || field.DataType() == TFieldType::ftBoolean) {
            int64_t i = value.IsNull() ? 0 : value.AsInteger();
            std::memcpy(buf->data() + off + 1, &i, 8);
        } else {
            double d = value.IsNull() ? 0 : value.AsFloat();
            std::memcpy(buf->data() + off + 1, &d, 8);
        }
        // No change event while calculating, so filling calculated fields does not set off change
        // handling.
        if (State() != TDataSetState::dsCalcFields) DataEvent(TDataEvent::deFieldChange, 0, &field);
        return;
    }
    if (State() == TDataSetState::dsCalcFields) throw EDatabaseError("Dataset not in edit or insert mode");
    if (!(*buf)[kEditOff]) throw EDatabaseError("Dataset not in edit or insert mode");
    const std::size_t col = static_cast<std::size_t>(field.FieldNo() - 1);
    if (col >= pending_.size()) return;
    Variant v = value;
    // Text longer than a string field's size is cut, e.g. "abcdef" into a size-4 field stores
    // "abcd"; empty text is stored as null.
    if (v.Kind() == VarKind::String) {
        std::string s = v.AsString();
        if (IsStringType(field.DataType()) && field.Size() > 0 && s.size() > static_cast<std::size_t>(field.Size()))
            s.resize(static_cast<std::size_t>(field.Size()));
        v = s.empty() ? Variant() : Variant(s);
    }
    pending_[col] = v;
    DataEvent(TDataEvent::deFieldChange, 0, &field);
}

// A new record has id 0 and hint -1, so it matches no stored row. pending_ starts null for every
// column, then each data field with a default expression gets it converted by ToNative, which
// raises for a default that cannot be parsed.
void TMemoryDataSet::InternalInitRecord(TRecordBuffer& buf) {
    std::fill(buf.begin(), buf.end(), 0);
    WriteI32(buf, kIdOff, 0);
    WriteI32(buf, kPosOff, -1);
    buf[kEditOff] = 1;
    pending_.assign(columns_.size(), Variant());
    for (int i = 0; i < FieldCount(); ++i) {
        TField& f = Fields(i);
        if (f.Calculated() || f.DefaultExpression().empty()) continue;
        pending_[static_cast<std::size_t>(f.FieldNo() - 1)] = f.ToNative(Variant(f.DefaultExpression()));
    }
}

// Copies the row's values into pending_, so changes stay off the row until InternalPost; the row
// must still exist.
void TMemoryDataSet::InternalEdit() {
    auto it = byId_.find(ReadI32(ActiveBuffer(), kIdOff));
    if (it == byId_.end()) throw EDatabaseError("Record not found");
    pending_ = it->second->values;
    ActiveBuffer()[kEditOff] = 1;
}

// Insert places the new row at the cursor, pushing the current row down, or at the end when the
// buffer is flagged bfEOF or the cursor is outside the rows: with 3 rows and cur_ 1 the new row
// takes position 1. Edit copies pending_ back into the row found by id. Both leave cur_ on the
// posted row and end the editing state.
void TMemoryDataSet::InternalPost() {
    TRecordBuffer& buf = ActiveBuffer();
    if (State() == TDataSetState::dsInsert) {
        auto row = std::make_shared<RowData>(RowData{nextId_++, pending_});
        int pos;
        if (GetBookmarkFlag(buf) == TBookmarkFlag::bfEOF || cur_ < 0 || cur_ >= static_cast<int>(order_.size()))
            pos = static_cast<int>(order_.size());
        else
            pos = cur_;
        order_.insert(order_.begin() + pos, row);
        byId_[row->id] = row;
        cur_ = pos;
    } else {
        auto it = byId_.find(ReadI32(buf, kIdOff));
        if (it == byId_.end()) throw EDatabaseError("Record not found");
        it->second->values = pending_;
        cur_ = PositionOf(it->first, ReadI32(buf, kPosOff));
    }
    buf[kEditOff] = 0;
    pending_.clear();
}

// Discards pending_; the stored row was never touched.
void TMemoryDataSet::InternalCancel() {
    ActiveBuffer()[kEditOff] = 0;
    pending_.clear();
}

// Removes the row from both containers; the cursor keeps its index, now the next row, or drops to
// the new last row, or to -1 when the table becomes empty.
void TMemoryDataSet::InternalDelete() {
    if (cur_ < 0 || cur_ >= static_cast<int>(order_.size())) throw EDatabaseError("No current record");
    byId_.erase(order_[static_cast<std::size_t>(cur_)]->id);
    order_.erase(order_.begin() + cur_);
    if (cur_ >= static_cast<int>(order_.size())) cur_ = static_cast<int>(order_.size()) - 1;
}

// Zeroes every slot including the presence bytes, so calculated fields read as null until
// calculated again.
void TMemoryDataSet::ClearCalcFields(TRecordBuffer& buf) {
    if (buf.size() > kHeader) std::fill(buf.begin() + kHeader, buf.end(), 0);
}

}  // namespace db
