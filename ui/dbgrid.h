// DBGrid: a data-aware grid over a dataset, through a data source.
//
// The grid always shows the dataset's current record as its selected row:
// when the dataset scrolls (by program, a search, ...) the selection follows;
// clicking a row or moving with the keys moves the dataset.
//
// Rows are not loaded up front: the row count is the dataset's RecordCount
// and rows are fetched when painted (TDataSet::GetRecordValues, without
// moving the dataset) and kept in a small cache that any data change clears.
//
// Events, in the toolkit's order:
//   keyDown(key, modifiers)  before the grid acts on a key press
//   keyUp(key, modifiers)    on release, after the move
//   cellClick(column)        on mouse release over the cell pressed, after the
//                            dataset has moved to the clicked row
// Exceptions raised by the dataset during a move go to ui::HandleException.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QTableView>
#include <memory>
#include <string>
#include <vector>

namespace db {
class TDataSource;
class TDataSet;
class TField;
}  // namespace db

namespace ui {

struct GridColumn {
    GridColumn() = default;
    GridColumn(std::string field, QString caption, int pixels)
        : fieldName(std::move(field)), title(std::move(caption)), width(pixels) {}

    std::string fieldName;  // looked up without regard to case
    QString title;          // empty: the field name
    int width = 64;         // pixels
    QColor color;           // cell background; invalid: the grid's
    QColor titleColor;      // title background; invalid: the grid's title colour
    bool titleBold = true;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

struct GridOptions {
    bool titles = true;               // column titles shown
    bool rowLines = true;             // lines between rows
    bool rowSelect = true;            // the whole row is selected
    bool alwaysShowSelection = true;  // selection also shown without focus
};

class DBGridModel;
class DBGridLink;

class DBGrid : public QTableView {
    Q_OBJECT
public:
    explicit DBGrid(QWidget* parent = nullptr);
    ~DBGrid() override;

    void SetDataSource(db::TDataSource* source);
    db::TDataSource* DataSource() const;
    db::TDataSet* DataSet() const;

    // Without columns the grid shows one column per visible field.
    void SetColumns(std::vector<GridColumn> columns);
    const std::vector<GridColumn>& Columns() const;
    int ColumnCount() const;
    void SetOptions(const GridOptions& options);
    const GridOptions& Options() const { return options_; }
    void SetBackground(const QColor& color);     // cells
    void SetTitleColor(const QColor& color);     // title row
    void SetTitleFont(const QFont& font);

    // The column that keyboard and clicks select (0-based) and its field.
    int SelectedIndex() const { return selectedIndex_; }
    void SetSelectedIndex(int column);
    db::TField* SelectedField() const;
    db::TField* ColumnField(int column) const;

    // Text shown in a cell (rows and columns from 0); reads through the cache.
    QString CellText(int row, int column) const;
    // The row showing the current record, -1 when none.
    int CurrentRow() const;

signals:
    void keyDown(int key, Qt::KeyboardModifiers modifiers);
    void keyUp(int key, Qt::KeyboardModifiers modifiers);
    void cellClick(int column);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    friend class DBGridLink;
    friend class DBGridModel;
    void DataChanged(bool structure);  // from the link
    void SyncSelection();
    void ApplyColumnLook();
    void ApplyStyle();
    int VisibleRowCount() const;

    std::vector<GridColumn> columns_;    // as set by the program
    std::vector<GridColumn> effective_;  // what is shown (default columns when none are set)
    std::unique_ptr<DBGridModel> model_;
    std::unique_ptr<DBGridLink> link_;
    GridOptions options_;
    QColor titleColor_;
    QFont titleFont_;
    int selectedIndex_ = 0;
    int pressedRow_ = -1, pressedColumn_ = -1;
    bool syncing_ = false;
};

}  // namespace ui
