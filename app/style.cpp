/*
 * Builds the fonts, palettes and fixed-geometry controls shared by the windows. Each font builder
 * passes a two-family list to one helper, which picks a monospace or sans-serif style hint from
 * that list. Each control builder creates its widget under the parent, sets the object name from
 * the Latin-1 name, places it at the given rectangle and returns it; the Qt parent owns it.
 */
#include "app/style.h"

#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QStringList>
#include <QWidget>

namespace app {

namespace {

// The first installed family in the list is used, and the second is the fallback. The style hint
// matters only when neither family is found. Only MonoFont's list contains Liberation Mono, so
// only it gets the TypeWriter hint.
QFont MakeFont(const QStringList& families, int pointSize, bool bold) {
    QFont font;
    font.setFamilies(families);
    font.setPointSize(pointSize);
    font.setBold(bold);
    font.setStyleHint(families.contains(QStringLiteral("Liberation Mono")) ? QFont::TypeWriter
                                                                           : QFont::SansSerif);
    return font;
}

}  // namespace

QFont SansFont(int pointSize, bool bold) {
    return MakeFont({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")}, pointSize, bold);
}

QFont ArialFont(int pointSize, bool bold) {
    return MakeFont({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")}, pointSize, bold);
}

QFont MonoFont(int pointSize, bool bold) {
    return MakeFont({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")}, pointSize, bold);
}

// Window, Base and Button all get the colour, so plain widgets, text views and buttons share it.
// Auto-fill is needed because a child widget otherwise leaves its Window colour unpainted.
void SetBackground(QWidget* widget, const QColor& color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, color);
    pal.setColor(QPalette::Base, color);
    pal.setColor(QPalette::Button, color);
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

// Sets the three text roles that pair with the background roles above, so labels, editors and
// buttons all take the colour. Unlike SetBackground, it leaves auto-fill as it is.
void SetTextColor(QWidget* widget, const QColor& color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::ButtonText, color);
    widget->setPalette(pal);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    return label;
}

QGroupBox* MakeGroupBox(QWidget* parent, const char* name, const QString& caption, const QRect& geometry) {
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(geometry);
    box->setFlat(false);
    return box;
}

QWidget* MakePanel(QWidget* parent, const char* name, const QRect& geometry, const QColor& color, bool sunken) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    // Panel is combined with Sunken or Raised by the flag, and a 1-pixel line keeps the bevel
    // thin.
    panel->setFrameStyle(QFrame::Panel | (sunken ? QFrame::Sunken : QFrame::Raised));
    panel->setLineWidth(1);
    panel->setGeometry(geometry);
    SetBackground(panel, color);
    return panel;
}

QPlainTextEdit* MakeNote(QWidget* parent, const char* name, const QStringList& lines, const QRect& geometry,
                         const QColor& color) {
    auto* note = new QPlainTextEdit(parent);
    note->setObjectName(QString::fromLatin1(name));
    note->setFrameShape(QFrame::NoFrame);
    note->setReadOnly(true);
    note->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    note->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    note->setLineWrapMode(QPlainTextEdit::NoWrap);
    note->setFocusPolicy(Qt::NoFocus);
    // The lines are joined by newlines. With NoWrap and both scroll bars off, text beyond the
    // rectangle is cut off, not scrolled.
    note->setPlainText(lines.join(QLatin1Char('\n')));
    // A margin of 1 keeps the text close to the edges of the tight rectangles the callers pass.
    note->document()->setDocumentMargin(1);
    note->setGeometry(geometry);
    SetBackground(note, color);
    note->viewport()->setAutoFillBackground(false);
    return note;
}

}  // namespace app
