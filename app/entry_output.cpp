/*
 * Turns the reader's entry text into what leaves the program: footers, the composed text in the
 * hidden view, an RTF file, printed pages, attachment names and wrapped lines. Paragraph splitting
 * is left to reader::Paragraphs, and composing, saving and wrapping all start from it, so line
 * ends are handled alike everywhere. Failures are thrown as std::runtime_error, which RunGuarded
 * in errors.cpp can show.
 */
#include "app/entry_output.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "app/addresses.h"
#include "reader/entry.h"
#include "ui/rtf.h"

namespace app {

namespace {

// The size is passed along explicitly because a string_view need not end in a null.
QString Site() { return QString::fromUtf8(addresses::kPublisherSite.data(), static_cast<int>(addresses::kPublisherSite.size())); }

// Longest file name most file systems take, in bytes.
constexpr int kMaxNameBytes = 255;

}  // namespace

QStringList SaveFooterLines() {
    QStringList lines;
    for (const std::string& l : reader::SaveFooterLines()) lines << QString::fromStdString(l);
    return lines;
}

QStringList MailFooterLines() {
    // A rule of 34 underscores, used above and below the footer's two text lines.
    const QString line(34, QLatin1Char('_'));
    return {QStringLiteral(" "), line, QStringLiteral(" "), QStringLiteral("Taken from Tipstrove-DataBase 2007"), Site(),
            line};
}

QString MailBodyText() {
    return QStringList{QStringLiteral("Hi i found this Cheat"), QStringLiteral("on Tipstrove-DataBase 2007"), Site(),
                       QStringLiteral("   "), QStringLiteral("   ")}
        .join(QLatin1Char('\n'));
}

QStringList Paragraphs(const QString& text) {
    QStringList out;
    for (const std::string& p : reader::Paragraphs(text.toStdString())) out << QString::fromStdString(p);
    return out;
}

void ComposeEntry(QTextEdit& hidden, const QTextEdit& visible, const QStringList& footer) {
    // Splitting first removes "\r" from "\r\n" ends, so the joined text uses "\n" only.
    QStringList lines = Paragraphs(visible.toPlainText());
    lines += footer;
    hidden.setPlainText(lines.join(QLatin1Char('\n')));
}

void SaveViewAsRtf(const QTextEdit& view, const QString& path) {
    const std::string rtf = ui::RtfWriter::FromLines(Paragraphs(view.toPlainText()), view.font());
    QFile file(path);
    // Truncate makes sure a shorter new file leaves nothing of the old one behind.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error(QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()).toStdString());
    }
    // A short write and a failed flush both count as failures; the message carries Qt's error
    // string.
    if (file.write(rtf.data(), static_cast<qint64>(rtf.size())) != static_cast<qint64>(rtf.size()) || !file.flush()) {
        throw std::runtime_error(QStringLiteral("Cannot write file \"%1\". %2").arg(path, file.errorString()).toStdString());
    }
    file.close();
}

void PrintDocument(const QTextDocument& document, QPrinter& printer) {
    printer.setDocName(QString());
    printer.setFullPage(false);
    // The printable area as it is: no margins beyond what the printer cannot reach.
    const QPageLayout layout = printer.pageLayout();
    printer.setPageMargins(layout.minimumMargins(), layout.units());

    // A clone is laid out for the printer, so the caller's document keeps its own paint device and
    // page size.
    std::unique_ptr<QTextDocument> doc(document.clone());
    doc->documentLayout()->setPaintDevice(&printer);
    doc->setDocumentMargin(0);
    // The page size equals the printable area in device pixels, the units of the paint device just
    // set, so each page of the document is one printed sheet.
    const QRectF area = printer.pageRect(QPrinter::DevicePixel);
    doc->setPageSize(area.size());

    QPainter painter;
    if (!painter.begin(&printer)) throw std::runtime_error("Printing failed: the printer could not be started.");
    // At least one page is printed, so an empty document still gives one blank sheet.
    const int pages = std::max(1, doc->pageCount());
    for (int i = 0; i < pages; ++i) {
        if (i > 0) printer.newPage();
        painter.save();
        // Shifting up by i pages and clipping to that band prints page i at the top; with a 1000
        // px tall area, page 2 draws the document's y from 1000 to 2000.
        painter.translate(0, -i * area.height());
        doc->drawContents(&painter, QRectF(0, i * area.height(), area.width(), area.height()));
        painter.restore();
    }
    painter.end();
}

QString WithDefaultExtension(const QString& path, const QString& extension) {
    // The separator is the later of "/" and "\", and a dot counts only after it: "dir.v1/name" has
    // no extension and gets one, while an empty extension leaves any path unchanged.
    const int sep = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot > sep || extension.isEmpty()) return path;
    return path + QLatin1Char('.') + extension;
}

QString SafeFileName(const QString& name) {
    static const QString kForbidden = QStringLiteral("\\/:*?\"<>|");
    QString out;
    out.reserve(name.size());
    // Characters below 0x20 and the nine in kForbidden become "_"; all others, spaces included,
    // stay as they are.
    for (QChar c : name) out += (c.unicode() < 0x20 || kForbidden.contains(c)) ? QLatin1Char('_') : c;
    // "." and ".." would name the folder itself or its parent, so they become "_" and "__".
    if (out == QStringLiteral(".") || out == QStringLiteral("..")) out.fill(QLatin1Char('_'));
    return out;
}

QString AttachmentFileName(const QString& title) {
    const int sep = std::max({title.lastIndexOf(QLatin1Char('\\')), title.lastIndexOf(QLatin1Char('/')),
                              title.lastIndexOf(QLatin1Char(':'))});
    const int dot = title.lastIndexOf(QLatin1Char('.'));
    // Here ":" counts as a separator too: "Game: Part 1.doc" gives the stem "Game: Part 1" and
    // then "Game_ Part 1.txt", while "v1.2: Boss" keeps its dot because it comes before the ":".
    QString stem = dot > sep ? title.left(dot) : title;
    stem = SafeFileName(stem);
    const QString ext = QStringLiteral(".txt");
    while (!stem.isEmpty() && (stem + ext).toUtf8().size() > kMaxNameBytes) stem.chop(1);
    return stem + ext;
}

QStringList WrappedLines(const QString& text, const QFont& font, int width) {
    QStringList out;
    for (const QString& para : Paragraphs(text)) {
        // An empty paragraph stays as one empty line without a layout.
        if (para.isEmpty()) {
            out << QString();
            continue;
        }
        QTextLayout layout(para, font);
        QTextOption option;
        // This mode breaks a word longer than the width in the middle, so no line runs past it.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        // Each new line gets the width before its text range is read; createLine returns an
        // invalid line once the paragraph is used up, which ends the loop.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            out << para.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
    }
    return out;
}

}  // namespace app
