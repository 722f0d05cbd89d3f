// The data-aware grid and rich text view, as real widgets over an in-memory dataset.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

#include "db/memdataset.h"
#include "ui/dbgrid.h"
#include "ui/dbrichedit.h"
#include "ui/errors.h"

using namespace db;

namespace {

// Three fields in this order: two string fields with sizes 60 and 20, and one memo field. Tests
// that build grids without columns expect one grid column per field, three in all.
std::vector<TMemoryDataSet::Column> Columns() {
    return {{"Titel", TFieldType::ftString, 60}, {"System", TFieldType::ftString, 20}, {"Text", TFieldType::ftMemo}};
}

// rows entries "Game 1" .. "Game n"; the first few carry special texts.
void Fill(TMemoryDataSet& ds, int rows) {
    ds.AddRow({"Gr\xfc\xdf" "e", "PS2", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 normal \\b fett\\b0  \\'e4 \\u8364?}"});
    ds.AddRow({"Doom", "PC", "plain text \xe4\x80\r\nsecond line"});
    ds.AddRow({"Empty", "Wii", Variant()});
    for (int i = 4; i <= rows; ++i) ds.AddRow({"Game " + std::to_string(i), i % 2 ? "PC" : "GBA", "entry"});
}

class WidgetsTest : public ::testing::Test {
protected:
    // The members are built in declaration order, so ds exists before src takes its address. Every
    // exception the widgets hand to the UI handler is collected in errors, which lets tests assert
    // that none happened.
    WidgetsTest() : ds(Columns()), src(&ds) {
        ui::SetExceptionHandler([this](const std::exception& e) { errors.push_back(e.what()); });
    }
    // Clears the handler so that no later test writes into this fixture's errors vector after the
    // fixture is destroyed.
    ~WidgetsTest() override { ui::SetExceptionHandler(nullptr); }

    // The centre of a cell's visual rectangle. It is only a usable click point while that row is
    // scrolled into the viewport.
    QPoint CellCenter(ui::DBGrid& grid, int row, int column) {
        return grid.visualRect(grid.model()->index(row, column)).center();
    }
    // Returns -1 unless exactly one row is selected, so both an empty selection and a multiple
    // selection fail the row comparisons.
    int SelectedRow(ui::DBGrid& grid) {
        auto rows = grid.selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.first().row() : -1;
    }

    TMemoryDataSet ds;
    TDataSource src;
    std::vector<std::string> errors;
};

}  // namespace

TEST_F(WidgetsTest, GridColumnsAndTexts) {
    Fill(ds, 10);
    ds.Open();
    ui::DBGrid grid;
    grid.SetTitleColor(QColor(188, 201, 211));
    // Each entry is field name, title and width. The second entry uses a lower-case field name and
    // an empty title, yet its cells still show the System field.
    grid.SetColumns({{"Titel", "Console Title", 171}, {"system", "", 96}});
    grid.SetDataSource(&src);
    grid.resize(300, 200);
    grid.show();
    ASSERT_EQ(grid.model()->columnCount(), 2);
    EXPECT_EQ(grid.model()->rowCount(), 10);
    EXPECT_EQ(grid.model()->headerData(0, Qt::Horizontal).toString(), "Console Title");
    EXPECT_EQ(grid.model()->headerData(1, Qt::Horizontal).toString(), "system");  // the name as given
    EXPECT_TRUE(grid.model()->headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(grid.columnWidth(0), 171);
    EXPECT_EQ(grid.columnWidth(1), 96);
    EXPECT_FALSE(grid.verticalHeader()->isVisible());
    EXPECT_EQ(grid.CellText(0, 0), QString::fromUtf8("Grüße"));
    EXPECT_EQ(grid.model()->data(grid.model()->index(1, 1)).toString(), "PC");
    EXPECT_EQ(grid.CellText(9, 0), "Game 10");
    // With nothing clicked yet, the first grid column is the selected one.
    EXPECT_EQ(grid.SelectedField()->FieldName(), "Titel");
    EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers);

    // A title colour given per column paints the title row.
    ui::DBGrid tinted;
    ui::GridColumn col("Titel", "T", 120);
    col.titleColor = QColor(188, 201, 211);
    tinted.SetColumns({col});
    tinted.SetDataSource(&src);
    tinted.resize(200, 100);
    tinted.show();
    // Lets the shown header paint before it is grabbed. Row 1 of the image lies inside the title
    // area, and the midpoint avoids the section borders.
    QApplication::processEvents();
    QImage header = tinted.horizontalHeader()->grab().toImage();
    EXPECT_EQ(QColor(header.pixel(header.width() / 2, 1)), QColor(188, 201, 211));

    ui::DBGrid defaults;  // without columns: one per field
    defaults.SetDataSource(&src);
    EXPECT_EQ(defaults.model()->columnCount(), 3);
    EXPECT_EQ(defaults.model()->headerData(2, Qt::Horizontal).toString(), "Text");
}

TEST_F(WidgetsTest, GridFollowsTheDataSetAndReadsLazily) {
    Fill(ds, 2000);
    ds.Open();
    // Reset after Open, so the count below covers only the reads the grid itself triggers.
    ds.ResetFetchCount();
    ui::DBGrid grid;
    grid.SetColumns({{"Titel", "PC Cheat Title", 242}});
    grid.SetDataSource(&src);
    grid.resize(260, 300);
    grid.show();
    QApplication::processEvents();
    EXPECT_EQ(grid.model()->rowCount(), 2000);
    EXPECT_EQ(SelectedRow(grid), 0);
    // Only what is on screen was read, not the whole table.
    EXPECT_GT(ds.FetchCount(), 0);
    EXPECT_LT(ds.FetchCount(), 200);

    // RecNo is 1-based and the grid row is 0-based, so record 1500 is row 1499. The grid must also
    // scroll that row into the viewport.
    ds.SetRecNo(1500);
    QApplication::processEvents();
    EXPECT_EQ(grid.CurrentRow(), 1499);
    EXPECT_EQ(SelectedRow(grid), 1499);
    EXPECT_TRUE(grid.viewport()->rect().intersects(grid.visualRect(grid.model()->index(1499, 0))));
    // A partial, case-insensitive key matches "Game 7" and also "Game 70" and the like. Locate
    // stops at the first match, record 7, which is row 6.
    ASSERT_TRUE(ds.Locate("Titel", "game 7", loCaseInsensitive | loPartialKey));
    EXPECT_EQ(SelectedRow(grid), 6);
    ds.Last();
    EXPECT_EQ(SelectedRow(grid), 1999);
    // Jumping to the last record still reads only the rows around it, not all 2000.
    EXPECT_LT(ds.FetchCount(), 2000);

    // Records added or removed change the row count.
    ds.Append();
    ds.FieldByName("Titel").SetAsString("Zz new");
    ds.Post();
    EXPECT_EQ(grid.model()->rowCount(), 2001);
    EXPECT_EQ(SelectedRow(grid), 2000);
    EXPECT_EQ(grid.CellText(2000, 0), "Zz new");
    ds.Edit();
    ds.FieldByName("Titel").SetAsString("Zz changed");
    EXPECT_EQ(grid.CellText(2000, 0), "Zz changed");  // the pending value shows at once
    ds.Post();
    // Deletes the current record, the one appended above, which brings the count back to 2000.
    ds.Delete();
    EXPECT_EQ(grid.model()->rowCount(), 2000);
    ds.Close();
    EXPECT_EQ(grid.model()->rowCount(), 0);
    // Reopening resets the selection to the first record.
    ds.Open();
    EXPECT_EQ(grid.model()->rowCount(), 2000);
    EXPECT_EQ(SelectedRow(grid), 0);
}

TEST_F(WidgetsTest, ClickMovesTheDataSetThenReportsTheCell) {
    Fill(ds, 120);
    ds.Open();
    ui::DBGrid grid;
    grid.SetColumns({{"Titel", "Console Title", 171}, {"System", "System", 96}});
    grid.SetDataSource(&src);
    grid.resize(300, 300);
    grid.show();
    QApplication::processEvents();

    std::vector<std::string> log;
    // AfterScroll and cellClick log into one list, so the expected list fixes their order. The
    // dataset moves first, and cellClick then sees the new record and its field value.
    ds.AfterScroll = [&](TDataSet& d) { log.push_back("scroll " + std::to_string(d.RecNo())); };
    QObject::connect(&grid, &ui::DBGrid::cellClick, [&](int column) {
        log.push_back("click " + std::to_string(column) + " at " + std::to_string(ds.RecNo()) + " " +
                      grid.SelectedField()->AsString());
    });
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, CellCenter(grid, 4, 0));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, CellCenter(grid, 1, 1));
    // Clicking another column of the current record moves nothing, so only a click entry is
    // logged.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, CellCenter(grid, 1, 0));  // same record
    EXPECT_EQ(log, (std::vector<std::string>{"scroll 5", "click 0 at 5 Game 5", "scroll 2", "click 1 at 2 PC",
                                             "click 0 at 2 Doom"}));
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(SelectedRow(grid), 1);
    EXPECT_EQ(grid.SelectedIndex(), 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(WidgetsTest, KeyDownBeforeTheMoveKeyUpAfter) {
    Fill(ds, 50);
    ds.Open();
    ui::DBGrid grid;
    grid.SetColumns({{"Titel", "T", 171}, {"System", "S", 96}});
    grid.SetDataSource(&src);
    grid.resize(300, 200);
    grid.show();
    std::vector<std::string> log;
    // The expected log "down 1", "scroll 2", "up 2" means keyDown fires before the dataset moves
    // and keyUp fires after it.
    QObject::connect(&grid, &ui::DBGrid::keyDown,
                     [&](int, Qt::KeyboardModifiers) { log.push_back("down " + std::to_string(ds.RecNo())); });
    QObject::connect(&grid, &ui::DBGrid::keyUp,
                     [&](int, Qt::KeyboardModifiers) { log.push_back("up " + std::to_string(ds.RecNo())); });
    ds.AfterScroll = [&](TDataSet& d) { log.push_back("scroll " + std::to_string(d.RecNo())); };

    QTest::keyClick(&grid, Qt::Key_Down);
    EXPECT_EQ(log, (std::vector<std::string>{"down 1", "scroll 2", "up 2"}));
    EXPECT_EQ(SelectedRow(grid), 1);

    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int recNo;
        int column;
    };
    // The number of whole rows that fit in the viewport. PageDown is expected to move the record
    // by exactly this amount.
    const int page = grid.viewport()->height() / grid.verticalHeader()->defaultSectionSize();
    // The cases run in sequence, each starting where the one before ended. The first starts at
    // record 2, column 0, left by the Down key above.
    const Case cases[] = {
        {Qt::Key_Down, {}, 3, 0},
        {Qt::Key_Up, {}, 2, 0},
        {Qt::Key_Right, {}, 2, 1},
        {Qt::Key_Right, {}, 2, 1},  // already the last column
        {Qt::Key_PageDown, {}, 2 + page, 1},
        {Qt::Key_End, Qt::ControlModifier, 50, 1},
        {Qt::Key_Down, {}, 50, 1},  // the last record stays
        {Qt::Key_Home, Qt::ControlModifier, 1, 1},
        {Qt::Key_Left, {}, 1, 0},
        {Qt::Key_A, {}, 1, 0},  // letters do not move the grid
    };
    for (const Case& c : cases) {
        QTest::keyClick(&grid, c.key, c.mods);
        EXPECT_EQ(ds.RecNo(), c.recNo) << c.key;
        EXPECT_EQ(grid.SelectedIndex(), c.column) << c.key;
        EXPECT_EQ(SelectedRow(grid), c.recNo - 1) << c.key;
    }
}

TEST_F(WidgetsTest, GridReportsMoveErrorsThroughTheHandler) {
    Fill(ds, 5);
    ds.Open();
    ui::DBGrid grid;
    grid.SetDataSource(&src);
    grid.resize(300, 200);
    grid.show();
    // Every move is refused. Both the key and the click must send the error to the handler rather
    // than let it escape, and the grid must keep its selection on the record the dataset stayed
    // on.
    ds.BeforeScroll = [](TDataSet&) { throw EDatabaseError("locked"); };
    QTest::keyClick(&grid, Qt::Key_Down);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, CellCenter(grid, 3, 0));
    EXPECT_EQ(errors, (std::vector<std::string>{"locked", "locked"}));
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(SelectedRow(grid), 0);
}

TEST_F(WidgetsTest, RichEditShowsRtfFormattedAndPlainTextAsIs) {
    Fill(ds, 5);
    ds.Open();
    ui::DBRichEdit view;
    view.setFont(QFont("Courier New", 8));
    view.SetDataSource(&src);
    // The upper-case name still binds the field defined as "Text".
    view.SetDataField("TEXT");
    view.resize(300, 200);
    view.show();
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_EQ(view.toPlainText(), QString::fromUtf8("normal fett ä €"));
    QTextCursor c(view.document());
    // QTextCursor::charFormat gives the format of the character before the cursor, hence the +1 to
    // land inside each word.
    c.setPosition(view.toPlainText().indexOf("fett") + 1);
    EXPECT_GE(c.charFormat().fontWeight(), QFont::Bold);
    c.setPosition(view.toPlainText().indexOf("normal") + 1);
    EXPECT_LT(c.charFormat().fontWeight(), QFont::Bold);

    ds.Next();  // plain text: shown as is, bytes converted from Windows-1252
    EXPECT_EQ(view.toPlainText(), QString::fromUtf8("plain text ä€\nsecond line"));
    c = QTextCursor(view.document());
    // The cursor sits at the end of the plain text. The bold and font of the earlier RTF record
    // must not carry over to this one.
    c.setPosition(view.toPlainText().size());  // nothing of the RTF entry (Arial) carries over
    EXPECT_LT(c.charFormat().fontWeight(), QFont::Bold);
    EXPECT_NE(c.charFormat().font().family(), "Arial");
    EXPECT_EQ(view.RawValue(), "plain text \xe4\x80\r\nsecond line");

    ds.Next();  // null text: an empty view, no error
    EXPECT_EQ(view.toPlainText(), "");
    ds.Edit();
    // Text that does not start with the RTF header is shown literally. The pending edit also shows
    // before Post.
    ds.FieldByName("Text").SetAsString("typed {\\rtf? no");
    EXPECT_EQ(view.toPlainText(), "typed {\\rtf? no");
    // Cancel restores the null value, so the view is empty again.
    ds.Cancel();
    EXPECT_EQ(view.toPlainText(), "");
    ds.Close();
    EXPECT_EQ(view.toPlainText(), "");
    EXPECT_TRUE(errors.empty());
}

TEST_F(WidgetsTest, GridAndViewTogether) {
    Fill(ds, 30);
    ds.Open();
    ui::DBGrid grid;
    ui::DBRichEdit view;
    grid.SetColumns({{"Titel", "PC Cheat Title", 242}});
    grid.SetDataSource(&src);
    view.SetDataSource(&src);
    view.SetDataField("Text");
    grid.resize(260, 300);
    grid.show();
    view.show();
    // Both widgets share one data source. A click on row 1 moves the dataset to record 2, whose
    // plain text the view then shows.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, CellCenter(grid, 1, 0));
    EXPECT_EQ(view.toPlainText().left(10), "plain text");
    QTest::keyClick(&grid, Qt::Key_Up);
    EXPECT_EQ(view.toPlainText(), QString::fromUtf8("normal fett ä €"));
    // Options 0 means an exact match, which finds record 9, row 8, and moves both widgets there.
    ds.Locate("Titel", "Game 9", 0);
    EXPECT_EQ(view.toPlainText(), "entry");
    EXPECT_EQ(SelectedRow(grid), 8);
}
