// Draws the program's desktop icon: the rounded blue-grey square with the
// golden "T" of the window icon, as SVG for the scalable size and as PNG
// files for the fixed sizes of the icon theme. One description feeds both,
// so the menu shows the same picture at every size.
//
//   tipstrove-icon OUT_DIR SIZE...   writes OUT_DIR/tipstrove.svg and
//                                    OUT_DIR/<SIZE>x<SIZE>/tipstrove.png
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The picture on a 256 x 256 canvas.
constexpr double kCanvas = 256;
// Corner radius on the 256 canvas: rx and ry in the SVG, and both radii of drawRoundedRect, so
// both outputs round alike.
constexpr double kCorner = 44;
// Frame stroke width. The square is inset by half of it so that the stroke lies inside the canvas.
constexpr double kBorder = 6;
const QColor kTop(124, 149, 171);
const QColor kBottom(38, 58, 84);
const QColor kFrame(20, 30, 45);
const QColor kLetter(255, 214, 90);
// Alpha 110 of 255. Hex drops alpha, so Rect writes it as fill-opacity (alphaF, about 0.431).
const QColor kLetterShade(20, 30, 45, 110);
// The letter: a bar across the top and a stem down the middle.
const QRectF kBar(52, 48, 152, 40);
const QRectF kStem(108, 88, 40, 124);
// The shade rectangles are drawn first, shifted this far right and down, and the letter is then
// painted over them.
constexpr double kShadeOffset = 6;

// HexRgb gives "#rrggbb" without alpha, which is why translucent fills need a separate
// fill-opacity.
QString Hex(const QColor& c) { return c.name(QColor::HexRgb); }

// Six significant digits in 'g' form, so whole numbers print without a decimal point: 256 gives
// "256", 3 gives "3".
QString Number(double v) { return QString::number(v, 'g', 6); }

// offset moves x and y alike and leaves width and height as they are.
QString Rect(const QRectF& r, const QColor& fill, double offset = 0) {
    QString opacity;
    if (fill.alpha() != 255) opacity = QStringLiteral(" fill-opacity=\"%1\"").arg(Number(fill.alphaF()));
    return QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"%6/>\n")
        .arg(Number(r.x() + offset), Number(r.y() + offset), Number(r.width()), Number(r.height()), Hex(fill), opacity);
}

QByteArray Svg() {
    const double half = kBorder / 2;
    QString s;
    s += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    s += QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" viewBox=\"0 0 %1 %1\">\n")
             .arg(Number(kCanvas));
    s += QStringLiteral("  <title>Tipstrove 12.2009</title>\n");
    s += QStringLiteral("  <defs>\n    <linearGradient id=\"face\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">\n"
                        "      <stop offset=\"0\" stop-color=\"%1\"/>\n      <stop offset=\"1\" stop-color=\"%2\"/>\n"
                        "    </linearGradient>\n  </defs>\n")
             .arg(Hex(kTop), Hex(kBottom));
    // With half 3 and side 250, the square spans 3 to 253 and its 6-wide stroke covers 0 to 256
    // exactly.
    s += QStringLiteral("  <rect x=\"%1\" y=\"%1\" width=\"%2\" height=\"%2\" rx=\"%3\" ry=\"%3\" fill=\"url(#face)\" "
                        "stroke=\"%4\" stroke-width=\"%5\"/>\n")
             .arg(Number(half), Number(kCanvas - kBorder), Number(kCorner), Hex(kFrame), Number(kBorder));
    // Shades before letters: SVG paints in document order, so the letter lies on top, as in Png.
    s += Rect(kBar, kLetterShade, kShadeOffset);
    s += Rect(kStem, kLetterShade, kShadeOffset);
    s += Rect(kBar, kLetter);
    s += Rect(kStem, kLetter);
    s += QStringLiteral("</svg>\n");
    return s.toUtf8();
}

QImage Png(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Canvas units to pixels: size 16 gives 0.0625, size 512 gives 2.
    const double scale = size / kCanvas;
    p.scale(scale, scale);
    QLinearGradient face(0, 0, 0, kCanvas);
    face.setColorAt(0, kTop);
    face.setColorAt(1, kBottom);
    // Small sizes keep at least one pixel of frame.
    const double border = std::max(kBorder, 1.0 / scale);
    p.setPen(QPen(kFrame, border));
    p.setBrush(face);
    // The inset by half the border keeps the wider small-size stroke inside the image too.
    p.drawRoundedRect(QRectF(border / 2, border / 2, kCanvas - border, kCanvas - border), kCorner, kCorner);
    p.setPen(Qt::NoPen);
    p.setBrush(kLetterShade);
    p.drawRect(kBar.translated(kShadeOffset, kShadeOffset));
    p.drawRect(kStem.translated(kShadeOffset, kShadeOffset));
    p.setBrush(kLetter);
    p.drawRect(kBar);
    p.drawRect(kStem);
    // The painter is ended before the image is handed out.
    p.end();
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tipstrove-icon OUT_DIR SIZE...\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath of "." creates OUT_DIR itself together with any missing parents.
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "tipstrove-icon: cannot create %s\n", argv[1]);
        return 1;
    }
    QFile svg(out.filePath(QStringLiteral("tipstrove.svg")));
    // The SVG is written before any size is checked, so a bad size argument still leaves the SVG
    // behind.
    if (!svg.open(QIODevice::WriteOnly | QIODevice::Truncate) || svg.write(Svg()) < 0 || !svg.flush()) {
        std::fprintf(stderr, "tipstrove-icon: cannot write %s\n", qPrintable(svg.fileName()));
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        char* end = nullptr;
        const long size = std::strtol(argv[i], &end, 10);
        // Rejects empty arguments, trailing characters and sizes outside 16 to 1024: "48px" stops
        // at 'p', "8" is too small.
        if (end == argv[i] || *end != '\0' || size < 16 || size > 1024) {
            std::fprintf(stderr, "tipstrove-icon: %s is not an icon size (16 to 1024)\n", argv[i]);
            return 2;
        }
        // Folders named like "48x48", made inside OUT_DIR by the mkpath below.
        const QString dir = QStringLiteral("%1x%1").arg(size);
        const QString file = out.filePath(dir + QStringLiteral("/tipstrove.png"));
        if (!out.mkpath(dir) || !Png(static_cast<int>(size)).save(file, "PNG")) {
            std::fprintf(stderr, "tipstrove-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
