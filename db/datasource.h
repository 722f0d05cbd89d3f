// Data sources connect a dataset to the views that show it.
//
// A dataset sends data events to every data source attached to it; a data
// source forwards them to its data links (one per view, e.g. a grid or a
// memo view) and to its plain callbacks.
#pragma once

#include <functional>
#include <vector>

namespace db {

class TDataSet;
class TField;
class TDataSource;

enum class TDataSetState {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsCurValue,
    dsInternalCalc,
};
const char* StateName(TDataSetState s);

enum class TDataEvent {
    deFieldChange,     // info: the TField* that changed
    deRecordChange,    // the current record's values changed (info: field or null)
    deDataSetChange,   // records were added, removed or re-read
    deDataSetScroll,   // the current record moved (info: distance)
    deLayoutChange,    // fields were added or removed
    deUpdateRecord,    // views should write pending input into the fields
    deUpdateState,     // the state changed (browse, edit, insert ...)
    deCheckBrowseMode, // the dataset is about to post or leave editing
    deFocusControl,
};

// One view's connection to a data source; override what the view needs.
class TDataLink {
public:
    TDataLink() = default;
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;
    virtual ~TDataLink();

    void SetDataSource(TDataSource* ds);
    TDataSource* DataSource() const { return source_; }
    TDataSet* DataSet() const;
    bool Active() const;  // linked to an open dataset

    // Called by the data source.
    virtual void ActiveChanged() {}               // the dataset opened or closed
    virtual void DataSetChanged() {}              // everything may have changed
    virtual void DataSetScrolled(int /*distance*/) {}
    virtual void RecordChanged(TField* /*field*/) {}  // values of the current record changed
    virtual void EditingChanged() {}              // entered or left edit/insert
    virtual void LayoutChanged() {}
    virtual void UpdateData() {}

private:
    friend class TDataSource;
    TDataSource* source_ = nullptr;
};

class TDataSource {
public:
    TDataSource() = default;
    explicit TDataSource(TDataSet* ds) { SetDataSet(ds); }
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;
    ~TDataSource();

    void SetDataSet(TDataSet* ds);
    TDataSet* DataSet() const { return dataSet_; }
    // Enabled=false silences the links (as if no dataset were attached).
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v);
    TDataSetState State() const;

    // Plain callbacks: data changed (field null for whole-record or scroll changes),
    // state changed, views asked to write their input.
    std::function<void(TDataSource&, TField*)> OnDataChange;
    std::function<void(TDataSource&)> OnStateChange;
    std::function<void(TDataSource&)> OnUpdateData;

    const std::vector<TDataLink*>& Links() const { return links_; }

private:
    friend class TDataSet;
    friend class TDataLink;
    void AddLink(TDataLink* l);
    void RemoveLink(TDataLink* l);
    // From the dataset.
    void NotifyDataEvent(TDataEvent ev, long info, TField* field);
    void NotifyActiveChanged();
    void DetachedFromDataSet() { dataSet_ = nullptr; }

    TDataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    std::vector<TDataLink*> links_;
};

}  // namespace db
