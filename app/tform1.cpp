/*
 * Builds the main window from fixed rectangles in a set order: header, button row, then the
 * seven-page stack with the update page, outreach pages and reader pages, then the status bar.
 * After that it creates the data components and probes the installed bases. The first seven row
 * buttons each switch the stack to one page; the eighth closes the window. Issue tables, their
 * data sources and reader pages are tied together by collection number 1 to 3, stored at array
 * index 0 to 2. An application-wide focus hook clears the status bar when focus enters a page
 * other than the first from outside that page.
 */
#include "app/tform1.h"

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <stdexcept>

#include "app/addresses.h"
#include "app/art.h"
#include "app/errors.h"
#include "app/outreach_pages.h"
#include "app/pdjbutton.h"
#include "app/reader_dialogs.h"
#include "app/reader_page.h"
#include "app/send_form.h"
#include "app/statusbar.h"
#include "app/style.h"
#include "app/tform3.h"
#include "app/update_page.h"
#include "app/windows.h"
#include "db/datasource.h"
#include "flattable/minitable.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "update/probe.h"
#include "update/run.h"
#include "update/vault/vault_container.h"
#include "update/versions.h"

namespace app {

namespace {

// Copies with the view's explicit length, so the view needs no terminating zero, and reads it as
// UTF-8.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

constexpr int kHeaderHeight = 65;
constexpr int kButtonRowHeight = 33;
constexpr int kPageHeight = 448;
constexpr int kStatusHeight = 19;
constexpr int kWidth = 797;

// Gives a label a bold 8-point font and sets both colours through the palette helpers, so it reads
// as a coloured bar.
QLabel* ColouredLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry,
                      const QColor& background, const QColor& foreground) {
    QLabel* label = MakeLabel(parent, name, text, geometry);
    SetBackground(label, background);
    SetTextColor(label, foreground);
    label->setFont(SansFont(8, true));
    return label;
}

}  // namespace

TForm1::TForm1(const platform::Registry& registry, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      registry_(registry) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral(" Tipstrove 12.2009"));
    setWindowIcon(art::ApplicationIcon());
    setFont(SansFont(8));
    // The height is the sum of the four bands: 65 + 33 + 448 + 19 = 565. The status bar therefore
    // sits at y 565 - 19 = 546.
    setFixedSize(kWidth, kHeaderHeight + kButtonRowHeight + kPageHeight + kStatusHeight);
    SetBackground(this, WindowColor());

    buildHeader();
    buildButtonRow();
    buildPages();
    // Panel widths are 100, 140 and 300; the last panel stretches to the rest of the 797-pixel
    // bar.
    statusBar1_ = new TStatusBar({100, 140, 300}, this);
    statusBar1_->setObjectName(QStringLiteral("StatusBar1"));
    statusBar1_->setGeometry(0, height() - kStatusHeight, kWidth, kStatusHeight);

    // focusChanged fires for every window in the application; pageOf narrows it to this form's
    // pages.
    connect(qApp, &QApplication::focusChanged, this, &TForm1::onFocusChanged);

    // The form and its components first (the issue tables open here), then
    // the form's own creation handler.
    CreateDataComponents();
    // FormCreate uses edit3_ and rowControls_ from buildUpdatePage and containerObjects_ from
    // CreateDataComponents, so it must run last.
    FormCreate();
}

TForm1::~TForm1() {
    // Hiding the dialog on its way out moves the focus: no TForm1 is left to hear of it.
    disconnect(qApp, &QApplication::focusChanged, this, &TForm1::onFocusChanged);
    // The views let go of the data sources before the tables close.
    for (ReaderPage* page : readerPages_) {
        // Entries stay null until buildPages fills the array.
        if (page) page->Unbind();
    }
}

// Collection 1 to 3 maps to slot 0 to 2. An out-of-range number, or a slot whose table is not yet
// created, throws instead of dereferencing null.
flattable::TMiniTable& TForm1::CollectionTable(int collection) const {
    if (collection < 1 || collection > 3 || !issueTables_[collection - 1]) {
        throw std::out_of_range("no issue table for collection " + std::to_string(collection));
    }
    return *issueTables_[collection - 1];
}

ReaderPage* TForm1::readerPage(int collection) const {
    // Unlike CollectionTable, an out-of-range number gives null rather than throwing.
    return collection >= 1 && collection <= 3 ? readerPages_[collection - 1] : nullptr;
}

// An injected object wins; otherwise the default is fetched on every call. shell() below follows
// the same rule.
ReaderDialogs* TForm1::dialogs() const { return dialogs_ ? dialogs_ : ReaderDialogs::Default(); }

platform::Shell* TForm1::shell() const { return shell_ ? shell_ : platform::Shell::Default(); }

void TForm1::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("Panel1"));
    header->setGeometry(0, 0, kWidth, kHeaderHeight);

    auto* picture = new QLabel(header);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setGeometry(0, 0, kWidth, kHeaderHeight);
    picture->setPixmap(art::HeaderArtwork(QSize(kWidth, kHeaderHeight)));

    // Year labels at the left, small grey type over an underline; this year in black.
    const QStringList years = {"97", "98", "99", "00", "01", "02", "03", "04", "05", "06", "07", "08", "09"};
    // Thirteen labels start at x 12 and step by 18, ending at x = 12 + 13 × 18 = 246. The
    // underline therefore spans 246 - 12 = 234 pixels.
    int x = 12;
    for (int i = 0; i < years.size(); ++i) {
        QLabel* year = MakeLabel(header, QStringLiteral("LabelYear%1").arg(years[i]).toLatin1().constData(),
                                 years[i], QRect(x, 38, 17, 13));
        year->setFont(SansFont(7));
        year->setAlignment(Qt::AlignCenter);
        // Only the final label, "09", is black.
        SetTextColor(year, i + 1 == years.size() ? QColor(Qt::black) : QColor(128, 128, 128));
        x += 18;
    }
    auto* underline = new QFrame(header);
    underline->setObjectName(QStringLiteral("Bevel1"));
    underline->setFrameStyle(QFrame::HLine | QFrame::Plain);
    underline->setGeometry(12, 52, x - 12, 1);
    SetTextColor(underline, QColor(96, 96, 96));
    underline->setStyleSheet(QStringLiteral("color: rgb(96,96,96);"));

    QLabel* web = MakeLabel(header, "LabelWeb", Q(addresses::kPublisherWeb), QRect(300, 24, 200, 18));
    web->setAlignment(Qt::AlignCenter);
    web->setFont(ArialFont(9, true));
    SetTextColor(web, QColor(38, 58, 84));

    // The issue's name; the update records it in the container bases.
    QLabel* issue = MakeLabel(header, "Label16", QString::fromLatin1(update::kIssueName), QRect(565, 14, 220, 34));
    // Kept so issueName can read the caption back later.
    label16_ = issue;
    issue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont f = ArialFont(16, true);
    f.setItalic(true);
    issue->setFont(f);
    SetTextColor(issue, QColor(38, 58, 84));
}

void TForm1::buildButtonRow() {
    QWidget* row = MakePanel(this, "Panel2", QRect(0, kHeaderHeight, kWidth, kButtonRowHeight), ButtonRowColor());
    struct PageButton {
        const char* name;
        const char* caption;
        const char* hint;
        int width;
        art::Glyph glyph;
    };
    const PageButton buttons[] = {
        {"PDJButton8", "-[ PC Cheats ]-", "PC-Cheats", 85, art::Glyph::Page},
        {"PDJButton55", "-[ PC Walk ]-", "PC Walkthroughs", 85, art::Glyph::Page},
        {"PDJButton12", "-[ Console ]-", "Console Cheats", 85, art::Glyph::Page},
        {"PDJButton7", "-[ Update ]-", "Update your DataBase", 75, art::Glyph::Update},
        {"PDJButton4", "-[ Info ]-", "Info", 75, art::Glyph::About},
        {"PDJButton6", "-[ News ]-", "News", 75, art::Glyph::Page},
        {"PDJButton5", "-[ Links ]-", "Links", 75, art::Glyph::Globe},
        {"PDJButton17", "-[ Exit ]-", "Exit", 75, art::Glyph::Exit},
    };
    int total = 0;
    for (const PageButton& s : buttons) total += s.width;
    const int gap = 16;
    // The widths sum to 3 × 85 + 5 × 75 = 630. Adding 7 gaps of 16 makes 742, so the row starts at
    // (797 - 742) / 2 = 27.
    int x = (kWidth - total - gap * 7) / 2;
    for (const PageButton& s : buttons) {
        auto* b = new TPDJButton(QString::fromLatin1(s.caption), row);
        b->setObjectName(QString::fromLatin1(s.name));
        b->setHint(QString::fromLatin1(s.hint));
        b->setShowHint(true);
        b->setColor(PanelColor());
        b->setGeometry(x, 8, s.width, 17);
        // Only the first button, PC Cheats, gets black text and the light blue margin; all others
        // get white text. These colours are set once here, and showPage does not change them.
        const bool first = pageButtons_.isEmpty();
        const QColor text = first ? QColor(Qt::black) : QColor(Qt::white);
        b->setFontColor(text);
        b->setGlyph(art::ButtonGlyph(s.glyph, text));
        if (first) b->setMarginColor(LightBlueMargin());
        // pageButtons_ keeps the order of buttons[]. The header's accessors and the connections in
        // buildPages depend on index 0 to 7 in that order.
        pageButtons_.push_back(b);
        x += s.width + gap;
    }
}

void TForm1::buildPages() {
    pageControl1_ = new QStackedWidget(this);
    pageControl1_->setObjectName(QStringLiteral("PageControl1"));
    pageControl1_->setGeometry(0, kHeaderHeight + kButtonRowHeight, kWidth, kPageHeight);
    pageControl1_->setFrameShape(QFrame::NoFrame);

    auto makePage = [this](const char* name) {
        // Created without a parent; addWidget makes the stack its parent.
        auto* page = new QWidget;
        page->setObjectName(QString::fromLatin1(name));
        SetBackground(page, WindowColor());
        pageControl1_->addWidget(page);
        return page;
    };
    tabSheet1_ = makePage("TabSheet1");
    tabSheet7_ = makePage("TabSheet7");
    tabSheet8_ = makePage("TabSheet8");
    tabSheet2_ = makePage("TabSheet2");
    tabSheet3_ = makePage("TabSheet3");
    tabSheet4_ = makePage("TabSheet4");
    tabSheet5_ = makePage("TabSheet5");
    pageControl1_->setCurrentWidget(tabSheet1_);

    // Same order as the button row: pageButtons_[i] shows targets[i]. Index 7, Exit, has no page.
    QWidget* targets[] = {tabSheet1_, tabSheet7_, tabSheet8_, tabSheet2_, tabSheet3_, tabSheet4_, tabSheet5_};
    for (int i = 0; i < 7; ++i) {
        QWidget* page = targets[i];
        connect(pageButtons_[i], &TPDJButton::clicked, this, [this, page] { showPage(page); });
    }
    connect(pageButtons_[7], &TPDJButton::clicked, this, &TForm1::PDJButton17Click);

    // The update page's group boxes, including downloadGroup_, exist before OutreachPages is
    // constructed from the form.
    buildUpdatePage();
    outreach_ = std::make_unique<OutreachPages>(*this);
    // Index 0 to 2 holds collections 1 to 3 on tabSheet1_, tabSheet7_ and tabSheet8_.
    // CreateDataComponents binds these, so they must exist before it runs.
    readerPages_ = {new ReaderPage(this, tabSheet1_, 1), new ReaderPage(this, tabSheet7_, 2),
                    new ReaderPage(this, tabSheet8_, 3)};
}

void TForm1::buildUpdatePage() {
    QWidget* page = tabSheet2_;
    const QColor white(Qt::white);

    // Left column: information box, the note on the update, the downloads.
    QGroupBox* info = MakeGroupBox(page, "GroupBox1", QStringLiteral("[ Tipstrove Information ]"), QRect(6, 4, 250, 124));
    auto* picture = new QLabel(info);
    picture->setObjectName(QStringLiteral("Image2"));
    picture->setGeometry(10, 20, 64, 94);
    picture->setPixmap(art::InfoArtwork(QSize(64, 94)));
    ColouredLabel(info, "Label1", QStringLiteral(" Tipstrove-Database Update "), QRect(84, 22, 156, 16),
                  QColor(99, 128, 154), white);
    ColouredLabel(info, "Label2", QStringLiteral(" Download                                "),
                  QRect(84, 46, 156, 16), QColor(124, 149, 171), white);
    ColouredLabel(info, "Label3", QStringLiteral(" Work Process                         "), QRect(84, 70, 156, 16),
                  QColor(165, 208, 228), QColor(Qt::black));
    ColouredLabel(info, "Label4", QStringLiteral(" Update                                    "),
                  QRect(84, 94, 156, 16), QColor(149, 202, 255), QColor(Qt::black));

    QGroupBox* note = MakeGroupBox(page, "GroupBox2", QStringLiteral("[ Tipstrove Database Update ]"), QRect(6, 132, 250, 112));
    MakeNote(note, "Memo2",
             {QStringLiteral("To take over this monthly issue, one of the"),
              QStringLiteral("Tipstrove-DataBase versions 2001 v4.0,"),
              QStringLiteral("2002 v1.0 or v2.0, or 2003 to 2009"),
              QStringLiteral("must be installed on your System before"),
              QStringLiteral("you start the update.")},
             QRect(8, 20, 234, 84), WindowColor());

    downloadGroup_ = MakeGroupBox(page, "GroupBox3", QStringLiteral("[ Download ]"), QRect(6, 248, 250, 190));

    // Middle: the installed bases.
    groupBox4_ = MakeGroupBox(page, "GroupBox4", QStringLiteral("[ Database installed ] "), QRect(262, 4, 270, 434));
    // Rows start at y 24 and step by 34. Label28 goes 8 pixels below the slot after the last row.
    int y = 24;
    for (const update::BaseVersionInfo& v : update::BaseVersions()) {
        QLabel* caption = ColouredLabel(groupBox4_, std::string(v.captionLabel).c_str(), Q(v.captionText),
                                        QRect(10, y, 180, 17), PanelColor(), white);
        QLabel* status = MakeLabel(groupBox4_, std::string(v.statusLabel).c_str(), QStringLiteral("Yes"),
                                   QRect(198, y, 30, 17));
        status->setFont(SansFont(8, true));
        status->setAlignment(Qt::AlignCenter);
        QLabel* tick = MakeLabel(groupBox4_, std::string(v.tickImage).c_str(), QString(), QRect(236, y, 17, 17));
        tick->setPixmap(art::TickImage(16));
        // Ticks start hidden. Each status reads Yes until FormCreate sets it to No for a base that
        // is not installed.
        tick->hide();
        // Keyed by object name, which comes from the version table. FormCreate finds the status
        // labels through these same names.
        rowControls_.insert(caption->objectName(), caption);
        rowControls_.insert(status->objectName(), status);
        rowControls_.insert(tick->objectName(), tick);
        y += 34;
    }
    label28_ = MakeLabel(groupBox4_, "Label28", QStringLiteral(" Succsessful "), QRect(10, y + 8, 180, 17));
    label28_->setFont(SansFont(8, true));
    SetBackground(label28_, QColor(149, 202, 255));
    label28_->hide();
    rowControls_.insert(label28_->objectName(), label28_);

    // Right column: the work process and the update.
    workProcessGroup_ = MakeGroupBox(page, "GroupBox5", QStringLiteral("[ Work Process ]"), QRect(538, 4, 253, 84));
    edit3_ = new QLineEdit(workProcessGroup_);
    edit3_->setObjectName(QStringLiteral("Edit3"));
    edit3_->setGeometry(10, 24, 233, 19);
    edit3_->setEnabled(false);
    {
        // Disabled, but the folder stays readable.
        QPalette pal = edit3_->palette();
        pal.setColor(QPalette::Disabled, QPalette::Text, QColor(64, 64, 64));
        edit3_->setPalette(pal);
    }
    progressBar1_ = new TProgressBar(workProcessGroup_);
    progressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
    progressBar1_->setGeometry(10, 54, 233, 16);
    // The progress runs on a 0 to 100 scale and starts empty.
    progressBar1_->SetRange(0, 100);
    progressBar1_->SetPosition(0);

    updateGroup_ = MakeGroupBox(page, "GroupBox6", QStringLiteral("[ Update ]"), QRect(538, 92, 253, 120));
    MakeNote(updateGroup_, "Memo3",
             {QStringLiteral("If Tipstrove-DataBase is installed on your"),
              QStringLiteral("System, take over this monthly issue"),
              QStringLiteral("with the button below.")},
             QRect(8, 20, 237, 52), WindowColor());
    pdjButton15_ = new TPDJButton(QStringLiteral("-[ Update ]-"), updateGroup_);
    pdjButton15_->setObjectName(QStringLiteral("PDJButton15"));
    pdjButton15_->setHint(QStringLiteral("Update your Base"));
    pdjButton15_->setColor(DirectUpdateColor());
    pdjButton15_->setFontColor(white);
    pdjButton15_->setGlyph(art::ButtonGlyph(art::Glyph::Update, white));
    pdjButton15_->setGeometry(66, 86, 121, 17);
    connect(pdjButton15_, &TPDJButton::clicked, this, &TForm1::PDJButton15Click);
}

void TForm1::CreateDataComponents() {
    // The reader's issue tables, the update's flat base tables and the
    // container database with its tables are created and opened here, before
    // the window's own creation handler runs. A table that cannot be opened
    // fails the creation of the window with the engine's error.
    attachments_ = std::make_unique<AttachmentFiles>();
    const char* const issueFiles[] = {"News.mti", "walks.mti", "kons.mti"};
    for (int i = 0; i < 3; ++i) {
        issueTables_[i] = std::make_unique<flattable::TMiniTable>();
        issueTables_[i]->SetTableName(issueFiles[i]);
        issueTables_[i]->Open();
    }
    // All three tables are opened before any data source is created or bound to its reader page.
    for (int i = 0; i < 3; ++i) {
        issueSources_[i] = std::make_unique<db::TDataSource>(issueTables_[i].get());
        readerPages_[i]->Bind(issueSources_[i].get());
    }
    // The update's base tables, closed until a run names and opens them.
    updatePage_ = std::make_unique<UpdatePage>(*this);
    // VaultDatabase1 with CTable, wTable, kTable and update, all closed.
    containerObjects_ = std::make_unique<update::VaultContainer>();
}

void TForm1::FormCreate() {
    // The name is set on the form and handed to the container, which CreateDataComponents must
    // already have created.
    VaultDatabase1FileName = std::string(update::kContainerFileName);
    containerObjects_->SetDatabaseFileName(VaultDatabase1FileName);
    for (update::BaseVersion v : update::MainWindowProbeOrder()) {
        const update::BaseVersionInfo& info = update::Info(v);
        const update::ProbeResult probe = update::ProbeBase(registry_, info);
        if (probe.installed) {
            // The last installed version in this order stays in the line.
            edit3_->setText(QString::fromStdString(probe.cheat));
        } else if (QLabel* status = rowControls_.value(Q(info.statusLabel))) {
            status->setText(QStringLiteral("No"));
        }
    }
}

QWidget* TForm1::activePage() const { return pageControl1_->currentWidget(); }

void TForm1::showPage(QWidget* page) { pageControl1_->setCurrentWidget(page); }

void TForm1::PDJButton17Click() { close(); }

void TForm1::PDJButton15Click() {
    // The window closes only when Run reports endedByRunningCopy. Any other finish leaves it open.
    RunGuarded(this, [this] {
        // A running copy of a container version's program ends the program:
        // the main window closes and the start window, which showed it, follows.
        if (updatePage_->Run().endedByRunningCopy) close();
    });
}

// toStdString gives UTF-8, and Utf8ToCp1252 turns that into the single-byte form callers receive.
std::string TForm1::issueName() const { return platform::Utf8ToCp1252(label16_->text().toStdString()); }

void TForm1::ShowCredits() { ShowModalOnce<TForm3>(this); }

// Walks up the parent chain to the widget whose parent is the stack, which is the page. It gives
// null for a null input, for the form's own widgets outside the stack, and for widgets in other
// windows.
QWidget* TForm1::pageOf(QWidget* widget) const {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->parentWidget() == pageControl1_) return w;
        if (w == this) break;
    }
    return nullptr;
}

// Example: focus moving between two controls on tabSheet2_ leaves the bar as it is. Focus moving
// from the button row into tabSheet2_ clears all three panels. Focus anywhere on tabSheet1_ never
// clears them.
void TForm1::onFocusChanged(QWidget* old, QWidget* now) {
    QWidget* page = pageOf(now);
    if (!page || page == tabSheet1_) return;
    // Only when the focus comes into the page from outside it.
    if (pageOf(old) == page) return;
    statusBar1_->clearPanels();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    // The window closes through "-[ Exit ]-" only, not with the Escape key.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        // Returning before QDialog::keyPressEvent keeps its Escape handling, which would reject
        // and close the dialog, from running.
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
    // The window is centred on its first show only. Later shows keep wherever the window was left.
    if (!placed_) {
        CenterWindow(this, Placement::ScreenCenter);
        placed_ = true;
    }
    QDialog::showEvent(event);
}

}  // namespace app
