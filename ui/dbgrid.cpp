/*
 * Shows a dataset's records in a read-only table view and keeps the view's current cell in step
 * with the dataset's cursor. DBGridLink receives the dataset's notifications: structural ones
 * rebuild the columns, data ones reset or refresh rows, and scrolling moves the selection.
 * DBGridModel asks the grid for each cell and builds row texts lazily from GetRecordValues, kept
 * in a bounded cache. Dataset record numbers start at 1 and view rows at 0, and every translation
 * adds or subtracts one. Keys and clicks move the dataset cursor or the selected column, and
 * SyncSelection then redraws the selection from the dataset.
 */
#include "ui/dbgrid.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <unordered_map>

#include "db/dataset.h"
#include "ui/errors.h"
#include "ui/text1252.h"

namespace ui {

// --- model -------------------------------------------------------------------------

class DBGridModel : public QAbstractTableModel {
public:
    explicit DBGridModel(DBGrid* grid) : grid_(grid) {}

    // The model is a flat table, so only the invalid root index has rows or columns.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : grid_->ColumnCount();
    }

    // Cells past the current column list give nothing. This covers views that still ask for
    // columns from an earlier layout.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return QVariant();
        const auto& cols = grid_->effective_;
        if (index.column() >= static_cast<int>(cols.size())) return QVariant();
        const GridColumn& col = cols[static_cast<std::size_t>(index.column())];
        switch (role) {
            case Qt::DisplayRole: return grid_->CellText(index.row(), index.column());
            case Qt::BackgroundRole: return col.color.isValid() ? QVariant(col.color) : QVariant();
            case Qt::TextAlignmentRole: return QVariant(static_cast<int>(col.alignment));
            default: return QVariant();
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal) return QVariant();
        const auto& cols = grid_->effective_;
        if (section < 0 || section >= static_cast<int>(cols.size())) return QVariant();
        const GridColumn& col = cols[static_cast<std::size_t>(section)];
        switch (role) {
            // A column without its own title shows its field name.
            case Qt::DisplayRole: return col.title.isEmpty() ? FromCp1252(col.fieldName) : col.title;
            case Qt::FontRole: {
                QFont f = grid_->titleFont_;
                f.setBold(col.titleBold);
                return f;
            }
            case Qt::BackgroundRole: {
                // A column's title colour wins over the grid-wide one. With neither set, the
                // header keeps its style's default.
                QColor c = col.titleColor.isValid() ? col.titleColor : grid_->titleColor_;
                return c.isValid() ? QVariant(c) : QVariant();
            }
            case Qt::TextAlignmentRole: return QVariant(static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter));
            default: return QVariant();
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // A change in row count needs a full model reset. Cached texts are dropped with it because
    // their row numbers may now mean different records.
    void Reset(int rows) {
        beginResetModel();
        rows_ = rows;
        cache_.clear();
        endResetModel();
    }

    // Same row count, but any cell may have new text. The cache is cleared and the view repaints
    // every cell.
    void Invalidate() {
        cache_.clear();
        if (rows_ > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
    }

    // Only this row's texts are fetched again. An out-of-range row just loses its cache entry.
    void InvalidateRow(int row) {
        cache_.erase(row);
        if (row >= 0 && row < rows_ && columnCount() > 0)
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }

    // Texts of one row, fetched from the dataset on first use.
    const std::vector<QString>* Row(int row) {
        // A failed or throwing fetch returns null without caching. The row shows empty cells and
        // is tried again on the next paint.
        auto it = cache_.find(row);
        if (it != cache_.end()) return &it->second;
        db::TDataSet* ds = grid_->DataSet();
        if (!ds || !ds->Active()) return nullptr;
        std::vector<db::Variant> values;
        try {
            // Dataset record numbers start at 1, so view row 0 is record 1.
            if (!ds->GetRecordValues(row + 1, values)) return nullptr;
        } catch (const std::exception&) {
            return nullptr;
        }
        std::vector<QString> texts;
        for (std::size_t c = 0; c < grid_->effective_.size(); ++c) {
            db::TField* f = grid_->ColumnField(static_cast<int>(c));
            QString text;
            // Values are indexed by the field's position in the dataset. A column whose field is
            // missing, or whose text conversion throws, shows an empty cell.
            if (f && f->Index() >= 0 && static_cast<std::size_t>(f->Index()) < values.size()) {
                try {
                    text = FromCp1252(f->TextOf(values[static_cast<std::size_t>(f->Index())]));
                } catch (const std::exception&) {
                }
            }
            texts.push_back(text);
        }
        // At 512 cached rows the whole cache is emptied before the new row goes in, so it never
        // holds more than 512 rows.
        if (cache_.size() >= kCacheRows) cache_.clear();
        return &(cache_[row] = std::move(texts));
    }

    int Rows() const { return rows_; }

private:
    static constexpr std::size_t kCacheRows = 512;
    DBGrid* grid_;
    int rows_ = 0;
    std::unordered_map<int, std::vector<QString>> cache_;
};

// --- link ----------------------------------------------------------------------------

class DBGridLink : public db::TDataLink {
public:
    explicit DBGridLink(DBGrid* grid) : grid_(grid) {}
    // Activation and layout changes rebuild the columns. Plain data changes only recount or
    // repaint rows.
    void ActiveChanged() override { grid_->DataChanged(true); }
    void LayoutChanged() override { grid_->DataChanged(true); }
    void DataSetChanged() override { grid_->DataChanged(false); }
    void DataSetScrolled(int) override { grid_->SyncSelection(); }
    // Only the current record can have been edited, so only its row is refreshed.
    void RecordChanged(db::TField*) override {
        int row = grid_->CurrentRow();
        if (row >= 0) grid_->model_->InvalidateRow(row);
    }
    void EditingChanged() override { RecordChanged(nullptr); }

private:
    DBGrid* grid_;
};

// --- grid ----------------------------------------------------------------------------

DBGrid::DBGrid(QWidget* parent) : QTableView(parent) {
    model_ = std::make_unique<DBGridModel>(this);
    link_ = std::make_unique<DBGridLink>(this);
    setModel(model_.get());
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setStretchLastSection(false);
    titleFont_ = font();
    // Applies the default options to the header, grid lines, selection behaviour and palette.
    SetOptions(options_);
}

DBGrid::~DBGrid() {
    // The link is detached first so that no dataset notification reaches the grid while it is torn
    // down. The view lets go of the model before the model is destroyed.
    link_->SetDataSource(nullptr);
    setModel(nullptr);
}

void DBGrid::SetDataSource(db::TDataSource* source) { link_->SetDataSource(source); }
db::TDataSource* DBGrid::DataSource() const { return link_->DataSource(); }
// Returns null while the link is inactive. Every caller treats that as no dataset.
db::TDataSet* DBGrid::DataSet() const { return link_->Active() ? link_->DataSet() : nullptr; }

void DBGrid::SetColumns(std::vector<GridColumn> columns) {
    columns_ = std::move(columns);
    DataChanged(true);
}

// Returns the columns actually shown, which are derived from the fields when none were set.
const std::vector<GridColumn>& DBGrid::Columns() const { return effective_; }
int DBGrid::ColumnCount() const { return static_cast<int>(effective_.size()); }

void DBGrid::SetOptions(const GridOptions& options) {
    options_ = options;
    horizontalHeader()->setVisible(options_.titles);
    setShowGrid(options_.rowLines);
    setSelectionBehavior(options_.rowSelect ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    QPalette p = palette();
    // Copies the active highlight into the inactive group, so the selection stays visible when the
    // grid loses focus.
    if (options_.alwaysShowSelection) {
        p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    }
    setPalette(p);
    SyncSelection();
}

void DBGrid::SetBackground(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::Base, color);
    p.setColor(QPalette::Window, color);
    setPalette(p);
    viewport()->setAutoFillBackground(true);
}

void DBGrid::SetTitleColor(const QColor& color) {
    titleColor_ = color;
    ApplyStyle();
}

void DBGrid::SetTitleFont(const QFont& font) {
    titleFont_ = font;
    horizontalHeader()->setFont(font);
    ApplyStyle();
}

void DBGrid::ApplyStyle() {
    // Header sections take their colour from the style sheet; most styles ignore the model's role.
    // Without a grid-wide title colour the first column's stands for all.
    QColor color = titleColor_;
    // Without a grid-wide colour, the first column that has a title colour of its own supplies the
    // colour.
    for (const GridColumn& c : effective_)
        if (!color.isValid() && c.titleColor.isValid()) color = c.titleColor;
    if (color.isValid()) {
        horizontalHeader()->setStyleSheet(QStringLiteral("QHeaderView::section { background-color: %1; "
                                                         "border: 0px; border-right: 1px solid gray; "
                                                         "border-bottom: 1px solid gray; padding: 1px 3px; }")
                                              .arg(color.name()));
    }
    // The style sheet alone does not redraw the header sections. Announcing a header change makes
    // the view query fonts and colours again.
    if (model_->columnCount() > 0) emit model_->headerDataChanged(Qt::Horizontal, 0, model_->columnCount() - 1);
}

// The selected column is clamped to the existing columns; for example, -1 becomes 0. With no
// columns it is reset to 0 and the selection is left untouched.
void DBGrid::SetSelectedIndex(int column) {
    if (effective_.empty()) {
        selectedIndex_ = 0;
        return;
    }
    selectedIndex_ = std::clamp(column, 0, static_cast<int>(effective_.size()) - 1);
    SyncSelection();
}

db::TField* DBGrid::ColumnField(int column) const {
    db::TDataSet* ds = DataSet();
    if (!ds || column < 0 || column >= static_cast<int>(effective_.size())) return nullptr;
    // Looks the field up by name each time. A column naming a field the dataset lacks gives null.
    return ds->FindField(effective_[static_cast<std::size_t>(column)].fieldName);
}

db::TField* DBGrid::SelectedField() const { return ColumnField(selectedIndex_); }

QString DBGrid::CellText(int row, int column) const {
    const std::vector<QString>* texts = model_->Row(row);
    if (!texts || column < 0 || column >= static_cast<int>(texts->size())) return QString();
    return (*texts)[static_cast<std::size_t>(column)];
}

// Turns the dataset's record number into a view row; for example, RecNo 3 is row 2. It gives -1
// when there is no dataset, no records, a number outside the model's rows, or a throwing RecNo.
int DBGrid::CurrentRow() const {
    db::TDataSet* ds = DataSet();
    if (!ds || ds->IsEmpty()) return -1;
    try {
        int recNo = ds->RecNo();
        if (recNo >= 1 && recNo <= model_->Rows()) return recNo - 1;
    } catch (const std::exception&) {
    }
    return -1;
}

// The structure flag chooses a column rebuild. Otherwise a changed row count causes a model reset,
// and an unchanged one only a repaint.
void DBGrid::DataChanged(bool structure) {
    db::TDataSet* ds = DataSet();
    int rows = 0;
    if (ds) {
        try {
            // A failing or negative record count is treated as zero rows.
            rows = std::max(0, ds->RecordCount());
        } catch (const std::exception&) {
            rows = 0;
        }
    }
    if (structure) {
        effective_.clear();
        if (ds) {
            if (columns_.empty()) {
                // Without explicit columns, each visible field gets a column. Its width is the
                // display width, capped at 40, in '0' widths plus 6 pixels; for example, width 10
                // with a 7-pixel '0' gives 76.
                const int charWidth = fontMetrics().horizontalAdvance(QLatin1Char('0'));
                for (int i = 0; i < ds->FieldCount(); ++i) {
                    const db::TField& f = ds->Fields(i);
                    if (!f.Visible()) continue;
                    GridColumn c;
                    c.fieldName = f.FieldName();
                    c.title = FromCp1252(f.DisplayLabel());
                    c.width = std::min(f.DisplayWidth(), 40) * charWidth + 6;
                    effective_.push_back(c);
                }
            } else {
                effective_ = columns_;
            }
        } else {
            effective_ = columns_;
        }
        model_->Reset(rows);
        ApplyColumnLook();
        ApplyStyle();
        // A selected column beyond the new column list goes back to the first column.
        if (selectedIndex_ >= static_cast<int>(effective_.size())) selectedIndex_ = 0;
    } else if (rows != model_->Rows()) {
        model_->Reset(rows);
        // Column widths are set again after the reset.
        ApplyColumnLook();
    } else {
        model_->Invalidate();
    }
    SyncSelection();
}

void DBGrid::ApplyColumnLook() {
    for (std::size_t i = 0; i < effective_.size(); ++i) setColumnWidth(static_cast<int>(i), effective_[i].width);
}

void DBGrid::SyncSelection() {
    if (!selectionModel()) return;
    // syncing_ is true only while the selection is being moved from code, not by the user.
    syncing_ = true;
    int row = CurrentRow();
    if (row >= 0 && !effective_.empty()) {
        int col = std::clamp(selectedIndex_, 0, static_cast<int>(effective_.size()) - 1);
        QModelIndex idx = model_->index(row, col);
        QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect;
        // In row-select mode the whole row is selected, not just the cell.
        if (options_.rowSelect) flags |= QItemSelectionModel::Rows;
        selectionModel()->setCurrentIndex(idx, flags);
        scrollTo(idx);
    } else {
        // With no current record, both the selection and the current index are cleared.
        selectionModel()->clearSelection();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    syncing_ = false;
}

int DBGrid::VisibleRowCount() const {
    int h = verticalHeader()->defaultSectionSize();
    // A page is as many rows as fit in the viewport, at least one; for example, a 200-pixel
    // viewport with 20-pixel rows gives 10.
    return std::max(1, h > 0 ? viewport()->height() / h : 1);
}

void DBGrid::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // keyDown is emitted for every key, before the grid acts on it.
    emit keyDown(key, mods);
    db::TDataSet* ds = DataSet();
    bool handled = true;
    try {
        switch (key) {
            case Qt::Key_Up: if (ds) ds->Prior(); break;
            case Qt::Key_Down: if (ds) ds->Next(); break;
            case Qt::Key_PageUp: if (ds) ds->MoveBy(-VisibleRowCount()); break;
            case Qt::Key_PageDown: if (ds) ds->MoveBy(VisibleRowCount()); break;
            case Qt::Key_Home:
                // Home with Ctrl, or in row-select mode, goes to the first record. Otherwise it
                // goes to the first column.
                if ((mods & Qt::ControlModifier) || options_.rowSelect) {
                    if (ds) ds->First();
                } else {
                    SetSelectedIndex(0);
                }
                break;
            case Qt::Key_End:
                if ((mods & Qt::ControlModifier) || options_.rowSelect) {
                    if (ds) ds->Last();
                } else {
                    SetSelectedIndex(ColumnCount() - 1);
                }
                break;
            case Qt::Key_Left: SetSelectedIndex(selectedIndex_ - 1); break;
            case Qt::Key_Right: SetSelectedIndex(selectedIndex_ + 1); break;
            default: handled = false; break;
        }
    } catch (const std::exception& e) {
        // A dataset exception is reported, and the key still counts as handled, so the selection
        // is resynced.
        HandleException(e);
    }
    if (handled) {
        SyncSelection();
        event->accept();
    } else {
        QWidget::keyPressEvent(event);  // lets the parent see it; no type-ahead search here
    }
}

void DBGrid::keyReleaseEvent(QKeyEvent* event) {
    // Auto-repeat releases do not emit keyUp, so each press gives one keyUp.
    if (!event->isAutoRepeat()) emit keyUp(event->key(), event->modifiers());
    event->accept();
}

void DBGrid::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    // Any press clears the remembered cell. A press other than the left button only takes focus.
    pressedRow_ = pressedColumn_ = -1;
    if (event->button() != Qt::LeftButton) return;
    QModelIndex idx = indexAt(event->position().toPoint());
    if (!idx.isValid()) return;
    pressedRow_ = idx.row();
    pressedColumn_ = idx.column();
    selectedIndex_ = idx.column();
    db::TDataSet* ds = DataSet();
    try {
        // The cursor is moved only when the clicked row is not already the current record.
        if (ds && ds->RecNo() != idx.row() + 1) ds->SetRecNo(idx.row() + 1);
    } catch (const std::exception& e) {
        HandleException(e);
    }
    SyncSelection();
}

void DBGrid::mouseReleaseEvent(QMouseEvent* event) {
    QModelIndex idx = indexAt(event->position().toPoint());
    // cellClick is emitted only when the left button goes up on the same cell it went down on.
    const bool sameCell = event->button() == Qt::LeftButton && idx.isValid() && idx.row() == pressedRow_ &&
                          idx.column() == pressedColumn_;
    pressedRow_ = pressedColumn_ = -1;
    if (sameCell) emit cellClick(idx.column());
}

// The view's own move handling is not run, so dragging does not change the selection.
void DBGrid::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

// A double click is handled as one more press.
void DBGrid::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void DBGrid::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    // Taking focus resyncs the selection with the dataset's current record.
    SyncSelection();
}

}  // namespace ui
