/*
 * Reads RTF into plain text and writes plain lines back as RTF. RtfParser::Run scans the source
 * byte by byte: braces push and pop a saved group state, backslashes go to ControlAt, which hands
 * control words to Word, and other bytes become characters through Char. Char routes each
 * character by the group's destination: into the font or color table, nowhere, or through Unit
 * into a run of UTF-16 units. Flush passes the run to the sink when the character state changes,
 * at each paragraph and at the end. PlainSink turns runs and breaks into newline-separated UTF-8,
 * and the writer half escapes UTF-8 with RtfEscape inside a one-font header.
 */
#include "reader/rtf.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>

#include "platform/text.h"

namespace reader {

bool LooksLikeRtf(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    // Blanks and line breaks may come before "{\rtf"; anything shorter or different is not RTF.
    return bytes.substr(i, 5) == "{\\rtf";
}

namespace {

// Groups that Word switches to Dest::Skip when one of these names appears, so their contents never
// reach the text.
const std::set<std::string, std::less<>>& SkippedDestinations() {
    static const std::set<std::string, std::less<>> names = {
        "stylesheet", "info", "pict", "object", "header", "footer", "headerl", "headerr", "headerf",
        "footerl", "footerr", "footerf", "listtable", "listoverridetable", "rsidtbl", "generator",
        "xmlnstbl", "themedata", "colorschememapping", "datastore", "latentstyles", "fldinst", "filetbl",
        "revtbl", "pntext", "pntxta", "pntxtb", "pn", "author", "operator", "title", "subject", "keywords",
        "comment", "doccomm", "bkmkstart", "bkmkend", "txe", "xe", "tc", "footnote", "annotation", "atnid",
        "atnauthor", "mmathPr", "company", "manager", "category", "buptim", "creatim", "revtim", "printim",
        "objdata", "result", "shp", "shpinst", "nonshppict", "blipuid", "userprops", "docvar", "template",
        "wgrffmtfilter", "pgdsctbl", "protusertbl", "fchars", "lchars", "background", "listtext",
        "panose", "falt", "fontemb", "fontfile", "ftnsep", "ftnsepc", "ftncn", "aftnsep", "aftnsepc", "aftncn"};
    return names;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// UTF-16 units -> UTF-8; an unpaired surrogate becomes U+FFFD.
void AppendUtf16(std::string& out, const std::u16string& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        // A high unit is combined only when the next unit is a low one; otherwise it falls to the
        // U+FFFD branch.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        platform::AppendUtf8(out, cp);
    }
}

// The next code point of UTF-8 text; a malformed byte reads as U+FFFD.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // An invalid lead byte or a sequence cut off by the end of s consumes one byte and reads as
    // U+FFFD.
    if (extra < 0 || s.size() - i <= static_cast<std::size_t>(extra)) {
        ++i;
        return extra == 0 ? c : 0xFFFD;
    }
    // Overlong forms and surrogates are decoded as they stand and are not rejected here.
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k <= extra; ++k) {
        const unsigned char n = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((n & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (n & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

class PlainSink : public RtfSink {
public:
    void Text(const std::u16string& run, const RtfCharState&) override {
        for (char16_t u : run) {
            // Line and paragraph separators become newlines and the no-break space becomes a plain
            // space.
            if (u == kRtfLineSeparator || u == 0x2029) units_.push_back(u'\n');
            else if (u == kRtfNoBreakSpace) units_.push_back(u' ');
            else units_.push_back(u);
        }
    }
    // Each paragraph mark ends a line, and formatting and alignment are dropped.
    void Paragraph(RtfAlign, const RtfCharState&) override { units_.push_back(u'\n'); }
    void End(RtfAlign) override {}
    std::string Utf8() const {
        std::string out;
        AppendUtf16(out, units_);
        return out;
    }

private:
    std::u16string units_;
};

}  // namespace

// sink_ is set only for the length of Run and is cleared at its end.
void RtfParser::Run(RtfSink& sink) {
    sink_ = &sink;
    std::size_t i = 0;
    const std::size_t n = src_.size();
    bool started = false;
    while (i < n) {
        const char c = src_[i];
        if (c == '{') {
            skip_ = 0;
            stack_.push_back(cur_);
            started = true;
            ++i;
        } else if (c == '}') {
            skip_ = 0;
            EndGroup();
            ++i;
            // Reading stops at the brace that closes the outermost group, so bytes after the
            // document are ignored; a '}' before any '{' does not stop it.
            if (stack_.empty() && started) break;  // end of the document
        } else if (c == '\\') {
            i = ControlAt(i + 1);
        } else if (c == '\r' || c == '\n' || c == '\0') {
            ++i;
        } else {
            // Unescaped bytes are read as Windows-1252, and no \ansicpg word changes that.
            Char(platform::Cp1252ToUnicode(static_cast<uint8_t>(c)));
            ++i;
        }
    }
    // Text still in the run is handed over before End.
    Flush();
    sink.End(align_);
    sink_ = nullptr;
}

void RtfParser::EndGroup() {
    // A font name without a closing ';' is stored when its group closes.
    if (cur_.dest == Dest::FontTable && !fontName_.empty()) StoreFontName();
    if (stack_.empty()) return;
    // With an empty stack the state stays as it is, so extra closing braces change nothing.
    cur_ = stack_.back();
    stack_.pop_back();
}

void RtfParser::StoreFontName() {
    // Trailing blanks and semicolons and leading blanks are trimmed: " Arial " is stored as
    // "Arial" under fontNo_, replacing any earlier name with that number.
    std::string name = fontName_;
    while (!name.empty() && (name.back() == ' ' || name.back() == ';')) name.pop_back();
    const std::size_t b = name.find_first_not_of(' ');
    fonts_[fontNo_] = b == std::string::npos ? std::string() : name.substr(b);
    fontName_.clear();
}

std::size_t RtfParser::ControlAt(std::size_t i) {
    const std::size_t n = src_.size();
    // A backslash at the very end reads nothing.
    if (i >= n) return n;
    const char c = src_[i];
    if (IsLetter(c)) {
        // A control word is cut after 32 letters, and any further letters are read as text.
        const std::size_t start = i;
        while (i < n && i - start < 32 && IsLetter(src_[i])) ++i;
        const std::string word(src_.substr(start, i - start));
        bool neg = false;
        long param = 0;
        if (i < n && src_[i] == '-' && i + 1 < n && src_[i + 1] >= '0' && src_[i + 1] <= '9') {
            neg = true;
            ++i;
        }
        std::size_t digits = 0;
        while (i < n && src_[i] >= '0' && src_[i] <= '9') {
            if (digits < 10) param = param * 10 + (src_[i] - '0');
            ++digits;
            ++i;
        }
        const bool hasParam = digits > 0;
        if (neg) param = -param;
        if (i < n && src_[i] == ' ') ++i;  // the delimiting blank belongs to the word
        if (word == "bin") {
            // Raw binary data follows; it is never text and may hold braces.
            const std::size_t len = hasParam && param > 0 ? static_cast<std::size_t>(param) : 0;
            // Skips param bytes, clipped to the end of the source, and this happens before the
            // fallback count, so \bin never counts as a fallback; a missing or non-positive count
            // skips nothing.
            return std::min(n, i + std::min(len, n - i));
        }
        if (skip_ > 0) {
            --skip_;
            return i;
        }
        Word(word, hasParam, static_cast<int>(param));
        return i;
    }
    ++i;
    switch (c) {
        case '\'': {
            // Up to two hex digits are read: \'e9 gives byte 0xE9 as a Windows-1252 character, and
            // a \' with no hex digit yields nothing.
            int v = 0, got = 0;
            while (got < 2 && i < n) {
                const char h = src_[i];
                const int d = (h >= '0' && h <= '9')   ? h - '0'
                              : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                              : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                       : -1;
                if (d < 0) break;
                v = v * 16 + d;
                ++got;
                ++i;
            }
            if (got > 0) Char(platform::Cp1252ToUnicode(static_cast<uint8_t>(v)));
            break;
        }
        case '\\':
        case '{':
        // Escaped braces and backslashes are literal text.
        case '}': Char(static_cast<char32_t>(c)); break;
        case '~': Char(kRtfNoBreakSpace); break;
        // \_ is the non-breaking hyphen U+2011.
        case '_': Char(0x2011); break;
        case '-': if (skip_ > 0) --skip_; break;  // optional hyphen: not shown
        // The group becomes Skip, but a following fonttbl or colortbl word still sets its own
        // destination, because Word checks those first.
        case '*': if (skip_ == 0) cur_.dest = Dest::Skip; else --skip_; break;
        case '\r':
        // A backslash before a raw line break acts as \par.
        case '\n': if (skip_ > 0) --skip_; else NewParagraph(); break;
        case '\t': Char('\t'); break;
        default: if (skip_ > 0) --skip_; break;  // \| \: and unknown symbols
    }
    return i;
}

void RtfParser::Word(const std::string& w, bool hasParam, int p) {
    // Destinations first: they decide where the following text goes.
    if (w == "fonttbl") {
        cur_.dest = Dest::FontTable;
        return;
    }
    if (w == "colortbl") {
        cur_.dest = Dest::ColorTable;
        colorEntry_ = RtfColor();
        return;
    }
    if (SkippedDestinations().count(w)) {
        cur_.dest = Dest::Skip;
        return;
    }
    if (cur_.dest == Dest::Skip) return;
    if (cur_.dest == Dest::FontTable) {
        // Each \fN in the table starts a new entry and first stores any pending name under the
        // previous number.
        if (w == "f") {
            if (!fontName_.empty()) StoreFontName();
            fontNo_ = p;
        }
        return;
    }
    if (cur_.dest == Dest::ColorTable) {
        // Values wait for the ';' that ends the entry; an entry with no color words is still
        // pushed, with set left false.
        if (w == "red") colorEntry_.r = p, colorEntry_.set = true;
        else if (w == "green") colorEntry_.g = p, colorEntry_.set = true;
        else if (w == "blue") colorEntry_.b = p, colorEntry_.set = true;
        return;
    }
    const bool on = !hasParam || p != 0;
    if (w == "deff") deff_ = p;
    else if (w == "b") cur_.chr.bold = on;
    else if (w == "i") cur_.chr.italic = on;
    else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "uldash" || w == "ulth")
        cur_.chr.underline = on;
    else if (w == "ulnone") cur_.chr.underline = false;
    else if (w == "fs") cur_.chr.halfPoints = hasParam && p > 0 ? p : 24;
    else if (w == "f") cur_.chr.font = p;
    else if (w == "cf") cur_.chr.color = p;
    else if (w == "plain") cur_.chr = RtfCharState();
    else if (w == "par" || w == "row") NewParagraph();
    else if (w == "pard") align_ = RtfAlign::Left;
    else if (w == "ql") align_ = RtfAlign::Left;
    else if (w == "qc") align_ = RtfAlign::Center;
    else if (w == "qr") align_ = RtfAlign::Right;
    else if (w == "qj") align_ = RtfAlign::Justify;
    else if (w == "line") Char(kRtfLineSeparator);
    else if (w == "tab" || w == "cell") Char('\t');
    else if (w == "uc") cur_.uc = hasParam && p >= 0 ? p : 1;
    else if (w == "u") {
        const int unit = p < 0 ? p + 65536 : p;
        Unit(static_cast<char16_t>(unit & 0xFFFF));
        // skip_ is set after the unit is stored, so the next uc characters, escapes or control
        // words are dropped as the fallback.
        skip_ = cur_.uc;
    } else if (w == "emdash") Char(0x2014);
    else if (w == "endash") Char(0x2013);
    else if (w == "bullet") Char(0x2022);
    else if (w == "lquote") Char(0x2018);
    else if (w == "rquote") Char(0x2019);
    else if (w == "ldblquote") Char(0x201C);
    else if (w == "rdblquote") Char(0x201D);
    else if (w == "emspace") Char(0x2003);
    else if (w == "enspace") Char(0x2002);
    else if (w == "qmspace") Char(0x2005);
    // Anything else (page layout, languages, ...) does not change the text.
}

void RtfParser::Char(char32_t cp) {
    if (skip_ > 0) {
        --skip_;
        return;
    }
    switch (cur_.dest) {
        case Dest::Skip: return;
        case Dest::FontTable:
            // A ';' ends a font-table entry; other characters build the name as UTF-8.
            if (cp == ';') StoreFontName();
            else platform::AppendUtf8(fontName_, cp);
            return;
        case Dest::ColorTable:
            if (cp == ';') {
                colors_.push_back(colorEntry_);
                colorEntry_ = RtfColor();
            }
            return;
        case Dest::Normal: break;
    }
    // Code points beyond U+FFFF are stored as a surrogate pair of units.
    if (cp > 0xFFFF) {
        const char32_t v = cp - 0x10000;
        Unit(static_cast<char16_t>(0xD800 + (v >> 10)));
        Unit(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
        Unit(static_cast<char16_t>(cp));
    }
}

void RtfParser::Unit(char16_t u) {
    if (cur_.dest != Dest::Normal) return;
    // A change in the character state ends the current run, so each Text call carries one uniform
    // state.
    if (!(runState_ == cur_.chr)) Flush();
    runState_ = cur_.chr;
    run_.push_back(u);
}

void RtfParser::Flush() {
    if (run_.empty()) return;
    sink_->Text(run_, runState_);
    run_.clear();
}

void RtfParser::NewParagraph() {
    // Paragraph marks inside tables or skipped groups are ignored.
    if (cur_.dest != Dest::Normal) return;
    Flush();
    sink_->Paragraph(align_, cur_.chr);
}

std::string RtfPlainText(std::string_view rtf) {
    PlainSink sink;
    RtfParser parser(rtf);
    parser.Run(sink);
    return sink.Utf8();
}

std::string EntryPlainText(std::string_view bytes) {
    // Entries that are not RTF are read as plain Windows-1252 bytes.
    return LooksLikeRtf(bytes) ? RtfPlainText(bytes) : platform::Cp1252ToUtf8(bytes);
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

std::string RtfEscape(std::string_view utf8) {
    std::string out;
    char buf[16];
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = NextCodePoint(utf8, i);
        // Braces and backslashes are escaped, and tabs and line breaks become control words with a
        // delimiting blank.
        if (cp == '\\' || cp == '{' || cp == '}') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == '\t') {
            out += "\\tab ";
        } else if (cp == kRtfLineSeparator || cp == '\n') {
            out += "\\line ";
        } else if (cp < 0x20 || cp == 0x7F) {
            // control characters have no place in the text
        } else if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else {
            const int b = platform::UnicodeToCp1252(cp);
            // Characters in the code page above 0x7F are written as \'hh, so byte 0xE9 becomes
            // \'e9.
            if (b >= 0x80) {
                std::snprintf(buf, sizeof buf, "\\'%02x", b);
                out += buf;
            } else {
                // Outside the code page: UTF-16 units as signed numbers, '?' for readers without \u.
                char16_t units[2];
                int count = 1;
                if (cp > 0xFFFF) {
                    units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                    units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
                    count = 2;
                } else {
                    units[0] = static_cast<char16_t>(cp);
                }
                for (int k = 0; k < count; ++k) {
                    std::snprintf(buf, sizeof buf, "\\u%d?", static_cast<int>(static_cast<int16_t>(units[k])));
                    out += buf;
                }
            }
        }
    }
    return out;
}

std::string RtfHeader(const std::vector<std::string>& families) {
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1031{\\fonttbl";
    for (std::size_t i = 0; i < families.size(); ++i) {
        // An empty family name is written as MS Sans Serif, and semicolons are removed because a
        // ';' ends a name in the font table.
        std::string name = RtfEscape(families[i].empty() ? std::string("MS Sans Serif") : families[i]);
        name.erase(std::remove(name.begin(), name.end(), ';'), name.end());
        // Fonts are numbered by position, so the first family is \f0, the one \deff0 names.
        out += "{\\f" + std::to_string(i) + "\\fnil\\fcharset0 " + name + ";}";
    }
    out += "}\r\n";
    return out;
}

std::string RtfFromLines(const std::vector<std::string>& lines, const RtfFont& font) {
    std::string out = RtfHeader({font.family});
    out += "\\viewkind4\\uc1\\pard";
    if (font.bold) out += "\\b";
    if (font.italic) out += "\\i";
    if (font.underline) out += "\\ul";
    out += "\\f0\\fs" + std::to_string(font.halfPoints) + " ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Lines are joined by \par with none after the last, so n lines give n - 1 paragraph
        // marks.
        if (i > 0) out += "\\par\r\n";
        out += RtfEscape(lines[i]);
    }
    out += "\r\n}\r\n";
    return out;
}

}  // namespace reader
