// Rich Text Format without widgets: the parser that the entry view's reader
// (ui/rtf.h) builds its documents with, the plain text of an entry, and the
// writer of the documents the save routine writes.
//
// Parser: groups, \fonttbl and \colortbl, \b \i \ul \ulnone \fs \f \cf \plain
// \par \pard \line \tab, alignment (\ql \qc \qr \qj), \'hh (Windows-1252 byte),
// \uN with \ucN skip counts, the usual typographic symbols (\emdash, \lquote
// ...), and skipped destinations (\* groups, stylesheet, info, pict, object,
// header/footer ...). Plain bytes outside control words are Windows-1252.
// Malformed input (unbalanced groups, cut-off escapes) is read as far as it goes.
//
// Writer: a valid RTF document with a font table; characters of
// Windows-1252 above 0x7F as \'hh, others as \uN? (signed 16-bit units);
// "\", "{", "}" escaped.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace reader {

// True when the bytes start with "{\rtf" (leading blanks allowed).
bool LooksLikeRtf(std::string_view bytes);

struct RtfCharState {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int font = -1;  // -1: the document's default font (\deff)
    int halfPoints = 24;
    int color = 0;  // 0: automatic colour
    bool operator==(const RtfCharState& o) const = default;
};

enum class RtfAlign { Left, Center, Right, Justify };

struct RtfColor {
    int r = 0, g = 0, b = 0;
    bool set = false;
};

// Line separator (\line) and no-break blank (\~) as the parser hands them on.
inline constexpr char16_t kRtfLineSeparator = 0x2028;
inline constexpr char16_t kRtfNoBreakSpace = 0x00A0;

// What a parse produces, in document order.
class RtfSink {
public:
    virtual ~RtfSink() = default;
    // A run of UTF-16 units in one character format.
    virtual void Text(const std::u16string& run, const RtfCharState& format) = 0;
    // The paragraph ends with this alignment; the next starts in `next`.
    virtual void Paragraph(RtfAlign align, const RtfCharState& next) = 0;
    // The document ends; the last paragraph has this alignment.
    virtual void End(RtfAlign align) = 0;
};

class RtfParser {
public:
    explicit RtfParser(std::string_view src) : src_(src) {}
    void Run(RtfSink& sink);

    // The font and colour tables as read so far (valid inside the sink's calls).
    const std::map<int, std::string>& Fonts() const { return fonts_; }  // UTF-8 names
    const std::vector<RtfColor>& Colors() const { return colors_; }
    int DefaultFont() const { return deff_; }

private:
    enum class Dest { Normal, FontTable, ColorTable, Skip };
    struct Group {
        RtfCharState chr;
        Dest dest = Dest::Normal;
        int uc = 1;
    };

    void EndGroup();
    void StoreFontName();
    std::size_t ControlAt(std::size_t i);
    void Word(const std::string& w, bool hasParam, int p);
    void Char(char32_t cp);
    void Unit(char16_t u);
    void Flush();
    void NewParagraph();

    std::string_view src_;
    RtfSink* sink_ = nullptr;
    std::vector<Group> stack_;
    Group cur_;
    int skip_ = 0;
    int deff_ = 0;
    std::map<int, std::string> fonts_;
    int fontNo_ = 0;
    std::string fontName_;  // UTF-8
    std::vector<RtfColor> colors_;
    RtfColor colorEntry_;
    RtfAlign align_ = RtfAlign::Left;
    std::u16string run_;
    RtfCharState runState_;
};

// The text of an RTF document as UTF-8, as the entry view gives it as plain
// text: paragraphs and \line separated by "\n", a no-break blank as a blank.
std::string RtfPlainText(std::string_view rtf);

// The text of an entry as UTF-8: RTF converted, any other text taken as
// Windows-1252.
std::string EntryPlainText(std::string_view bytes);

// The font a document is written in.
struct RtfFont {
    std::string family;  // UTF-8; empty: "MS Sans Serif"
    int halfPoints = 16;
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

// Text (UTF-8) in RTF: escapes, \'hh and \uN?; tabs as \tab, line breaks as \line.
std::string RtfEscape(std::string_view utf8);
// The header up to and including the font table, one entry per family (UTF-8).
std::string RtfHeader(const std::vector<std::string>& families);
// One paragraph per line (UTF-8), all in the given font.
std::string RtfFromLines(const std::vector<std::string>& lines, const RtfFont& font);

}  // namespace reader
