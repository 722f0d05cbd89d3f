/*
 * The base dataset contract: TDataSet runs opening, closing, field binding, navigation, editing,
 * bookmarks and searching on top of virtual hooks (InternalOpen, GetRecord, InternalPost and the
 * like) that an engine overrides. The current record lives in active_, a byte buffer of
 * GetRecordSize bytes. Navigation fetches into a temporary buffer and swaps it in only on success,
 * so a failed fetch leaves the current record as it was. When the engine's cursor is moved off
 * active_ by scans or record reads, cursorPosChanged_ is set, and UpdateCursorPos puts the cursor
 * back before the next move or edit. Attached data sources hear of changes through DataEvent,
 * which DisableControls can hold back until EnableControls.
 */
#include "db/dataset.h"

#include <algorithm>
#include <cstdio>

namespace db {

namespace {
// A function-local static, so the handler exists on first use whatever the order of static
// initialization across translation units.
ApplicationExceptionHandler& AppHandler() {
    static ApplicationExceptionHandler handler;
    return handler;
}
}  // namespace

void SetApplicationExceptionHandler(ApplicationExceptionHandler handler) { AppHandler() = std::move(handler); }

// With a handler installed, the exception goes to it, and anything the handler throws is swallowed
// after a line on stderr. Without one, the exception's message is printed to stderr.
void HandleApplicationException(const std::exception& e) {
    if (AppHandler()) {
        try {
            AppHandler()(e);
        } catch (...) {
            std::fputs("exception in the application's exception handler\n", stderr);
        }
        return;
    }
    std::fprintf(stderr, "%s\n", e.what());
}

namespace {

// Edit and insert are the two states in which the active buffer holds a record being changed.
bool IsEditing(TDataSetState s) { return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert; }

// Trims only spaces and tabs, and only at both ends; an empty or all-blank string gives an empty
// string. For example, " Name\t" gives "Name".
std::string TrimBlanks(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    std::size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}


}  // namespace

TDataSet::TDataSet() = default;

// Each attached source is told of the detach before the list is dropped.
TDataSet::~TDataSet() {
    for (TDataSource* s : sources_) s->DetachedFromDataSet();
    sources_.clear();
}

// Attaching the same source twice keeps one entry, so it gets each notification once.
void TDataSet::AttachSource(TDataSource* s) {
    if (std::find(sources_.begin(), sources_.end(), s) == sources_.end()) sources_.push_back(s);
}

// Removes every copy of the source; a source not in the list is ignored.
void TDataSet::DetachSource(TDataSource* s) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), s), sources_.end());
}

void TDataSet::CheckActive() const {
    if (state_ == TDataSetState::dsInactive)
        throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
    if (state_ != TDataSetState::dsInactive)
        throw EDatabaseError("Cannot perform this operation on an open dataset");
}

// --- opening -------------------------------------------------------------------

void TDataSet::Open() {
    // Opening an open dataset does nothing and fires no events.
    if (Active()) return;
    if (BeforeOpen) BeforeOpen(*this);
    bool bound = false;
    try {
        // Field definitions are emptied so InternalOpen fills them again from the engine.
        fieldDefs_.Clear();
        InternalOpen();
        // Engines normally bind inside InternalOpen; do it for them if they did not.
        bound = std::all_of(fields_.begin(), fields_.end(),
                            [](const auto& f) { return f->Calculated() || f->FieldNo() > 0; });
        // Makes default fields from the definitions, or binds persistent fields to them by name.
        if (fields_.empty() || !bound) CreateAndBindFields();
        // Sized only after the fields exist, since the record size can include the
        // calculated-field area.
        active_.assign(GetRecordSize(), 0);
        state_ = TDataSetState::dsBrowse;
        modified_ = false;
        cursorPosChanged_ = false;
        // Positions before the first record and fetches forward; an empty table leaves both bof
        // and eof true.
        InternalFirst();
        if (FetchActive(TGetMode::gmNext)) {
            bof_ = true;
            eof_ = false;
        } else {
            bof_ = eof_ = true;
        }
    } catch (...) {
        state_ = TDataSetState::dsInactive;
        try {
            if (IsCursorOpen()) InternalClose();
        } catch (...) {
        }
        ClearFields();
        bof_ = eof_ = true;
        throw;
    }
    // Iterates a copy of the source list so that a notified source can attach or detach without
    // breaking the loop.
    for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->NotifyActiveChanged();
    if (AfterOpen) AfterOpen(*this);
    // AfterScroll fires only when a record is current.
    if (!IsEmpty()) DoAfterScroll();
}

void TDataSet::Close() {
    if (!Active()) return;
    if (BeforeClose) BeforeClose(*this);
    state_ = TDataSetState::dsInactive;
    modified_ = false;
    // If the engine's close throws, the dataset is still left inactive, with fields unbound and
    // sources notified, before the error propagates; savedActive_ is cleared only on a clean
    // close.
    try {
        InternalClose();
    } catch (...) {
        ClearFields();
        active_.clear();
        bof_ = eof_ = true;
        for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->NotifyActiveChanged();
        throw;
    }
    ClearFields();
    active_.clear();
    savedActive_.clear();
    bof_ = eof_ = true;
    for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->NotifyActiveChanged();
    if (AfterClose) AfterClose(*this);
}

// Default fields are discarded. Persistent fields stay but lose their field number, so the next
// Open rebinds them; calculated fields keep theirs.
void TDataSet::ClearFields() {
    if (defaultFields_) {
        fields_.clear();
    } else {
        for (auto& f : fields_)
            if (!f->Calculated()) f->fieldNo_ = 0;
    }
}

// --- fields --------------------------------------------------------------------

TField& TDataSet::AddField(const std::string& name, TFieldType type, int size, TFieldKind kind) {
    // Fields can be added only while closed. The duplicate check goes through FindField, so names
    // differing only in case collide.
    CheckInactive();
    if (FindField(name)) throw EDatabaseError("Duplicate field name '" + name + "'");
    // The first persistent field replaces any default fields, and from then on the field list is
    // persistent.
    if (defaultFields_) fields_.clear();
    defaultFields_ = false;
    fields_.push_back(std::make_unique<TField>(this, name, type, size, kind));
    fields_.back()->index_ = static_cast<int>(fields_.size()) - 1;
    return *fields_.back();
}

// Default fields get one field per definition, in definition order, copying its number, required
// flag and read-only flag. Each persistent stored field must find a definition of its name, or
// opening fails; calculated fields are skipped.
void TDataSet::CreateAndBindFields() {
    if (defaultFields_) {
        fields_.clear();
        for (const TFieldDef& d : fieldDefs_) {
            auto f = std::make_unique<TField>(this, d.name, d.dataType, d.size);
            f->fieldNo_ = d.fieldNo;
            f->required_ = d.required;
            f->readOnly_ = d.readOnly;
            f->index_ = static_cast<int>(fields_.size());
            fields_.push_back(std::move(f));
        }
        return;
    }
    for (auto& f : fields_) {
        if (f->Calculated()) continue;
        const TFieldDef* d = fieldDefs_.Find(f->name_);
        if (!d) throw EDatabaseError("Field '" + f->name_ + "' not found");
        f->fieldNo_ = d->fieldNo;
        // A read-only definition makes the field read-only, but a writable definition never clears
        // the field's own flag.
        if (d->readOnly) f->readOnly_ = true;
    }
}

// Each calculated field takes one presence byte plus size+1 bytes for string types, or 8 bytes
// otherwise. For example, a string of size 20 and a float give (1+21)+(1+8) = 31.
int TDataSet::CalcFieldsSize() const {
    int n = 0;
    for (const auto& f : fields_) {
        if (!f->Calculated()) continue;
        n += 1 + (IsStringType(f->DataType()) ? f->Size() + 1 : 8);
    }
    return n;
}

// Matches names with CompareText1252, the comparison that ValueMatches uses for case-insensitive
// matching; the first field that matches wins.
TField* TDataSet::FindField(const std::string& name) const {
    for (const auto& f : fields_)
        if (CompareText1252(f->FieldName(), name) == 0) return f.get();
    return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) const {
    TField* f = FindField(name);
    if (!f) throw EDatabaseError("Field '" + name + "' not found");
    return *f;
}

// Splits on ';' and trims each piece, skipping empty pieces; an unknown name throws. For example,
// "Name; ;City" gives Name and City. The <= bound lets the last piece be read, and pos = size+1
// then ends the loop.
std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const {
    std::vector<TField*> out;
    std::size_t pos = 0;
    while (pos <= names.size()) {
        std::size_t semi = names.find(';', pos);
        if (semi == std::string::npos) semi = names.size();
        std::string name = TrimBlanks(names.substr(pos, semi - pos));
        if (!name.empty()) out.push_back(&FieldByName(name));
        pos = semi + 1;
    }
    return out;
}

// True only when a non-null value was read. The value is null on a closed dataset, on an empty
// dataset while browsing, or when the engine reports no data.
bool TDataSet::ReadFieldValue(const TField& field, Variant& value) {
    value = Variant();
    if (!Active()) return false;
    if (state_ == TDataSetState::dsBrowse && IsEmpty()) return false;
    if (!GetFieldData(field, value)) {
        value = Variant();
        return false;
    }
    return !value.IsNull();
}

void TDataSet::SetFieldValue(TField& field, const Variant& native) {
    CheckActive();
    // In key, calculation, filter and new-value states, the read-only check and OnValidate are
    // bypassed, so these temporary-state writes reach read-only fields unvalidated.
    const bool tempState = state_ == TDataSetState::dsSetKey || state_ == TDataSetState::dsCalcFields ||
                           state_ == TDataSetState::dsFilter || state_ == TDataSetState::dsNewValue;
    if (field.ReadOnly() && !tempState)
        throw EDatabaseError("Field '" + field.FieldName() + "' cannot be modified");
    if (field.OnValidate && !tempState) field.OnValidate(field);
    SetFieldData(field, native);
}

// Picks the buffer that field access uses. The active record serves while browsing a non-empty
// dataset or while editing. The calc buffer serves in the calc state, and the temp buffer in the
// other temporary states. There is none when inactive or browsing an empty dataset.
TRecordBuffer* TDataSet::GetActiveRecBuf() {
    switch (state_) {
        case TDataSetState::dsBrowse: return IsEmpty() ? nullptr : &active_;
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert: return &active_;
        case TDataSetState::dsCalcFields: return calcBuffer_;
        case TDataSetState::dsInactive: return nullptr;
        default: return tempBuffer_;
    }
}

// Pushes both buffer pointers so that nested temporary states restore correctly. Each call must be
// paired with one RestoreState given the returned old state.
TDataSetState TDataSet::SetTempState(TDataSetState st, TRecordBuffer* buf) {
    tempStack_.push_back({calcBuffer_, tempBuffer_});
    TDataSetState old = state_;
    state_ = st;
    if (st == TDataSetState::dsCalcFields) calcBuffer_ = buf;
    else tempBuffer_ = buf;
    return old;
}

void TDataSet::RestoreState(TDataSetState st) {
    if (!tempStack_.empty()) {
        calcBuffer_ = tempStack_.back().first;
        tempBuffer_ = tempStack_.back().second;
        tempStack_.pop_back();
    } else {
        calcBuffer_ = nullptr;
        tempBuffer_ = nullptr;
    }
    state_ = st;
}

// A real change of state resets modified_ and notifies; setting the current state again does
// nothing.
void TDataSet::SetState(TDataSetState st) {
    if (st == state_) return;
    state_ = st;
    modified_ = false;
    DataEvent(TDataEvent::deUpdateState);
}

// Does nothing without calculated fields. Otherwise it clears the calc area and runs OnCalcFields
// with this buffer as the current record, restoring the state even when the handler throws.
void TDataSet::GetCalcFields(TRecordBuffer& buf) {
    if (CalcFieldsSize() == 0) return;
    TDataSetState old = SetTempState(TDataSetState::dsCalcFields, &buf);
    try {
        ClearCalcFields(buf);
        if (OnCalcFields) OnCalcFields(*this);
    } catch (...) {
        RestoreState(old);
        throw;
    }
    RestoreState(old);
}

// --- notifications ---------------------------------------------------------------

void TDataSet::DataEvent(TDataEvent ev, long info, TField* field) {
    // A change to a data field marks the record modified and recalculates calculated fields while
    // editing. OnChange runs for any field, even while controls are disabled.
    if (ev == TDataEvent::deFieldChange && field) {
        if (!field->Calculated()) {
            modified_ = true;
            if (CalcFieldsSize() > 0 && IsEditing(state_)) GetCalcFields(active_);
        }
        if (field->OnChange) field->OnChange(*field);
    }
    // While disabled, no event is delivered. Any event other than check-browse-mode and
    // update-record marks a pending change, which EnableControls replays as one state update and
    // one dataset change.
    if (disableCount_ > 0) {
        if (ev != TDataEvent::deCheckBrowseMode && ev != TDataEvent::deUpdateRecord) pendingChange_ = true;
        return;
    }
    // Each source is checked to be still attached before it is notified, because an earlier
    // source's handler may have detached it.
    for (TDataSource* s : std::vector<TDataSource*>(sources_)) {
        if (std::find(sources_.begin(), sources_.end(), s) != sources_.end()) s->NotifyDataEvent(ev, info, field);
    }
}

void TDataSet::DisableControls() { ++disableCount_; }

void TDataSet::EnableControls() {
    // Extra calls are ignored, so the count never goes below zero.
    if (disableCount_ == 0) return;
    if (--disableCount_ == 0 && pendingChange_) {
        pendingChange_ = false;
        for (TDataSource* s : std::vector<TDataSource*>(sources_)) {
            s->NotifyDataEvent(TDataEvent::deUpdateState, 0, nullptr);
            s->NotifyDataEvent(TDataEvent::deDataSetChange, 0, nullptr);
        }
    }
}

void TDataSet::DoBeforeScroll() {
    if (BeforeScroll) BeforeScroll(*this);
}

void TDataSet::DoAfterScroll() {
    if (AfterScroll) AfterScroll(*this);
}

// --- navigation ----------------------------------------------------------------

bool TDataSet::FetchActive(TGetMode mode) {
    // The fetch goes into a temporary buffer, and active_ is replaced only on grOK; doCheck is
    // false only for gmCurrent.
    TRecordBuffer tmp(GetRecordSize(), 0);
    if (GetRecord(tmp, mode, mode != TGetMode::gmCurrent) != TGetResult::grOK) return false;
    active_.swap(tmp);
    return true;
}

void TDataSet::UpdateCursorPos() {
    // Only when the cursor was moved away and a record is current does the engine's cursor return
    // to the active record.
    if (cursorPosChanged_ && Active() && !IsEmpty()) InternalSetToRecord(active_);
    cursorPosChanged_ = false;
}

void TDataSet::Resync() {
    // Re-reads the current record; if it is gone, it takes the next one, else the prior one. With
    // none, the dataset shows empty with bof and eof true.
    if (FetchActive(TGetMode::gmCurrent) || FetchActive(TGetMode::gmNext) || FetchActive(TGetMode::gmPrior)) {
        bof_ = eof_ = false;
    } else {
        bof_ = eof_ = true;
    }
    cursorPosChanged_ = false;
    DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::First() {
    CheckBrowseMode();
    DoBeforeScroll();
    InternalFirst();
    if (FetchActive(TGetMode::gmNext)) {
        bof_ = true;
        eof_ = false;
    } else {
        bof_ = eof_ = true;
    }
    cursorPosChanged_ = false;
    DataEvent(TDataEvent::deDataSetChange);
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    // Positions after the last record, then fetches backward, so a non-empty result has eof true
    // and bof false.
    InternalLast();
    if (FetchActive(TGetMode::gmPrior)) {
        bof_ = false;
        eof_ = true;
    } else {
        bof_ = eof_ = true;
    }
    cursorPosChanged_ = false;
    DataEvent(TDataEvent::deDataSetChange);
    DoAfterScroll();
}

// Returns the number of records actually moved, negative when moving backward. For example, on the
// first of 3 records, MoveBy(5) moves 2 and sets eof. Moving forward at eof, backward at bof, or
// by 0 does nothing and returns 0.
int TDataSet::MoveBy(int distance) {
    CheckBrowseMode();
    int moved = 0;
    if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
        DoBeforeScroll();
        // The engine's cursor must sit on the active record before stepping relative to it.
        UpdateCursorPos();
        bof_ = eof_ = false;
        if (distance > 0) {
            while (moved < distance) {
                if (!FetchActive(TGetMode::gmNext)) {
                    eof_ = true;
                    break;
                }
                ++moved;
            }
        } else {
            while (moved > distance) {
                if (!FetchActive(TGetMode::gmPrior)) {
                    bof_ = true;
                    break;
                }
                --moved;
            }
        }
        cursorPosChanged_ = false;
        DataEvent(TDataEvent::deDataSetScroll, moved);
        DoAfterScroll();
    }
    return moved;
}

int TDataSet::RecordCount() {
    CheckActive();
    return GetRecordCount();
}

int TDataSet::RecNo() {
    CheckActive();
    return GetRecNo();
}

void TDataSet::SetRecNo(int n) {
    CheckBrowseMode();
    // Asking for the current number fires no scroll events.
    if (n == GetRecNo()) return;
    DoBeforeScroll();
    InternalSetRecNo(n);
    Resync();
    DoAfterScroll();
}

// The default walks from the start. A count below zero means it is unknown, so only the lower
// bound is checked. Out of range, the engine's cursor returns to the active record. Otherwise
// recNo forward fetches from before the first record land on record recNo.
void TDataSet::InternalSetRecNo(int recNo) {
    int count = GetRecordCount();
    if (recNo < 1 || (count >= 0 && recNo > count)) {
        // Out of range: stay where we are.
        if (!IsEmpty()) InternalSetToRecord(active_);
        return;
    }
    InternalFirst();
    TRecordBuffer tmp(GetRecordSize(), 0);
    for (int i = 0; i < recNo; ++i)
        if (GetRecord(tmp, TGetMode::gmNext, false) != TGetResult::grOK) break;
}

// Walks recNo forward fetches from the start into buf, leaving the engine's cursor on that record;
// callers must put it back.
bool TDataSet::InternalFetchRecNo(int recNo, TRecordBuffer& buf) {
    if (recNo < 1) return false;
    InternalFirst();
    for (int i = 0; i < recNo; ++i)
        if (GetRecord(buf, TGetMode::gmNext, false) != TGetResult::grOK) return false;
    return true;
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    UpdateCursorPos();
    InternalRefresh();
    Resync();
}

// Collects every field's value for record recNo. The current record is read straight from active_,
// and in insert state only when the current number is above zero. Other records are read only
// while browsing.
bool TDataSet::GetRecordValues(int recNo, std::vector<Variant>& values) {
    values.clear();
    CheckActive();
    if (IsEmpty() && state_ != TDataSetState::dsInsert) return false;
    const int current = GetRecNo();
    auto readAll = [&]() {
        values.reserve(fields_.size());
        for (const auto& f : fields_) values.push_back(f->AsVariant());
    };
    if (IsEditing(state_) || state_ == TDataSetState::dsBrowse) {
        if (recNo == current && (state_ != TDataSetState::dsInsert || current > 0)) {
            readAll();
            return true;
        }
    }
    // Other records are read from the engine only while browsing: an edit in
    // progress keeps the engine's cursor on the record being changed.
    if (state_ != TDataSetState::dsBrowse) return false;
    // The record is fetched into a temporary buffer and swapped into active_ so AsVariant reads
    // it, then swapped back. Setting cursorPosChanged_ makes UpdateCursorPos return the engine to
    // the original record, on errors too.
    TRecordBuffer tmp(GetRecordSize(), 0);
    bool ok = false;
    try {
        ok = InternalFetchRecNo(recNo, tmp);
    } catch (...) {
        cursorPosChanged_ = true;
        UpdateCursorPos();
        throw;
    }
    cursorPosChanged_ = true;
    if (ok) {
        active_.swap(tmp);
        try {
            readAll();
        } catch (...) {
            active_.swap(tmp);
            UpdateCursorPos();
            throw;
        }
        active_.swap(tmp);
    }
    UpdateCursorPos();
    return ok;
}

// --- bookmarks -------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
    CheckActive();
    TBookmark bm;
    // Gives an empty bookmark when nothing is current or while inserting.
    if (IsEmpty() || state_ == TDataSetState::dsInsert) return bm;
    GetBookmarkData(active_, bm);
    return bm;
}

void TDataSet::GotoBookmark(const TBookmark& bm) {
    CheckBrowseMode();
    // An empty bookmark is ignored without scroll events.
    if (bm.empty()) return;
    DoBeforeScroll();
    InternalGotoBookmark(bm);
    Resync();
    DoAfterScroll();
}

// Here no bookmark is valid; engines override this.
bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

// Equal bookmarks give 0, an empty bookmark sorts first, and the rest are ordered by the bookmark
// type's own less-than.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    if (a == b) return 0;
    if (a.empty()) return -1;
    if (b.empty()) return 1;
    return a < b ? -1 : 1;
}

// --- editing ---------------------------------------------------------------------

void TDataSet::CheckBrowseMode() {
    // Ends any pending edit: a modified record is posted and an unmodified one cancelled, and key
    // state returns to browse. Every navigation goes through this first.
    CheckActive();
    DataEvent(TDataEvent::deCheckBrowseMode);
    switch (state_) {
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
            if (modified_) Post();
            else Cancel();
            break;
        case TDataSetState::dsSetKey: SetState(TDataSetState::dsBrowse); break;
        default: break;
    }
}

void TDataSet::Edit() {
    CheckActive();
    if (IsEditing(state_)) return;
    // On an empty dataset, Edit starts an append instead.
    if (IsEmpty()) {
        Append();
        return;
    }
    CheckBrowseMode();
    if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
    if (BeforeEdit) BeforeEdit(*this);
    // Puts the engine's cursor on the active record before the engine starts the edit.
    UpdateCursorPos();
    InternalEdit();
    GetCalcFields(active_);
    SetState(TDataSetState::dsEdit);
    DataEvent(TDataEvent::deRecordChange);
    if (AfterEdit) AfterEdit(*this);
}

void TDataSet::Append() { BeginInsertAppend(true); }
void TDataSet::Insert() { BeginInsertAppend(false); }

void TDataSet::BeginInsertAppend(bool append) {
    CheckBrowseMode();
    if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
    if (BeforeInsert) BeforeInsert(*this);
    DoBeforeScroll();
    UpdateCursorPos();
    // The current record, emptiness and bof/eof are saved for Cancel. The new buffer is flagged
    // bfEOF for append and bfInserted for insert.
    savedActive_ = active_;
    savedEmpty_ = IsEmpty();
    savedBof_ = bof_;
    savedEof_ = eof_;
    TRecordBuffer nb(GetRecordSize(), 0);
    InternalInitRecord(nb);
    SetBookmarkFlag(nb, append ? TBookmarkFlag::bfEOF : TBookmarkFlag::bfInserted);
    active_.swap(nb);
    try {
        // If the engine refuses, the active record is restored and the state stays unchanged.
        InternalInsert();
    } catch (...) {
        active_ = savedActive_;
        throw;
    }
    bof_ = false;
    eof_ = append;
    state_ = TDataSetState::dsInsert;
    GetCalcFields(active_);
    DataEvent(TDataEvent::deUpdateState);
    if (OnNewRecord) OnNewRecord(*this);
    // Reset after OnNewRecord, so values set there alone leave the record unmodified and
    // CheckBrowseMode cancels rather than posts it.
    modified_ = false;
    DataEvent(TDataEvent::deDataSetChange);
    if (AfterInsert) AfterInsert(*this);
    DoAfterScroll();
}

void TDataSet::Post() {
    CheckActive();
    DataEvent(TDataEvent::deCheckBrowseMode);
    if (!IsEditing(state_)) return;
    if (BeforePost) BeforePost(*this);
    // Only required, writable, null data fields block posting; calculated and read-only fields are
    // skipped.
    for (const auto& f : fields_) {
        if (f->FieldKind() == TFieldKind::fkData && f->Required() && !f->ReadOnly() && f->IsNull())
            throw EDatabaseError("Field '" + f->FieldName() + "' must have a value");
    }
    // Only an edit has an existing record to position on.
    if (state_ == TDataSetState::dsEdit) UpdateCursorPos();
    InternalPost();
    SetState(TDataSetState::dsBrowse);
    // Re-reads the engine's current record, or a neighbor when there is none, so active_ shows
    // what was stored.
    Resync();
    if (AfterPost) AfterPost(*this);
}

// Cancelling an insert into an empty dataset goes back to the first record. Any other cancelled
// insert restores the saved record with its bof/eof. A cancelled edit re-reads the record, keeping
// bof/eof unless the dataset became empty.
void TDataSet::Cancel() {
    CheckActive();
    if (!IsEditing(state_)) return;
    DataEvent(TDataEvent::deCheckBrowseMode);
    if (BeforeCancel) BeforeCancel(*this);
    const bool wasInsert = state_ == TDataSetState::dsInsert;
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
    if (wasInsert) {
        if (savedEmpty_) {
            bof_ = eof_ = true;
            InternalFirst();
            Resync();
            if (!IsEmpty()) bof_ = true;
        } else {
            active_ = savedActive_;
            InternalSetToRecord(active_);
            Resync();
            bof_ = savedBof_;
            eof_ = savedEof_;
        }
    } else {
        UpdateCursorPos();
        const bool b = bof_, e = eof_;
        Resync();
        if (!IsEmpty()) {
            bof_ = b;
            eof_ = e;
        }
    }
    savedActive_.clear();
    if (AfterCancel) AfterCancel(*this);
}

void TDataSet::Delete() {
    CheckActive();
    // Deleting in insert state just cancels the new record.
    if (state_ == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (IsEmpty()) throw EDatabaseError("Cannot perform this operation on an empty dataset");
    DataEvent(TDataEvent::deCheckBrowseMode);
    if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
    if (BeforeDelete) BeforeDelete(*this);
    DoBeforeScroll();
    UpdateCursorPos();
    InternalDelete();
    SetState(TDataSetState::dsBrowse);
    Resync();
    if (AfterDelete) AfterDelete(*this);
    DoAfterScroll();
}

// --- finding ---------------------------------------------------------------------

bool TDataSet::FindRecord(bool restart, bool goForward) {
    // With restart, it goes to the first or last record and reports whether any exists; otherwise
    // it reports whether one step was taken.
    CheckBrowseMode();
    if (restart) {
        if (goForward) First();
        else Last();
        return !IsEmpty();
    }
    return MoveBy(goForward ? 1 : -1) != 0;
}

// --- searching -------------------------------------------------------------------

bool TDataSet::ValueMatches(const Variant& fieldValue, const Variant& want, bool caseInsensitive, bool partial) {
    // An empty wanted text (null or "") matches only a null or empty field. Strings may match as a
    // prefix, so "Smi" partially matches "Smith". An integer field against a non-integer value
    // compares as floats. Conversion errors and other kinds never match.
    auto emptyText = [](const Variant& v) {
        return v.IsNull() || (v.Kind() == VarKind::String && v.AsString().empty());
    };
    if (emptyText(want)) return emptyText(fieldValue);
    if (fieldValue.IsNull()) return false;
    try {
        switch (fieldValue.Kind()) {
            case VarKind::String: {
                const std::string have = fieldValue.AsString();
                const std::string w = want.AsString();
                if (partial) {
                    if (have.size() < w.size()) return false;
                    const std::string head = have.substr(0, w.size());
                    return caseInsensitive ? CompareText1252(head, w) == 0 : head == w;
                }
                return caseInsensitive ? CompareText1252(have, w) == 0 : have == w;
            }
            case VarKind::Integer:
                if (want.Kind() == VarKind::Integer) return fieldValue.AsInteger() == want.AsInteger();
                return fieldValue.AsFloat() == want.AsFloat();
            case VarKind::Float: return fieldValue.AsFloat() == want.AsFloat();
            case VarKind::DateTime: return fieldValue.AsDateTime() == want.AsDateTime();
            case VarKind::Boolean: return fieldValue.AsBoolean() == want.AsBoolean();
            default: return false;
        }
    } catch (const EVariantError&) {
        return false;
    }
}

bool TDataSet::RecordMatches(const std::vector<TField*>& fields, const Variant& values,
                             TLocateOptions options) const {
    // One field takes a scalar or the first array item. Several fields need an array with at least
    // as many items. Partial matching applies only to a last field of string type. For example,
    // "Last;First" with ["Smith","Jo"] and loPartialKey matches Smith/John.
    if (fields.empty()) return false;
    const bool single = fields.size() == 1;
    if (!single && (!values.IsArray() || values.Count() < fields.size())) return false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Variant& want = single ? (values.IsArray() && values.Count() >= 1 ? values.At(0) : values)
                                     : values.At(i);
        const bool partial = (options & loPartialKey) && i + 1 == fields.size() &&
                             IsStringType(fields[i]->DataType());
        if (!ValueMatches(fields[i]->AsVariant(), want, (options & loCaseInsensitive) != 0, partial)) return false;
    }
    return true;
}

bool TDataSet::ScanFor(const std::vector<TField*>& fields, const Variant& values, TLocateOptions options) {
    // Walks the records in the current order; on a match the record stays in
    // the active buffer and true is returned; otherwise the active buffer is
    // as it was.
    if (IsEmpty()) return false;
    // Set before scanning so a failed or throwing scan leaves callers to restore the engine's
    // cursor; cleared on a match because the cursor then sits on the found record.
    cursorPosChanged_ = true;
    TRecordBuffer tmp(GetRecordSize(), 0);
    InternalFirst();
    while (GetRecord(tmp, TGetMode::gmNext, false) == TGetResult::grOK) {
        active_.swap(tmp);
        bool match = false;
        try {
            match = RecordMatches(fields, values, options);
        } catch (...) {
            active_.swap(tmp);
            throw;
        }
        if (match) {
            cursorPosChanged_ = false;
            return true;
        }
        active_.swap(tmp);
    }
    return false;
}

bool TDataSet::Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) {
    CheckBrowseMode();
    std::vector<TField*> fields = GetFieldList(keyFields);
    // BeforeScroll fires even when nothing is found. On failure the cursor returns to the original
    // record and AfterScroll does not fire.
    DoBeforeScroll();
    bool found = false;
    try {
        found = ScanFor(fields, keyValues, options);
    } catch (...) {
        UpdateCursorPos();
        throw;
    }
    if (!found) {
        UpdateCursorPos();
        return false;
    }
    bof_ = eof_ = false;
    DataEvent(TDataEvent::deDataSetChange);
    DoAfterScroll();
    return true;
}

Variant TDataSet::Lookup(const std::string& keyFields, const Variant& keyValues, const std::string& resultFields) {
    CheckBrowseMode();
    std::vector<TField*> fields = GetFieldList(keyFields);
    std::vector<TField*> results = GetFieldList(resultFields);
    TRecordBuffer saved = active_;
    const bool b = bof_, e = eof_;
    Variant out;
    try {
        // Matches whole values case-sensitively (options 0). One result field gives a scalar and
        // several give an array; when nothing matches, the result is null. Afterwards active_,
        // bof/eof and the engine's cursor are restored on both paths.
        if (ScanFor(fields, keyValues, 0)) {
            if (results.size() == 1) {
                out = results[0]->AsVariant();
            } else {
                std::vector<Variant> items;
                for (TField* f : results) items.push_back(f->AsVariant());
                out = Variant::Array(std::move(items));
            }
        }
    } catch (...) {
        active_ = saved;
        bof_ = b, eof_ = e;
        cursorPosChanged_ = true;
        UpdateCursorPos();
        throw;
    }
    active_ = saved;
    bof_ = b, eof_ = e;
    cursorPosChanged_ = true;
    UpdateCursorPos();
    return out;
}

}  // namespace db
