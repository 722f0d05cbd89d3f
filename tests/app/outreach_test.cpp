// The info, news and links pages and the update page's downloads: their
// groups, texts and pictures, the drop-down list of the submission form, and
// what every link button hands to the desktop (a stand-in xdg-open first on
// PATH records it).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/outreach_pages.h"
#include "app/pdjbutton.h"
#include "app/tform1.h"
#include "app/tform4.h"
#include "issue_support.h"
#include "support.h"

namespace {

using app::TForm1;
using app::TPDJButton;
using apptest::RegistryWith;

// Several tests compare against these two addresses, so each is written once; the link table below
// also uses them for every button that must open the same page.
const char* const kProductPage = "http://www.tipstrove.example/tipstrovedatabase2009.htm";
const char* const kForumPage = "http://www.tipstrove.example/cheatsforum.htm";

// A stand-in xdg-open first on PATH: every run appends one line with each
// of its arguments in brackets.
class StandInOpener {
public:
    // Writes a shell script into a fresh temporary folder and puts that folder at the front of
    // PATH, so a program that looks up xdg-open by name runs the script instead. Every %1 in the
    // text becomes the folder path, while the script's own %s is left for printf.
    StandInOpener() {
        QFile f(bin_.filePath("xdg-open"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The script writes the bracketed line to opened.part and then renames it to opened, so
        // the file named opened appears only once the whole line is in it, and Next can read it as
        // soon as it exists. For example, two arguments a and b give the line [a][b].
        f.write(QStringLiteral("#!/bin/sh\n"
                               "line=\n"
                               "for a in \"$@\"; do line=\"$line[$a]\"; done\n"
                               "printf '%s\\n' \"$line\" >> '%1/opened.part'\n"
                               "mv '%1/opened.part' '%1/opened'\n")
                    .arg(bin_.path())
                    .toUtf8());
        f.close();
        // The shell lookup only runs the script if it is executable; only the owner gets read,
        // write and execute rights.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        oldPath_ = qgetenv("PATH");
        // bin_ is a member and already exists here, so the folder is on disk before PATH names it.
        qputenv("PATH", QFile::encodeName(bin_.path()) + ":" + oldPath_);
    }
    // Puts back the PATH saved in the constructor; the folder holding the script goes away
    // afterwards, when bin_ is destroyed.
    ~StandInOpener() { qputenv("PATH", oldPath_); }

    // Waits for the next hand-over (the opener runs detached) and returns its arguments.
    QString Next() {
        const QString path = bin_.filePath("opened");
        // Polls for up to 20 seconds. On time-out a fixed text comes back instead of an empty
        // string, so the caller's EXPECT_EQ fails with a readable value.
        if (!QTest::qWaitFor([&] { return QFile::exists(path); }, 20000)) return QStringLiteral("<nothing handed over>");
        QString line = QString::fromUtf8(apptest::FileBytes(path)).trimmed();
        // Removing the file keeps the next hand-over apart from this one.
        QFile::remove(path);
        return line;
    }

private:
    QTemporaryDir bin_;
    QByteArray oldPath_;
};

// Still records every target but reports failure from Open, so the tests can check how the window
// reacts to a failed hand-over.
class FailingShell : public apptest::RecordingShell {
public:
    bool Open(const std::string& target) override {
        RecordingShell::Open(target);
        return false;
    }
};

class Outreach : public ::testing::Test {
protected:
    // The window is shown so that page switches, visibility checks and mouse clicks act on
    // laid-out widgets; the registry is built from an empty list.
    void SetUp() override {
        reg_ = RegistryWith({});
        w_ = std::make_unique<TForm1>(*reg_);
        w_->show();
    }
    app::OutreachPages& pages() const { return w_->outreach(); }
    // The button of that name on the page (exactly one).
    TPDJButton* ButtonOn(QWidget* page, const char* name) const {
        // Looks the name up among all descendants of the page, not only its direct children.
        const QList<TPDJButton*> found = page->findChildren<TPDJButton*>(QString::fromLatin1(name));
        EXPECT_EQ(found.size(), 1) << name;
        // value(0) gives nullptr when nothing was found, and the callers catch that with ASSERT_NE
        // before using the pointer.
        return found.value(0);
    }
    void Click(QWidget* page, TPDJButton* button) {
        // A button on a tab that is not current is not visible, so the page is brought forward
        // first. If the button is still hidden, the ASSERT ends the helper and no click is sent.
        w_->showPage(page);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::unique_ptr<platform::MemoryRegistry> reg_;
    std::unique_ptr<TForm1> w_;
};

// Goes the whole way to the desktop: the click reaches the xdg-open script, and the test reads
// back the single argument it received.
TEST_F(Outreach, SubmitWithTheChosenItemHandsOverTheMailLink) {
    StandInOpener opener;
    QComboBox* combo = pages().comboBox1();
    // findText gives the index of the item with exactly this text, so the subject below must carry
    // the item's text unchanged.
    combo->setCurrentIndex(combo->findText("Submit a Hint"));
    Click(w_->tabSheet3(), pages().pdjButton32());
    EXPECT_EQ(opener.Next(), "[mailto:submit@tipstrove.example?subject=Submit a Hint]");
}

TEST_F(Outreach, SubmitWithoutAChoiceGivesAnEmptySubject) {
    StandInOpener opener;
    // Without setCurrentIndex the list keeps index -1 (see SubmissionForm). Its current text is
    // then empty, and the address ends right after subject=.
    Click(w_->tabSheet3(), pages().pdjButton32());
    EXPECT_EQ(opener.Next(), "[mailto:submit@tipstrove.example?subject=]");
}

TEST_F(Outreach, EveryItemGoesIntoTheSubjectAsItReads) {
    // The recording shell keeps the targets in memory, so the seven clicks start no process and
    // need no waiting.
    apptest::RecordingShell shell;
    w_->setShell(&shell);
    const QStringList items = {"Submit a Cheat",    "Submit a Hint",           "Submit Tips",    "Submit a HexCheat",
                               "Submit a Solution", "New Future for DataBase", "Proposol for..."};
    QComboBox* combo = pages().comboBox1();
    // The count is checked first, so the loop also proves that the list holds no further items.
    ASSERT_EQ(combo->count(), items.size());
    for (int i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].toStdString());
        EXPECT_EQ(combo->itemText(i), items[i]);
        combo->setCurrentIndex(i);
        // Cleared before each click, so a size of 1 means exactly one hand-over per click.
        shell.opened.clear();
        Click(w_->tabSheet3(), pages().pdjButton32());
        ASSERT_EQ(shell.opened.size(), 1u);
        EXPECT_EQ(shell.opened[0], "mailto:submit@tipstrove.example?subject=" + items[i].toStdString());
    }
}

TEST_F(Outreach, TheProductPageButtonsAllOpenTheSamePage) {
    StandInOpener opener;
    Click(w_->tabSheet2(), pages().pdjButton13());
    const QString server1 = opener.Next();
    Click(w_->tabSheet4(), pages().pdjButton9());
    const QString download = opener.Next();

    // The update window is a separate top-level window built on the same registry; its button is
    // clicked directly, with no page switch.
    app::TForm4 start(*reg_);
    start.show();
    QTest::mouseClick(start.pdjButton2(), Qt::LeftButton);
    const QString newVersion = opener.Next();

    // The script puts each argument in brackets, hence the added [ and ].
    EXPECT_EQ(server1, QString("[") + kProductPage + "]");
    EXPECT_EQ(download, server1);
    EXPECT_EQ(newVersion, server1);
}

TEST_F(Outreach, TheTwoForumButtonsOpenTheSamePage) {
    StandInOpener opener;
    Click(w_->tabSheet3(), pages().pdjButton34());
    const QString info = opener.Next();
    Click(w_->tabSheet5(), pages().pdjButton35());
    const QString links = opener.Next();
    EXPECT_EQ(info, QString("[") + kForumPage + "]");
    EXPECT_EQ(links, info);
}

// Every link button of the three pages and of the update page's downloads.
TEST_F(Outreach, EveryLinkButtonWithItsCaptionHintAndAddress) {
    apptest::RecordingShell shell;
    w_->setShell(&shell);
    // One row per link button: the page it sits on, the title of its group box, its object name,
    // caption, hint and the address it must hand over. An empty hint must also give an empty
    // tooltip.
    struct Row {
        QWidget* page;
        const char* group;
        const char* name;
        const char* caption;
        const char* hint;
        const char* address;
    };
    QWidget* update = w_->tabSheet2();
    QWidget* info = w_->tabSheet3();
    QWidget* news = w_->tabSheet4();
    QWidget* links = w_->tabSheet5();
    const Row rows[] = {
        {update, "[ Download ]", "PDJButton13", "-[ Server 1 ]-", "Download from Server 1", kProductPage},
        {update, "[ Download ]", "PDJButton14", "-[ Server 2 ]-", "Download from Server 2",
         "http://www.cheatbox.example/lxb2009.htm"},
        {news, "[ Download ]", "PDJButton9", "-[ Download Tipstrove-Database 2009 ]-", "Download", kProductPage},
        {info, "[ Tipstrove-Newsletter ]", "PDJButton33", "Subscribe", "Subscribe to Newsletter",
         "http://www.tipstrove.example/newlet.htm"},
        {info, "[ Tipstrove-Forum ]", "PDJButton34", "Forum", "CheatsForum", kForumPage},
        {info, "[ Submit Cheat or other Information ]", "PDJButton32", "-[ Submit ]-", "Submit Infos",
         "mailto:submit@tipstrove.example?subject="},
        {links, "[ Tipstrove Network ]", "PDJButton29", "Tipstrove           ", "", "http://www.tipstrove.example"},
        {links, "[ Tipstrove Network ]", "PDJButton30", "Cheatbox", "", "http://www.cheatbox.example"},
        {links, "[ Tipstrove Network ]", "PDJButton31", "Gamevault", "", "http://www.gamevault.example"},
        {links, "[ Tipstrove Network ]", "PDJButton35", "Tipstrove-Forum", "", kForumPage},
        {links, "[ Freeware Files ]", "PDJButton18", "Freeware Files", "", "http://www.freeware-files.example"},
        {links, "[ Download Corner ]", "PDJButton19", "Download Corner", "",
         "http://www.downloadcorner.example/downloads/c_downloads_8831048.html"},
        {links, "[ Links ]", "PDJButton20", "www.cheatplanet.example", "", "http://www.cheatplanet.example"},
        {links, "[ Links ]", "PDJButton21", "www.gamehints.example", "", "http://www.gamehints.example"},
        {links, "[ Links ]", "PDJButton22", "www.codejunkies.example", "", "http://www.codejunkies.example"},
        {links, "[ Links ]", "PDJButton23", "www.trainerworld.example", "", "http://www.trainerworld.example"},
        {links, "[ Links ]", "PDJButton24", "www.walkthroughs.example", "", "http://www.walkthroughs.example"},
        {links, "[ Links ]", "PDJButton25", "www.cheatcodes.example", "",
         "http://www.cheatcodes.example/game_cheats.shtml"},
        {links, "[ Links ]", "PDJButton26", "www.hexcheats.example", "", "http://www.hexcheats.example"},
        {links, "[ Links ]", "PDJButton27", "www.consolecodes.example", "", "http://www.consolecodes.example"},
        {links, "[ Links ]", "PDJButton38", "www.gamesecrets.example", "", "http://www.gamesecrets.example"},
        {links, "[ Links ]", "PDJButton39", "www.playerguide.example", "", "http://www.playerguide.example"},
        {links, "[ Links ]", "PDJButton40", "www.savegames.example", "", "http://www.savegames.example"},
        {links, "[ Links ]", "PDJButton28", "Submit a link ", "", "mailto:submit@tipstrove.example?subject=Submit a link.."},
    };
    // seen collects every button met in the table for the completeness check after the loop.
    // lastLinkY holds the y of the last outside-site button and starts below any real position.
    QSet<TPDJButton*> seen;
    int lastLinkY = -1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TPDJButton* b = ButtonOn(r.page, r.name);
        ASSERT_NE(b, nullptr);
        seen.insert(b);
        EXPECT_EQ(b->caption(), r.caption);
        EXPECT_EQ(b->hint(), r.hint);
        EXPECT_EQ(b->toolTip(), r.hint);
        // Only the direct parent is checked, so the button must sit directly in the group box.
        auto* group = qobject_cast<QGroupBox*>(b->parentWidget());
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->title(), r.group);
        // The column of outside sites runs top to bottom in the order of the table.
        if (QString(r.name) >= "PDJButton20" && QString(r.name) != "PDJButton28" && r.page == links &&
            group->title() == "[ Links ]") {
            // The comparison is strict, so two of these buttons on the same row would fail.
            EXPECT_GT(b->y(), lastLinkY);
            lastLinkY = b->y();
        }
        shell.opened.clear();
        Click(r.page, b);
        ASSERT_EQ(shell.opened.size(), 1u);
        EXPECT_EQ(shell.opened[0], r.address);
        // Clicking a link must not close or hide the main window.
        EXPECT_TRUE(w_->isVisible());
    }
    // No other button on the three pages, and on the update page only the
    // download buttons and the update button.
    for (QWidget* page : {info, news, links}) {
        for (TPDJButton* b : page->findChildren<TPDJButton*>()) {
            EXPECT_TRUE(seen.contains(b)) << b->objectName().toStdString() << " is not in the table";
        }
    }
    // The update page is only counted: its two download rows plus the update button make three.
    EXPECT_EQ(update->findChildren<TPDJButton*>().size(), 3);
}

// Three kinds of link all go through a shell whose Open fails: the mail subject, the mail link of
// the links page and a web page.
TEST_F(Outreach, AShellThatFailsIsNotReported) {
    FailingShell shell;
    w_->setShell(&shell);
    Click(w_->tabSheet3(), pages().pdjButton32());
    Click(w_->tabSheet5(), pages().pdjButton28());
    Click(w_->tabSheet4(), pages().pdjButton9());
    // Lets any message queued by the failure come up before the check for a modal window.
    QApplication::processEvents();
    // Three clicks give three recorded targets, so a failure does not make the window try again.
    EXPECT_EQ(shell.opened.size(), 3u);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(w_->isVisible());
}

TEST_F(Outreach, LinksPageButtonsLightUpUnderTheMouse) {
    // The links page must be current so its buttons are laid out and can be grabbed.
    w_->showPage(w_->tabSheet5());
    const QVector<TPDJButton*>& buttons = pages().linkPageButtons();
    // The four of the network, the two portals, the eleven sites and submitting a link.
    ASSERT_EQ(buttons.size(), 18);
    EXPECT_EQ(w_->tabSheet5()->findChildren<TPDJButton*>().size(), 18);
    for (TPDJButton* b : buttons) {
        SCOPED_TRACE(b->objectName().toStdString());
        const QImage plain = b->grab().toImage();
        // The event carries the button's centre in button, window and screen coordinates, as a
        // real mouse entry would.
        QPointF at(b->width() / 2.0, b->height() / 2.0);
        QEnterEvent enter(at, b->mapTo(w_.get(), at), b->mapToGlobal(at));
        QApplication::sendEvent(b, &enter);
        EXPECT_TRUE(b->isHot());
        const QImage hot = b->grab().toImage();
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(b, &leave);
        const QImage after = b->grab().toImage();
        // The picture at the left changes while the mouse is over the button, and changes back.
        const QRect glyph(2, 2, 14, b->height() - 4);
        EXPECT_NE(hot.copy(glyph), plain.copy(glyph));
        EXPECT_EQ(after, plain);
    }
}

TEST_F(Outreach, SubmissionForm) {
    QComboBox* combo = pages().comboBox1();
    EXPECT_EQ(combo->objectName(), "ComboBox1");
    EXPECT_FALSE(combo->isEditable());
    // Index -1 with an empty text means no item is chosen when the window opens.
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(combo->currentText(), "");
    EXPECT_EQ(combo->cursor().shape(), Qt::PointingHandCursor);
    // Without TabFocus in its focus policy, the list is left out of the tab chain.
    EXPECT_FALSE(combo->focusPolicy() & Qt::TabFocus);

    // The tab key passes the list by: from the group's other controls the focus never lands on it.
    w_->showPage(w_->tabSheet3());
    // Key presses only move the focus inside the active window, so the window is made active
    // before the tab presses.
    QApplication::setActiveWindow(w_.get());
    pages().pdjButton32()->setFocus(Qt::TabFocusReason);
    QSet<QWidget*> visited;
    for (int i = 0; i < 40; ++i) {
        // When no widget has focus, the key goes to the window itself. Forty presses are more than
        // enough to go round the page's tab chain.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w_.get(), Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), combo);
        visited.insert(QApplication::focusWidget());
    }
    // Without this check, a focus stuck on one widget would pass the check above trivially.
    EXPECT_GT(visited.size(), 5);  // the key did move the focus around

    auto* label = w_->tabSheet3()->findChild<QLabel*>("Label56");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Your Choice");
    EXPECT_TRUE(label->font().bold());
    // The label shares the list's parent and so sits in the same group.
    EXPECT_EQ(label->parentWidget(), combo->parentWidget());
}

// Splits at each newline, so a trailing newline adds an empty last entry, and that entry counts in
// the line totals below.
QStringList Lines(QPlainTextEdit* memo) { return memo->toPlainText().split(QLatin1Char('\n')); }

QStringList GroupTitles(QWidget* page) {
    QStringList titles;
    // Only direct children count, in the order findChildren returns them, so group boxes nested
    // inside other group boxes are not listed.
    for (QGroupBox* g : page->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) titles << g->title();
    return titles;
}

// Every text label of the page shows its words whole.
void ExpectLabelsWhole(QWidget* page) {
    for (QLabel* l : page->findChildren<QLabel*>()) {
        // Labels with no text hold pictures and are skipped.
        if (l->text().isEmpty()) continue;
        // Leading and trailing spaces are trimmed before measuring, because several captions are
        // padded with spaces.
        EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text().trimmed()), l->width())
            << l->text().toStdString();
    }
}

// Unlike GroupTitles, this searches all descendants, so labels inside group boxes are found.
QStringList LabelTexts(QWidget* page) {
    QStringList texts;
    for (QLabel* l : page->findChildren<QLabel*>()) {
        if (!l->text().isEmpty()) texts << l->text();
    }
    return texts;
}

TEST_F(Outreach, InfoPageGroupsAndTexts) {
    QWidget* page = w_->tabSheet3();
    EXPECT_EQ(GroupTitles(page), QStringList({"[ Tipstrove Information ]", "[ Tipstrove-Forum ]",
                                              "[ Submit Cheat or other Information ]", "[ Tipstrove-Newsletter ]"}));
    const QStringList labels = LabelTexts(page);
    // The padding spaces are part of the texts and are compared exactly.
    EXPECT_TRUE(labels.contains(" Tipstrove-Newsletter                  "));
    EXPECT_TRUE(labels.contains(" Submit Cheat or other Information "));
    EXPECT_TRUE(labels.contains(" Tipstrove-Forum                         "));
    ExpectLabelsWhole(page);

    struct Text {
        QPlainTextEdit* memo;
        QGroupBox* group;
        int lines;
    };
    // Each note is found through the group box that holds the button beside it, and each has a
    // fixed line count.
    const Text texts[] = {
        {pages().submissionNote(), qobject_cast<QGroupBox*>(pages().pdjButton32()->parentWidget()), 6},
        {pages().newsletterNote(), qobject_cast<QGroupBox*>(pages().pdjButton33()->parentWidget()), 6},
        {pages().forumNote(), qobject_cast<QGroupBox*>(pages().pdjButton34()->parentWidget()), 4},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.group->title().toStdString());
        EXPECT_EQ(t.memo->parentWidget(), t.group);
        EXPECT_TRUE(t.memo->isReadOnly());
        EXPECT_EQ(Lines(t.memo).size(), t.lines);
        // Arial may be the first family or one of the fallback families.
        EXPECT_TRUE(t.memo->font().family() == "Arial" || t.memo->font().families().contains("Arial"));
        // Every line is seen whole: none is wider than the text box.
        const QFontMetrics fm(t.memo->font());
        // Each line must be strictly narrower than the box, so none wraps or is cut at the right
        // edge.
        for (const QString& line : Lines(t.memo)) EXPECT_LT(fm.horizontalAdvance(line), t.memo->width()) << line.toStdString();
    }
    EXPECT_TRUE(pages().submissionNote()->toPlainText().contains("next issue"));
    EXPECT_TRUE(pages().newsletterNote()->toPlainText().contains("new versions"));
    EXPECT_TRUE(pages().forumNote()->toPlainText().contains("PC games"));
}

TEST_F(Outreach, NewsPageGroupsTextAndProductPicture) {
    QWidget* page = w_->tabSheet4();
    // The page is shown so that the product note's scroll bar gets a real size and can be visible.
    w_->showPage(page);
    EXPECT_EQ(GroupTitles(page), QStringList({"[ Tipstrove news ]", "[ Tipstrove-Database 2009 ]", "[ Info ]",
                                              "[ Download ]"}));
    EXPECT_EQ(pages().newsLabel()->text(), " Tipstrove Database 2009  version 1.0 ");
    ExpectLabelsWhole(page);
    // The pixmap and the label have the same size, so the picture is shown unscaled.
    EXPECT_EQ(pages().productPicture()->pixmap().size(), QSize(233, 321));
    EXPECT_EQ(pages().productPicture()->size(), QSize(233, 321));

    QPlainTextEdit* memo = pages().productNote();
    EXPECT_TRUE(memo->isReadOnly());
    const QStringList lines = Lines(memo);
    ASSERT_EQ(lines.size(), 41);
    const QString all = memo->toPlainText();
    EXPECT_TRUE(all.contains("cheat tracker"));
    EXPECT_TRUE(all.contains("17,100 games"));
    EXPECT_TRUE(all.contains("twenty console"));
    EXPECT_TRUE(all.contains("2 January 2009"));
    EXPECT_TRUE(all.contains("Windows XP"));
    EXPECT_TRUE(all.contains("January 1998"));
    // Sixteen new features, numbered 1 to 16.
    QList<int> numbers;
    // Matches a line that starts, after optional spaces, with a number followed by a dot and a
    // space; for "  3. ..." the capture is 3.
    const QRegularExpression feature(QStringLiteral("^\\s*(\\d+)\\. "));
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = feature.match(line);
        if (m.hasMatch()) numbers << m.captured(1).toInt();
    }
    ASSERT_EQ(numbers.size(), 16);
    // The numbers must be in order with no gaps: 1, 2, and so on up to 16.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(numbers[i], i + 1);
    // More lines than the box shows: it scrolls.
    EXPECT_GT(memo->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(memo->verticalScrollBar()->isVisible());

    // Three pictures beside the download button.
    auto* download = qobject_cast<QGroupBox*>(pages().pdjButton9()->parentWidget());
    int pictures = 0;
    // Only labels with a non-null pixmap count as pictures; text labels in the group are ignored.
    for (QLabel* l : download->findChildren<QLabel*>()) {
        if (!l->pixmap().isNull()) ++pictures;
    }
    EXPECT_EQ(pictures, 3);
}

TEST_F(Outreach, LinksPageInformationAndPictures) {
    QWidget* page = w_->tabSheet5();
    // [ Links ] appears twice, as two separate group boxes.
    EXPECT_EQ(GroupTitles(page), QStringList({"[ Tipstrove Information ]", "[ Tipstrove Network ]", "[ Links ]",
                                              "[ Freeware Files ]", "[ Download Corner ]", "[ Links ]"}));
    const QStringList labels = LabelTexts(page);
    for (const char* topic : {" Tipstrove Network ", " Freeware Files                     ", " Download Corner ",
                              " Links                         ", " Submit a link             "}) {
        EXPECT_TRUE(labels.contains(topic)) << topic;
    }
    ExpectLabelsWhole(page);
    for (const char* portal : {"[ Freeware Files ]", "[ Download Corner ]"}) {
        SCOPED_TRACE(portal);
        // Searches all descendants and checks every group that bears this title.
        for (QGroupBox* g : page->findChildren<QGroupBox*>()) {
            if (g->title() != portal) continue;
            int pictures = 0;
            for (QLabel* l : g->findChildren<QLabel*>()) {
                if (!l->pixmap().isNull()) ++pictures;
            }
            EXPECT_EQ(pictures, 1);
        }
    }
}

TEST_F(Outreach, UpdatePageDownloadNote) {
    QPlainTextEdit* note = pages().downloadNote();
    EXPECT_EQ(note->parentWidget(), w_->downloadGroup());
    // Exactly three lines, including the quotes, the trailing space and a line of three spaces.
    EXPECT_EQ(Lines(note), QStringList({"'Here you can download the free software'", "\"Tipstrove-DataBase 2009\" ", "   "}));
    // The note stands above the two buttons.
    EXPECT_LT(note->geometry().bottom(), pages().pdjButton13()->y());
    EXPECT_LT(pages().pdjButton13()->y(), pages().pdjButton14()->y());
}

}  // namespace
