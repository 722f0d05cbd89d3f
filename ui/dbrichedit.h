// DBRichEdit: a read-only view of one memo field of the current record.
//
// A value in Rich Text Format (beginning "{\rtf") is shown formatted; any
// other value as plain text. Bytes are Windows-1252. A null or empty field
// shows an empty view. The view follows the record as the dataset moves.
#pragma once

#include <QTextEdit>
#include <memory>
#include <string>

namespace db {
class TDataSource;
class TField;
}  // namespace db

namespace ui {

class DBRichEditLink;

class DBRichEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit DBRichEdit(QWidget* parent = nullptr);
    ~DBRichEdit() override;

    void SetDataSource(db::TDataSource* source);
    db::TDataSource* DataSource() const;
    void SetDataField(const std::string& fieldName);  // looked up without regard to case
    const std::string& DataField() const { return fieldName_; }
    db::TField* Field() const;

    // The field value as last loaded (Windows-1252 bytes).
    const std::string& RawValue() const { return raw_; }
    // Reloads the value from the current record.
    void LoadValue();

private:
    friend class DBRichEditLink;
    std::unique_ptr<DBRichEditLink> link_;
    std::string fieldName_;
    std::string raw_;
    bool loaded_ = false;
};

}  // namespace ui
