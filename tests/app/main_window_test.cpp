// The main window: its header, button row, pages and status bar, the
// installed bases on the update page, page switching, the clearing of the
// status bar, the Credits window, and the button class itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include "app/pdjbutton.h"
#include "app/statusbar.h"
#include "app/tform1.h"
#include "app/tform3.h"
#include "support.h"

namespace {

using app::TForm1;
using app::TPDJButton;
using apptest::FolderOf;
using apptest::RegistryWith;

// Status labels of the ten installed-base rows, in the same order as kBaseKeys: index i of one
// matches index i of the other, e.g. Label31 belongs to Base20022. The test at the loop over
// kBaseKeys relies on this pairing.
const char* const kStatusLabels[] = {"Label26", "Label27", "Label31", "Label34", "Label36",
                                     "Label40", "Label43", "Label46", "Label49", "Label52"};
// Registry keys of the installed bases. Base20022 is the second 2002 base and sits between
// Base2002 and Base2003.
const char* const kBaseKeys[] = {"Base2001", "Base2002", "Base20022", "Base2003", "Base2004",
                                 "Base2005", "Base2006", "Base2007",  "Base2008", "Base2009"};

// Collects the ten status texts in row order so that whole rows can be compared in one
// expectation.
QStringList Statuses(const TForm1& w) {
    QStringList out;
    for (const char* name : kStatusLabels) out << w.rowLabel(name)->text();
    return out;
}

TEST(MainWindow, WindowHeaderAndStatusBar) {
    auto reg = RegistryWith({});
    TForm1 w(*reg);
    EXPECT_EQ(w.windowTitle(), " Tipstrove 12.2009");
    EXPECT_EQ(w.size(), QSize(797, 565));
    // Equal minimum and maximum sizes make the window fixed-size.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    // No title-bar buttons at all.
    EXPECT_TRUE(w.windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(188, 201, 211));
    EXPECT_EQ(w.font().pointSize(), 8);

    // Header: issue label, web address, year labels with this year in black.
    QStringList texts;
    // Gathers the text of every label anywhere in the window, so the header labels are found
    // without knowing their object names.
    for (QLabel* l : w.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains("Tipstrove 12/2009"));
    EXPECT_TRUE(texts.contains("www.tipstrove.example"));
    const QStringList years = {"97", "98", "99", "00", "01", "02", "03", "04", "05", "06", "07", "08", "09"};
    int lastX = -1;
    for (const QString& y : years) {
        auto* l = w.findChild<QLabel*>("LabelYear" + y);
        ASSERT_NE(l, nullptr) << y.toStdString();
        // Requires x positions to strictly increase, i.e. years laid out left to right; lastX
        // starts at -1 so a label at x 0 still passes.
        EXPECT_GT(l->x(), lastX);
        lastX = l->x();
        // A bottom edge above 65 keeps the years clear of the button row, which starts at y 65.
        EXPECT_LT(l->geometry().bottom(), 65);
        EXPECT_EQ(l->palette().color(QPalette::WindowText), y == "09" ? QColor(Qt::black) : QColor(128, 128, 128));
    }

    // Pages fill 797 x 448 between the button row and the status bar.
    EXPECT_EQ(w.pageControl1()->geometry(), QRect(0, 98, 797, 448));
    // Seven pages: one for each button except Exit.
    EXPECT_EQ(w.pageControl1()->count(), 7);
    EXPECT_EQ(w.activePage(), w.tabSheet1());

    app::TStatusBar* bar = w.statusBar1();
    EXPECT_EQ(bar->geometry(), QRect(0, 546, 797, 19));
    EXPECT_EQ(bar->palette().color(QPalette::Window), QColor(188, 201, 211));
    ASSERT_EQ(bar->panelCount(), 3);
    // Each panel widget is 2 pixels narrower than its configured width (98 for 100, 138 for 140).
    // The second panel starts where the first ends (100), and the third at 100 + 140 = 240.
    EXPECT_EQ(bar->panel(0)->width() + 2, 100);
    EXPECT_EQ(bar->panel(1)->width() + 2, 140);
    EXPECT_EQ(bar->panel(1)->x(), 100);
    EXPECT_EQ(bar->panel(2)->x(), 240);
    // The last panel (300 wide) reaches to the right edge of the bar once it is shown.
    w.show();
    // Once the window is shown, the last panel stretches to 797 - 240 = 557, so its widget is 555
    // wide.
    EXPECT_EQ(bar->panel(2)->width() + 2, 797 - 240);
}

TEST(MainWindow, ButtonRow) {
    auto reg = RegistryWith({});
    TForm1 w(*reg);
    struct Row {
        TPDJButton* button;
        const char* name;
        const char* caption;
        const char* hint;
        int width;
        QWidget* page;
    };
    // Listed in their left-to-right order; Exit has no page.
    const Row rows[] = {
        {w.pdjButton8(), "PDJButton8", "-[ PC Cheats ]-", "PC-Cheats", 85, w.tabSheet1()},
        {w.pdjButton55(), "PDJButton55", "-[ PC Walk ]-", "PC Walkthroughs", 85, w.tabSheet7()},
        {w.pdjButton12(), "PDJButton12", "-[ Console ]-", "Console Cheats", 85, w.tabSheet8()},
        {w.pdjButton7(), "PDJButton7", "-[ Update ]-", "Update your DataBase", 75, w.tabSheet2()},
        {w.pdjButton4(), "PDJButton4", "-[ Info ]-", "Info", 75, w.tabSheet3()},
        {w.pdjButton6(), "PDJButton6", "-[ News ]-", "News", 75, w.tabSheet4()},
        {w.pdjButton5(), "PDJButton5", "-[ Links ]-", "Links", 75, w.tabSheet5()},
        {w.pdjButton17(), "PDJButton17", "-[ Exit ]-", "Exit", 75, nullptr},
    };
    int lastX = -1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.caption);
        ASSERT_NE(r.button, nullptr);
        EXPECT_EQ(r.button->objectName(), r.name);
        EXPECT_EQ(r.button->caption(), r.caption);
        EXPECT_EQ(r.button->hint(), r.hint);
        EXPECT_EQ(r.button->toolTip(), r.hint);
        EXPECT_EQ(r.button->size(), QSize(r.width, 17));
        EXPECT_EQ(r.button->color(), QColor(168, 185, 200));
        EXPECT_GT(r.button->x(), lastX);  // left to right in this order
        lastX = r.button->x();
        // Only the first button, whose page is active at start, has a black font; the loop checks
        // that no other button has one.
        const bool first = r.button == w.pdjButton8();
        EXPECT_EQ(r.button->fontColor() == QColor(Qt::black), first);
        if (first) {
            EXPECT_EQ(r.button->marginColor(), QColor(149, 202, 255));
        }
    }
    QWidget* row = w.pdjButton8()->parentWidget();
    // The row runs from y 65 for 33 pixels, ending at 98, where the pages begin.
    EXPECT_EQ(row->geometry(), QRect(0, 65, 797, 33));
    EXPECT_EQ(row->palette().color(QPalette::Window), QColor(181, 196, 206));

    // The window must be shown before clicking for the selected page to become visible.
    w.show();
    for (const Row& r : rows) {
        // Exit is skipped, since clicking it would close the window.
        if (!r.page) continue;
        QTest::mouseClick(r.button, Qt::LeftButton);
        EXPECT_EQ(w.activePage(), r.page) << r.caption;
        EXPECT_TRUE(r.page->isVisible());
    }
}

TEST(MainWindow, UpdatePageContent) {
    auto reg = RegistryWith({});
    TForm1 w(*reg);
    QStringList groups;
    for (QGroupBox* g : w.tabSheet2()->findChildren<QGroupBox*>()) groups << g->title();
    // Titles are compared exactly, including the trailing blank in "[ Database installed ] ".
    for (const char* title : {"[ Tipstrove Information ]", "[ Tipstrove Database Update ]", "[ Download ]",
                              "[ Database installed ] ", "[ Work Process ]", "[ Update ]"})
        EXPECT_TRUE(groups.contains(title)) << title;
    QStringList labels;
    for (QLabel* l : w.tabSheet2()->findChildren<QLabel*>()) labels << l->text();
    // The padding blanks inside these label texts are part of the expected strings.
    for (const char* text : {" Tipstrove-Database Update ", " Download                                ",
                             " Work Process                         ", " Update                                    "})
        EXPECT_TRUE(labels.contains(text)) << text;

    // Rows of the installed bases: caption, status starting as "Yes" on a
    // machine with every base, hidden tick.
    const char* captions[][2] = {{"Label7", " Tipstrove-Database 2001"},  {"Label25", " Tipstrove-Database 2002 v1.0"},
                                 {"Label30", " Tipstrove-Database 2002 v2.0"}, {"Label33", " Tipstrove-Database 2003"},
                                 {"Label37", " Tipstrove-Database 2004"},  {"Label39", " Tipstrove-Database 2005"},
                                 {"Label42", " Tipstrove-Database 2006"},  {"Label45", " Tipstrove-Database 2007"},
                                 {"Label48", " Tipstrove-Database 2008"},  {"Label51", " Tipstrove-Database 2009"}};
    const char* ticks[] = {"Image9", "Image10", "Image11", "Image13", "Image14",
                           "Image15", "Image16", "Image18", "Image19", "Image20"};
    // Each of the ten rows needs a caption, a hidden tick that has a pixmap, and a status label,
    // all inside groupBox4.
    for (int i = 0; i < 10; ++i) {
        QLabel* caption = w.rowLabel(captions[i][0]);
        ASSERT_NE(caption, nullptr) << captions[i][0];
        EXPECT_EQ(caption->text(), captions[i][1]);
        EXPECT_EQ(caption->parentWidget(), w.groupBox4());
        QLabel* tick = w.rowLabel(ticks[i]);
        ASSERT_NE(tick, nullptr) << ticks[i];
        EXPECT_TRUE(tick->isHidden());
        EXPECT_FALSE(tick->pixmap().isNull());
        EXPECT_EQ(w.rowLabel(kStatusLabels[i])->parentWidget(), w.groupBox4());
    }
    EXPECT_EQ(w.label28()->text(), " Succsessful ");
    EXPECT_EQ(w.label28()->parentWidget(), w.groupBox4());
    // The success label exists from the start but stays hidden.
    EXPECT_TRUE(w.label28()->isHidden());

    EXPECT_FALSE(w.edit3()->isEnabled());
    EXPECT_EQ(w.edit3()->parentWidget(), w.workProcessGroup());
    EXPECT_EQ(w.progressBar1()->minimum(), 0);
    EXPECT_EQ(w.progressBar1()->maximum(), 100);
    EXPECT_EQ(w.pdjButton15()->caption(), "-[ Update ]-");
    EXPECT_EQ(w.pdjButton15()->hint(), "Update your Base");
    EXPECT_EQ(w.pdjButton15()->parentWidget(), w.updateGroup());
    EXPECT_EQ(w.VaultDatabase1FileName, "tipstrove.edb");
}

TEST(MainWindow, NoRegistryFileMeansEveryBaseReadsNo) {
    QTemporaryDir dir;
    // The variable points at a file that does not exist. It is unset right after the registry is
    // built, so no other test sees it.
    qputenv("TIPSTROVE_REGISTRY", dir.filePath("absent.reg").toLocal8Bit());
    auto reg = platform::Registry::FromEnvironment();
    qunsetenv("TIPSTROVE_REGISTRY");
    TForm1 w(*reg);
    EXPECT_EQ(Statuses(w), QStringList(10, "No"));
    // With no base installed, the work-process line is empty.
    EXPECT_EQ(w.edit3()->text(), "");
}

TEST(MainWindow, StatusLabelsAndWorkProcessLineFromARegistryFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("system.reg");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Every C++ "\\\\" becomes "\\" in the file, which the registry reads as one backslash, giving
    // "C:\TSV2001\".
    f.write("REGEDIT4\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\tipstrove\\Base2001]\r\n"
            "\"Cheat\"=\"C:\\\\TSV2001\\\\\"\r\n"
            "\"Zahl\"=dword:00000001\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\tipstrove\\Base20022]\r\n"
            "\"Cheat\"=\"C:\\\\TSV20022\\\\\"\r\n"
            "\"Zahl\"=\"1\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\tipstrove\\Base2003]\r\n"
            "\"Tabelle\"=\"cheat\"\r\n"
            "\"Pfad\"=\"C:\\\\TSV2003\\\\\"\r\n"
            "\"Cheat\"=\"C:\\\\TSV2003\\\\\"\r\n"
            "\"Zahl\"=dword:00000007\r\n\r\n");
    f.close();
    auto reg = platform::Registry::FromFile(path.toStdString());
    TForm1 w(*reg);
    // Base2001 and Base2003 read Yes. Base20022 has a Cheat path but stores Zahl as a string
    // instead of a dword, and reads No.
    EXPECT_EQ(Statuses(w), (QStringList{"Yes", "No", "No", "Yes", "No", "No", "No", "No", "No", "No"}));
    // The line shows the Cheat folder of Base2003, the last installed base in the row order.
    EXPECT_EQ(w.edit3()->text(), "C:\\TSV2003\\");
}

TEST(MainWindow, WorkProcessLineShowsTheLastInstalledInItsOrder) {
    // The start window probes 2002 v1.0 last; the main window probes it second.
    {
        // The bases are given out of order. The line still shows Base2009, the last one in the
        // window's own probing order.
        auto reg = RegistryWith({"Base2002", "Base2009", "Base2005"});
        TForm1 w(*reg);
        EXPECT_EQ(w.edit3()->text().toStdString(), FolderOf("Base2009"));
        // Yes appears exactly at indices 1, 5 and 9, i.e. Base2002, Base2005 and Base2009.
        EXPECT_EQ(Statuses(w), (QStringList{"No", "Yes", "No", "No", "No", "Yes", "No", "No", "No", "Yes"}));
    }
    // One main window at a time: it holds the tables.

    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(kBaseKeys[i]);
        // With a single base installed, the work line shows that base's folder and only its own
        // status reads Yes.
        auto one = RegistryWith({kBaseKeys[i]});
        TForm1 single(*one);
        EXPECT_EQ(single.edit3()->text().toStdString(), FolderOf(kBaseKeys[i]));
        for (int j = 0; j < 10; ++j)
            EXPECT_EQ(single.rowLabel(kStatusLabels[j])->text(), i == j ? "Yes" : "No") << kStatusLabels[j];
    }
}

TEST(MainWindow, PagesKeepTheirStateWhenSwitching) {
    auto reg = RegistryWith({});
    TForm1 w(*reg);
    // These edits belong to the pages and exist only to observe whether the page state survives
    // switching.
    auto* search = new QLineEdit(w.tabSheet1());
    auto* walkSearch = new QLineEdit(w.tabSheet7());
    w.show();
    search->setText("hal");
    QTest::mouseClick(w.pdjButton55(), Qt::LeftButton);
    walkSearch->setText("zel");
    QTest::mouseClick(w.pdjButton7(), Qt::LeftButton);
    EXPECT_EQ(w.activePage(), w.tabSheet2());
    // The first page's edit is hidden while another page is active.
    EXPECT_FALSE(search->isVisible());
    QTest::mouseClick(w.pdjButton8(), Qt::LeftButton);
    EXPECT_EQ(w.activePage(), w.tabSheet1());
    EXPECT_TRUE(search->isVisible());
    EXPECT_EQ(search->text(), "hal");
    QTest::mouseClick(w.pdjButton55(), Qt::LeftButton);
    EXPECT_EQ(walkSearch->text(), "zel");
}

class StatusBarClearing : public ::testing::Test {
protected:
    void SetUp() override {
        reg_ = RegistryWith({});
        w_ = std::make_unique<TForm1>(*reg_);
        // Two edits per page, named after the page with suffixes A and B for lookup. B is moved 40
        // pixels down so the two do not overlap.
        for (QWidget* page : {w_->tabSheet1(), w_->tabSheet7(), w_->tabSheet8(), w_->tabSheet2(), w_->tabSheet3(),
                              w_->tabSheet4(), w_->tabSheet5()}) {
            auto* a = new QLineEdit(page);
            a->setObjectName(page->objectName() + "A");
            auto* b = new QLineEdit(page);
            b->setObjectName(page->objectName() + "B");
            b->move(0, 40);
        }
        w_->show();
        // Focus changes are delivered only to an active window, so the fixture waits until the
        // window actually becomes active.
        QApplication::setActiveWindow(w_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(w_.get()));
    }
    void Fill() {
        w_->statusBar1()->setPanelText(0, "Cheat 5 / 120");
        w_->statusBar1()->setPanelText(1, "System: PC-Cheat");
        w_->statusBar1()->setPanelText(2, "Half-Life");
    }
    QStringList Panels() const {
        return {w_->statusBar1()->panelText(0), w_->statusBar1()->panelText(1), w_->statusBar1()->panelText(2)};
    }
    // Shows the page, then focuses the chosen edit and processes events so that the window's focus
    // handling has run before the check.
    void FocusInto(QWidget* page, const char* which = "A") {
        w_->showPage(page);
        auto* edit = page->findChild<QLineEdit*>(page->objectName() + which);
        edit->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        ASSERT_TRUE(edit->hasFocus());
    }
    std::unique_ptr<platform::MemoryRegistry> reg_;
    std::unique_ptr<TForm1> w_;
};

// Each other page is entered from the PC cheats page with filled panels, and entering it must
// empty all three panels.
TEST_F(StatusBarClearing, EnteringAnyPageButPcCheatsClearsThePanels) {
    for (QWidget* page : {w_->tabSheet7(), w_->tabSheet8(), w_->tabSheet2(), w_->tabSheet3(), w_->tabSheet4(),
                          w_->tabSheet5()}) {
        SCOPED_TRACE(page->objectName().toStdString());
        FocusInto(w_->tabSheet1());
        Fill();
        FocusInto(page);
        EXPECT_EQ(Panels(), QStringList({"", "", ""}));
    }
}

TEST_F(StatusBarClearing, EnteringPcCheatsLeavesThePanels) {
    FocusInto(w_->tabSheet8());
    Fill();
    FocusInto(w_->tabSheet1());
    EXPECT_EQ(Panels(), QStringList({"Cheat 5 / 120", "System: PC-Cheat", "Half-Life"}));
}

TEST_F(StatusBarClearing, MovingWithinAPageLeavesThePanels) {
    FocusInto(w_->tabSheet8(), "A");
    Fill();  // as a grid on the page would
    FocusInto(w_->tabSheet8(), "B");
    EXPECT_EQ(Panels(), QStringList({"Cheat 5 / 120", "System: PC-Cheat", "Half-Life"}));
}

// Escape must not close the window. The Exit button hides it and emits QDialog::finished exactly
// once.
TEST(MainWindow, ExitClosesTheWindowAndEscapeDoesNot) {
    auto reg = RegistryWith({});
    TForm1 w(*reg);
    w.show();
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_TRUE(w.isVisible());
    QSignalSpy finished(&w, &QDialog::finished);
    QTest::mouseClick(w.pdjButton17(), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(finished.count(), 1);
}

// Opens Credits twice to show it can be reopened. After each ShowCredits returns, no TForm3 child
// remains, so every closed window is gone.
TEST(MainWindow, CreditsOpensModallyAndIsGoneAfterClose) {
    auto reg = RegistryWith({});
    TForm1 w(*reg);
    w.show();
    int opened = 0;
    for (int round = 0; round < 2; ++round) {
        // Registered before ShowCredits, which does not return until the modal window closes; the
        // callback checks the window and then clicks its close button.
        apptest::WhenModal([&](QWidget* modal) {
            auto* credits = qobject_cast<app::TForm3*>(modal);
            ASSERT_NE(credits, nullptr);
            ++opened;
            EXPECT_EQ(credits->parentWidget(), &w);
            EXPECT_EQ(credits->windowTitle(), " Credits ");
            EXPECT_EQ(credits->size(), QSize(248, 281));
            EXPECT_EQ(credits->palette().color(QPalette::Window), QColor(188, 201, 211));
            auto* frame = credits->findChild<QGroupBox*>();
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(frame->title(), "[ Credits ] ");
            QTextEdit* text = credits->richEdit1();
            EXPECT_TRUE(text->isReadOnly());
            EXPECT_EQ(text->toPlainText(), "\nand much more...");
            EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
            EXPECT_EQ(text->palette().color(QPalette::Base), QColor(174, 187, 206));
            EXPECT_EQ(credits->closeButton()->caption(), "-[ close ]-");
            QTest::mouseClick(credits->closeButton(), Qt::LeftButton);
        });
        w.ShowCredits();
        EXPECT_TRUE(w.findChildren<app::TForm3*>().isEmpty());
    }
    // Two openings prove the callback ran in both rounds.
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(w.isVisible());
}

TEST(PDJButton, CaptionHintColoursAndClick) {
    QWidget host;
    TPDJButton b("-[ Info ]-", &host);
    b.setGeometry(0, 0, 75, 17);
    b.setHint("Info");
    b.setColor(QColor(168, 185, 200));
    b.setMarginColor(QColor(149, 202, 255));
    EXPECT_EQ(b.caption(), "-[ Info ]-");
    EXPECT_EQ(b.toolTip(), "Info");
    // Turning hints off clears the tooltip; turning them back on restores the hint text.
    b.setShowHint(false);
    EXPECT_EQ(b.toolTip(), "");
    b.setShowHint(true);
    EXPECT_EQ(b.toolTip(), "Info");

    host.show();
    QSignalSpy clicks(&b, &TPDJButton::clicked);
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);

    // The face in its colour, the margin along the left and top edges.
    TPDJButton plain(&host);
    plain.setGeometry(0, 20, 40, 17);
    plain.setColor(QColor(99, 128, 154));
    plain.setMarginColor(Qt::white);
    const QImage image = plain.grab().toImage();
    // (20, 8) lies mid-face, (0, 8) on the left margin and (20, 0) on the top margin; column 39,
    // the right edge, must not be margin-coloured.
    EXPECT_EQ(image.pixelColor(20, 8), QColor(99, 128, 154));
    EXPECT_EQ(image.pixelColor(0, 8), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(20, 0), QColor(Qt::white));
    EXPECT_NE(image.pixelColor(39, 8), QColor(Qt::white));
}

TEST(Windows, BackgroundOnEveryPage) {
    auto reg = RegistryWith({});
    TForm1 w(*reg);
    // Each page is shown in turn before its palette is checked.
    for (int i = 0; i < w.pageControl1()->count(); ++i) {
        QWidget* page = w.pageControl1()->widget(i);
        w.showPage(page);
        EXPECT_EQ(page->palette().color(QPalette::Window), QColor(188, 201, 211)) << page->objectName().toStdString();
    }
    w.showPage(w.tabSheet3());
    // Between the page's left column of groups and its right one.
    EXPECT_EQ(apptest::PixelAt(&w, QPoint(259, 300)), QColor(188, 201, 211));
}

}  // namespace
