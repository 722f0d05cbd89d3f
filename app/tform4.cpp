/*
 * Builds and drives the start window. The constructor lays out nested panels holding the artwork,
 * four buttons, a hidden progress bar, three count labels and a note. FormCreate then probes the
 * registry for installed bases and shows either the direct-update button or the not-installed
 * note. The button slots hand off to the reader window, the About dialog, the shell for a web
 * page, or the update run. showEvent centres the window only on its first show, and closeEvent
 * emits programEnds.
 */
#include "app/tform4.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>

#include "app/addresses.h"
#include "app/art.h"
#include "app/direct_update.h"
#include "app/errors.h"
#include "app/pdjbutton.h"
#include "app/style.h"
#include "app/tform1.h"
#include "app/tform2.h"
#include "app/windows.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "update/probe.h"
#include "update/versions.h"

namespace app {

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Creates a button with white text and a white glyph; the caption, colour, glyph and place come
// from the caller, and the object name is read as Latin-1.
TPDJButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const QRect& geometry,
                       const QColor& color, art::Glyph glyph) {
    auto* b = new TPDJButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    b->setColor(color);
    b->setFontColor(Qt::white);
    b->setGlyph(art::ButtonGlyph(glyph, Qt::white));
    return b;
}

}  // namespace

// The empty first entry and the padding spaces are part of the text handed to the note.
QStringList TForm4::NotInstalledLines() {
    return {QString(), QStringLiteral("           Tipstrove-DataBase  "),
            QStringLiteral("  was not installed on your System.")};
}

TForm4::TForm4(const platform::Registry& registry, QWidget* parent)
    : QWidget(parent, CloseOnlyDialogFlags()), registry_(registry) {
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral(" Tipstrove 12.2009"));
    setWindowIcon(art::ApplicationIcon());
    setFont(SansFont(8));
    setFixedSize(394, 286);
    SetBackground(this, WindowColor());
    // The controls are built before FormCreate runs, because FormCreate toggles speedbutton2_ and
    // memo1_, which would otherwise still be null.
    buildControls();
    FormCreate();
}

TForm4::~TForm4() = default;

// A shell given through setShell wins; with none set, the platform default is looked up on each
// call.
platform::Shell* TForm4::shell() const { return shell_ ? shell_ : platform::Shell::Default(); }

void TForm4::buildControls() {
    groupBox1_ = MakeGroupBox(this, "GroupBox1", QStringLiteral("[ ") + Q(addresses::kPublisherWeb) + QStringLiteral(" ]"),
                              QRect(3, 0, 388, 283));

    panel1_ = MakePanel(groupBox1_, "Panel1", QRect(2, 16, 383, 231), PanelColor());

    image1_ = new QLabel(panel1_);
    image1_->setObjectName(QStringLiteral("Image1"));
    image1_->setGeometry(11, 8, 361, 112);
    image1_->setPixmap(art::IssueArtwork(QSize(361, 112)));

    // The two upper buttons lie over the picture.
    speedButton1_ = MakeButton(panel1_, "speedButton1", QStringLiteral("-[ Enter Tipstrove ]-"),
                               QRect(214, 22, 147, 17), StartButtonColor(), art::Glyph::Enter);
    speedButton1_->setHint(QStringLiteral("Enter Tipstrove 12.2009"));
    pdjButton1_ = MakeButton(panel1_, "PDJButton1", QStringLiteral("       -[ About ]-         "),
                             QRect(214, 43, 147, 17), StartButtonColor(), art::Glyph::About);
    pdjButton1_->setHint(QStringLiteral("About Tipstrove"));
    // raise keeps both buttons above the artwork label in the panel's stacking order.
    speedButton1_->raise();
    pdjButton1_->raise();

    panel3_ = MakePanel(panel1_, "Panel3", QRect(9, 128, 364, 89), PanelColor());

    speedbutton2_ = MakeButton(panel3_, "speedbutton2", QStringLiteral("-[ Direct Update ]-   "),
                               QRect(14, 22, 147, 17), DirectUpdateColor(), art::Glyph::Update);
    speedbutton2_->setHint(QStringLiteral("Update your Tipstrove-DataBase now"));

    progressBar1_ = new TProgressBar(panel3_);
    progressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
    progressBar1_->setGeometry(12, 46, 151, 16);
    progressBar1_->SetRange(0, 100);
    progressBar1_->SetPosition(0);
    // The bar starts hidden at position 0 of the range 0 to 100.
    progressBar1_->hide();

    panel2_ = MakePanel(panel3_, "Panel2", QRect(198, 14, 159, 61), CountBoxColor(), true);
    const char* rowNames[] = {"Label1", "Label2", "Label3"};
    const QString rowTexts[] = {QStringLiteral("PC-Cheats"), QStringLiteral("Walkthroughs"),
                                QStringLiteral("Console Cheats")};
    // Pointers to the members let the loop store each new count label in label5_, label6_ or
    // label7_. The rows are 17 pixels apart: i = 2 gives y = 6 + 34 = 40 for both caption and
    // count.
    QLabel** counts[] = {&label5_, &label6_, &label7_};
    const char* countNames[] = {"Label5", "Label6", "Label7"};
    for (int i = 0; i < 3; ++i) {
        QLabel* caption = MakeLabel(panel2_, rowNames[i], rowTexts[i], QRect(8, 6 + i * 17, 90, 15));
        caption->setFont(SansFont(8, true));
        // Placeholders until the window is shown and the counts are known.
        *counts[i] = MakeLabel(panel2_, countNames[i], QStringLiteral("-"), QRect(100, 6 + i * 17, 52, 15));
        (*counts[i])->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }

    // The note lies over the direct-update button and the progress bar.
    memo1_ = MakeNote(panel3_, "Memo1", NotInstalledLines(), QRect(8, 14, 169, 61), PanelColor());
    // The note covers the same area as the direct-update button and the bar; FormCreate makes
    // exactly one of the note and the button visible.
    memo1_->raise();

    pdjButton2_ = MakeButton(groupBox1_, "PDJButton2",
                             QStringLiteral("       -[ New version of Tipstrove-DataBase 2009 ]-             "),
                             QRect(80, 256, 227, 17), PanelColor(), art::Glyph::Globe);
    pdjButton2_->setMarginColor(Qt::white);
    pdjButton2_->setHint(QStringLiteral("Tipstrove-DataBase 2009"));

    connect(speedButton1_, &TPDJButton::clicked, this, &TForm4::SpeedButton1Click);
    connect(pdjButton1_, &TPDJButton::clicked, this, &TForm4::PDJButton1Click);
    connect(pdjButton2_, &TPDJButton::clicked, this, &TForm4::PDJButton2Click);
    connect(speedbutton2_, &TPDJButton::clicked, this, &TForm4::SpeedButton2Click);
}

void TForm4::FormCreate() {
    // The start window asks in its own order, with 2002 v1.0 last; any
    // installed version offers the direct update.
    bool anyInstalled = false;
    // The loop does not stop at the first hit, so every version in the order is probed. With none
    // installed, the button is hidden and the note is shown.
    for (update::BaseVersion v : update::StartWindowProbeOrder()) {
        if (update::ProbeBase(registry_, v).installed) anyInstalled = true;
    }
    speedbutton2_->setVisible(anyInstalled);
    memo1_->setVisible(!anyInstalled);
}

void TForm4::showEvent(QShowEvent* event) {
    // placed_ limits centring to the first show, so a window the user has moved keeps its place
    // after a later hide and show.
    if (!placed_) {
        CenterWindow(this, Placement::ScreenCenter);
        placed_ = true;
    }
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, for example a restore from minimised; only
    // shows made by the program emit shown.
    if (!event->spontaneous()) emit shown();
}

void TForm4::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // The base handler accepts the event, after which programEnds is emitted.
    if (event->isAccepted()) emit programEnds();
}

void TForm4::SpeedButton1Click() {
    // With no reader set, the button does nothing.
    if (!mainWindow_) return;
    hide();
    // The start window stays hidden while the reader runs modally; once the reader returns, the
    // start window is closed.
    mainWindow_->exec();
    close();
}

// The About dialog exists only inside this call; exec blocks until the dialog closes.
void TForm4::PDJButton1Click() { ShowModalOnce<TForm2>(this); }

void TForm4::PDJButton2Click() {
    // Whether the shell could open the page is not examined.
    shell()->Open(addresses::PublisherPage(addresses::kPathDatabase2009));
}

void TForm4::SpeedButton2Click() {
    // A handler set through setDirectUpdateHandler replaces the run entirely, and it still runs
    // through RunGuarded with this window.
    if (directUpdate_) {
        RunGuarded(this, directUpdate_);
        return;
    }
    // The update of every installed base through the hidden main window's
    // data components; the start window closes at its end.
    if (!mainWindow_) return;
    // The lambda builds a StartWindowUpdate over this window and the reader and runs it inside
    // RunGuarded.
    RunGuarded(this, [this] { StartWindowUpdate(*this, *mainWindow_).Run(); });
}

}  // namespace app
