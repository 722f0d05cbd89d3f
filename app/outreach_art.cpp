/*
 * Paints the promotional pictures (product box, download, mail, network, forum, newsletter,
 * portal) and the lit link glyphs at run time, each on a transparent Canvas. Shared colour
 * constants and helpers for the backdrop, the frame, the game pad, stars, the envelope, the globe,
 * the arrow, shadowed captions and pixel fonts keep the pictures alike. Most functions fill a
 * steel-to-night backdrop, draw their motif in fractions of the width and height and finish with
 * Outline. Canvas ends the painting in take(), so each function returns c.take() as its last step;
 * LinkGlyph builds on ButtonGlyph from art.cpp.
 */
#include "app/outreach_art.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

#include "app/style.h"

namespace app::art {

namespace {

// Night, steel and mist are the same colours as the issue artwork's gradient stops in art.cpp,
// gold that of its issue line.
const QColor kNight(38, 58, 84);
const QColor kSteel(84, 112, 140);
const QColor kMist(150, 172, 192);
const QColor kGold(255, 214, 90);
const QColor kPaper(245, 248, 252);
const QColor kInk(20, 30, 45);

// A pixmap of the size, antialiased, cleared to transparent.
class Canvas {
public:
    // The painter begins in the body, once pm_ exists and has been cleared.
    explicit Canvas(const QSize& size) : pm_(size) {
        pm_.fill(Qt::transparent);
        p_.begin(&pm_);
        p_.setRenderHint(QPainter::Antialiasing);
        p_.setRenderHint(QPainter::TextAntialiasing);
    }
    QPainter& p() { return p_; }
    // Ending the painter before returning finishes the pixmap; drawing through p() after take()
    // does nothing, since the painter is no longer active.
    QPixmap take() {
        p_.end();
        return pm_;
    }

private:
    // Declared before p_, the pixmap is destroyed after the painter, so the painter never outlives
    // its device.
    QPixmap pm_;
    QPainter p_;
};

void FillBackdrop(QPainter& p, const QRect& r, const QColor& top, const QColor& bottom) {
    QLinearGradient bg(0, r.top(), 0, r.bottom());
    bg.setColorAt(0, top);
    bg.setColorAt(1, bottom);
    p.fillRect(r, bg);
}

void Outline(QPainter& p, const QRect& r) {
    p.setPen(kInk);
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

// A game pad lying in the box: body, cross at the left, four buttons at the right.
void DrawGamePad(QPainter& p, const QRectF& box) {
    const qreal w = box.width();
    const qreal h = box.height();
    QPainterPath body;
    // The body is a rounded bar across the middle plus two ellipse grips hanging below its ends;
    // the winding fill and simplified() merge the overlaps into one outline, so the pen traces no
    // inner edges.
    body.addRoundedRect(QRectF(box.left() + w * 0.08, box.top() + h * 0.2, w * 0.84, h * 0.5), h * 0.25, h * 0.25);
    body.addEllipse(QRectF(box.left(), box.top() + h * 0.35, w * 0.34, h * 0.62));
    body.addEllipse(QRectF(box.left() + w * 0.66, box.top() + h * 0.35, w * 0.34, h * 0.62));
    body.setFillRule(Qt::WindingFill);
    QLinearGradient g(0, box.top(), 0, box.bottom());
    g.setColorAt(0, QColor(96, 102, 114));
    g.setColorAt(1, QColor(44, 48, 58));
    p.setPen(QPen(QColor(20, 22, 28), 1));
    p.setBrush(g);
    p.drawPath(body.simplified());

    // The cross.
    const QPointF c(box.left() + w * 0.22, box.top() + h * 0.5);
    // Each arm reaches 7 % of the width from the centre with a half-thickness of 3.5 %; the cross
    // is two crossed rectangles.
    const qreal arm = w * 0.07;
    const qreal thick = w * 0.035;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(24, 26, 32));
    p.drawRect(QRectF(c.x() - arm, c.y() - thick, arm * 2, thick * 2));
    p.drawRect(QRectF(c.x() - thick, c.y() - arm, thick * 2, arm * 2));

    // The four buttons.
    const QPointF b(box.left() + w * 0.77, box.top() + h * 0.5);
    const qreal d = w * 0.06;
    const QColor colours[] = {QColor(210, 50, 50), QColor(60, 170, 80), QColor(70, 110, 210), kGold};
    // The buttons sit d from their centre at top, right, bottom and left, in the colours listed in
    // the same order.
    const QPointF offsets[] = {{0, -d}, {d, 0}, {0, d}, {-d, 0}};
    for (int i = 0; i < 4; ++i) {
        p.setBrush(colours[i]);
        p.drawEllipse(b + offsets[i], w * 0.028, w * 0.028);
    }
}

// A five-pointed star (or a seal with more points) around centre.
QPainterPath StarPath(const QPointF& centre, qreal outer, qreal inner, int points) {
    QPainterPath star;
    for (int i = 0; i < points * 2; ++i) {
        const qreal r = (i % 2 == 0) ? outer : inner;
        // The path has 2 · points vertices, alternating outer and inner radius, π / points apart
        // from straight up; 5 points give 36° steps, and 16 points with the inner radius at 0.82
        // of the outer give a serrated seal.
        const qreal a = -M_PI / 2 + i * M_PI / points;
        const QPointF pt(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
        if (i == 0)
            star.moveTo(pt);
        else
            star.lineTo(pt);
    }
    star.closeSubpath();
    return star;
}

void DrawEnvelope(QPainter& p, const QRectF& r, const QColor& paper, const QColor& line) {
    // The pen is a fortieth of the width, at least 1 px.
    p.setPen(QPen(line, qMax<qreal>(1, r.width() / 40)));
    p.setBrush(paper);
    p.drawRect(r);
    QPainterPath flap;
    flap.moveTo(r.topLeft());
    // The flap's lines meet at 58 % of the height, and the two lines from the bottom corners to 45
    // % suggest the folds behind.
    flap.lineTo(r.center().x(), r.top() + r.height() * 0.58);
    flap.lineTo(r.topRight());
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
    p.drawLine(r.bottomLeft(), QPointF(r.left() + r.width() * 0.38, r.top() + r.height() * 0.45));
    p.drawLine(r.bottomRight(), QPointF(r.right() - r.width() * 0.38, r.top() + r.height() * 0.45));
}

void DrawGlobe(QPainter& p, const QRectF& r, const QColor& sea, const QColor& line) {
    // The highlight sits up and left of the centre, and the gradient reaches 70 % of the width.
    QRadialGradient g(r.center() - QPointF(r.width() * 0.18, r.height() * 0.18), r.width() * 0.7);
    g.setColorAt(0, sea.lighter(150));
    g.setColorAt(1, sea);
    p.setPen(QPen(line, qMax<qreal>(1, r.width() / 36)));
    p.setBrush(g);
    p.drawEllipse(r);
    p.setBrush(Qt::NoBrush);
    // A meridian ellipse 44 % wide, the equator, two parallels at ±25 % of the height kept 7 % in
    // from the sides, and the central meridian line.
    p.drawEllipse(QRectF(r.left() + r.width() * 0.28, r.top(), r.width() * 0.44, r.height()));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
    const qreal dy = r.height() * 0.25;
    const qreal inset = r.width() * 0.07;
    p.drawLine(QPointF(r.left() + inset, r.center().y() - dy), QPointF(r.right() - inset, r.center().y() - dy));
    p.drawLine(QPointF(r.left() + inset, r.center().y() + dy), QPointF(r.right() - inset, r.center().y() + dy));
    p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
}

// A fat arrow pointing down, its shaft w wide, within r.
void DrawDownArrow(QPainter& p, const QRectF& r, const QColor& fill, const QColor& line) {
    QPainterPath arrow;
    // The shaft is 40 % of the width, and the head takes the lower 45 % of the height across the
    // full width.
    const qreal shaft = r.width() * 0.4;
    const qreal head = r.height() * 0.45;
    arrow.moveTo(r.center().x() - shaft / 2, r.top());
    arrow.lineTo(r.center().x() + shaft / 2, r.top());
    arrow.lineTo(r.center().x() + shaft / 2, r.bottom() - head);
    arrow.lineTo(r.right(), r.bottom() - head);
    arrow.lineTo(r.center().x(), r.bottom());
    arrow.lineTo(r.left(), r.bottom() - head);
    arrow.lineTo(r.center().x() - shaft / 2, r.bottom() - head);
    arrow.closeSubpath();
    p.setPen(QPen(line, 1));
    p.setBrush(fill);
    p.drawPath(arrow);
}

// The shadow is the same text in translucent black, 1 px down and right.
void DrawCaption(QPainter& p, const QRectF& r, const QString& text, const QFont& font, const QColor& colour,
                 Qt::Alignment align = Qt::AlignCenter) {
    p.setFont(font);
    p.setPen(QColor(0, 0, 0, 110));
    p.drawText(r.translated(1, 1), align, text);
    p.setPen(colour);
    p.drawText(r, align, text);
}

// The pixel size replaces the size handed to ArialFont and never falls below 6 px.
QFont PixelFont(int pixels, bool bold, bool italic = false) {
    QFont f = ArialFont(8, bold);
    f.setPixelSize(qMax(6, pixels));
    f.setItalic(italic);
    return f;
}

}  // namespace

QPixmap ProductArtwork(const QSize& size) {
    Canvas c(size);
    QPainter& p = c.p();
    const qreal w = size.width();
    const qreal h = size.height();
    // The spine takes 11 % of the width at the right and the front the rest: 22 and 178 px for a
    // 200 px wide picture.
    const qreal spine = w * 0.11;
    const qreal front = w - spine;

    // The page colour behind the box.
    p.fillRect(QRect(QPoint(0, 0), size), QColor(188, 201, 211));

    // The box's spine at the right, in perspective.
    QPainterPath side;
    // The spine's top edge drops from 2 % to 6 % of the height and its bottom edge rises from the
    // last row to 97 %, so it recedes in perspective.
    side.moveTo(front, h * 0.02);
    side.lineTo(w - 1, h * 0.06);
    side.lineTo(w - 1, h * 0.97);
    side.lineTo(front, h - 1);
    side.closeSubpath();
    QLinearGradient sg(front, 0, w, 0);
    sg.setColorAt(0, kNight.darker(130));
    sg.setColorAt(1, kNight.darker(200));
    p.setPen(QPen(kInk, 1));
    p.setBrush(sg);
    p.drawPath(side);
    p.save();
    // After the translate to the spine's middle and the 90° turn, the caption box centred on the
    // origin runs down the spine, 90 % of the height long.
    p.translate(front + spine * 0.62, h * 0.52);
    p.rotate(90);
    DrawCaption(p, QRectF(-h * 0.45, -spine * 0.4, h * 0.9, spine * 0.8), QStringLiteral("Tipstrove-DataBase 2009"),
                PixelFont(int(spine * 0.5), true), kPaper);
    p.restore();

    // The front.
    const QRectF face(0.5, h * 0.02, front - 0.5, h * 0.98 - 1);
    QLinearGradient fg(0, face.top(), face.width() * 0.4, face.bottom());
    fg.setColorAt(0, kNight);
    fg.setColorAt(0.6, kSteel);
    fg.setColorAt(1, kMist);
    p.setBrush(fg);
    p.setPen(QPen(kInk, 1));
    p.drawRect(face);

    // Fine grid as on the issue's artwork.
    p.setPen(QPen(QColor(255, 255, 255, 16), 1));
    // Starting 8 px in keeps grid lines off the face's edges.
    for (qreal x = face.left() + 8; x < face.right(); x += 8) p.drawLine(QPointF(x, face.top()), QPointF(x, face.bottom()));
    for (qreal y = face.top() + 8; y < face.bottom(); y += 8) p.drawLine(QPointF(face.left(), y), QPointF(face.right(), y));

    // Title band.
    const QRectF band(face.left(), face.top() + h * 0.05, face.width(), h * 0.2);
    p.fillRect(band, QColor(20, 30, 45, 120));
    DrawCaption(p, QRectF(band.left() + 8, band.top() + 2, band.width() - 16, band.height() * 0.55),
                QStringLiteral("Tipstrove"), PixelFont(int(h * 0.085), true, true), kPaper, Qt::AlignLeft | Qt::AlignVCenter);
    DrawCaption(p, QRectF(band.left() + 8, band.top() + band.height() * 0.5, band.width() - 16, band.height() * 0.45),
                QStringLiteral("DataBase 2009"), PixelFont(int(h * 0.06), true), kGold, Qt::AlignLeft | Qt::AlignVCenter);

    DrawCaption(p, QRectF(face.left() + 8, band.bottom() + 4, face.width() - 16, h * 0.06),
                QStringLiteral("The free cheat tracker"), PixelFont(int(h * 0.038), false, true), kPaper,
                Qt::AlignLeft | Qt::AlignVCenter);

    // The game pad in the middle and the seal over its corner.
    DrawGamePad(p, QRectF(face.left() + face.width() * 0.1, h * 0.38, face.width() * 0.8, h * 0.26));
    // The seal is centred 20 % of the face width in from its right edge at 37 % of the height,
    // just above the pad's top at 38 %, with a radius of 17 % of the face width.
    const QPointF sealCentre(face.right() - face.width() * 0.2, h * 0.37);
    const qreal seal = face.width() * 0.17;
    p.setPen(QPen(QColor(120, 60, 0), 1));
    p.setBrush(kGold);
    p.drawPath(StarPath(sealCentre, seal, seal * 0.82, 16));
    p.setPen(kInk);
    p.setFont(PixelFont(int(seal * 0.42), true));
    // The number sits above the seal's centre and the word just below it, each in a box twice the
    // seal's radius wide.
    p.drawText(QRectF(sealCentre.x() - seal, sealCentre.y() - seal * 0.55, seal * 2, seal * 0.6), Qt::AlignCenter,
               QStringLiteral("17,100"));
    p.setFont(PixelFont(int(seal * 0.34), false));
    p.drawText(QRectF(sealCentre.x() - seal, sealCentre.y() + seal * 0.02, seal * 2, seal * 0.5), Qt::AlignCenter,
               QStringLiteral("games"));

    // What is inside, one line each.
    const QString lines[] = {QStringLiteral("PC Cheats"), QStringLiteral("PC Walkthroughs"),
                             QStringLiteral("Console Cheats")};
    // Three lines start at 69 % of the height, 5 % apart, each with a gold bullet 16 px in from
    // the face's left edge.
    qreal y = h * 0.69;
    for (const QString& line : lines) {
        p.setPen(Qt::NoPen);
        p.setBrush(kGold);
        p.drawEllipse(QPointF(face.left() + 16, y + h * 0.02), 3, 3);
        DrawCaption(p, QRectF(face.left() + 26, y, face.width() - 34, h * 0.04), line, PixelFont(int(h * 0.036), true),
                    kPaper, Qt::AlignLeft | Qt::AlignVCenter);
        y += h * 0.05;
    }

    // Bottom band.
    const QRectF foot(face.left(), face.bottom() - h * 0.09, face.width(), h * 0.09);
    p.fillRect(foot, QColor(20, 30, 45, 150));
    DrawCaption(p, foot.adjusted(6, 0, -6, 0), QStringLiteral("Freeware  -  version 1.0"),
                PixelFont(int(h * 0.034), true), kGold);
    return c.take();
}

QPixmap DownloadArtwork(DownloadPicture picture, const QSize& size) {
    Canvas c(size);
    QPainter& p = c.p();
    const QRect r(QPoint(0, 0), size);
    const qreal w = size.width();
    const qreal h = size.height();
    FillBackdrop(p, r, kSteel, kNight);
    switch (picture) {
        case DownloadPicture::Disc: {
            const QRectF disc(w * 0.1, h * 0.1, w * 0.8, h * 0.8);
            // The gradient starts at 30° and returns to its first colour at the end, so the sweep
            // shows no seam.
            QConicalGradient g(disc.center(), 30);
            g.setColorAt(0, QColor(230, 236, 242));
            g.setColorAt(0.25, QColor(170, 200, 235));
            g.setColorAt(0.5, QColor(235, 225, 190));
            g.setColorAt(0.75, QColor(190, 230, 210));
            g.setColorAt(1, QColor(230, 236, 242));
            p.setPen(QPen(kInk, 1));
            p.setBrush(g);
            p.drawEllipse(disc);
            // A light hub ring with a dark hole at the disc's centre.
            p.setBrush(QColor(188, 201, 211));
            p.drawEllipse(disc.center(), w * 0.11, h * 0.11);
            p.setBrush(kNight);
            p.drawEllipse(disc.center(), w * 0.04, h * 0.04);
            p.setPen(kNight);
            p.setFont(PixelFont(int(h * 0.12), true, true));
            p.drawText(QRectF(disc.left(), disc.top() + disc.height() * 0.1, disc.width(), disc.height() * 0.25),
                       Qt::AlignCenter, QStringLiteral("2009"));
            break;
        }
        case DownloadPicture::Arrow: {
            // The tray is a U open at the top; the arrow reaches from 10 % to 72 % of the height,
            // past the tray's top at 62 %, so it points into it.
            QRectF tray(w * 0.15, h * 0.62, w * 0.7, h * 0.24);
            p.setPen(QPen(kPaper, qMax<qreal>(2, w / 20), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            QPainterPath t;
            t.moveTo(tray.topLeft());
            t.lineTo(tray.bottomLeft());
            t.lineTo(tray.bottomRight());
            t.lineTo(tray.topRight());
            p.drawPath(t);
            DrawDownArrow(p, QRectF(w * 0.3, h * 0.1, w * 0.4, h * 0.62), kGold, QColor(120, 60, 0));
            break;
        }
        case DownloadPicture::Free: {
            const QPointF centre(w / 2, h / 2);
            p.setPen(QPen(QColor(120, 60, 0), 1));
            p.setBrush(kGold);
            // Fourteen points with the inner radius at 0.36 and the outer at 0.44 of the shorter
            // side give a seal for the word.
            p.drawPath(StarPath(centre, qMin(w, h) * 0.44, qMin(w, h) * 0.36, 14));
            p.setPen(QColor(150, 30, 30));
            p.setFont(PixelFont(int(h * 0.22), true));
            p.drawText(QRectF(0, 0, w, h), Qt::AlignCenter, QStringLiteral("FREE"));
            break;
        }
    }
    Outline(p, r);
    return c.take();
}

QPixmap MailArtwork(const QSize& size) {
    Canvas c(size);
    QPainter& p = c.p();
    const QRect r(QPoint(0, 0), size);
    const qreal w = size.width();
    const qreal h = size.height();
    FillBackdrop(p, r, kSteel, kNight);
    // The layout depends on the shape: narrower than 1.2 × the height stacks the letter above the
    // "@" (80 × 80), anything wider sets them side by side (200 × 80).
    if (w < h * 1.2) {
        // Upright: the letter above the "@".
        const qreal ew = w * 0.76;
        // The envelope is 76 % of the width wide and 0.68 of that tall, but at most 45 % of the
        // height; the "@" fills the space below it.
        const qreal eh = qMin(ew * 0.68, h * 0.45);
        DrawEnvelope(p, QRectF((w - ew) / 2, h * 0.12, ew, eh), kPaper, kInk);
        p.setPen(kGold);
        p.setFont(PixelFont(int(qMin(w * 0.5, h * 0.36)), true));
        p.drawText(QRectF(0, h * 0.14 + eh, w, h * 0.84 - eh), Qt::AlignCenter, QStringLiteral("@"));
    } else {
        // Wide: the letter at the left, the "@" beside it.
        const qreal margin = w * 0.06;
        const qreal gap = w * 0.04;
        // The "@" box is at most 70 % of the height and 38 % of the width, and the 3:2 envelope is
        // limited to what the margins, gap and "@" leave; for 200 × 80, at = 56, ew = min(74.4,
        // 112) = 74.4, eh = 49.6, and left = 30.8 centres the pair.
        const qreal at = qMin(h * 0.7, w * 0.38);
        const qreal ew = qMin(h * 0.62 * 1.5, w - 2 * margin - gap - at);
        const qreal eh = ew / 1.5;
        const qreal left = (w - ew - gap - at) / 2;
        DrawEnvelope(p, QRectF(left, (h - eh) / 2, ew, eh), kPaper, kInk);
        p.setPen(kGold);
        p.setFont(PixelFont(int(qMin(h * 0.62, at * 1.1)), true));
        p.drawText(QRectF(left + ew + gap, 0, at, h), Qt::AlignCenter, QStringLiteral("@"));
    }
    Outline(p, r);
    return c.take();
}

QPixmap NetworkArtwork(const QSize& size) {
    Canvas c(size);
    QPainter& p = c.p();
    const QRect r(QPoint(0, 0), size);
    const qreal w = size.width();
    const qreal h = size.height();
    FillBackdrop(p, r, kSteel, kNight);
    // The globe is 74 % of the shorter side across, centred horizontally with its top at 12 % of
    // the height.
    const qreal d = qMin(w, h) * 0.74;
    const QRectF globe((w - d) / 2, h * 0.12, d, d);
    DrawGlobe(p, globe, QColor(70, 130, 190), kPaper);
    // Three linked nodes below the globe.
    const QPointF nodes[] = {{w * 0.22, h * 0.72}, {w * 0.5, h * 0.86}, {w * 0.78, h * 0.72}};
    p.setPen(QPen(kGold, qMax<qreal>(1.5, w / 28)));
    // One line joins the globe's bottom to the middle node, which links to the two side nodes; the
    // nodes are drawn last to cover the line ends.
    p.drawLine(globe.center() + QPointF(0, d / 2), nodes[1]);
    p.drawLine(nodes[0], nodes[1]);
    p.drawLine(nodes[1], nodes[2]);
    p.setBrush(kGold);
    p.setPen(QPen(QColor(120, 60, 0), 1));
    for (const QPointF& n : nodes) p.drawEllipse(n, w * 0.08, w * 0.08);
    Outline(p, r);
    return c.take();
}

QPixmap ForumArtwork(const QSize& size) {
    Canvas c(size);
    QPainter& p = c.p();
    const QRect r(QPoint(0, 0), size);
    const qreal w = size.width();
    const qreal h = size.height();
    FillBackdrop(p, r, kSteel, kNight);

    // Each bubble is a rounded rectangle united with a triangular tail 20 % in from the chosen
    // side; the tail starts 1 px above the bottom so the two shapes overlap and merge into one
    // outline.
    auto bubble = [&p](const QRectF& b, bool tailLeft, const QColor& fill) {
        QPainterPath path;
        path.addRoundedRect(b, b.height() * 0.3, b.height() * 0.3);
        QPainterPath tail;
        const qreal x = tailLeft ? b.left() + b.width() * 0.2 : b.right() - b.width() * 0.2;
        tail.moveTo(x - b.width() * 0.06, b.bottom() - 1);
        tail.lineTo(x + (tailLeft ? -b.width() * 0.1 : b.width() * 0.1), b.bottom() + b.height() * 0.35);
        tail.lineTo(x + b.width() * 0.06, b.bottom() - 1);
        tail.closeSubpath();
        p.setPen(QPen(kInk, 1));
        p.setBrush(fill);
        p.drawPath(path.united(tail));
        // Lines of text in the bubble.
        p.setPen(QPen(fill.darker(160), qMax<qreal>(1, b.height() / 12), Qt::SolidLine, Qt::RoundCap));
        const int rows = 3;
        for (int i = 0; i < rows; ++i) {
            const qreal y = b.top() + b.height() * (0.3 + 0.2 * i);
            // The last of the three text rows ends 40 % short of the right edge, the others 12 %
            // short.
            const qreal end = b.right() - b.width() * (i == rows - 1 ? 0.4 : 0.12);
            p.drawLine(QPointF(b.left() + b.width() * 0.12, y), QPointF(end, y));
        }
    };
    // Two bubbles overlap diagonally: the upper one with its tail at the left, the lower one at
    // the right.
    bubble(QRectF(w * 0.06, h * 0.08, w * 0.58, h * 0.3), true, kPaper);
    bubble(QRectF(w * 0.36, h * 0.46, w * 0.58, h * 0.3), false, QColor(165, 208, 228));

    DrawCaption(p, QRectF(0, h * 0.84, w, h * 0.14), QStringLiteral("CheatsForum"), PixelFont(int(h * 0.1), true, true),
                kGold);
    Outline(p, r);
    return c.take();
}

QPixmap NewsletterArtwork(const QSize& size) {
    Canvas c(size);
    QPainter& p = c.p();
    const QRect r(QPoint(0, 0), size);
    const qreal w = size.width();
    const qreal h = size.height();
    FillBackdrop(p, r, kSteel, kNight);
    const QRectF sheet(w * 0.14, h * 0.1, w * 0.72, h * 0.8);
    p.setPen(QPen(kInk, 1));
    p.setBrush(QColor(0, 0, 0, 60));
    // The translucent copy 3 px down and right is the sheet's shadow.
    p.drawRect(sheet.translated(3, 3));
    p.setBrush(kPaper);
    p.drawRect(sheet);
    p.fillRect(QRectF(sheet.left() + 4, sheet.top() + 4, sheet.width() - 8, sheet.height() * 0.16), kNight);
    p.setPen(kGold);
    p.setFont(PixelFont(int(sheet.height() * 0.1), true, true));
    p.drawText(QRectF(sheet.left() + 4, sheet.top() + 4, sheet.width() - 8, sheet.height() * 0.16), Qt::AlignCenter,
               QStringLiteral("News"));
    // Two columns of lines and a picture block.
    p.fillRect(QRectF(sheet.left() + 6, sheet.top() + sheet.height() * 0.26, sheet.width() * 0.38, sheet.height() * 0.26),
               kMist);
    p.setPen(QPen(QColor(120, 130, 140), 1));
    // Nine rows 7.5 % apart start at 28 % of the sheet; the first four fill only the right column
    // beside the picture block (26 % to 52 %), the rest run across, the last one 30 % shorter.
    for (int i = 0; i < 9; ++i) {
        const qreal y = sheet.top() + sheet.height() * (0.28 + 0.075 * i);
        if (i < 4)
            p.drawLine(QPointF(sheet.left() + sheet.width() * 0.5, y), QPointF(sheet.right() - 6, y));
        else
            p.drawLine(QPointF(sheet.left() + 6, y), QPointF(sheet.right() - 6 - (i == 8 ? sheet.width() * 0.3 : 0), y));
    }
    Outline(p, r);
    return c.take();
}

QPixmap PortalArtwork(PortalPicture picture, const QSize& size) {
    Canvas c(size);
    QPainter& p = c.p();
    const QRect r(QPoint(0, 0), size);
    const qreal w = size.width();
    const qreal h = size.height();
    FillBackdrop(p, r, kSteel, kNight);
    switch (picture) {
        case PortalPicture::Freeware: {
            // An open folder with three disks standing in it.
            const QRectF back(w * 0.2, h * 0.2, w * 0.6, h * 0.55);
            p.setPen(QPen(QColor(120, 80, 10), 1));
            p.setBrush(QColor(220, 170, 60));
            QPainterPath tab;
            // The back's outline includes the tab: 30 % of the width along the top, then a step
            // down of 8 % for the rest.
            tab.moveTo(back.left(), back.top());
            tab.lineTo(back.left() + back.width() * 0.3, back.top());
            tab.lineTo(back.left() + back.width() * 0.36, back.top() + back.height() * 0.08);
            tab.lineTo(back.right(), back.top() + back.height() * 0.08);
            tab.lineTo(back.right(), back.bottom());
            tab.lineTo(back.left(), back.bottom());
            tab.closeSubpath();
            p.drawPath(tab);
            const QColor disks[] = {QColor(70, 110, 210), QColor(210, 50, 50), QColor(60, 170, 80)};
            for (int i = 0; i < 3; ++i) {
                // Three square disks at 8 %, 38 % and 68 % of the back's width, each 26 % of it
                // wide, with a shutter at the top and a label below.
                const QRectF disk(back.left() + back.width() * (0.08 + 0.3 * i), back.top() + back.height() * 0.12,
                                  back.width() * 0.26, back.width() * 0.26);
                p.setPen(QPen(kInk, 1));
                p.setBrush(disks[i]);
                p.drawRect(disk);
                p.setBrush(QColor(200, 205, 210));
                p.drawRect(QRectF(disk.left() + disk.width() * 0.25, disk.top(), disk.width() * 0.5, disk.height() * 0.32));
                p.setBrush(kPaper);
                p.drawRect(QRectF(disk.left() + disk.width() * 0.15, disk.top() + disk.height() * 0.55,
                                  disk.width() * 0.7, disk.height() * 0.4));
            }
            // Drawn after the disks, the front flap covers their lower half; at its top it is 6 %
            // wider on each side than the back and narrows to the back's width at the bottom.
            QPainterPath frontFlap;
            frontFlap.moveTo(back.left() - back.width() * 0.06, back.top() + back.height() * 0.45);
            frontFlap.lineTo(back.right() + back.width() * 0.06, back.top() + back.height() * 0.45);
            frontFlap.lineTo(back.right(), back.bottom());
            frontFlap.lineTo(back.left(), back.bottom());
            frontFlap.closeSubpath();
            p.setPen(QPen(QColor(120, 80, 10), 1));
            p.setBrush(QColor(245, 200, 90));
            p.drawPath(frontFlap);
            DrawCaption(p, QRectF(0, h * 0.8, w, h * 0.16), QStringLiteral("Freeware"), PixelFont(int(h * 0.12), true, true),
                        kPaper);
            break;
        }
        case PortalPicture::Download: {
            // Boxes of software under a download arrow.
            const QColor boxes[] = {QColor(124, 149, 171), QColor(99, 128, 154), QColor(165, 208, 228)};
            for (int i = 0; i < 3; ++i) {
                // Three boxes from 14 % of the width, 25 % apart, in the lower half, each with a
                // dark label band.
                const QRectF box(w * (0.14 + 0.25 * i), h * 0.5, w * 0.22, h * 0.3);
                p.setPen(QPen(kInk, 1));
                p.setBrush(boxes[i]);
                p.drawRect(box);
                p.fillRect(QRectF(box.left() + 2, box.top() + box.height() * 0.15, box.width() - 4, box.height() * 0.2),
                           QColor(20, 30, 45, 120));
            }
            DrawDownArrow(p, QRectF(w * 0.38, h * 0.06, w * 0.24, h * 0.4), kGold, QColor(120, 60, 0));
            DrawCaption(p, QRectF(0, h * 0.82, w, h * 0.15), QStringLiteral("Downloads"), PixelFont(int(h * 0.11), true, true),
                        kPaper);
            break;
        }
    }
    Outline(p, r);
    return c.take();
}

QPixmap LinkGlyph(Glyph glyph, bool hot, int size) {
    // An unlit glyph is the plain white ButtonGlyph with no disc; a lit one puts the same glyph in
    // ink over a gold disc of the same size.
    if (!hot) return ButtonGlyph(glyph, Qt::white, size);
    // Lit: the glyph in dark ink on a gold disc.
    Canvas c(QSize(size, size));
    QPainter& p = c.p();
    p.setPen(Qt::NoPen);
    p.setBrush(kGold);
    p.drawEllipse(QRectF(0, 0, size, size));
    p.drawPixmap(0, 0, ButtonGlyph(glyph, kInk, size));
    return c.take();
}

}  // namespace app::art
