/*
 * Keeps a read-only text view in step with one field of the dataset's current record. A data link
 * turns activation, dataset changes, scrolls, layout changes and record changes into calls to
 * LoadValue. LoadValue reads the field, skips the rebuild when the bytes are unchanged, and
 * otherwise shows them as formatted RTF or as Windows-1252 plain text.
 */
#include "ui/dbrichedit.h"

#include "db/dataset.h"
#include "ui/errors.h"
#include "ui/rtf.h"
#include "ui/text1252.h"

namespace ui {

class DBRichEditLink : public db::TDataLink {
public:
    explicit DBRichEditLink(DBRichEdit* view) : view_(view) {}
    void ActiveChanged() override { view_->LoadValue(); }
    void DataSetChanged() override { view_->LoadValue(); }
    void DataSetScrolled(int) override { view_->LoadValue(); }
    void RecordChanged(db::TField* field) override {
        // A null field pointer reloads, and so does a change to the shown field; changes to any
        // other field are ignored.
        if (!field || field == view_->Field()) view_->LoadValue();
    }
    void LayoutChanged() override { view_->LoadValue(); }

private:
    DBRichEdit* view_;
};

DBRichEdit::DBRichEdit(QWidget* parent) : QTextEdit(parent), link_(std::make_unique<DBRichEditLink>(this)) {
    setReadOnly(true);
    setAcceptRichText(true);
    setUndoRedoEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

DBRichEdit::~DBRichEdit() { link_->SetDataSource(nullptr); }

void DBRichEdit::SetDataSource(db::TDataSource* source) {
    link_->SetDataSource(source);  // reloads through ActiveChanged
}

db::TDataSource* DBRichEdit::DataSource() const { return link_->DataSource(); }

void DBRichEdit::SetDataField(const std::string& fieldName) {
    fieldName_ = fieldName;
    // Clearing loaded_ makes the next LoadValue rebuild even when the new field holds the same
    // bytes as raw_.
    loaded_ = false;
    LoadValue();
}

db::TField* DBRichEdit::Field() const {
    // While the link is inactive or no field name is set there is no field, and LoadValue then
    // shows an empty view.
    if (!link_->Active() || fieldName_.empty()) return nullptr;
    return link_->DataSet()->FindField(fieldName_);
}

void DBRichEdit::LoadValue() {
    std::string value;
    try {
        db::TField* f = Field();
        // A null value reads as empty text here; it never reaches a variant conversion.
        if (f && !f->IsNull()) value = f->AsString();
    } catch (const std::exception& e) {
        HandleException(e);
        value.clear();
    }
    // The same bytes as last time leave the view untouched, so scrolling keeps the scroll position
    // and the cursor. The first load after construction or SetDataField always rebuilds.
    if (loaded_ && value == raw_) return;
    raw_ = value;
    loaded_ = true;
    // Start from a clean document so that no format of the previous entry leaks into this one.
    document()->clear();
    setCurrentCharFormat(QTextCharFormat());
    if (raw_.empty()) {
        clear();
    } else if (LooksLikeRtf(raw_)) {
        QTextDocument* doc = document();
        RtfReader::Read(raw_, *doc);
    } else {
        setPlainText(FromCp1252(raw_));
    }
    moveCursor(QTextCursor::Start);
}

}  // namespace ui
