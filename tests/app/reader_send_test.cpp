// Sending an entry to a friend: the send window, the attachment file beside
// the program, and the hand-over to the mail program through a stand-in
// xdg-email that records what it was given.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <memory>

#include "app/entry_output.h"
#include "app/pdjbutton.h"
#include "app/reader_page.h"
#include "app/send_form.h"
#include "app/statusbar.h"
#include "app/tform1.h"
#include "db/dataset.h"
#include "flattable/minitable.h"
#include "issue_support.h"
#include "platform/mail.h"
#include "support.h"

namespace {

using apptest::IssueEntry;
using apptest::IssueFolder;
using apptest::NumberedEntries;

// Forty copies of a 33-character phrase plus "end" make 1323 characters with no line break, so the
// attachment writer has to wrap the text itself. The wrap test rebuilds exactly this string from
// the wrapped lines.
const std::string kLongParagraph = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "press left, right, jump and fire ";
    return s + "end";
}();

// A stand-in xdg-email first on PATH: writes its arguments, one per line,
// and a copy of the attached file into the folder. A slow one then says it
// has started and waits until it is released (or for half a minute at most).
class StandInMailProgram {
public:
    // Writes a shell script into the temporary folder. QString::arg fills %1 with the folder, %2
    // with the exit code and %3 with 1 or 0 for slow. printf's %s has no digit, so arg leaves it
    // alone. Each argument is written followed by a NUL byte, and the word after --attach is
    // copied to "attachment". The slow script touches "started" and then checks for "release"
    // every 0.05 s, 600 times, so it gives up after about 30 seconds.
    explicit StandInMailProgram(int exitCode = 0, bool slow = false) {
        const QString script = bin_.filePath("xdg-email");
        QFile f(script);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\n"
                               ": > '%1/args'\n"
                               "prev=\n"
                               "for a in \"$@\"; do\n"
                               "  printf '%s\\000' \"$a\" >> '%1/args'\n"
                               "  if [ \"$prev\" = --attach ]; then cp \"$a\" '%1/attachment'; fi\n"
                               "  prev=$a\n"
                               "done\n"
                               "if [ %3 = 1 ]; then\n"
                               "  : > '%1/started'\n"
                               "  n=0; while [ ! -e '%1/release' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
                               "fi\n"
                               "exit %2\n")
                    .arg(bin_.path())
                    .arg(exitCode)
                    .arg(slow ? 1 : 0)
                    .toUtf8());
        f.close();
        // The shell can run the script through its #! line only with the execute bit set for the
        // owner.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Prepending the folder makes the PATH lookup find this script before any real xdg-email;
        // the destructor puts the saved value back.
        oldPath_ = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin_.path()) + ":" + oldPath_);
    }
    ~StandInMailProgram() { qputenv("PATH", oldPath_); }
    QStringList args() const {
        QString all = QString::fromUtf8(apptest::FileBytes(bin_.filePath("args")));
        // Every argument ends with a NUL, so dropping the last one before splitting avoids an
        // empty final item: arguments a, b, c give "a\0b\0c\0" and then {a, b, c}.
        all.chop(1);
        return all.split(QChar(0));
    }
    QByteArray attachment() const { return apptest::FileBytes(bin_.filePath("attachment")); }
    // The script empties args before its loop, so the file exists as soon as the script runs, even
    // with no arguments.
    bool ran() const { return QFile::exists(bin_.filePath("args")); }
    bool started() const { return QFile::exists(bin_.filePath("started")); }
    // Opening for writing creates the empty file that the slow script is waiting for.
    void release() const {
        QFile f(bin_.filePath("release"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    }

private:
    // Removed, with the script and everything it wrote, when the object goes away.
    QTemporaryDir bin_;
    QByteArray oldPath_;
};

class ReaderSend : public ::testing::Test {
protected:
    void SetUp() override {
        // Three collections, which the tests address as 1, 2 and 3 in this order. The Quake text
        // is UTF-8 with CRLF breaks, two titles hold path separators, and the console entry's text
        // is RTF.
        folder_ = std::make_unique<IssueFolder>(
            std::vector<IssueEntry>{{"Quake 1.06", "Line one\r\n\r\nCaf\xc3\xa9 line three", ""},
                                    {"..\\..\\x", "escape", ""},
                                    {"a/b", "slash", ""},
                                    {"Long", kLongParagraph, ""}},
            NumberedEntries("Walk", 2),
            std::vector<IssueEntry>{{"Halo 3", "{\\rtf1 Master {\\b Chief}\\par}", "X.Box 360"}});
        reg_ = apptest::RegistryWith({});
        w_ = std::make_unique<app::TForm1>(*reg_);
        // Attachment files are written into this temporary folder, so each test starts with it
        // empty.
        w_->attachments().setFolder(programFolder_.path());
        w_->setDialogs(&dialogs_);
        w_->show();
    }
    // setMailer is called on the class, not on one window, and WatchingMailer lives on a test's
    // stack. It must be cleared before the next test runs.
    void TearDown() override { app::Tsend::setMailer(nullptr); }

    void Find(int collection, const char* title) {
        w_->readerPage(collection)->searchBox()->setText(QString::fromLatin1(title));
        // Typing into the search box moves the collection to the matching entry, and this check
        // makes sure the send uses that entry. A failed ASSERT here only leaves Find, not the
        // test.
        ASSERT_EQ(w_->CollectionTable(collection).FieldByName("Titel").AsString(), title);
    }
    // Presses the page's send button; f drives the send window while it is up.
    void Send(int collection, std::function<void(app::Tsend*)> f) {
        // The click below returns only once the send window has closed, so its checks run from the
        // WhenModal callback while the window is up.
        bool seen = false;
        apptest::WhenModal([&](QWidget* modal) {
            auto* send = qobject_cast<app::Tsend*>(modal);
            if (!send) {
                ADD_FAILURE() << "not the send window";
                return;
            }
            seen = true;
            f(send);
            // If f left the window open, closing it ends its modal wait and lets the click return.
            if (send->isVisible()) send->close();
        });
        QTest::mouseClick(w_->readerPage(collection)->sendButton(), Qt::LeftButton);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(w_->findChildren<app::Tsend*>().isEmpty());  // gone once closed
    }

    QTemporaryDir programFolder_;
    apptest::ScriptedDialogs dialogs_;
    std::unique_ptr<IssueFolder> folder_;
    std::unique_ptr<platform::MemoryRegistry> reg_;
    std::unique_ptr<app::TForm1> w_;
};

// An empty address leaves the window open with the status " No Email!" and the typed subject.
// Close then ends it without running the mail program or writing any file.
TEST_F(ReaderSend, TheWindowShowsTheTitleAndAnEmptyAddressKeepsItOpen) {
    Find(1, "Quake 1.06");
    StandInMailProgram mail;
    Send(1, [&](app::Tsend* send) {
        EXPECT_EQ(app::SendIndicator, 1);
        EXPECT_EQ(send->windowTitle(), " Send Cheat to a friend");
        EXPECT_EQ(send->size(), QSize(376, 253));
        EXPECT_EQ(send->edit3()->text(), "Quake 1.06");
        EXPECT_TRUE(send->edit3()->isReadOnly());
        EXPECT_EQ(send->edit1()->text(), "");
        EXPECT_EQ(send->edit2()->text(), "New Cheat from Tipstrove");
        EXPECT_EQ(send->statusBar1()->panelText(0), " ");
        send->edit2()->setText("Look at this");
        QTest::mouseClick(send->speedButton2(), Qt::LeftButton);
        EXPECT_EQ(send->statusBar1()->panelText(0), " No Email!");
        EXPECT_TRUE(send->isVisible());
        EXPECT_EQ(send->edit2()->text(), "Look at this");
        QTest::mouseClick(send->speedButton10(), Qt::LeftButton);
        EXPECT_FALSE(send->isVisible());
    });
    EXPECT_FALSE(mail.ran());
    EXPECT_TRUE(QDir(programFolder_.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(ReaderSend, TheMailProgramReceivesRecipientSubjectBodyAndTheAttachment) {
    Find(1, "Quake 1.06");
    StandInMailProgram mail;
    Send(1, [&](app::Tsend* send) {
        send->edit1()->setText("friend@example.org");
        QTest::mouseClick(send->speedButton2(), Qt::LeftButton);
        EXPECT_FALSE(send->isVisible());
    });
    // The title's last dot suffix ".06" is replaced by ".txt".
    const QString path = QDir(programFolder_.path()).filePath("Quake 1.txt");
    // The recipient comes last, after the subject, the body and the attachment path.
    EXPECT_EQ(mail.args(), QStringList({"--subject", "New Cheat from Tipstrove", "--body",
                                        "Hi i found this Cheat\non Tipstrove-DataBase 2007\n"
                                        "http://www.tipstrove.example\n   \n   ",
                                        "--attach", path, "friend@example.org"}));
    // The entry's two-byte UTF-8 sequence arrives as a single byte. The text is followed by CRLF
    // lines holding a lone space around an underscore rule and the two footer lines.
    const QByteArray want = "Line one\r\n\r\nCaf\xe9 line three\r\n \r\n__________________________________\r\n \r\n"
                            "Taken from Tipstrove-DataBase 2007\r\nhttp://www.tipstrove.example\r\n"
                            "__________________________________\r\n";
    EXPECT_EQ(mail.attachment(), want);
    // The mail program reads the file later: it stays until the program ends.
    EXPECT_EQ(apptest::FileBytes(path), want);
    EXPECT_EQ(w_->attachments().files(), QStringList({path}));
    // Destroying the main window removes the attachment files it kept.
    w_.reset();
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(ReaderSend, SendingTwiceOverwritesTheSameFileAndAConsoleRtfEntryGoesAsText) {
    Find(3, "Halo 3");
    StandInMailProgram mail;
    // Both rounds write the same file name, yet the folder and the list of kept files must each
    // hold only one entry.
    for (int round = 0; round < 2; ++round) {
        Send(3, [&](app::Tsend* send) {
            EXPECT_EQ(app::SendIndicator, 3);
            EXPECT_EQ(send->edit3()->text(), "Halo 3");
            send->edit1()->setText("friend@example.org");
            QTest::mouseClick(send->speedButton2(), Qt::LeftButton);
        });
    }
    EXPECT_EQ(QDir(programFolder_.path()).entryList(QDir::Files), QStringList({"Halo 3.txt"}));
    // The RTF control words and braces are gone; only the plain text and the footer remain.
    EXPECT_TRUE(mail.attachment().startsWith("Master Chief\r\n \r\n___"));
    EXPECT_EQ(w_->attachments().files().size(), 1);
}

TEST_F(ReaderSend, LongParagraphsAreWrappedAtTheWidthOfTheHiddenView) {
    Find(1, "Long");
    StandInMailProgram mail;
    Send(1, [&](app::Tsend* send) {
        send->edit1()->setText("friend@example.org");
        QTest::mouseClick(send->speedButton2(), Qt::LeftButton);
    });
    // The footer begins at the first line that is a single space before CR; everything before it
    // is the wrapped paragraph.
    const QList<QByteArray> lines = mail.attachment().split('\n');
    // indexOf gives -1 when no such line exists, and the next check rejects that too.
    const int footerStart = lines.indexOf(" \r");
    ASSERT_GT(footerStart, 2);  // the paragraph took several lines
    QByteArray joined;
    for (int i = 0; i < footerStart; ++i) {
        EXPECT_TRUE(lines[i].endsWith('\r'));
        EXPECT_LT(lines[i].size(), 100);
        // Joining the lines without their CR must give back the paragraph byte for byte. Wrapping
        // may therefore neither drop nor add a character, not even the spaces at the breaks.
        joined += lines[i].chopped(1);
    }
    EXPECT_EQ(joined.toStdString(), kLongParagraph);
}

TEST_F(ReaderSend, TitlesNeverPlaceTheAttachmentOutsideTheProgramFolder) {
    StandInMailProgram mail;
    // Used as paths, both titles would point into other folders.
    for (const char* title : {"..\\..\\x", "a/b"}) {
        Find(1, title);
        Send(1, [&](app::Tsend* send) {
            send->edit1()->setText("friend@example.org");
            QTest::mouseClick(send->speedButton2(), Qt::LeftButton);
        });
    }
    // Hidden is needed because ".._.._x.txt" starts with a dot, and QDir::Name fixes the order of
    // the two names.
    EXPECT_EQ(QDir(programFolder_.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({".._.._x.txt", "a_b.txt"}));
    // Every kept path lies directly in the program folder.
    for (const QString& f : w_->attachments().files()) EXPECT_EQ(QFileInfo(f).absolutePath(), programFolder_.path());
}

TEST_F(ReaderSend, AnAttachmentThatCannotBeWrittenShowsTheErrorAndKeepsTheWindow) {
    Find(1, "Quake 1.06");
    // The folder does not exist, so the attachment cannot be created.
    w_->attachments().setFolder(programFolder_.filePath("gone"));
    StandInMailProgram mail;
    QString error;
    Send(1, [&](app::Tsend* send) {
        send->edit1()->setText("friend@example.org");
        // Registered inside the send callback, it catches the error box raised by the click below
        // while the send window is still up.
        apptest::WhenModal([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                error = box->text();
                box->accept();
            }
        });
        QTest::mouseClick(send->speedButton2(), Qt::LeftButton);
        EXPECT_TRUE(send->isVisible());
    });
    // The streamed text shows the actual message when the check fails.
    EXPECT_TRUE(error.startsWith("Cannot create file")) << error.toStdString();
    EXPECT_FALSE(mail.ran());
    EXPECT_TRUE(w_->attachments().files().isEmpty());
}

TEST_F(ReaderSend, NoMailProgramShowsTheErrorAndTheWindowCloses) {
    Find(1, "Quake 1.06");
    StandInMailProgram mail(3);  // xdg-email: no mail program found
    Send(1, [&](app::Tsend* send) {
        send->edit1()->setText("friend@example.org");
        QTest::mouseClick(send->speedButton2(), Qt::LeftButton);
        EXPECT_FALSE(send->isVisible());
    });
    // Exit code 3 ends with one critical message recorded by the scripted dialogs, unlike the
    // failed hand-over in the watching-mailer test, which shows none.
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_EQ(dialogs_.messages[0].text, "Error while trying to send email");
    EXPECT_EQ(dialogs_.messages[0].title, "Error");
    EXPECT_EQ(dialogs_.messages[0].icon, QMessageBox::Critical);
}

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) : w_(w) { w->installEventFilter(this); }
    ~PaintCounter() override {
        if (w_) w_->removeEventFilter(this);
    }
    int count = 0;

protected:
    // The base eventFilter returns false, so every event, paints included, still reaches the
    // widget.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        return QObject::eventFilter(o, e);
    }

private:
    // QPointer lets the destructor skip removing the filter when the widget has already been
    // deleted.
    QPointer<QWidget> w_;
};

// A slow mail program keeps the hand-over waiting while a 5 ms timer plays the user. The timer's
// callbacks can only run if events are still processed during the hand-over.
TEST_F(ReaderSend, DuringASlowHandOverTheWindowsArePaintedAndClicksAreDropped) {
    Find(1, "Quake 1.06");
    StandInMailProgram mail(0, true);
    ASSERT_EQ(w_->activePage(), w_->tabSheet1());
    // WaitForStart lasts until the script has touched "started". WaitForPaint lasts until both
    // windows have painted, and Released follows once the script has been let go.
    enum class Step { WaitForStart, WaitForPaint, Released } step = Step::WaitForStart;
    QPointer<app::Tsend> send;
    std::unique_ptr<PaintCounter> mainPaints, sendPaints;
    int clicks = 0;
    QTimer during;
    during.setInterval(5);
    QObject::connect(&during, &QTimer::timeout, [&] {
        // This branch runs once: the step moves on at its end, so clicks stays 1.
        if (step == Step::WaitForStart && mail.started()) {
            // The user clicks "-[ Update ]-", directly and through the event
            // queue, and types into the search box.
            app::TPDJButton* b = w_->pdjButton7();
            QTest::mouseClick(b, Qt::LeftButton);
            const QPointF at = QPointF(b->rect().center());
            // Posted events wait in the queue and may arrive only after the hand-over. The
            // processEvents call after the send delivers any that are left.
            QCoreApplication::postEvent(b, new QMouseEvent(QEvent::MouseButtonPress, at, b->mapToGlobal(at),
                                                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(b, new QMouseEvent(QEvent::MouseButtonRelease, at, b->mapToGlobal(at),
                                                           Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
            QTest::keyClicks(w_->readerPage(1)->searchBox(), "Zz");
            clicks = 1;
            // The counters are installed only now, so only paints after the simulated input count;
            // the update calls below ask for one.
            mainPaints = std::make_unique<PaintCounter>(w_.get());
            sendPaints = std::make_unique<PaintCounter>(send.data());
            w_->update();
            send->update();
            step = Step::WaitForPaint;
        } else if (step == Step::WaitForPaint && mainPaints->count > 0 && sendPaints->count > 0) {
            mail.release();
            step = Step::Released;
        }
    });
    Send(1, [&](app::Tsend* s) {
        send = s;
        s->edit1()->setText("friend@example.org");
        // The timer runs only while the click is blocked in the hand-over.
        during.start();
        QTest::mouseClick(s->speedButton2(), Qt::LeftButton);
        during.stop();
        EXPECT_FALSE(s->isVisible());
    });
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(step, Step::Released) << "the windows were not painted while the mail program ran";
    // Nothing of it was carried out, then or afterwards.
    QCoreApplication::processEvents();
    // pdjButton7 switches to tabSheet2, as the end of the test shows. tabSheet1 here means neither
    // the direct nor the posted click took effect.
    EXPECT_EQ(w_->activePage(), w_->tabSheet1());
    // The "Zz" typed during the hand-over did not reach the search box.
    EXPECT_EQ(w_->readerPage(1)->searchBox()->text(), "Quake 1.06");
    EXPECT_EQ(w_->CollectionTable(1).FieldByName("Titel").AsString(), "Quake 1.06");
    EXPECT_TRUE(w_->isEnabled());
    EXPECT_TRUE(w_->isVisible());
    EXPECT_EQ(mail.args().last(), "friend@example.org");
    // Afterwards the window takes clicks again.
    QTest::mouseClick(w_->pdjButton7(), Qt::LeftButton);
    EXPECT_EQ(w_->activePage(), w_->tabSheet2());
}

TEST_F(ReaderSend, TheSendWindowShowsTheWholeNoEmailTextAndButtonsOfTheProgram) {
    Find(1, "Quake 1.06");
    Send(1, [&](app::Tsend* send) {
        QTest::mouseClick(send->speedButton2(), Qt::LeftButton);
        QLabel* panel = send->statusBar1()->panel(0);
        ASSERT_EQ(panel->text(), " No Email!");
        // The one panel reaches over the whole bar, and the text fits in it.
        EXPECT_EQ(panel->x(), 0);
        // The panel is exactly two pixels narrower than the bar.
        EXPECT_EQ(panel->width() + 2, send->statusBar1()->width());
        // The room for text is the contents rectangle minus the label's indent on the left.
        const QRect text = panel->contentsRect().adjusted(panel->indent(), 0, 0, 0);
        EXPECT_LE(panel->fontMetrics().horizontalAdvance(panel->text()), text.width());
        for (app::TPDJButton* b : {send->speedButton2(), send->speedButton10()}) {
            EXPECT_EQ(b->size(), QSize(81, 25));
            EXPECT_EQ(b->color(), QColor(168, 185, 200));
            EXPECT_EQ(b->fontColor(), QColor(Qt::white));
            EXPECT_FALSE(b->glyph().isNull());
            EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
        }
        EXPECT_EQ(send->speedButton2()->caption(), " Send ");
        EXPECT_EQ(send->speedButton2()->hint(), "Send to a friend");
        EXPECT_EQ(send->speedButton10()->caption(), "Close");
        EXPECT_EQ(send->speedButton10()->hint(), " Close");
        // Framed, and lighter under the mouse.
        app::TPDJButton* b = send->speedButton10();
        const QImage idle = b->grab().toImage();
        // Differing corner colours, and a bottom edge unlike the window background, show that a
        // frame is drawn.
        EXPECT_NE(idle.pixelColor(0, 0), idle.pixelColor(b->width() - 1, b->height() - 1));
        EXPECT_NE(idle.pixelColor(b->width() / 2, b->height() - 1), send->palette().color(QPalette::Window));
        // Entering at (5, 5) must set the hot state and change how the button paints.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(b, &enter);
        ASSERT_TRUE(b->isHot());
        EXPECT_NE(b->grab().toImage(), idle);
    });
}

// Looks at the program's windows while the mail program has the message.
class WatchingMailer : public platform::Mailer {
public:
    using platform::Mailer::Send;
    // Records the message and names every top-level widget that is both visible and enabled at
    // this moment. It then reports failure without calling the passed function. The using
    // declaration above keeps the other Send overloads of Mailer visible.
    platform::MailResult Send(const platform::MailMessage& m, const std::function<void()>&) override {
        message = m;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->isEnabled()) enabledDuringSend << w->objectName();
        }
        return platform::MailResult::Failed;
    }
    platform::MailMessage message;
    QStringList enabledDuringSend;
};

// During the call no top-level window may be enabled, and afterwards the main window must be
// enabled again.
TEST_F(ReaderSend, TheWindowsAreDisabledWhileTheMailProgramHasTheMessage) {
    Find(2, "Walk 002");
    WatchingMailer mailer;
    app::Tsend::setMailer(&mailer);
    Send(2, [&](app::Tsend* send) {
        send->edit1()->setText("friend@example.org");
        QTest::mouseClick(send->speedButton2(), Qt::LeftButton);
        EXPECT_FALSE(send->isVisible());  // a failed hand-over closes the window without a message
    });
    EXPECT_TRUE(mailer.enabledDuringSend.isEmpty()) << mailer.enabledDuringSend.join(',').toStdString();
    EXPECT_TRUE(w_->isEnabled());
    EXPECT_TRUE(dialogs_.messages.empty());
    EXPECT_EQ(mailer.message.to, "friend@example.org");
    ASSERT_EQ(mailer.message.attachments.size(), 1u);
    // "Walk 002" has no dot, so ".txt" is simply appended.
    EXPECT_TRUE(QString::fromStdString(mailer.message.attachments[0]).endsWith("/Walk 002.txt"));
}

TEST(MailRequest, ThePreparedMessageHasTheRecipientWithItsAddressTypeAndTheFiles) {
    const QMap<QString, QString> request = {{"to", "Bob"},
                                            {"subject", "S"},
                                            {"body", "B"},
                                            {"attachment0", "/p/Quake 1.txt"},
                                            {"attachment1", "/p/two.txt"},
                                            {"attachment3", "/p/never.txt"}};
    // Attachments are read from attachment0 on, and attachment3 is left out because attachment2 is
    // missing. Each file keeps its full path, its base name and position -1. The recipient gets
    // class 1 and its address prefixed with "SMTP:".
    const app::PreparedMail mail = app::PrepareMail(request);
    ASSERT_EQ(mail.recipients.size(), 1u);
    EXPECT_EQ(mail.recipients[0].recipClass, 1);
    EXPECT_EQ(mail.recipients[0].name, "Bob");
    EXPECT_EQ(mail.recipients[0].address, "SMTP:Bob");
    ASSERT_EQ(mail.files.size(), 2u);
    EXPECT_EQ(mail.files[0].pathName, "/p/Quake 1.txt");
    EXPECT_EQ(mail.files[0].fileName, "Quake 1.txt");
    EXPECT_EQ(mail.files[0].position, -1);
    EXPECT_EQ(mail.files[1].fileName, "two.txt");
    EXPECT_EQ(mail.subject, "S");
    EXPECT_EQ(mail.noteText, "B");
    // An empty request gives no recipient at all.
    EXPECT_TRUE(app::PrepareMail({}).recipients.empty());
}

TEST(AttachmentName, TheExtensionIsReplacedAndTheNameStaysInTheFolder) {
    const struct {
        const char* title;
        const char* name;
    } cases[] = {
        {"Quake 1.06", "Quake 1.txt"},   {"Quake", "Quake.txt"},     {"a.b.c", "a.b.txt"},
        {"dir.v2\\game", "dir.v2_game.txt"}, {"..\\..\\x", ".._.._x.txt"}, {"a/b", "a_b.txt"},
        {"C:evil", "C_evil.txt"},        {"..", "_.txt"},            {"", ".txt"},
        {"what?*", "what__.txt"},
    };
    // A dot starts the extension only when no path separator follows it: "a.b.c" loses ".c", while
    // "dir.v2\\game" and "..\\..\\x" keep their dots. Slashes, backslashes, the colon, ? and *
    // become underscores, and ".." alone gives "_.txt".
    for (const auto& c : cases) EXPECT_EQ(app::AttachmentFileName(QString::fromUtf8(c.title)), c.name) << c.title;
    // 400 two-byte characters make 800 UTF-8 bytes, and the name must be cut to at most 255 bytes.
    EXPECT_LE(app::AttachmentFileName(QString(400, QChar(0xe9))).toUtf8().size(), 255);
}

}  // namespace
