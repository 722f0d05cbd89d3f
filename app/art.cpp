/*
 * Paints the issue's pictures with QPainter at run time and returns them as pixmaps or an icon, so
 * no image files are read. DrawJoystick places a joystick in proportions of any box, and DrawGrid
 * rules a fine grid; IssueArtwork and HeaderArtwork both build on them. ButtonGlyph draws every
 * glyph as strokes at fractions of the side length, so one drawing serves any size. Fonts come
 * from ArialFont, and each function paints on a local pixmap of its own.
 */
#include "app/art.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

#include "app/style.h"

namespace app::art {

namespace {

// Draws a simple joystick: base, stick and knob, in the given box.
void DrawJoystick(QPainter& p, const QRectF& box, const QColor& body, const QColor& knob) {
    // Every part is placed as a fraction of the box, so the joystick scales with it; in the 52 px
    // wide box of the issue artwork the knob's radius is 0.14 × 52 ≈ 7.3 px.
    const qreal w = box.width();
    const qreal h = box.height();
    // The base fills 62 % to 92 % of the box's height and is inset by a tenth of the width on each
    // side.
    QRectF base(box.left() + w * 0.1, box.top() + h * 0.62, w * 0.8, h * 0.3);
    p.setPen(QPen(body.darker(150), 1));
    p.setBrush(body);
    p.drawRoundedRect(base, h * 0.08, h * 0.08);
    // The stick is a trapezoid from just inside the base (65 %) up to 22 % of the height; its top
    // corners sit further right than its bottom ones, so it leans right.
    QPainterPath stick;
    stick.moveTo(box.left() + w * 0.47, box.top() + h * 0.65);
    stick.lineTo(box.left() + w * 0.53, box.top() + h * 0.65);
    stick.lineTo(box.left() + w * 0.58, box.top() + h * 0.22);
    stick.lineTo(box.left() + w * 0.52, box.top() + h * 0.22);
    stick.closeSubpath();
    p.setBrush(body.darker(130));
    p.drawPath(stick);
    // The gradient's centre lies a little above and left of the knob's centre, which gives the
    // knob a highlight; lighter(160) sets how bright it is.
    QRadialGradient g(box.left() + w * 0.52, box.top() + h * 0.14, w * 0.16);
    g.setColorAt(0, knob.lighter(160));
    g.setColorAt(1, knob);
    p.setBrush(g);
    p.drawEllipse(QPointF(box.left() + w * 0.55, box.top() + h * 0.18), w * 0.14, w * 0.14);
    // A small fire button on the base, left of the stick, in a fixed red whatever colours are
    // passed.
    p.setBrush(QColor(200, 40, 40));
    p.drawEllipse(QPointF(box.left() + w * 0.25, box.top() + h * 0.7), w * 0.06, w * 0.06);
}

// Lines fall every step pixels from the left and top edges, and the loops stop before right() and
// bottom(); step must be positive, or the loops never end.
void DrawGrid(QPainter& p, const QRect& r, const QColor& c, int step) {
    p.setPen(QPen(c, 1));
    for (int x = r.left(); x < r.right(); x += step) p.drawLine(x, r.top(), x, r.bottom());
    for (int y = r.top(); y < r.bottom(); y += step) p.drawLine(r.left(), y, r.right(), y);
}

}  // namespace

// The pixmap starts transparent so only the strokes show; every shape below is given in fractions
// of s.
QPixmap ButtonGlyph(Glyph glyph, const QColor& color, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The pen is s / 9 wide with a floor of 1.2; at the default 11 px that is about 1.22 px, and
    // round caps keep the short strokes from looking clipped.
    QPen pen(color, qMax<qreal>(1.2, s / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
        case Glyph::Enter: {
            p.drawRect(QRectF(s * 0.55, s * 0.1, s * 0.35, s * 0.8));
            p.drawLine(QPointF(s * 0.08, s * 0.5), QPointF(s * 0.62, s * 0.5));
            p.drawLine(QPointF(s * 0.42, s * 0.3), QPointF(s * 0.62, s * 0.5));
            p.drawLine(QPointF(s * 0.42, s * 0.7), QPointF(s * 0.62, s * 0.5));
            break;
        }
        case Glyph::About: {
            p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
            p.drawLine(QPointF(s * 0.5, s * 0.45), QPointF(s * 0.5, s * 0.75));
            p.drawPoint(QPointF(s * 0.5, s * 0.28));
            break;
        }
        case Glyph::Globe: {
            p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
            p.drawEllipse(QRectF(s * 0.3, s * 0.08, s * 0.4, s * 0.84));
            p.drawLine(QPointF(s * 0.08, s * 0.5), QPointF(s * 0.92, s * 0.5));
            break;
        }
        case Glyph::Update: {
            // Qt arc angles are in sixteenths of a degree: the arc starts at 30° and sweeps 240°
            // counter-clockwise, leaving the gap at the upper right where the hook is drawn.
            p.drawArc(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76), 30 * 16, 240 * 16);
            p.drawLine(QPointF(s * 0.82, s * 0.1), QPointF(s * 0.82, s * 0.35));
            p.drawLine(QPointF(s * 0.82, s * 0.35), QPointF(s * 0.58, s * 0.35));
            break;
        }
        case Glyph::Exit:
        case Glyph::Close: {
            // Exit and Close share one drawing and differ only in the inset, so Close gives the
            // smaller cross; at s = 11 Exit's strokes run from 1.65 to 9.35 px and Close's from
            // 2.75 to 8.25 px.
            const qreal m = glyph == Glyph::Exit ? 0.15 : 0.25;
            p.drawLine(QPointF(s * m, s * m), QPointF(s * (1 - m), s * (1 - m)));
            p.drawLine(QPointF(s * (1 - m), s * m), QPointF(s * m, s * (1 - m)));
            break;
        }
        case Glyph::Page: {
            p.drawRect(QRectF(s * 0.2, s * 0.08, s * 0.6, s * 0.84));
            p.drawLine(QPointF(s * 0.32, s * 0.35), QPointF(s * 0.68, s * 0.35));
            p.drawLine(QPointF(s * 0.32, s * 0.55), QPointF(s * 0.68, s * 0.55));
            p.drawLine(QPointF(s * 0.32, s * 0.75), QPointF(s * 0.55, s * 0.75));
            break;
        }
        case Glyph::Reset: {
            // The arc starts at the top and sweeps 270° counter-clockwise, leaving the upper right
            // quarter open; the two strokes from its top end form the arrowhead.
            p.drawArc(QRectF(s * 0.15, s * 0.15, s * 0.7, s * 0.7), 90 * 16, 270 * 16);
            p.drawLine(QPointF(s * 0.5, s * 0.15), QPointF(s * 0.3, s * 0.02));
            p.drawLine(QPointF(s * 0.5, s * 0.15), QPointF(s * 0.3, s * 0.32));
            break;
        }
        case Glyph::Mail: {
            p.drawRect(QRectF(s * 0.08, s * 0.2, s * 0.84, s * 0.6));
            p.drawLine(QPointF(s * 0.08, s * 0.2), QPointF(s * 0.5, s * 0.55));
            p.drawLine(QPointF(s * 0.92, s * 0.2), QPointF(s * 0.5, s * 0.55));
            break;
        }
        case Glyph::Print: {
            p.drawRect(QRectF(s * 0.08, s * 0.4, s * 0.84, s * 0.35));
            p.drawRect(QRectF(s * 0.25, s * 0.08, s * 0.5, s * 0.32));
            p.drawRect(QRectF(s * 0.25, s * 0.65, s * 0.5, s * 0.28));
            break;
        }
        case Glyph::Save: {
            p.drawRect(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
            p.drawRect(QRectF(s * 0.28, s * 0.1, s * 0.44, s * 0.3));
            p.drawRect(QRectF(s * 0.22, s * 0.58, s * 0.56, s * 0.32));
            break;
        }
        case Glyph::Credits: {
            QPainterPath star;
            // Ten vertices alternate between the outer radius 0.46·s and the inner 0.2·s, 36°
            // apart from straight up, which makes five points; the centre sits at 0.52·s, a little
            // below the middle.
            for (int i = 0; i < 10; ++i) {
                const qreal r = (i % 2 == 0) ? s * 0.46 : s * 0.2;
                const qreal a = -M_PI / 2 + i * M_PI / 5;
                const QPointF pt(s * 0.5 + r * std::cos(a), s * 0.52 + r * std::sin(a));
                if (i == 0)
                    star.moveTo(pt);
                else
                    star.lineTo(pt);
            }
            star.closeSubpath();
            p.drawPath(star);
            break;
        }
    }
    return pm;
}

// Offsets are fixed pixels chosen for the default 361 × 112, so at other sizes the text and the
// bar band keep their places while the gradient and the grid stretch.
QPixmap IssueArtwork(const QSize& size) {
    QPixmap pm(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect r(QPoint(0, 0), size);
    QLinearGradient bg(0, 0, size.width(), size.height());
    bg.setColorAt(0, QColor(38, 58, 84));
    bg.setColorAt(0.55, QColor(84, 112, 140));
    bg.setColorAt(1, QColor(150, 172, 192));
    p.fillRect(r, bg);
    // White at alpha 18, so the grid only faintly shows through the gradient.
    DrawGrid(p, r, QColor(255, 255, 255, 18), 8);

    // A band of "pixels" as in the old arcade screens.
    for (int i = 0; i < 24; ++i) {
        // 24 bars, 6 px wide and 9 px apart from x = 6, end at x = 219.
        const int x = 6 + i * 9;
        // Heights run from 4 to 14 px in a fixed pattern; for i = 2, 14 % 11 = 3 gives 7 px, and
        // the alpha varies the same way between 90 and 169.
        const int h = 4 + ((i * 7) % 11);
        p.fillRect(QRect(x, size.height() - 6 - h, 6, h), QColor(149, 202, 255, 90 + (i * 5) % 80));
    }

    // The joystick box is 52 px wide, starts 140 px from the right edge and runs from y = 54 to 4
    // px above the bottom, so it is 54 px tall at the default size.
    DrawJoystick(p, QRectF(size.width() - 140, 54, 52, size.height() - 58), QColor(60, 64, 72),
                 QColor(210, 40, 40));

    QFont title = ArialFont(22, true);
    title.setItalic(true);
    p.setFont(title);
    // The title is drawn twice: first in translucent black 2 px down and right as a shadow, then
    // in the light colour, inside a box that leaves the right 100 px free.
    p.setPen(QColor(0, 0, 0, 110));
    p.drawText(QRect(14, 10, size.width() - 100, 40), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Tipstrove"));
    p.setPen(QColor(245, 248, 252));
    p.drawText(QRect(12, 8, size.width() - 100, 40), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Tipstrove"));
    QFont issue = ArialFont(11, true);
    p.setFont(issue);
    p.setPen(QColor(255, 214, 90));
    p.drawText(QRect(14, 46, 200, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Issue 12.2009"));
    p.setFont(ArialFont(7));
    p.setPen(QColor(220, 230, 240));
    p.drawText(QRect(14, 64, 220, 14), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Cheats - Walkthroughs - Console Cheats"));
    p.setPen(QColor(20, 30, 45));
    p.setBrush(Qt::NoBrush);
    // Shrinking the rectangle by one pixel keeps the 1 px frame on the pixmap's last column and
    // row rather than outside it.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    return pm;
}

QPixmap HeaderArtwork(const QSize& size) {
    QPixmap pm(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect r(QPoint(0, 0), size);
    QLinearGradient bg(0, 0, 0, size.height());
    bg.setColorAt(0, QColor(214, 224, 232));
    bg.setColorAt(1, QColor(176, 192, 205));
    p.fillRect(r, bg);
    // Soft diagonal stripes across the middle.
    p.setPen(Qt::NoPen);
    // Starting at minus the height lets the first slanted band, which leans right by the height,
    // already cover the left edge; bands are 10 px wide and repeat every 22 px.
    for (int x = -size.height(); x < size.width(); x += 22) {
        QPainterPath band;
        band.moveTo(x, size.height());
        band.lineTo(x + 10, size.height());
        band.lineTo(x + 10 + size.height(), 0);
        band.lineTo(x + size.height(), 0);
        band.closeSubpath();
        p.fillPath(band, QColor(255, 255, 255, 28));
    }
    DrawJoystick(p, QRectF(size.width() - 250, 6, 40, size.height() - 12), QColor(90, 100, 115),
                 QColor(200, 50, 50));
    p.setPen(QColor(124, 149, 171));
    // A line on the last pixel row marks the lower edge of the header.
    p.drawLine(0, size.height() - 1, size.width(), size.height() - 1);
    return pm;
}

QPixmap InfoArtwork(const QSize& size) {
    QPixmap pm(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect r(QPoint(0, 0), size);
    QLinearGradient bg(0, 0, 0, size.height());
    bg.setColorAt(0, QColor(84, 112, 140));
    bg.setColorAt(1, QColor(38, 58, 84));
    p.fillRect(r, bg);
    // The circle's diameter is 70 % of the shorter side and it is centred; for 100 × 80 that gives
    // d = 56 at (22, 12).
    const qreal d = qMin(size.width(), size.height()) * 0.7;
    const QRectF circle((size.width() - d) / 2, (size.height() - d) / 2, d, d);
    // The ring is d / 14 wide but never under 2 px.
    p.setPen(QPen(QColor(245, 248, 252), qMax<qreal>(2, d / 14)));
    p.setBrush(QColor(124, 149, 171));
    p.drawEllipse(circle);
    // The letter's size is d / 2.6 with a floor of 8, and the pen set for the ring also colours
    // the "i", since drawText uses the current pen.
    QFont f = ArialFont(qMax(8, int(d / 2.6)), true);
    f.setItalic(true);
    p.setFont(f);
    p.drawText(circle, Qt::AlignCenter, QStringLiteral("i"));
    p.setPen(QColor(20, 30, 45));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    return pm;
}

QPixmap TickImage(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Integer division sets the stroke: size / 6 with a floor of 2, so the default 16 gives 2 px.
    p.setPen(QPen(QColor(20, 110, 30), qMax(2, size / 6), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(size * 0.15, size * 0.55);
    tick.lineTo(size * 0.42, size * 0.8);
    tick.lineTo(size * 0.88, size * 0.2);
    p.drawPath(tick);
    return pm;
}

QIcon ApplicationIcon() {
    QIcon icon;
    // Each of the three sizes is drawn on its own rather than scaled, so the platform can pick
    // whichever suits.
    for (int s : {16, 32, 48}) {
        QPixmap pm(s, s);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 0, s);
        g.setColorAt(0, QColor(124, 149, 171));
        g.setColorAt(1, QColor(38, 58, 84));
        p.setBrush(g);
        p.setPen(QPen(QColor(20, 30, 45), 1));
        // The half-pixel offset puts the 1 px outline on pixel centres; corners are rounded by a
        // sixth of the side.
        p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s / 6.0, s / 6.0);
        QFont f = ArialFont(8, true);
        // The pixel size overrides the size passed to ArialFont, so the letter is 70 % of the
        // side: 11 px in the 16 px image.
        f.setPixelSize(int(s * 0.7));
        p.setFont(f);
        p.setPen(QColor(255, 214, 90));
        p.drawText(QRect(0, 0, s, s), Qt::AlignCenter, QStringLiteral("T"));
        // The painter has to end before the pixmap is added to the icon, since it would otherwise
        // still be active on it until the end of the iteration.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

}  // namespace app::art
