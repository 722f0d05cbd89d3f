/*
 * Relays a dataset's events to the views showing it: the dataset calls a source's notify methods,
 * and these copy the link list and pass each event to the links still registered, then to the
 * plain callbacks. Registration is two-sided: AddLink and RemoveLink update both the source's list
 * and the link's back pointer. Each destructor clears the other side's pointer, so neither keeps a
 * dangling one.
 */
#include "db/datasource.h"

#include <algorithm>

#include "db/dataset.h"

namespace db {

// Any value outside the enumerators, such as a cast integer, falls through to "?".
const char* StateName(TDataSetState s) {
    switch (s) {
        case TDataSetState::dsInactive: return "Inactive";
        case TDataSetState::dsBrowse: return "Browse";
        case TDataSetState::dsEdit: return "Edit";
        case TDataSetState::dsInsert: return "Insert";
        case TDataSetState::dsSetKey: return "SetKey";
        case TDataSetState::dsCalcFields: return "CalcFields";
        case TDataSetState::dsFilter: return "Filter";
        case TDataSetState::dsNewValue: return "NewValue";
        case TDataSetState::dsOldValue: return "OldValue";
        case TDataSetState::dsCurValue: return "CurValue";
        case TDataSetState::dsInternalCalc: return "InternalCalc";
    }
    return "?";
}

// --- TDataLink ---------------------------------------------------------------

TDataLink::~TDataLink() {
    // Unregistering keeps the source from calling a destroyed link.
    if (source_) source_->RemoveLink(this);
    source_ = nullptr;
}

void TDataLink::SetDataSource(TDataSource* ds) {
    // Re-setting the same source returns before ActiveChanged; a null ds only detaches, yet
    // ActiveChanged still fires so the view sees its data go.
    if (ds == source_) return;
    if (source_) source_->RemoveLink(this);
    source_ = nullptr;
    if (ds) ds->AddLink(this);
    ActiveChanged();
}

TDataSet* TDataLink::DataSet() const { return source_ ? source_->DataSet() : nullptr; }

bool TDataLink::Active() const {
    // A disabled source reports inactive even when its dataset is open.
    return source_ && source_->Enabled() && source_->DataSet() && source_->DataSet()->Active();
}

// --- TDataSource -------------------------------------------------------------

TDataSource::~TDataSource() {
    // Detaching first lets the links get ActiveChanged while they still point here; clearing their
    // back pointers afterwards stops link destructors from calling RemoveLink on a freed source.
    SetDataSet(nullptr);
    for (TDataLink* l : links_) l->source_ = nullptr;
    links_.clear();
}

void TDataSource::SetDataSet(TDataSet* ds) {
    if (ds == dataSet_) return;
    if (dataSet_) dataSet_->DetachSource(this);
    dataSet_ = ds;
    if (dataSet_) dataSet_->AttachSource(this);
    NotifyActiveChanged();
}

void TDataSource::SetEnabled(bool v) {
    if (v == enabled_) return;
    enabled_ = v;
    NotifyActiveChanged();
}

TDataSetState TDataSource::State() const {
    return dataSet_ && enabled_ ? dataSet_->State() : TDataSetState::dsInactive;
}

void TDataSource::AddLink(TDataLink* l) {
    // A link added twice is stored once.
    if (std::find(links_.begin(), links_.end(), l) == links_.end()) links_.push_back(l);
    l->source_ = this;
}

void TDataSource::RemoveLink(TDataLink* l) {
    links_.erase(std::remove(links_.begin(), links_.end(), l), links_.end());
    l->source_ = nullptr;
}

void TDataSource::NotifyActiveChanged() {
    // The copy lets handlers add or remove links mid-loop; links removed meanwhile are skipped,
    // and links added meanwhile wait for the next event.
    std::vector<TDataLink*> links = links_;
    for (TDataLink* l : links)
        if (std::find(links_.begin(), links_.end(), l) != links_.end()) l->ActiveChanged();
    if (OnStateChange) OnStateChange(*this);
    if (OnDataChange) OnDataChange(*this, nullptr);
}

void TDataSource::NotifyDataEvent(TDataEvent ev, long info, TField* field) {
    // Data events are dropped while disabled, whereas NotifyActiveChanged ignores the flag.
    if (!enabled_) return;
    std::vector<TDataLink*> links = links_;
    auto each = [&](auto&& fn) {
        for (TDataLink* l : links)
            if (std::find(links_.begin(), links_.end(), l) != links_.end()) fn(l);
    };
    switch (ev) {
        case TDataEvent::deFieldChange:
        case TDataEvent::deRecordChange:
            each([&](TDataLink* l) { l->RecordChanged(field); });
            if (OnDataChange) OnDataChange(*this, field);
            break;
        case TDataEvent::deDataSetChange:
            each([&](TDataLink* l) { l->DataSetChanged(); });
            if (OnDataChange) OnDataChange(*this, nullptr);
            break;
        case TDataEvent::deDataSetScroll:
            // For scroll events info carries the distance moved, narrowed to int.
            each([&](TDataLink* l) { l->DataSetScrolled(static_cast<int>(info)); });
            if (OnDataChange) OnDataChange(*this, nullptr);
            break;
        case TDataEvent::deLayoutChange:
            each([&](TDataLink* l) { l->LayoutChanged(); });
            if (OnDataChange) OnDataChange(*this, nullptr);
            break;
        case TDataEvent::deUpdateState:
            each([&](TDataLink* l) { l->EditingChanged(); });
            if (OnStateChange) OnStateChange(*this);
            break;
        case TDataEvent::deUpdateRecord:
        case TDataEvent::deCheckBrowseMode:
            each([&](TDataLink* l) { l->UpdateData(); });
            if (OnUpdateData) OnUpdateData(*this);
            break;
        // Neither links nor callbacks hear of focus requests.
        case TDataEvent::deFocusControl:
            break;
    }
}

}  // namespace db
