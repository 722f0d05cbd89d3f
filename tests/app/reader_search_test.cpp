// The reader pages as the user meets them: the title lists follow the
// incremental search and the reset button, the entry view follows the list,
// the status bar describes the entry clicked or reached with the keys, and
// the start window shows how many entries each collection holds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "app/pdjbutton.h"
#include "app/program.h"
#include "app/reader_page.h"
#include "app/statusbar.h"
#include "app/tform1.h"
#include "app/tform3.h"
#include "app/tform4.h"
#include "db/dataset.h"
#include "flattable/minitable.h"
#include "issue_support.h"
#include "support.h"
#include "ui/dbgrid.h"
#include "ui/dbrichedit.h"

namespace {

using apptest::IssueEntry;
using apptest::IssueFolder;
using apptest::NumberedEntries;

// Reads the title field of the table's current record.
QString Title(db::TDataSet& t) { return QString::fromStdString(t.FieldByName("Titel").AsString()); }

// The titles are in mixed case, so a search typed in one case must find titles written in another.
std::vector<IssueEntry> PcCheats() {
    return {{"Quake", "Quake text", ""},         {"HALF-LIFE 2", "Gordon's crowbar", ""},
            {"Halo 3", "Master Chief", ""},      {"Hitman", "Silent assassin", ""},
            {"Alan Wake", "Light and darkness", ""}, {"hALLOWEEN", "Pumpkins", ""},
            {"zelda", "Triforce", ""}, {"\xc3\x89" "cole des H\xc3\xa9ros", "Caf\xc3\xa9 cr\xc3\xa8me", ""}};
}

class ReaderSearch : public ::testing::Test {
protected:
    // The second collection holds three numbered entries, and the third holds one entry with a
    // system value.
    void SetUp() override {
        folder_ = std::make_unique<IssueFolder>(PcCheats(), NumberedEntries("Walk", 3),
                                                std::vector<IssueEntry>{{"Halo 3", "Xbox text", "X.Box 360"}});
        reg_ = apptest::RegistryWith({});
        w_ = std::make_unique<app::TForm1>(*reg_);
        w_->show();
        page_ = w_->readerPage(1);
    }
    db::TDataSet& table() { return w_->Table1(); }

    std::unique_ptr<IssueFolder> folder_;
    std::unique_ptr<platform::MemoryRegistry> reg_;
    std::unique_ptr<app::TForm1> w_;
    app::ReaderPage* page_ = nullptr;
};

TEST_F(ReaderSearch, TypingMovesTheListToATitleBeginningWithTheLettersInAnyCase) {
    QLineEdit* box = page_->searchBox();
    EXPECT_EQ(box->objectName(), "Edit1");
    QString typed;
    // Each letter is typed separately, so the search runs after every key press, not once for the
    // whole word.
    for (const char* letter : {"h", "a", "l"}) {
        QTest::keyClicks(box, QString::fromLatin1(letter));
        typed += QString::fromLatin1(letter);
        const QString title = Title(table());
        // Only the beginning is compared, without case: after h, ha and hal the title must start
        // with that text.
        EXPECT_TRUE(title.startsWith(typed, Qt::CaseInsensitive)) << typed.toStdString() << " -> " << title.toStdString();
        // The list and the view show the entry found.
        const int row = page_->grid()->CurrentRow();
        ASSERT_GE(row, 0);
        EXPECT_EQ(page_->grid()->CellText(row, 0), title);
        // The view's raw value is compared with the Text field, so the view follows the record the
        // search moved to.
        EXPECT_EQ(page_->entryView()->RawValue(), table().FieldByName("Text").AsString());
    }
    // "hal" found one of the three titles, none of them written in that case.
    EXPECT_TRUE(QStringList({"HALF-LIFE 2", "Halo 3", "hALLOWEEN"}).contains(Title(table())));
}

TEST_F(ReaderSearch, TextThatMatchesNothingLeavesListAndViewWhereTheyWere) {
    QLineEdit* box = page_->searchBox();
    QTest::keyClicks(box, "hit");
    ASSERT_EQ(Title(table()), "Hitman");
    const int row = page_->grid()->CurrentRow();
    const QString shown = page_->entryView()->toPlainText();
    // With the extra letter, no title begins with the text any more, so the record, the list row
    // and the view stay where they were.
    QTest::keyClicks(box, "x");
    EXPECT_EQ(Title(table()), "Hitman");
    EXPECT_EQ(page_->grid()->CurrentRow(), row);
    EXPECT_EQ(page_->entryView()->toPlainText(), shown);
    // Deleting down to the empty text matches no title either.
    box->setText(QString());
    EXPECT_EQ(Title(table()), "Hitman");
    EXPECT_EQ(page_->entryView()->toPlainText(), "Silent assassin");
    // The status bar is not changed by the search.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w_->statusBar1()->panelText(i), QString());
}

TEST_F(ReaderSearch, AccentedLettersAreFoundInEitherCaseAndShownAsTyped) {
    // insert puts the text at the cursor as if it were typed, and so runs the search.
    page_->searchBox()->insert(QString::fromUtf8("\xc3\xa9" "cole"));  // as typed (keyClicks knows ASCII only)
    EXPECT_EQ(table().FieldByName("Titel").AsString(), "\xc9" "cole des H\xe9ros");  // Windows-1252 in the table
    const int row = page_->grid()->CurrentRow();
    // The list shows the stored title converted for display, so it is compared with the UTF-8 form
    // rather than the stored bytes.
    EXPECT_EQ(page_->grid()->CellText(row, 0), QString::fromUtf8("\xc3\x89" "cole des H\xc3\xa9ros"));
    EXPECT_EQ(page_->entryView()->toPlainText(), QString::fromUtf8("Caf\xc3\xa9 cr\xc3\xa8me"));
}

TEST_F(ReaderSearch, ResetGoesToTheFirstEntryAndEmptiesTheBox) {
    QTest::keyClicks(page_->searchBox(), "zel");
    ASSERT_EQ(Title(table()), "zelda");
    // The assertion above makes sure the record has moved away from the first entry before reset
    // is pressed.
    QTest::mouseClick(page_->resetButton(), Qt::LeftButton);
    EXPECT_EQ(page_->searchBox()->text(), QString());
    // RecNo counts from 1 and grid rows count from 0, so both point at the first entry.
    EXPECT_EQ(table().RecNo(), 1);
    EXPECT_EQ(page_->grid()->CurrentRow(), 0);
    EXPECT_EQ(page_->grid()->CellText(0, 0), Title(table()));
}

TEST_F(ReaderSearch, EachPageSearchesItsOwnCollection) {
    // The other two pages search their own tables; the first table stays on its first record
    // throughout.
    QTest::keyClicks(w_->readerPage(3)->searchBox(), "HALO");
    EXPECT_EQ(Title(w_->tabelle5()), "Halo 3");
    QTest::keyClicks(w_->readerPage(2)->searchBox(), "walk 003");
    EXPECT_EQ(Title(w_->tabelle4()), "Walk 003");
    EXPECT_EQ(table().RecNo(), 1);  // the PC cheats stayed
}

// Clicks a cell of a grid (rows and columns from 0).
void ClickCell(ui::DBGrid* grid, int row, int column) {
    // visualRect is invalid for an index outside the model or a cell that is not laid out, and the
    // assertion then stops the helper.
    const QRect cell = grid->visualRect(grid->model()->index(row, column));
    ASSERT_TRUE(cell.isValid());
    // The click goes to the viewport, which receives mouse input for the grid's cells.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

// The texts of the three status panels, from left to right.
QStringList Panels(app::TForm1& w) {
    return {w.statusBar1()->panelText(0), w.statusBar1()->panelText(1), w.statusBar1()->panelText(2)};
}

TEST(ReaderStatus, ClickingTheFifthOf120WalkthroughsDescribesIt) {
    IssueFolder folder(NumberedEntries("PC Cheat", 2), NumberedEntries("Walkthrough", 120),
                       NumberedEntries("Console", 2));
    auto reg = apptest::RegistryWith({});
    app::TForm1 w(*reg);
    w.show();
    // The walkthrough page must be shown so its grid lays out its cells.
    w.showPage(w.tabSheet7());
    ui::DBGrid* grid = w.readerPage(2)->grid();
    EXPECT_EQ(grid->objectName(), "DBGrid2");
    // Row 4, counted from 0, is the fifth entry. Panel 1 reads 5 of 120, panel 2 shows the
    // collection's fixed system text, and panel 3 shows the clicked cell, Walkthrough 005.
    ClickCell(grid, 4, 0);
    EXPECT_EQ(Panels(w), QStringList({"Cheat 5 / 120", "System: PC-Walk", "Walkthrough 005"}));
    EXPECT_EQ(w.readerPage(2)->entryView()->toPlainText(), "Text of Walkthrough 005");
}

TEST(ReaderStatus, ArrowKeysChangePanelsOneAndThreeInThePcListAndAllThreeInTheConsoleList) {
    IssueFolder folder(NumberedEntries("PC Cheat", 5), NumberedEntries("Walkthrough", 2),
                       {{"Gears of War 2", "a", "X.Box 360"}, {"Halo 3", "b", "X.Box 360"}, {"Wipeout", "c", "Playstation"}});
    auto reg = apptest::RegistryWith({});
    app::TForm1 w(*reg);
    w.show();

    ui::DBGrid* pc = w.readerPage(1)->grid();
    pc->setFocus();
    // A known text in panel 2 shows whether the PC list writes to that panel.
    w.statusBar1()->setPanelText(1, "before");
    // Key down is handled before the list moves, key up after it.
    QTest::keyPress(pc, Qt::Key_Down);
    EXPECT_EQ(Panels(w), QStringList({"Cheat 1 / 5", "before", "PC Cheat 001"}));
    QTest::keyRelease(pc, Qt::Key_Down);
    EXPECT_EQ(Panels(w), QStringList({"Cheat 2 / 5", "before", "PC Cheat 002"}));
    QTest::keyClick(pc, Qt::Key_Down);
    EXPECT_EQ(Panels(w), QStringList({"Cheat 3 / 5", "before", "PC Cheat 003"}));

    w.showPage(w.tabSheet8());
    ui::DBGrid* console = w.readerPage(3)->grid();
    console->setFocus();
    // In the console list the system panel follows the record too: moving from the first entry to
    // the second shows the second entry's system.
    QTest::keyClick(console, Qt::Key_Down);
    EXPECT_EQ(Panels(w), QStringList({"Cheat 2 / 3", "System: X.Box 360", "Halo 3"}));
    QTest::keyClick(console, Qt::Key_Down);
    EXPECT_EQ(Panels(w), QStringList({"Cheat 3 / 3", "System: Playstation", "Wipeout"}));
    // The system column: its value in panel 3 as well.
    ClickCell(console, 0, 1);
    EXPECT_EQ(Panels(w), QStringList({"Cheat 1 / 3", "System: X.Box 360", "X.Box 360"}));
}

TEST(ReaderStatus, AnEmptyCellShowsAnEmptyPanelInsteadOfAnError) {
    IssueFolder folder(NumberedEntries("PC Cheat", 2), NumberedEntries("Walkthrough", 2),
                       {{"No System Yet", "a", ""}, {"Zelda", "b", "Wii"}});
    auto reg = apptest::RegistryWith({});
    app::TForm1 w(*reg);
    w.show();
    w.showPage(w.tabSheet8());
    ui::DBGrid* console = w.readerPage(3)->grid();
    // Row 1 has a system value and is clicked first, so the next click on the empty cell must
    // clear what it set.
    ClickCell(console, 1, 1);
    EXPECT_EQ(Panels(w), QStringList({"Cheat 2 / 2", "System: Wii", "Wii"}));
    ClickCell(console, 0, 1);
    // An empty system value gives the label with no value and an empty panel 3.
    EXPECT_EQ(Panels(w), QStringList({"Cheat 1 / 2", "System: ", ""}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // no error box
}

TEST(ReaderStatus, ListsAndViewsHaveTheirColumnsAndLook) {
    // The window is not shown; columns, widths and colours are checked as built.
    auto reg = apptest::RegistryWith({});
    app::TForm1 w(*reg);
    const struct {
        int collection;
        QStringList titles;
        QList<int> widths;
        const char* view;
    } cases[] = {
        {1, {"PC Cheat Title"}, {242}, "DBRichEdit1"},
        {2, {"PC WalkthroughsTitle"}, {243}, "DBRichEdit2"},
        {3, {"Console Title", "System"}, {171, 96}, "DBRichEdit5"},
    };
    for (const auto& c : cases) {
        // Each collection has its own grid: one title column for the first two, and a title and a
        // system column for the console list.
        ui::DBGrid* grid = w.readerPage(c.collection)->grid();
        ASSERT_EQ(grid->ColumnCount(), c.titles.size());
        for (int i = 0; i < c.titles.size(); ++i) {
            EXPECT_EQ(grid->model()->headerData(i, Qt::Horizontal).toString(), c.titles[i]);
            EXPECT_EQ(grid->Columns()[i].width, c.widths[i]);
        }
        ui::DBRichEdit* view = w.readerPage(c.collection)->entryView();
        EXPECT_EQ(view->objectName(), c.view);
        EXPECT_TRUE(view->isReadOnly());
        // The entry view's background, checked as an exact colour.
        EXPECT_EQ(view->palette().color(QPalette::Base), QColor(188, 201, 211));
        // isVisibleTo is measured against the window, so it applies even though the window is not
        // shown.
        EXPECT_FALSE(w.readerPage(c.collection)->hiddenView()->isVisibleTo(&w));
    }
}

TEST(ReaderPages, TopBarButtonsAndTheSameCreditsWindowOnEveryPage) {
    auto reg = apptest::RegistryWith({});
    app::TForm1 w(*reg);
    w.show();
    // Per collection the object names differ, the walkthrough page uses its own hint for printing,
    // and the console page's send button is 110 wide instead of 113.
    const struct {
        int collection;
        const char* save;
        const char* saveCaption;
        const char* print;
        const char* printCaption;
        const char* printHint;
        const char* send;
        int sendWidth;
        const char* search;
        const char* reset;
    } cases[] = {
        {1, "PDJButton2", "-[  Save Cheat ]-", "PDJButton3", "-[ Print Cheat ]-", "Print Cheat", "PDJButton16", 113, "Edit1",
         "PDJButton1"},
        {2, "Button10", "-[  Save Walk ]-", "Button11", "-[ Print Walk ]-", "Print Walkthrough", "PDJButton52", 113, "Edit2",
         "PDJButton54"},
        {3, "PDJButton58", "-[  Save Cheat ]-", "PDJButton59", "-[ Print Cheat ]-", "Print Cheat", "PDJButton60", 110,
         "Edit4", "PDJButton57"},
    };
    for (const auto& c : cases) {
        app::ReaderPage* page = w.readerPage(c.collection);
        EXPECT_EQ(page->saveButton()->objectName(), c.save);
        EXPECT_EQ(page->saveButton()->caption(), c.saveCaption);
        EXPECT_EQ(page->saveButton()->hint(), "Save as *.Txt");
        EXPECT_EQ(page->saveButton()->size(), QSize(105, 17));
        EXPECT_EQ(page->printButton()->objectName(), c.print);
        EXPECT_EQ(page->printButton()->caption(), c.printCaption);
        EXPECT_EQ(page->printButton()->hint(), c.printHint);
        EXPECT_EQ(page->printButton()->size(), QSize(105, 17));
        EXPECT_EQ(page->sendButton()->objectName(), c.send);
        EXPECT_EQ(page->sendButton()->caption(), "-[ Send2friend ]-");
        EXPECT_EQ(page->sendButton()->hint(), "Send Cheat");
        EXPECT_EQ(page->sendButton()->size(), QSize(c.sendWidth, 17));
        EXPECT_EQ(page->creditsButton()->caption(), "-[ Credits ]-");
        // From the left: save, print, send, credits.
        EXPECT_LT(page->saveButton()->x(), page->printButton()->x());
        EXPECT_LT(page->printButton()->x(), page->sendButton()->x());
        EXPECT_LT(page->sendButton()->x(), page->creditsButton()->x());
        EXPECT_EQ(page->searchBox()->objectName(), c.search);
        EXPECT_EQ(page->resetButton()->objectName(), c.reset);
        EXPECT_EQ(page->resetButton()->size(), QSize(24, 24));

        // The credits button is clicked on the page that is shown at that moment.
        w.showPage(page->sheet());
        bool seen = false;
        // The callback checks that the modal window is a credits window and closes it, so the
        // click returns.
        apptest::WhenModal([&](QWidget* modal) {
            seen = qobject_cast<app::TForm3*>(modal) != nullptr;
            modal->close();
        });
        QTest::mouseClick(page->creditsButton(), Qt::LeftButton);
        EXPECT_TRUE(seen) << c.collection;
        // No credits window stays a child of the main window once it is closed.
        EXPECT_TRUE(w.findChildren<app::TForm3*>().isEmpty());
    }
}

TEST(EntryCounts, TheStartWindowShowsTheThreeCounts) {
    // The empty second collection must show the count 0, not an empty label.
    IssueFolder folder(NumberedEntries("PC Cheat", 4), {}, NumberedEntries("Console", 7));
    // Program builds its own windows from the registry, and here only its start window is shown.
    app::Program program(apptest::RegistryWith({}));
    program.startWindow().show();
    EXPECT_EQ(program.startWindow().label5()->text(), "4");
    EXPECT_EQ(program.startWindow().label6()->text(), "0");
    EXPECT_EQ(program.startWindow().label7()->text(), "7");
    program.startWindow().hide();
}

TEST(IssueTables, AMissingTableFailsTheMainWindowWithTheEngineMessage) {
    IssueFolder folder(NumberedEntries("PC Cheat", 1), NumberedEntries("Walk", 1), NumberedEntries("Console", 1));
    // The folder is complete at first and then loses one table file, so the failure can only come
    // from that file.
    ASSERT_TRUE(QFile::remove(folder.file("News.mti")));
    auto reg = apptest::RegistryWith({});
    // The constructor is expected to throw; reaching FAIL means the window was built without the
    // table.
    try {
        app::TForm1 w(*reg);
        FAIL() << "the window was created";
    } catch (const std::exception& e) {
        // rfind starting at 0 only matches at position 0, so this checks that the message begins
        // with the text; the file name after it is not checked.
        EXPECT_EQ(std::string(e.what()).rfind("File not found: ", 0), 0u) << e.what();
    }
}

}  // namespace
