/*
 * Connects the RTF parser and writers of reader/rtf.h to Qt text documents. For reading,
 * RtfReader::Read runs a parser over the bytes into a DocumentSink, which inserts text runs and
 * paragraph breaks through one cursor, with formats built from the parser's font and colour
 * tables. For writing, FromPlainText normalises line breaks and hands the lines to FromLines.
 * FromDocument walks blocks and fragments itself, emitting control words only where the format
 * changes. It collects the font and colour tables along the way and writes them ahead of the body
 * at the end.
 */
#include "ui/rtf.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <cstdio>
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "reader/rtf.h"

namespace ui {

bool LooksLikeRtf(const std::string& bytes) { return reader::LooksLikeRtf(bytes); }

namespace {

// ---------------------------------------------------------------------------
// Reader: the parser of reader/rtf.h, its runs and paragraphs put into a document
// ---------------------------------------------------------------------------

class DocumentSink : public reader::RtfSink {
public:
    DocumentSink(const reader::RtfParser& parser, QTextDocument& doc) : parser_(parser), cursor_(&doc) {}

    // Runs arrive as UTF-16 and are inserted with the format in force for that run.
    void Text(const std::u16string& run, const reader::RtfCharState& format) override {
        cursor_.insertText(QString::fromUtf16(run.data(), static_cast<qsizetype>(run.size())), Format(format));
    }
    // The alignment belongs to the paragraph being closed, so it is set before insertBlock starts
    // the next one.
    void Paragraph(reader::RtfAlign align, const reader::RtfCharState& next) override {
        SetBlockAlignment(align);
        cursor_.insertBlock();
        // The new paragraph starts with the character format in force.
        cursor_.setCharFormat(Format(next));
    }
    // The last paragraph has no break after it; only its alignment is applied.
    void End(reader::RtfAlign align) override { SetBlockAlignment(align); }

private:
    QTextCharFormat Format(const reader::RtfCharState& s) const {
        QTextCharFormat f;
        f.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(s.italic);
        f.setFontUnderline(s.underline);
        // Sizes are in half points, so 24 becomes 12.0 pt.
        f.setFontPointSize(s.halfPoints / 2.0);
        // A negative font number means none was given, and the parser's default font is used
        // instead. An unknown number or an empty family leaves the family unset, so the document's
        // default applies.
        const int fontNo = s.font >= 0 ? s.font : parser_.DefaultFont();
        const auto& fonts = parser_.Fonts();
        auto it = fonts.find(fontNo);
        if (it != fonts.end() && !it->second.empty()) f.setFontFamilies({QString::fromStdString(it->second)});
        const auto& colors = parser_.Colors();
        // Index 0 is the automatic colour and sets no foreground; so does an index outside the
        // table or an entry not marked set. Masking keeps each component in 0 to 255.
        if (s.color > 0 && static_cast<std::size_t>(s.color) < colors.size() &&
            colors[static_cast<std::size_t>(s.color)].set) {
            const reader::RtfColor& c = colors[static_cast<std::size_t>(s.color)];
            f.setForeground(QColor(c.r & 255, c.g & 255, c.b & 255));
        }
        return f;
    }

    // Alignment values not listed here leave the block's current alignment as it is.
    void SetBlockAlignment(reader::RtfAlign align) {
        QTextBlockFormat bf = cursor_.blockFormat();
        switch (align) {
            case reader::RtfAlign::Left: bf.setAlignment(Qt::AlignLeft); break;
            case reader::RtfAlign::Center: bf.setAlignment(Qt::AlignHCenter); break;
            case reader::RtfAlign::Right: bf.setAlignment(Qt::AlignRight); break;
            case reader::RtfAlign::Justify: bf.setAlignment(Qt::AlignJustify); break;
        }
        cursor_.setBlockFormat(bf);
    }

    const reader::RtfParser& parser_;
    QTextCursor cursor_;
};

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

std::string Escape(const QString& text) { return reader::RtfEscape(text.toStdString()); }

std::string Header(const std::vector<QString>& fonts) {
    std::vector<std::string> families;
    for (const QString& f : fonts) families.push_back(f.toStdString());
    return reader::RtfHeader(families);
}

int HalfPoints(const QFont& font) {
    double pt = font.pointSizeF();
    // A font sized in pixels is converted at 96 dpi, so 16 px becomes 12 pt, which is 24 half
    // points.
    if (pt <= 0 && font.pixelSize() > 0) pt = font.pixelSize() * 72.0 / 96.0;
    // With no usable size at all, 8 pt is used, giving 16 half points.
    if (pt <= 0) pt = 8;
    // Rounds to the nearest half point: 10.3 pt gives 20.6 + 0.5, which is 21.
    return static_cast<int>(pt * 2 + 0.5);
}

}  // namespace

void RtfReader::Read(const std::string& rtf, QTextDocument& doc) {
    doc.clear();
    reader::RtfParser parser(rtf);
    DocumentSink sink(parser, doc);
    parser.Run(sink);
}

QString RtfReader::PlainText(const std::string& rtf) { return QString::fromStdString(reader::RtfPlainText(rtf)); }

// The lines are passed to the reader library as UTF-8, together with the font described as a
// reader::RtfFont.
std::string RtfWriter::FromLines(const QStringList& lines, const QFont& font) {
    std::vector<std::string> utf8;
    utf8.reserve(static_cast<std::size_t>(lines.size()));
    for (const QString& l : lines) utf8.push_back(l.toStdString());
    reader::RtfFont f;
    f.family = font.family().toStdString();
    f.halfPoints = HalfPoints(font);
    f.bold = font.bold();
    f.italic = font.italic();
    f.underline = font.underline();
    return reader::RtfFromLines(utf8, f);
}

std::string RtfWriter::FromPlainText(const QString& text, const QFont& font) {
    QString t = text;
    // CRLF is replaced first so that it becomes one break and not two. For example "a\r\nb"
    // becomes "a\nb", which is two lines.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QChar('\r'), QChar('\n'));
    t.replace(QChar::ParagraphSeparator, QChar('\n'));
    return FromLines(t.split(QChar('\n')), font);
}

std::string RtfWriter::FromDocument(const QTextDocument& doc, const QFont& defaultFont) {
    // The default family takes index 0, matching the \f0 that opens the body.
    std::vector<QString> fonts{defaultFont.family()};
    std::vector<QColor> colors;
    auto familyOf = [&](const QTextCharFormat& f) {
        QStringList fam = f.fontFamilies().toStringList();
        return fam.isEmpty() ? defaultFont.family() : fam.first();
    };
    auto fontIndex = [&](const QString& family) {
        for (std::size_t i = 0; i < fonts.size(); ++i)
            if (fonts[i] == family) return static_cast<int>(i);
        fonts.push_back(family);
        return static_cast<int>(fonts.size()) - 1;
    };
    // Colour numbers start at 1, to match the empty first entry written after "{\colortbl". A
    // fragment without a foreground brush gets 0. Colours with equal RGB values share one entry.
    auto colorIndex = [&](const QTextCharFormat& f) {
        if (f.foreground().style() == Qt::NoBrush) return 0;
        QColor c = f.foreground().color();
        for (std::size_t i = 0; i < colors.size(); ++i)
            if (colors[i].rgb() == c.rgb()) return static_cast<int>(i) + 1;
        colors.push_back(c);
        return static_cast<int>(colors.size());
    };
    // First pass collects fonts and colours; the body is written meanwhile.
    std::string body = "\\viewkind4\\uc1";
    struct Fmt {
        bool b = false, i = false, u = false;
        int f = 0, fs = 0, cf = 0;
    } cur;
    // cur starts as the state the body declares: font 0, the default size, no bold, italic or
    // underline, and colour 0.
    cur.fs = HalfPoints(defaultFont);
    body += "\\f0\\fs" + std::to_string(cur.fs);
    bool firstBlock = true;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        // \par goes between blocks only, so nothing follows the last block.
        if (!firstBlock) body += "\\par\r\n";
        firstBlock = false;
        // \pard resets the paragraph properties of each block. Left alignment needs no control
        // word, and centre is tested before right and justify.
        body += "\\pard";
        Qt::Alignment a = block.blockFormat().alignment();
        if (a & Qt::AlignHCenter) body += "\\qc";
        else if (a & Qt::AlignRight) body += "\\qr";
        else if (a & Qt::AlignJustify) body += "\\qj";
        body += " ";
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QTextFragment frag = it.fragment();
            if (!frag.isValid()) continue;
            QTextCharFormat f = frag.charFormat();
            Fmt want;
            // Any weight at or above Bold counts as bold.
            want.b = f.fontWeight() >= QFont::Bold;
            want.i = f.fontItalic();
            want.u = f.fontUnderline();
            want.f = fontIndex(familyOf(f));
            double pt = f.fontPointSize();
            // A fragment without a point size uses the default font's size.
            want.fs = pt > 0 ? static_cast<int>(pt * 2 + 0.5) : HalfPoints(defaultFont);
            want.cf = colorIndex(f);
            std::string ctl;
            if (want.b != cur.b) ctl += want.b ? "\\b" : "\\b0";
            if (want.i != cur.i) ctl += want.i ? "\\i" : "\\i0";
            if (want.u != cur.u) ctl += want.u ? "\\ul" : "\\ulnone";
            if (want.f != cur.f) ctl += "\\f" + std::to_string(want.f);
            if (want.fs != cur.fs) ctl += "\\fs" + std::to_string(want.fs);
            if (want.cf != cur.cf) ctl += "\\cf" + std::to_string(want.cf);
            // The space ends the last control word so the text cannot run into it, as in "\b\fs28
            // Hello".
            if (!ctl.empty()) body += ctl + " ";
            // cur carries over between blocks because \pard does not reset character formatting.
            cur = want;
            body += Escape(frag.text());
        }
    }
    // The header is built after the body because the font list is complete only once every
    // fragment has been seen. A pure red entry is written as "\red255\green0\blue0;".
    std::string out = Header(fonts);
    if (!colors.empty()) {
        out += "{\\colortbl ;";
        for (const QColor& c : colors)
            out += "\\red" + std::to_string(c.red()) + "\\green" + std::to_string(c.green()) + "\\blue" +
                   std::to_string(c.blue()) + ";";
        out += "}\r\n";
    }
    out += body + "\r\n}\r\n";
    return out;
}

}  // namespace ui
