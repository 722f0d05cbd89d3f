/*
 * Draws and sizes a flat push button built on QAbstractButton. Each setter stores its value and
 * schedules a repaint. Enter and leave events switch the hot flag, which the paint pass reads to
 * lighten the face and pick the hot glyph. paintEvent fills the face, draws the edges, then the
 * glyph and the caption, fitting the caption to the width. The tool tip is recomputed from both
 * the hint and showHint, so setHint and setShowHint may be called in either order.
 */
#include "app/pdjbutton.h"

#include <QEnterEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

#include "app/style.h"

namespace app {

namespace {
// Pixels between glyph and caption; sizeHint and paintEvent both use it, so the measured width
// matches the drawn layout.
constexpr int kGlyphGap = 4;
}

TPDJButton::TPDJButton(QWidget* parent) : QAbstractButton(parent) {
    setFont(SansFont(8));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

TPDJButton::TPDJButton(const QString& caption, QWidget* parent) : TPDJButton(parent) { setCaption(caption); }

void TPDJButton::setCaption(const QString& caption) {
    setText(caption);
    // The accessible name drops the blanks that pad captions such as "-[ Submit ]-" but the drawn
    // text keeps them.
    setAccessibleName(caption.trimmed());
    update();
}

void TPDJButton::setHint(const QString& hint) {
    hint_ = hint;
    updateToolTip();
}

void TPDJButton::setShowHint(bool show) {
    showHint_ = show;
    updateToolTip();
}

// An empty tool tip turns the tip off; hint_ is kept, so switching showHint back on restores it.
void TPDJButton::updateToolTip() { setToolTip(showHint_ ? hint_ : QString()); }

void TPDJButton::setGlyph(const QPixmap& glyph) {
    glyph_ = glyph;
    update();
}

void TPDJButton::setGlyphHot(const QPixmap& glyph) {
    glyphHot_ = glyph;
    update();
}

void TPDJButton::setColor(const QColor& color) {
    color_ = color;
    update();
}

void TPDJButton::setFontColor(const QColor& color) {
    fontColor_ = color;
    update();
}

void TPDJButton::setMarginColor(const QColor& color) {
    marginColor_ = color;
    update();
}

QSize TPDJButton::sizeHint() const {
    const QFontMetrics fm(font());
    // Example: a 60 px caption, font height 13 and a 16x16 glyph give w = 60 + 8 + 16 + 4 = 88 and
    // h = max(17, 20) = 20.
    int w = fm.horizontalAdvance(text()) + 8;
    int h = fm.height() + 4;
    if (!glyph_.isNull()) {
        w += glyph_.width() + (text().isEmpty() ? 0 : kGlyphGap);
        h = qMax(h, glyph_.height() + 4);
    }
    return {w, h};
}

// A small minimum lets layouts shrink the button below its caption; paintEvent then squeezes the
// caption to fit.
QSize TPDJButton::minimumSizeHint() const { return {8, 8}; }

void TPDJButton::enterEvent(QEnterEvent* event) {
    hot_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TPDJButton::leaveEvent(QEvent* event) {
    hot_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TPDJButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    // A checked button is drawn pressed, the same as one held down.
    const bool down = isDown() || isChecked();
    QColor face = color_;
    if (down)
        face = face.darker(115);
    else if (hot_ && isEnabled())
        face = face.lighter(108);
    p.fillRect(r, face);

    // Left and top margin, shadow along the right and bottom.
    const QColor light = marginColor_.isValid() ? marginColor_ : color_.lighter(125);
    const QColor shadow = color_.darker(140);
    // Pressed, the light and shadow edges swap so the button looks sunken.
    p.setPen(down ? shadow : light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(down ? light : shadow);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());

    // Pressed content moves one pixel right and down.
    const int shift = down ? 1 : 0;
    QRect textRect = r.adjusted(2 + shift, 1 + shift, -2 + shift, -1 + shift);
    // The hot glyph is used only while hot and only if one was set; otherwise the normal glyph
    // shows.
    const QPixmap& g = (hot_ && !glyphHot_.isNull()) ? glyphHot_ : glyph_;
    if (!g.isNull()) {
        if (text().isEmpty()) {
            // With no caption the glyph is centred in the whole button.
            p.drawPixmap(QPoint((r.width() - g.width()) / 2 + shift, (r.height() - g.height()) / 2 + shift), g);
        } else {
            p.drawPixmap(QPoint(textRect.left() + 1, (r.height() - g.height()) / 2 + shift), g);
            // With a caption the glyph sits at the left and the text area starts after it and the
            // gap.
            textRect.setLeft(textRect.left() + 1 + g.width() + kGlyphGap);
        }
    }
    if (!text().isEmpty()) {
        p.setFont(font());
        p.setPen(isEnabled() ? fontColor_ : color_.darker(160));
        // When the button is too narrow the blanks that pad a caption give
        // way first, then the type narrows a little (fonts differ in width
        // from the ones the layout was made for).
        QString caption = text();
        QFont f = font();
        // Example: a text area 80 px wide and a trimmed caption 100 px wide give a stretch of 80 *
        // 100 / 100 = 80; a caption 200 px wide would give 40, which is raised to 70. The w > 0
        // test keeps the division away from zero.
        if (p.fontMetrics().horizontalAdvance(caption) > textRect.width()) {
            caption = caption.trimmed();
            const int w = QFontMetrics(f).horizontalAdvance(caption);
            if (w > textRect.width() && w > 0) {
                f.setStretch(qMax(70, textRect.width() * 100 / w));
                p.setFont(f);
            }
        }
        p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, caption);
    }
    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        // The focus frame is inset 2 px so it stays inside the edge lines.
        opt.rect = r.adjusted(2, 2, -2, -2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}

}  // namespace app
