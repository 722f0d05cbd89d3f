/*
 * Builds the About dialog: a fixed-size window holding a group box with a read-only, frameless
 * text view and a close button. The constructor fills the view with AboutLines joined by newlines,
 * then centres every paragraph by merging a centred block format over the whole document. The
 * button's clicked signal closes the dialog. showEvent centres the window on its screen's work
 * area before every show.
 */
#include "app/tform2.h"

#include <QGroupBox>
#include <QTextEdit>
#include <QTextBlockFormat>
#include <QTextCursor>

#include "app/addresses.h"
#include "app/art.h"
#include "app/pdjbutton.h"
#include "app/style.h"
#include "app/windows.h"

namespace app {

namespace {
// Converts a UTF-8 view to a QString using its explicit length, so the view need not end in a null
// character; the size is narrowed to the int that fromUtf8 takes.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
}  // namespace

QStringList TForm2::AboutLines() {
    // Each empty string becomes a blank line once the list is joined. The two sibling-site entries
    // drop their first seven characters with mid(7), which gives empty text for an address shorter
    // than that.
    return {
        QString(),
        QStringLiteral("Tipstrove 12.2009"),
        QStringLiteral("The monthly issue for the"),
        QStringLiteral("Tipstrove-DataBase"),
        QString(),
        QStringLiteral("PC Cheats, PC Walkthroughs"),
        QStringLiteral("and Console Cheats"),
        QString(),
        QStringLiteral("(c) 1997-2009 ") + Q(addresses::kPublisherName),
        QString(),
        Q(addresses::kPublisherWeb),
        Q(addresses::kFirstSiblingSite).mid(7),
        Q(addresses::kSecondSiblingSite).mid(7),
        QString(),
        Q(addresses::kPublisherMail),
    };
}

TForm2::TForm2(QWidget* owner) : QDialog(owner, CloseOnlyDialogFlags()) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Tipstrove"));
    setWindowIcon(art::ApplicationIcon());
    setFont(SansFont(8));
    setFixedSize(296, 288);
    SetBackground(this, WindowColor());

    groupBox1_ = MakeGroupBox(this, "GroupBox1", QStringLiteral("[ About ]"), QRect(8, 4, 280, 276));

    memo1_ = new QTextEdit(groupBox1_);
    memo1_->setObjectName(QStringLiteral("Memo1"));
    memo1_->setGeometry(10, 20, 260, 222);
    memo1_->setReadOnly(true);
    memo1_->setFrameShape(QFrame::NoFrame);
    memo1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo1_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    memo1_->setAcceptRichText(false);
    // setPlainText turns each joined line into its own paragraph (block), and the alignment step
    // below works on those paragraphs.
    memo1_->setPlainText(AboutLines().join(QLatin1Char('\n')));
    SetBackground(memo1_, WindowColor());
    // The viewport stops filling its own background, so the window colour set on the edit shows
    // through behind the text.
    memo1_->viewport()->setAutoFillBackground(false);
    // Centre every line.
    QTextCursor cursor(memo1_->document());
    // Selecting the whole document lets one mergeBlockFormat call reach every paragraph; merging
    // changes only the alignment and keeps the other block properties.
    cursor.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    cursor.mergeBlockFormat(centred);

    closeButton_ = new TPDJButton(QStringLiteral("Close"), groupBox1_);
    closeButton_->setObjectName(QStringLiteral("PDJButton1"));
    closeButton_->setHint(QStringLiteral(" Close "));
    closeButton_->setColor(PanelColor());
    closeButton_->setFontColor(Qt::white);
    closeButton_->setGlyph(art::ButtonGlyph(art::Glyph::Close, Qt::white));
    closeButton_->setGeometry(102, 250, 75, 17);
    // Closing a dialog that runs under exec ends its modal loop, and control returns to whoever
    // showed it.
    connect(closeButton_, &TPDJButton::clicked, this, &QDialog::close);
}

void TForm2::showEvent(QShowEvent* event) {
    // Centring runs before the base handler on every show and uses the work area of the window's
    // screen, or of the primary screen if the window has none.
    CenterWindow(this, Placement::ScreenCenter);
    QDialog::showEvent(event);
}

}  // namespace app
