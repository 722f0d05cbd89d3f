/*
 * Builds the reader page of one collection (1, 2 or 3) on a tab sheet. The left column holds a
 * reset button, a search box and the title grid. The right part holds save, print, send and
 * credits buttons over a read-only view of the current entry. Grid and view follow the TDataSource
 * given to Bind, and table() reaches the collection's dataset through the form. Every handler
 * except credits runs through Guarded, so exceptions end up with RunGuarded on the form. Save and
 * print compose the entry in a hidden text edit first.
 */
#include "app/reader_page.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QTextEdit>

#include "app/art.h"
#include "app/entry_output.h"
#include "app/errors.h"
#include "app/pdjbutton.h"
#include "app/reader_dialogs.h"
#include "app/send_form.h"
#include "app/statusbar.h"
#include "app/style.h"
#include "app/tform1.h"
#include "app/tform4.h"
#include "db/dataset.h"
#include "flattable/minitable.h"
#include "reader/collections.h"
#include "ui/dbgrid.h"
#include "ui/dbrichedit.h"
#include "ui/text1252.h"

namespace app {

namespace {

// What differs between the three pages.
struct PageSpec {
    // The char fields are object names, captions and hints of the page's widgets. sendWidth,
    // leftWidth and searchWidth are pixel widths of the send button, the left column and the
    // search box.
    const char* grid;
    const char* view;
    const char* hidden;
    const char* search;
    const char* reset;
    const char* save;
    const char* saveCaption;
    const char* print;
    const char* printHint;
    const char* send;
    int sendWidth;
    const char* credits;
    const char* menu;
    int leftWidth;
    int searchWidth;
};

// Indexed by collection - 1, so the constructor needs collection to be 1, 2 or 3.
const PageSpec kPages[3] = {
    {"DBGrid1", "DBRichEdit1", "DBRichEdit4", "Edit1", "PDJButton1", "PDJButton2", "-[  Save Cheat ]-",
     "PDJButton3", "Print Cheat", "PDJButton16", 113, "PDJButton9", "PopupMenu", 265, 168},
    {"DBGrid2", "DBRichEdit2", "DBRichEdit3", "Edit2", "PDJButton54", "Button10", "-[  Save Walk ]-", "Button11",
     "Print Walkthrough", "PDJButton52", 113, "PDJButton53", "PopupMenu1", 265, 168},
    {"DBGrid3", "DBRichEdit5", "DBRichEdit6", "Edit4", "PDJButton57", "PDJButton58", "-[  Save Cheat ]-",
     "PDJButton59", "Print Cheat", "PDJButton60", 110, "PDJButton61", "PopupMenu2", 290, 181},
};

// Page size in pixels; kLeftBar and kRightBar are the heights of the search strip and of the
// button strip.
constexpr int kPageWidth = 797;
constexpr int kPageHeight = 448;
constexpr int kLeftBar = 38;
constexpr int kRightBar = 31;

QColor TopBarButtonColor() { return QColor(171, 187, 201); }

TPDJButton* TopBarButton(QWidget* parent, const char* name, const QString& caption, const QString& hint,
                         const QRect& geometry, art::Glyph glyph) {
    auto* b = new TPDJButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setHint(hint);
    b->setShowHint(true);
    b->setColor(TopBarButtonColor());
    b->setFontColor(Qt::black);
    b->setMarginColor(LightBlueMargin());
    b->setGlyph(art::ButtonGlyph(glyph, Qt::black));
    b->setGeometry(geometry);
    return b;
}

}  // namespace

ReaderPage::ReaderPage(TForm1* form, QWidget* sheet, int collection)
    : QObject(form), form_(form), sheet_(sheet), collection_(collection) {
    // Every later size and name of this page comes from this row of kPages.
    const PageSpec& s = kPages[collection - 1];
    setObjectName(QStringLiteral("ReaderPage%1").arg(collection));

    // Left column: reset button and search box over the title list.
    QWidget* left = MakePanel(sheet, "PanelList", QRect(0, 0, s.leftWidth, kPageHeight), WindowColor(), true);
    QWidget* leftBar = new QWidget(left);
    leftBar->setObjectName(QStringLiteral("PanelSearch"));
    leftBar->setGeometry(2, 2, s.leftWidth - 4, kLeftBar);
    SetBackground(leftBar, WindowColor());

    resetButton_ = new TPDJButton(QString(), leftBar);
    resetButton_->setObjectName(QString::fromLatin1(s.reset));
    resetButton_->setColor(QColor(165, 183, 197));
    resetButton_->setGlyph(art::ButtonGlyph(art::Glyph::Reset, Qt::black, 14));
    resetButton_->setHint(QStringLiteral("Reset"));
    resetButton_->setGeometry(6, 7, 24, 24);

    searchBox_ = new QLineEdit(leftBar);
    searchBox_->setObjectName(QString::fromLatin1(s.search));
    // A flat box: a thin line instead of the sunken frame.
    searchBox_->setFrame(false);
    searchBox_->setStyleSheet(QStringLiteral("QLineEdit { background: white; border: 1px solid rgb(110,130,150); }"));
    // The box starts at x 38, just right of the reset button, which spans 6 to 30.
    searchBox_->setGeometry(38, 10, s.searchWidth, 19);

    grid_ = new ui::DBGrid(left);
    grid_->setObjectName(QString::fromLatin1(s.grid));
    // The grid sits below the search strip: y = 40 and height 448 - 38 - 4 = 406.
    grid_->setGeometry(2, 2 + kLeftBar, s.leftWidth - 4, kPageHeight - kLeftBar - 4);
    grid_->setFrameShape(QFrame::NoFrame);
    grid_->viewport()->setCursor(Qt::PointingHandCursor);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->SetBackground(WindowColor());
    grid_->SetTitleColor(WindowColor());
    grid_->SetTitleFont(SansFont(8, true));
    ui::GridOptions options;
    options.titles = true;
    options.rowLines = true;
    options.rowSelect = true;
    options.alwaysShowSelection = true;
    grid_->SetOptions(options);
    std::vector<ui::GridColumn> columns;
    // Collection 3 has two columns, 171 + 96 = 267 px, inside its 290 - 4 = 286 px list.
    if (collection == 1) columns.emplace_back("Titel", QStringLiteral("PC Cheat Title"), 242);
    if (collection == 2) columns.emplace_back("Titel", QStringLiteral("PC WalkthroughsTitle"), 243);
    if (collection == 3) {
        columns.emplace_back("Titel", QStringLiteral("Console Title"), 171);
        columns.emplace_back("System", QStringLiteral("System"), 96);
    }
    // Column titles take the window colour as well, so the title row blends with the grid
    // background.
    for (ui::GridColumn& c : columns) c.titleColor = WindowColor();
    grid_->SetColumns(std::move(columns));

    // Right part: the buttons over the entry view.
    const int rightX = s.leftWidth;
    // 797 - 265 = 532 px for pages 1 and 2, and 797 - 290 = 507 px for page 3.
    const int rightWidth = kPageWidth - rightX;
    QWidget* rightBar = MakePanel(sheet, "PanelButtons", QRect(rightX, 0, rightWidth, kRightBar), WindowColor());
    // Buttons run left to right with 8 px gaps: x = 8, 121 and 234, then credits at 355, or 352 on
    // page 3 with its 110 px send button.
    int x = 8;
    saveButton_ = TopBarButton(rightBar, s.save, QString::fromLatin1(s.saveCaption), QStringLiteral("Save as *.Txt"),
                               QRect(x, 7, 105, 17), art::Glyph::Save);
    x += 105 + 8;
    // The print caption is chosen by collection; the spec's print field is only the object name.
    printButton_ = TopBarButton(rightBar, s.print,
                                QString::fromLatin1(collection == 2 ? "-[ Print Walk ]-" : "-[ Print Cheat ]-"),
                                QString::fromLatin1(s.printHint), QRect(x, 7, 105, 17), art::Glyph::Print);
    x += 105 + 8;
    sendButton_ = TopBarButton(rightBar, s.send, QStringLiteral("-[ Send2friend ]-"), QStringLiteral("Send Cheat"),
                               QRect(x, 7, s.sendWidth, 17), art::Glyph::Mail);
    x += s.sendWidth + 8;
    creditsButton_ = TopBarButton(rightBar, s.credits, QStringLiteral("-[ Credits ]-"), QStringLiteral("Credits"),
                                  QRect(x, 7, 95, 17), art::Glyph::Credits);

    entryView_ = new ui::DBRichEdit(sheet);
    entryView_->setObjectName(QString::fromLatin1(s.view));
    // The view fills the space under the button strip: 448 - 31 = 417 px high.
    entryView_->setGeometry(rightX, kRightBar, rightWidth, kPageHeight - kRightBar);
    // The view shows the "Text" field of the record the data source is on.
    entryView_->SetDataField("Text");
    entryView_->setReadOnly(true);
    entryView_->setFrameShape(QFrame::NoFrame);
    entryView_->setFont(MonoFont(8));
    entryView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    {
        QPalette pal = entryView_->palette();
        pal.setColor(QPalette::Base, WindowColor());
        entryView_->setPalette(pal);
    }

    // Never shown: saved and printed entries are composed here.
    hiddenView_ = new QTextEdit(sheet);
    hiddenView_->setObjectName(QString::fromLatin1(s.hidden));
    hiddenView_->setGeometry(rightX + 8, kRightBar + 8, 97, 89);
    hiddenView_->setFont(SansFont(8));
    hiddenView_->setLineWrapMode(QTextEdit::WidgetWidth);
    hiddenView_->setAcceptRichText(true);
    hiddenView_->hide();

    copyMenu_ = new QMenu(entryView_);
    copyMenu_->setObjectName(QString::fromLatin1(s.menu));
    copyAction_ = copyMenu_->addAction(QStringLiteral("copy"));
    selectAllAction_ = copyMenu_->addAction(QStringLiteral("Select all"));
    entryView_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(entryView_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { copyMenu_->popup(entryView_->viewport()->mapToGlobal(at)); });
    connect(copyAction_, &QAction::triggered, this, [this] { Guarded(&ReaderPage::CopyClick); });
    connect(selectAllAction_, &QAction::triggered, this, [this] { Guarded(&ReaderPage::SelectAllClick); });

    connect(searchBox_, &QLineEdit::textChanged, this, [this] { Guarded(&ReaderPage::SearchChange); });
    connect(resetButton_, &TPDJButton::clicked, this, [this] { Guarded(&ReaderPage::ResetClick); });
    connect(grid_, &ui::DBGrid::cellClick, this, [this] { Guarded(&ReaderPage::GridCellClick); });
    connect(grid_, &ui::DBGrid::keyDown, this, [this] { Guarded(&ReaderPage::GridKeyDown); });
    connect(grid_, &ui::DBGrid::keyUp, this, [this] { Guarded(&ReaderPage::GridKeyUp); });
    connect(saveButton_, &TPDJButton::clicked, this, [this] { Guarded(&ReaderPage::SaveClick); });
    connect(printButton_, &TPDJButton::clicked, this, [this] { Guarded(&ReaderPage::PrintClick); });
    connect(sendButton_, &TPDJButton::clicked, this, [this] { Guarded(&ReaderPage::SendClick); });
    // Credits goes straight to the form, without Guarded.
    connect(creditsButton_, &TPDJButton::clicked, form_, &TForm1::ShowCredits);
}

void ReaderPage::Bind(db::TDataSource* source) {
    // Grid and view share one source, so moving the grid's cursor changes the entry shown.
    grid_->SetDataSource(source);
    entryView_->SetDataSource(source);
}

void ReaderPage::Unbind() {
    grid_->SetDataSource(nullptr);
    entryView_->SetDataSource(nullptr);
}

db::TDataSet& ReaderPage::table() const { return form_->CollectionTable(collection_); }

// Takes a member pointer, so each connection above names its handler and still runs under the
// form's error handling.
void ReaderPage::Guarded(void (ReaderPage::*handler)()) {
    RunGuarded(form_, [this, handler] { (this->*handler)(); });
}

QString ReaderPage::SystemText() const {
    switch (collection_) {
        case 1: return QStringLiteral("System: PC-Cheat");
        case 2: return QStringLiteral("System: PC-Walk");
        // Only collection 3 reads the system from the record, converted from CP1252; the other two
        // have fixed texts.
        default: return QStringLiteral("System: ") + ui::FromCp1252(table().FieldByName("System").AsString());
    }
}

void ReaderPage::SearchChange() {
    // The result is not examined: a text no title begins with leaves the list where it was.
    reader::LocateTitle(table(), ui::ToCp1252(searchBox_->text()));
}

void ReaderPage::ResetClick() {
    // The cursor goes to the first record before the box is cleared, and the clear then triggers
    // SearchChange with empty text.
    table().First();
    // Clearing is a change of the text: the search runs once more with the empty text.
    searchBox_->clear();
}

void ReaderPage::StatusUpdate(bool withSystem) {
    TStatusBar* status = form_->statusBar1();
    db::TDataSet& t = table();
    // An empty cell shows an empty panel.
    db::TField* field = grid_->SelectedField();
    // Panel 2 shows the selected cell, or nothing when no field is selected or its value is null.
    status->setPanelText(2, field && !field->IsNull() ? ui::FromCp1252(field->AsString()) : QString());
    const int count = t.RecordCount();
    // An empty table reports record 0, so the panel reads "Cheat 0 / 0".
    const int recNo = t.IsEmpty() ? 0 : t.RecNo();
    status->setPanelText(0, QStringLiteral("Cheat %1 / %2").arg(recNo).arg(count));
    if (withSystem) status->setPanelText(1, SystemText());
}

void ReaderPage::GridCellClick() { StatusUpdate(true); }
// Keys refresh the system panel only on page 3, where it depends on the record; on pages 1 and 2
// its fixed text is written on a click.
void ReaderPage::GridKeyDown() { StatusUpdate(collection_ == 3); }
void ReaderPage::GridKeyUp() { StatusUpdate(collection_ == 3); }

void ReaderPage::SaveClick() {
    const QString title = ui::FromCp1252(table().FieldByName("TITEL").AsString());
    QString chosen;
    // The proposed name comes from the record's TITEL field; a cancel returns before anything is
    // composed or written.
    if (!form_->dialogs()->AskSaveFileName(form_, SafeFileName(title), QStringLiteral("Textfiles (txt)|*.txt"),
                                           QStringLiteral("txt"), &chosen)) {
        return;
    }
    ComposeEntry(*hiddenView_, *entryView_, SaveFooterLines());
    // The hidden view is composed with the footer lines first, and "txt" is added when the chosen
    // name has no extension.
    SaveViewAsRtf(*hiddenView_, WithDefaultExtension(chosen, QStringLiteral("txt")));
    // The hidden document is marked unmodified after it is written.
    hiddenView_->document()->setModified(false);
}

void ReaderPage::PrintClick() {
    // The printer is chosen before composing, so a cancelled dialog leaves the hidden view
    // unchanged.
    QPrinter printer(QPrinter::HighResolution);
    if (!form_->dialogs()->AskPrinter(form_, printer)) return;
    ComposeEntry(*hiddenView_, *entryView_, SaveFooterLines());
    PrintDocument(*hiddenView_->document(), printer);
}

void ReaderPage::SendClick() {
    // SendIndicator holds the collection number while the modal send window runs; exec blocks
    // until that window closes.
    SendIndicator = collection_;
    Tsend window(form_);
    window.exec();
}

// Copies only the current selection of the visible view.
void ReaderPage::CopyClick() { entryView_->copy(); }

void ReaderPage::SelectAllClick() { entryView_->selectAll(); }

void FillEntryCounts(TForm1& form, TForm4& start) {
    // tabelle4 and tabelle5 are opened here before they are counted; Table1 is counted without an
    // Open call here.
    form.tabelle4().Open();
    form.tabelle5().Open();
    // Labels 5, 6 and 7 of the start window take the counts of Table1, tabelle4 and tabelle5 in
    // that order.
    start.label5()->setText(QString::number(form.Table1().RecordCount()));
    start.label6()->setText(QString::number(form.tabelle4().RecordCount()));
    start.label7()->setText(QString::number(form.tabelle5().RecordCount()));
}

}  // namespace app
