/*
 * Builds the Credits dialog in the same way as the About dialog: a group box holding a read-only
 * text edit and a close button wired to close. The edit shows one short text, centred by merging a
 * centred block format over the whole document, on the credits colour, with its vertical scroll
 * bar always shown. Before each show the window is centred on the whole virtual desktop rather
 * than on one screen's work area.
 */
#include "app/tform3.h"

#include <QGroupBox>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>

#include "app/art.h"
#include "app/pdjbutton.h"
#include "app/style.h"
#include "app/windows.h"

namespace app {

TForm3::TForm3(QWidget* owner) : QDialog(owner, CloseOnlyDialogFlags()) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral(" Credits "));
    setWindowIcon(art::ApplicationIcon());
    setFont(SansFont(8));
    setFixedSize(248, 281);
    SetBackground(this, WindowColor());

    groupBox1_ = MakeGroupBox(this, "GroupBox1", QStringLiteral("[ Credits ] "), QRect(8, 4, 232, 269));

    richEdit1_ = new QTextEdit(groupBox1_);
    richEdit1_->setObjectName(QStringLiteral("RichEdit1"));
    richEdit1_->setGeometry(10, 20, 212, 214);
    richEdit1_->setReadOnly(true);
    richEdit1_->setAcceptRichText(true);
    richEdit1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    richEdit1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The leading newline makes an empty first paragraph, so the visible text sits on the second
    // line; the merge below centres both paragraphs.
    richEdit1_->setPlainText(QStringLiteral("\nand much more..."));
    SetBackground(richEdit1_, CreditsColor());
    QTextCursor cursor(richEdit1_->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    cursor.mergeBlockFormat(centred);

    closeButton_ = new TPDJButton(QStringLiteral("-[ close ]-"), groupBox1_);
    closeButton_->setObjectName(QStringLiteral("PDJButton1"));
    closeButton_->setColor(PanelColor());
    closeButton_->setFontColor(Qt::white);
    closeButton_->setGlyph(art::ButtonGlyph(art::Glyph::Close, Qt::white));
    closeButton_->setGeometry(78, 242, 75, 17);
    connect(closeButton_, &TPDJButton::clicked, this, &QDialog::close);
}

void TForm3::showEvent(QShowEvent* event) {
    // DesktopCenter centres over the screen's virtualGeometry, the union of all screens, rather
    // than over the work area that the About dialog uses.
    CenterWindow(this, Placement::DesktopCenter);
    QDialog::showEvent(event);
}

}  // namespace app
