// The RTF reader and writer.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "ui/rtf.h"

using ui::RtfReader;
using ui::RtfWriter;

namespace {

// Character format at a position of the document's text (after that character).
QTextCharFormat FormatAt(QTextDocument& doc, const QString& needle) {
    // Finds only the first occurrence of the needle. The cursor reports the format of the
    // character before its position, so pos + 1 reads the needle's first character; pos alone
    // would read the character in front of it.
    int pos = doc.toPlainText().indexOf(needle);
    EXPECT_GE(pos, 0) << needle.toStdString();
    QTextCursor c(&doc);
    c.setPosition(pos + 1);
    return c.charFormat();
}

}  // namespace

TEST(RtfReader, PlainTextCases) {
    struct Case {
        const char* name;
        std::string rtf;
        QString text;
    };
    const std::vector<Case> cases = {
        {"paragraphs", "{\\rtf1\\ansi Hello\\par World}", "Hello\nWorld"},
        {"hex byte", "{\\rtf1 caf\\'e9 \\'e4}", QString::fromUtf8("café ä")},
        {"hex byte 0x80 is euro", "{\\rtf1 \\'80}", QString::fromUtf8("€")},
        {"raw 1252 bytes", "{\\rtf1 Gr\xfc\xdf" "e}", QString::fromUtf8("Grüße")},
        {"unicode with skip 1", "{\\rtf1\\ansi\\uc1 Euro \\u8364? sign}", QString::fromUtf8("Euro € sign")},
        {"unicode with skip 2 hex", "{\\rtf1\\uc2 a\\u8364\\'80\\'80b}", QString::fromUtf8("a€b")},
        {"uc0 skips nothing", "{\\rtf1\\uc0 a\\u937 b}", QString::fromUtf8("aΩb")},
        {"uc is scoped by groups", "{\\rtf1 {\\uc2 x}\\u937?y}", QString::fromUtf8("xΩy")},
        {"negative unicode pair", "{\\rtf1 \\u-10179?\\u-8704?}", QString::fromUtf8("😀")},
        {"ignorable destination", "{\\rtf1 {\\*\\unknown skip me}kept}", "kept"},
        {"tables and info skipped",
         "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl ;\\red1\\green2\\blue3;}"
         "{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}{\\author A}}{\\pict\\wmetafile8 0102}text}",
         "text"},
        {"escapes", "{\\rtf1 a\\\\b\\{c\\}}", "a\\b{c}"},
        {"tab and line", "{\\rtf1 a\\tab b\\line c}", "a\tb\nc"},
        {"symbols", "{\\rtf1 \\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}",
         QString::fromUtf8("—–•‘’“”")},
        {"delimiter blank eaten", "{\\rtf1\\b  two}", " two"},
        {"newlines in source ignored", "{\\rtf1 ab\r\ncd}", "abcd"},
        {"field result kept", "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt link}}}", "link"},
        {"binary data skipped", "{\\rtf1 a{\\pict\\bin4 }}}}}b}", "ab"},
        {"unbalanced input", "{\\rtf1 abc", "abc"},
        {"cut off escape", "{\\rtf1 abc\\'", "abc"},
        {"text after closing brace ignored", "{\\rtf1 a}b", "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(RtfReader::PlainText(c.rtf), c.text) << c.name;
}

TEST(RtfReader, NoBreakBlankIsKept) {
    QTextDocument doc;
    RtfReader::Read("{\\rtf1 a\\~b}", doc);
    EXPECT_EQ(doc.toRawText(), QString::fromUtf8("a\u00a0b"));
}

// \fs counts half-points: \fs20 is 10 pt and \fs32 is 16 pt. Each double blank after a control
// word loses one blank as the delimiter, which is why the text has single spaces.
TEST(RtfReader, CharacterFormats) {
    QTextDocument doc;
    RtfReader::Read(
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier New;}}"
        "{\\colortbl ;\\red255\\green0\\blue0;}\\f0\\fs20 plain \\b bold\\b0  \\i ital\\i0  \\ul under\\ulnone  "
        "\\f1 mono \\f0\\cf1 red\\cf0  \\fs32 big\\plain  norm {\\b inner} after}",
        doc);
    EXPECT_EQ(doc.toPlainText(), "plain bold ital under mono red big norm inner after");
    QTextCharFormat plain = FormatAt(doc, "plain");
    EXPECT_LT(plain.fontWeight(), QFont::Bold);
    EXPECT_EQ(plain.fontPointSize(), 10.0);
    EXPECT_EQ(plain.fontFamilies().toStringList().value(0), "Arial");
    EXPECT_GE(FormatAt(doc, "bold").fontWeight(), QFont::Bold);
    EXPECT_TRUE(FormatAt(doc, "ital").fontItalic());
    EXPECT_FALSE(FormatAt(doc, "bold").fontItalic());
    EXPECT_TRUE(FormatAt(doc, "under").fontUnderline());
    EXPECT_FALSE(FormatAt(doc, "mono").fontUnderline());
    EXPECT_EQ(FormatAt(doc, "mono").fontFamilies().toStringList().value(0), "Courier New");
    // \cf1 indexes the colour table, whose entry 0 is the empty one before the first ';', so 1 is
    // 255,0,0.
    EXPECT_EQ(FormatAt(doc, "red").foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(FormatAt(doc, "big").fontPointSize(), 16.0);
    EXPECT_EQ(FormatAt(doc, "norm").fontPointSize(), 12.0);  // \plain: the default 24 half-points
    EXPECT_GE(FormatAt(doc, "inner").fontWeight(), QFont::Bold);
    // The group's \b ends with its closing brace, so bold does not carry over.
    EXPECT_LT(FormatAt(doc, "after").fontWeight(), QFont::Bold);  // the group ended
}

TEST(RtfReader, ParagraphAlignment) {
    QTextDocument doc;
    // \pard resets alignment to left; two \par make three blocks.
    RtfReader::Read("{\\rtf1\\qc centred\\par\\pard left\\par\\qr right}", doc);
    ASSERT_EQ(doc.blockCount(), 3);
    EXPECT_TRUE(doc.findBlockByNumber(0).blockFormat().alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(doc.findBlockByNumber(1).blockFormat().alignment() & Qt::AlignLeft);
    EXPECT_TRUE(doc.findBlockByNumber(2).blockFormat().alignment() & Qt::AlignRight);
}

TEST(RtfWriter, LinesInFontWithEscapes) {
    QFont font("MS Sans Serif");
    font.setPointSize(8);
    const QStringList lines = {QString::fromUtf8("Grüße € {x} \\ end"), " ", "___________________________",
                               QString::fromUtf8("Ω and 😀"), "", "Taken from Tipstrove"};
    const std::string rtf = RtfWriter::FromLines(lines, font);
    // rfind with position 0 only matches at the start, so this checks the header is the prefix.
    EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi\\ansicpg1252", 0), 0u);
    EXPECT_NE(rtf.find("{\\fonttbl{\\f0\\fnil\\fcharset0 MS Sans Serif;}}"), std::string::npos);
    // 8 pt is written as 16 half-points.
    EXPECT_NE(rtf.find("\\fs16"), std::string::npos);
    // Characters with a 1252 byte become \'hh escapes; braces and backslash are escaped.
    EXPECT_NE(rtf.find("Gr\\'fc\\'dfe \\'80 \\{x\\} \\\\ end"), std::string::npos);
    EXPECT_NE(rtf.find("\\u937?"), std::string::npos);
    // Characters above U+FFFF are written as a surrogate pair in signed 16-bit form.
    EXPECT_NE(rtf.find("\\u-10179?\\u-8704?"), std::string::npos);
    EXPECT_EQ(rtf.find_first_of(std::string("\x80\xfc", 2)), std::string::npos);  // pure 7-bit output
    EXPECT_EQ(rtf.back(), '\n');
    // Read back: the same lines, in the same order, the blank line keeps its blank.
    EXPECT_EQ(RtfReader::PlainText(rtf), lines.join('\n'));
    QTextDocument doc;
    RtfReader::Read(rtf, doc);
    EXPECT_EQ(doc.blockCount(), lines.size());
    EXPECT_EQ(FormatAt(doc, "Taken").fontFamilies().toStringList().value(0), "MS Sans Serif");
    EXPECT_EQ(FormatAt(doc, "Taken").fontPointSize(), 8.0);
}

TEST(RtfWriter, PlainTextSplitsLines) {
    QFont font("Courier New", 8);
    // CRLF and LF both end a line; empty input reads back empty.
    EXPECT_EQ(RtfReader::PlainText(RtfWriter::FromPlainText("a\r\nb\nc", font)), "a\nb\nc");
    EXPECT_EQ(RtfReader::PlainText(RtfWriter::FromPlainText("", font)), "");
}

TEST(RtfWriter, DocumentFormatsSurviveARoundTrip) {
    QTextDocument src;
    QTextCursor c(&src);
    QTextCharFormat normal;
    normal.setFontPointSize(10);
    QTextCharFormat bold = normal;
    bold.setFontWeight(QFont::Bold);
    QTextCharFormat red = normal;
    red.setForeground(QColor(200, 10, 20));
    red.setFontFamilies({"Courier New"});
    red.setFontItalic(true);
    c.insertText("one ", normal);
    c.insertText("two", bold);
    c.insertBlock();
    c.insertText(QString::fromUtf8("drei ä"), red);
    const std::string rtf = RtfWriter::FromDocument(src, QFont("Arial", 10));
    // Entry 0 stays empty and the only colour used becomes entry 1.
    EXPECT_NE(rtf.find("{\\colortbl ;\\red200\\green10\\blue20;}"), std::string::npos);
    QTextDocument back;
    RtfReader::Read(rtf, back);
    EXPECT_EQ(back.toPlainText(), src.toPlainText());
    EXPECT_LT(FormatAt(back, "one").fontWeight(), QFont::Bold);
    EXPECT_GE(FormatAt(back, "two").fontWeight(), QFont::Bold);
    QTextCharFormat f = FormatAt(back, "drei");
    EXPECT_TRUE(f.fontItalic());
    EXPECT_EQ(f.foreground().color(), QColor(200, 10, 20));
    EXPECT_EQ(f.fontFamilies().toStringList().value(0), "Courier New");
    // Text with no family of its own gets the default font passed to the writer.
    EXPECT_EQ(FormatAt(back, "one").fontFamilies().toStringList().value(0), "Arial");
}

TEST(Rtf, Detection) {
    EXPECT_TRUE(ui::LooksLikeRtf("{\\rtf1 x}"));
    // Leading blanks and line breaks are allowed, but "{\rtf" must be complete and must come
    // first.
    EXPECT_TRUE(ui::LooksLikeRtf("  \r\n{\\rtf"));
    EXPECT_FALSE(ui::LooksLikeRtf("{\\rt"));
    EXPECT_FALSE(ui::LooksLikeRtf("plain {\\rtf1}"));
    EXPECT_FALSE(ui::LooksLikeRtf(""));
}

TEST(RtfReader, DamagedInputNeverBreaksTheReader) {
    const std::string rtf =
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl ;\\red9\\green9\\blue9;}\\uc1"
        "\\b bold\\b0 \\'e4\\u8364?\\par{\\*\\x y}\\cf5\\f9 z\\fs-4 \\u-99999999999?\\bin999}";
    // Every prefix, and a few scrambled copies, read without failure.
    for (std::size_t n = 0; n <= rtf.size(); ++n) (void)RtfReader::PlainText(rtf.substr(0, n));
    std::string scrambled = rtf;
    // A fixed seed gives the same scrambled copies on every run.
    unsigned seed = 7;
    for (int round = 0; round < 200; ++round) {
        // A linear congruential step; each round overwrites the byte at seed % size with bits 8 to
        // 15 of the seed.
        seed = seed * 1103515245u + 12345u;
        scrambled[seed % scrambled.size()] = static_cast<char>((seed >> 8) & 0xFF);
        (void)RtfReader::PlainText(scrambled);
    }
    // Ten thousand groups that are never closed: only their text is expected to remain.
    EXPECT_EQ(RtfReader::PlainText(std::string(10000, '{') + "deep"), "deep");
}
