// The start window as the user meets it: its controls, the note or the
// Direct Update button depending on the installed bases, its four buttons,
// the About window, and the program's start and end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include "app/errors.h"
#include "app/pdjbutton.h"
#include "app/program.h"
#include "app/tform1.h"
#include "app/tform2.h"
#include "app/tform4.h"
#include "support.h"

namespace {

using app::TForm4;
using app::TPDJButton;
using apptest::RegistryWith;

// Splits the note's text at each newline and keeps empty parts, so a leading newline gives a first
// element of "" and an empty note gives a list of one empty string.
QStringList Lines(QPlainTextEdit* memo) { return memo->toPlainText().split(QLatin1Char('\n')); }

// Uses isHidden rather than isVisible, so it reports the window's chosen state even before show():
// before show every child counts as not visible, but isHidden is true only for widgets hidden
// explicitly.
bool DirectUpdateOffered(const TForm4& w) {
    return !w.speedbutton2()->isHidden() && w.memo1()->isHidden();
}

// An empty registry puts the window in its nothing-installed state, which the note's text checked
// below depends on.
TEST(StartWindow, WindowAndControls) {
    auto reg = RegistryWith({});
    TForm4 w(*reg);
    EXPECT_EQ(w.windowTitle(), " Tipstrove 12.2009");
    EXPECT_EQ(w.size(), QSize(394, 286));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());  // fixed border
    EXPECT_TRUE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(188, 201, 211));
    EXPECT_EQ(w.groupBox1()->title(), "[ www.tipstrove.example ]");

    struct Control {
        QWidget* widget;
        QSize size;
    };
    // The expected size of each control; the loop streams the widget's objectName into a failing
    // check, so the failure names the control.
    const Control controls[] = {
        {w.panel1(), {383, 231}},      {w.image1(), {361, 112}},      {w.speedButton1(), {147, 17}},
        {w.pdjButton1(), {147, 17}},   {w.panel3(), {364, 89}},       {w.speedbutton2(), {147, 17}},
        {w.progressBar1(), {151, 16}}, {w.panel2(), {159, 61}},       {w.memo1(), {169, 61}},
        {w.pdjButton2(), {227, 17}},
    };
    for (const Control& c : controls) EXPECT_EQ(c.widget->size(), c.size) << c.widget->objectName().toStdString();
    EXPECT_EQ(w.panel1()->palette().color(QPalette::Window), QColor(168, 185, 200));
    EXPECT_EQ(w.panel2()->palette().color(QPalette::Window), QColor(165, 208, 228));
    EXPECT_FALSE(w.image1()->pixmap().isNull());

    struct Button {
        TPDJButton* button;
        const char* caption;
        QColor color;
    };
    // Captions are compared character for character, so the leading and trailing spaces are part
    // of what each button must show.
    const Button buttons[] = {
        {w.speedButton1(), "-[ Enter Tipstrove ]-", QColor(124, 149, 171)},
        {w.pdjButton1(), "       -[ About ]-         ", QColor(124, 149, 171)},
        {w.speedbutton2(), "-[ Direct Update ]-   ", QColor(99, 128, 154)},
        {w.pdjButton2(), "       -[ New version of Tipstrove-DataBase 2009 ]-             ", QColor(168, 185, 200)},
    };
    for (const Button& b : buttons) {
        EXPECT_EQ(b.button->caption(), b.caption);
        EXPECT_EQ(b.button->color(), b.color) << b.caption;
        EXPECT_EQ(b.button->fontColor(), QColor(Qt::white)) << b.caption;
        EXPECT_FALSE(b.button->glyph().isNull()) << b.caption;
    }
    EXPECT_EQ(w.pdjButton2()->marginColor(), QColor(Qt::white));
    // The two upper buttons lie over the picture, one below the other.
    EXPECT_TRUE(w.image1()->geometry().contains(w.speedButton1()->geometry()));
    EXPECT_TRUE(w.image1()->geometry().contains(w.pdjButton1()->geometry()));
    EXPECT_GT(w.pdjButton1()->y(), w.speedButton1()->y());
    // Panel3 under the picture; PDJButton2 under Panel1, outside it.
    EXPECT_GE(w.panel3()->y(), w.image1()->geometry().bottom());
    EXPECT_EQ(w.pdjButton2()->parentWidget(), w.groupBox1());
    EXPECT_GT(w.pdjButton2()->y(), w.panel1()->geometry().bottom());

    // The progress bar: 0 to 100, hidden until a direct update runs.
    EXPECT_EQ(w.progressBar1()->minimum(), 0);
    EXPECT_EQ(w.progressBar1()->maximum(), 100);
    // The window is not shown yet, so isHidden checks the explicit hidden state the bar starts
    // with.
    EXPECT_TRUE(w.progressBar1()->isHidden());

    // The note lies over the Direct Update button and the progress bar in
    // the left half of Panel3; the counts fill the right half.
    EXPECT_EQ(w.memo1()->parentWidget(), w.panel3());
    EXPECT_TRUE(w.memo1()->geometry().contains(w.speedbutton2()->geometry()));
    EXPECT_TRUE(w.memo1()->geometry().contains(w.progressBar1()->geometry()));
    // Qt keeps a parent's children in stacking order with the topmost last, so a larger index
    // means the note is painted over the button and the bar.
    const QObjectList& z = w.panel3()->children();
    EXPECT_GT(z.indexOf(w.memo1()), z.indexOf(w.speedbutton2()));
    EXPECT_GT(z.indexOf(w.memo1()), z.indexOf(w.progressBar1()));
    // Integer half of Panel3's width: with the 364-pixel panel this is 182, so the note must end
    // at or before x = 182 and Panel2 must start at or after it.
    EXPECT_LE(w.memo1()->geometry().right(), w.panel3()->width() / 2);
    EXPECT_GE(w.panel2()->x(), w.panel3()->width() / 2);
    EXPECT_TRUE(w.memo1()->isReadOnly());
    EXPECT_EQ(Lines(w.memo1()),
              (QStringList{"", "           Tipstrove-DataBase  ", "  was not installed on your System."}));

    // Three rows of counts.
    for (const char* caption : {"PC-Cheats", "Walkthroughs", "Console Cheats"}) {
        bool found = false;
        // findChildren searches every descendant of Panel2, and a label counts only if its text
        // equals the caption exactly.
        for (QLabel* l : w.panel2()->findChildren<QLabel*>()) found = found || l->text() == caption;
        EXPECT_TRUE(found) << caption;
    }
    EXPECT_EQ(w.label5()->parentWidget(), w.panel2());
    EXPECT_EQ(w.label6()->parentWidget(), w.panel2());
    EXPECT_EQ(w.label7()->parentWidget(), w.panel2());
}

// shown fires on every show, including a second one after hide, and showing does not fill the
// labels itself: label6 still carries the text label5 had before the window appeared.
TEST(StartWindow, ShowingItAsksForTheCounts) {
    auto reg = RegistryWith({});
    TForm4 w(*reg);
    QSignalSpy shown(&w, &TForm4::shown);
    const QString placeholder = w.label5()->text();
    EXPECT_EQ(shown.count(), 0);
    w.show();
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(w.label6()->text(), placeholder);
    w.hide();
    w.show();
    EXPECT_EQ(shown.count(), 2);
}

// With no base keys the note must be up and the Direct Update button hidden, both in widget state
// and in the painted pixels.
TEST(StartWindow, NothingInstalledShowsTheNoteAndNoDirectUpdate) {
    auto reg = RegistryWith({});
    TForm4 w(*reg);
    w.show();
    EXPECT_TRUE(w.memo1()->isVisible());
    EXPECT_FALSE(w.speedbutton2()->isVisible());
    // What the user sees at the button's place: the note's background, not the button.
    const QPoint at = w.speedbutton2()->mapTo(&w, QPoint(w.speedbutton2()->width() - 4, 8));
    // 99,128,154 is the Direct Update button's colour from the controls test, so any other colour
    // there means the button does not show through the note.
    EXPECT_NE(apptest::PixelAt(&w, at), QColor(99, 128, 154));
}

TEST(StartWindow, AnySingleBaseOffersTheDirectUpdate) {
    const char* keys[] = {"Base2001", "Base2002", "Base20022", "Base2003", "Base2004",
                          "Base2005", "Base2006", "Base2007",  "Base2008", "Base2009"};
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        auto reg = RegistryWith({key});
        TForm4 w(*reg);
        // Checked before show(): the offer is already settled once the window is built from the
        // registry.
        EXPECT_TRUE(DirectUpdateOffered(w));
        w.show();
        const QPoint at = w.speedbutton2()->mapTo(&w, QPoint(w.speedbutton2()->width() - 4, 8));
        // Here the same point must carry the button's own colour, so the button is really painted
        // and not just unhidden under the note.
        EXPECT_EQ(apptest::PixelAt(&w, at), QColor(99, 128, 154));
    }
}

// The values inside the base key decide, not the key alone: Zahl must be a DWORD, and Cheat with a
// DWORD Zahl is enough without Tabelle and Pfad.
TEST(StartWindow, TheValuesOfTheKeyDecide) {
    struct Case {
        const char* what;
        void (*fill)(platform::MemoryRegistry&);
        bool offered;
    };
    const Case cases[] = {
        {"Zahl stored as a string",
         [](platform::MemoryRegistry& r) {
             r.SetString("SOFTWARE\\tipstrove\\Base2005", "Cheat", "C:\\B\\");
             r.SetString("SOFTWARE\\tipstrove\\Base2005", "Zahl", "3");
         },
         false},
        {"no Zahl",
         [](platform::MemoryRegistry& r) {
             r.SetString("SOFTWARE\\tipstrove\\Base2005", "Tabelle", "t");
             r.SetString("SOFTWARE\\tipstrove\\Base2005", "Pfad", "p");
             r.SetString("SOFTWARE\\tipstrove\\Base2005", "Cheat", "C:\\B\\");
         },
         false},
        {"only Cheat and Zahl",
         [](platform::MemoryRegistry& r) {
             r.SetString("SOFTWARE\\tipstrove\\Base2005", "Cheat", "C:\\B\\");
             r.SetDWord("SOFTWARE\\tipstrove\\Base2005", "Zahl", 3);
         },
         true},
        {"an empty key", [](platform::MemoryRegistry& r) { r.CreateKey("SOFTWARE\\tipstrove\\Base2005"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A bare registry for each case, filled only by the case's lambda so no value from
        // RegistryWith gets in; it is declared before the window, so it is destroyed after it.
        platform::MemoryRegistry reg;
        c.fill(reg);
        TForm4 w(reg);
        EXPECT_EQ(DirectUpdateOffered(w), c.offered);
        // The note is hidden exactly when the button is offered.
        EXPECT_EQ(w.memo1()->isHidden(), c.offered);
    }
}

// The new-version button goes through the shell set with setShell, which RecordingShell only
// records, and the start window stays open.
TEST(StartWindow, NewVersionButtonOpensTheProductPage) {
    auto reg = RegistryWith({});
    apptest::RecordingShell shell;
    TForm4 w(*reg);
    w.setShell(&shell);
    w.show();
    QTest::mouseClick(w.pdjButton2(), Qt::LeftButton);
    // ASSERT ends the test before opened[0] is read when the shell got no call or more than one.
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(shell.opened[0], "http://www.tipstrove.example/tipstrovedatabase2009.htm");
    EXPECT_TRUE(w.isVisible());
}

TEST(StartWindow, DirectUpdateButtonRunsItsHandler) {
    auto reg = RegistryWith({"Base2003"});
    TForm4 w(*reg);
    int runs = 0;
    w.setDirectUpdateHandler([&] { ++runs; });
    w.show();
    QTest::mouseClick(w.speedbutton2(), Qt::LeftButton);
    EXPECT_EQ(runs, 1);
}

// An exception thrown by the handler ends up in a message box that shows its what() text.
TEST(StartWindow, AnErrorOfTheDirectUpdateReachesTheErrorBox) {
    auto reg = RegistryWith({"Base2003"});
    TForm4 w(*reg);
    w.setDirectUpdateHandler([] { throw std::runtime_error("File not found: C:\\Base\\cheat.mti"); });
    w.show();
    QString shown;
    // Registered before the click, because the click does not return while the box runs modally;
    // the callback gets the box from the event loop and accepts it so the click can finish.
    apptest::WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        shown = box->text();
        // The box title has no leading space, unlike the start window's title.
        EXPECT_EQ(box->windowTitle(), "Tipstrove 12.2009");
        box->accept();
    });
    QTest::mouseClick(w.speedbutton2(), Qt::LeftButton);
    EXPECT_EQ(shown, "File not found: C:\\Base\\cheat.mti");
    EXPECT_TRUE(w.isVisible());  // the start window stays open
}

// The first input is valid UTF-8 and comes back unchanged; the second is not valid UTF-8 and is
// read as Windows-1252, with the expected text written here in UTF-8.
TEST(ErrorBox, MessagesAreUtf8OrWindows1252) {
    EXPECT_EQ(app::MessageText("Caf\xC3\xA9"), QString::fromUtf8("Caf\xC3\xA9"));
    EXPECT_EQ(app::MessageText("Caf\xE9 \x80"), QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC"));
}

// About is a modal TForm2 with the start window as parent; after its Close button no TForm2 child
// is left, no modal widget is active and the start window is still shown.
TEST(StartWindow, AboutOpensModallyAndIsGoneAfterClose) {
    auto reg = RegistryWith({});
    TForm4 w(*reg);
    w.show();
    bool seen = false;
    apptest::WhenModal([&](QWidget* modal) {
        auto* about = qobject_cast<app::TForm2*>(modal);
        ASSERT_NE(about, nullptr);
        seen = true;
        EXPECT_EQ(about->parentWidget(), &w);
        EXPECT_EQ(about->windowTitle(), "Tipstrove");
        EXPECT_EQ(about->size(), QSize(296, 288));
        EXPECT_EQ(about->palette().color(QPalette::Window), QColor(188, 201, 211));
        EXPECT_TRUE(about->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(about->windowFlags() & Qt::WindowMinimizeButtonHint);
        auto* frame = about->findChild<QGroupBox*>();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->title(), "[ About ]");
        EXPECT_TRUE(about->memo1()->isReadOnly());
        EXPECT_EQ(about->memo1()->toPlainText().split(QLatin1Char('\n')).size(), 15);
        // Masks out the horizontal part of the alignment, so the check holds whatever vertical
        // alignment is also set.
        EXPECT_EQ(about->memo1()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        EXPECT_EQ(about->closeButton()->caption(), "Close");
        EXPECT_EQ(about->closeButton()->hint(), " Close ");
        EXPECT_EQ(about->closeButton()->toolTip(), " Close ");
        QTest::mouseClick(about->closeButton(), Qt::LeftButton);
    });
    QTest::mouseClick(w.pdjButton1(), Qt::LeftButton);
    EXPECT_TRUE(seen);
    // An empty list shows the About window was destroyed or detached when it closed, not merely
    // hidden.
    EXPECT_TRUE(w.findChildren<app::TForm2*>().isEmpty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(w.isVisible());
}

// Building a Program creates both windows unshown, links the start window to the main window, and
// has each read the registry at once, as the Base2004 results show before any show().
TEST(Program, WindowsAreCreatedStartWindowFirstMainWindowHidden) {
    app::Program program(RegistryWith({"Base2004"}));
    EXPECT_FALSE(program.startWindow().isVisible());  // shown by the event loop
    EXPECT_FALSE(program.mainWindow().isVisible());
    EXPECT_EQ(program.startWindow().mainWindow(), &program.mainWindow());
    // Both probed when they were created.
    EXPECT_TRUE(DirectUpdateOffered(program.startWindow()));
    EXPECT_EQ(program.mainWindow().rowLabel("Label36")->text(), "Yes");
    EXPECT_EQ(program.mainWindow().rowLabel("Label26")->text(), "No");
}

// Enter hides the start window and runs the main window modally on its first page; the exit button
// there ends the program, so programEnds fires once, only after the reader closes, and neither
// window comes back.
TEST(Program, EnterShowsTheReaderModallyAndExitEndsTheProgram) {
    app::Program program(RegistryWith({}));
    app::TForm4& start = program.startWindow();
    app::TForm1& reader = program.mainWindow();
    QSignalSpy ends(&start, &TForm4::programEnds);
    start.show();
    bool seen = false;
    apptest::WhenModal([&](QWidget* modal) {
        seen = true;
        EXPECT_EQ(modal, &reader);
        EXPECT_FALSE(start.isVisible());
        EXPECT_TRUE(reader.isVisible());
        EXPECT_EQ(reader.activePage(), reader.tabSheet1());
        EXPECT_EQ(ends.count(), 0);
        QTest::mouseClick(reader.pdjButton17(), Qt::LeftButton);
    });
    QTest::mouseClick(start.speedButton1(), Qt::LeftButton);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(reader.isVisible());
    EXPECT_FALSE(start.isVisible());  // the start window does not come back
    EXPECT_EQ(ends.count(), 1);
}

// Closing the start window also emits programEnds exactly once, and the main window is never
// shown.
TEST(Program, ClosingTheStartWindowEndsTheProgram) {
    app::Program program(RegistryWith({}));
    QSignalSpy ends(&program.startWindow(), &TForm4::programEnds);
    program.startWindow().show();
    program.startWindow().close();
    EXPECT_EQ(ends.count(), 1);
    EXPECT_FALSE(program.mainWindow().isVisible());
}

}  // namespace
