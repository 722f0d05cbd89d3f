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

#include "platform/text.h"

namespace ui {

bool LooksLikeRtf(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    return bytes.compare(i, 5, "{\\rtf") == 0;
}

namespace {

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------

enum class Dest { Normal, FontTable, ColorTable, Skip };

struct CharState {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int font = -1;  // -1: the document's default font (\deff)
    int halfPoints = 24;
    int color = 0;  // 0: automatic colour
    bool operator==(const CharState& o) const {
        return bold == o.bold && italic == o.italic && underline == o.underline && font == o.font &&
               halfPoints == o.halfPoints && color == o.color;
    }
};

struct GroupState {
    CharState chr;
    Dest dest = Dest::Normal;
    int uc = 1;
};

struct Color {
    int r = 0, g = 0, b = 0;
    bool set = false;
};

const std::set<std::string>& SkippedDestinations() {
    static const std::set<std::string> names = {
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

class Reader {
public:
    Reader(const std::string& src, QTextDocument& doc) : src_(src), doc_(doc), cursor_(&doc) {}

    void Run() {
        doc_.clear();
        cursor_ = QTextCursor(&doc_);
        std::size_t i = 0;
        const std::size_t n = src_.size();
        bool started = false;
        while (i < n) {
            char c = src_[i];
            if (c == '{') {
                skip_ = 0;
                stack_.push_back(cur_);
                started = true;
                ++i;
            } else if (c == '}') {
                skip_ = 0;
                EndGroup();
                ++i;
                if (stack_.empty() && started) break;  // end of the document
            } else if (c == '\\') {
                i = ControlAt(i + 1);
            } else if (c == '\r' || c == '\n' || c == '\0') {
                ++i;
            } else {
                Char(platform::Cp1252ToUnicode(static_cast<uint8_t>(c)));
                ++i;
            }
        }
        Flush();
        SetBlockAlignment();
    }

private:
    void EndGroup() {
        if (cur_.dest == Dest::FontTable && !fontName_.empty()) StoreFontName();
        if (stack_.empty()) return;
        cur_ = stack_.back();
        stack_.pop_back();
    }

    void StoreFontName() {
        std::string name = fontName_;
        while (!name.empty() && (name.back() == ' ' || name.back() == ';')) name.pop_back();
        std::size_t b = name.find_first_not_of(' ');
        fonts_[fontNo_] = QString::fromStdString(b == std::string::npos ? std::string() : name.substr(b));
        fontName_.clear();
    }

    // Parses a control word or symbol starting after the backslash; returns the next index.
    std::size_t ControlAt(std::size_t i) {
        const std::size_t n = src_.size();
        if (i >= n) return n;
        char c = src_[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            std::size_t start = i;
            while (i < n && i - start < 32 && ((src_[i] >= 'a' && src_[i] <= 'z') || (src_[i] >= 'A' && src_[i] <= 'Z')))
                ++i;
            std::string word = src_.substr(start, i - start);
            bool hasParam = false;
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
            hasParam = digits > 0;
            if (neg) param = -param;
            if (i < n && src_[i] == ' ') ++i;  // the delimiting blank belongs to the word
            if (word == "bin") {
                // Raw binary data follows; it is never text and may hold braces.
                std::size_t len = hasParam && param > 0 ? static_cast<std::size_t>(param) : 0;
                return std::min(n, i + len);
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
                int v = 0, got = 0;
                while (got < 2 && i < n) {
                    char h = src_[i];
                    int d = (h >= '0' && h <= '9') ? h - '0'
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
            case '}': Char(static_cast<char32_t>(c)); break;
            case '~': Char(0x00A0); break;
            case '_': Char(0x2011); break;
            case '-': if (skip_ > 0) --skip_; break;  // optional hyphen: not shown
            case '*': if (skip_ == 0) cur_.dest = Dest::Skip; else --skip_; break;
            case '\r':
            case '\n': if (skip_ > 0) --skip_; else Paragraph(); break;
            case '\t': Char('\t'); break;
            default: if (skip_ > 0) --skip_; break;  // \| \: and unknown symbols
        }
        return i;
    }

    void Word(const std::string& w, bool hasParam, int p) {
        // Destinations first: they decide where the following text goes.
        if (w == "fonttbl") {
            cur_.dest = Dest::FontTable;
            return;
        }
        if (w == "colortbl") {
            cur_.dest = Dest::ColorTable;
            colorEntry_ = Color();
            return;
        }
        if (SkippedDestinations().count(w)) {
            cur_.dest = Dest::Skip;
            return;
        }
        if (cur_.dest == Dest::Skip) return;
        if (cur_.dest == Dest::FontTable) {
            if (w == "f") {
                if (!fontName_.empty()) StoreFontName();
                fontNo_ = p;
            }
            return;
        }
        if (cur_.dest == Dest::ColorTable) {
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
        else if (w == "plain") cur_.chr = CharState();
        else if (w == "par" || w == "row") Paragraph();
        else if (w == "pard") align_ = Qt::AlignLeft;
        else if (w == "ql") align_ = Qt::AlignLeft;
        else if (w == "qc") align_ = Qt::AlignHCenter;
        else if (w == "qr") align_ = Qt::AlignRight;
        else if (w == "qj") align_ = Qt::AlignJustify;
        else if (w == "line") Char(QChar::LineSeparator);
        else if (w == "tab" || w == "cell") Char('\t');
        else if (w == "uc") cur_.uc = hasParam && p >= 0 ? p : 1;
        else if (w == "u") {
            int unit = p < 0 ? p + 65536 : p;
            Unit(static_cast<char16_t>(unit & 0xFFFF));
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

    void Char(char32_t cp) {
        if (skip_ > 0) {
            --skip_;
            return;
        }
        switch (cur_.dest) {
            case Dest::Skip: return;
            case Dest::FontTable:
                if (cp == ';') StoreFontName();
                else platform::AppendUtf8(fontName_, cp);
                return;
            case Dest::ColorTable:
                if (cp == ';') {
                    colors_.push_back(colorEntry_);
                    colorEntry_ = Color();
                }
                return;
            case Dest::Normal: break;
        }
        if (cp > 0xFFFF) {
            QString s = QString::fromUcs4(&cp, 1);
            for (QChar ch : s) Unit(ch.unicode());
        } else {
            Unit(static_cast<char16_t>(cp));
        }
    }

    void Unit(char16_t u) {
        if (cur_.dest != Dest::Normal) return;
        if (!(runState_ == cur_.chr)) Flush();
        runState_ = cur_.chr;
        run_.append(QChar(u));
    }

    QTextCharFormat Format(const CharState& s) const {
        QTextCharFormat f;
        f.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(s.italic);
        f.setFontUnderline(s.underline);
        f.setFontPointSize(s.halfPoints / 2.0);
        int fontNo = s.font >= 0 ? s.font : deff_;
        auto it = fonts_.find(fontNo);
        if (it != fonts_.end() && !it->second.isEmpty()) f.setFontFamilies({it->second});
        if (s.color > 0 && static_cast<std::size_t>(s.color) < colors_.size() &&
            colors_[static_cast<std::size_t>(s.color)].set) {
            const Color& c = colors_[static_cast<std::size_t>(s.color)];
            f.setForeground(QColor(c.r & 255, c.g & 255, c.b & 255));
        }
        return f;
    }

    void Flush() {
        if (run_.isEmpty()) return;
        cursor_.insertText(run_, Format(runState_));
        run_.clear();
    }

    void SetBlockAlignment() {
        QTextBlockFormat bf = cursor_.blockFormat();
        bf.setAlignment(align_);
        cursor_.setBlockFormat(bf);
    }

    void Paragraph() {
        if (cur_.dest != Dest::Normal) return;
        Flush();
        SetBlockAlignment();
        cursor_.insertBlock();
        // The new paragraph starts with the character format in force.
        cursor_.setCharFormat(Format(cur_.chr));
    }

    const std::string& src_;
    QTextDocument& doc_;
    QTextCursor cursor_;
    std::vector<GroupState> stack_;
    GroupState cur_;
    int skip_ = 0;
    int deff_ = 0;
    std::map<int, QString> fonts_;
    int fontNo_ = 0;
    std::string fontName_;  // UTF-8
    std::vector<Color> colors_;
    Color colorEntry_;
    Qt::Alignment align_ = Qt::AlignLeft;
    QString run_;
    CharState runState_;
};

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

std::string Escape(const QString& text) {
    std::string out;
    char buf[16];
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar ch = text[i];
        char32_t cp = ch.unicode();
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(ch, text[i + 1]);
            ++i;
        }
        if (cp == '\\' || cp == '{' || cp == '}') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == '\t') {
            out += "\\tab ";
        } else if (cp == QChar::LineSeparator || cp == '\n') {
            out += "\\line ";
        } else if (cp < 0x20 || cp == 0x7F) {
            // control characters have no place in the text
        } else if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else {
            int b = platform::UnicodeToCp1252(cp);
            if (b >= 0x80) {
                std::snprintf(buf, sizeof buf, "\\'%02x", b);
                out += buf;
            } else {
                // Outside the code page: UTF-16 units as signed numbers, '?' for readers without \u.
                QString units = QString::fromUcs4(&cp, 1);
                for (QChar u : units) {
                    std::snprintf(buf, sizeof buf, "\\u%d?", static_cast<int>(static_cast<int16_t>(u.unicode())));
                    out += buf;
                }
            }
        }
    }
    return out;
}

std::string FontName(const QString& family) {
    std::string name = Escape(family.isEmpty() ? QStringLiteral("MS Sans Serif") : family);
    std::string clean;
    for (char c : name)
        if (c != ';') clean.push_back(c);
    return clean;
}

int HalfPoints(const QFont& font) {
    double pt = font.pointSizeF();
    if (pt <= 0 && font.pixelSize() > 0) pt = font.pixelSize() * 72.0 / 96.0;
    if (pt <= 0) pt = 8;
    return static_cast<int>(pt * 2 + 0.5);
}

std::string Header(const std::vector<QString>& fonts) {
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1031{\\fonttbl";
    for (std::size_t i = 0; i < fonts.size(); ++i)
        out += "{\\f" + std::to_string(i) + "\\fnil\\fcharset0 " + FontName(fonts[i]) + ";}";
    out += "}\r\n";
    return out;
}

}  // namespace

void RtfReader::Read(const std::string& rtf, QTextDocument& doc) {
    Reader r(rtf, doc);
    r.Run();
}

QString RtfReader::PlainText(const std::string& rtf) {
    QTextDocument doc;
    Read(rtf, doc);
    return doc.toPlainText();
}

std::string RtfWriter::FromLines(const QStringList& lines, const QFont& font) {
    std::string out = Header({font.family()});
    out += "\\viewkind4\\uc1\\pard";
    if (font.bold()) out += "\\b";
    if (font.italic()) out += "\\i";
    if (font.underline()) out += "\\ul";
    out += "\\f0\\fs" + std::to_string(HalfPoints(font)) + " ";
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) out += "\\par\r\n";
        out += Escape(lines[i]);
    }
    out += "\r\n}\r\n";
    return out;
}

std::string RtfWriter::FromPlainText(const QString& text, const QFont& font) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QChar('\r'), QChar('\n'));
    t.replace(QChar::ParagraphSeparator, QChar('\n'));
    return FromLines(t.split(QChar('\n')), font);
}

std::string RtfWriter::FromDocument(const QTextDocument& doc, const QFont& defaultFont) {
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
    cur.fs = HalfPoints(defaultFont);
    body += "\\f0\\fs" + std::to_string(cur.fs);
    bool firstBlock = true;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (!firstBlock) body += "\\par\r\n";
        firstBlock = false;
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
            want.b = f.fontWeight() >= QFont::Bold;
            want.i = f.fontItalic();
            want.u = f.fontUnderline();
            want.f = fontIndex(familyOf(f));
            double pt = f.fontPointSize();
            want.fs = pt > 0 ? static_cast<int>(pt * 2 + 0.5) : HalfPoints(defaultFont);
            want.cf = colorIndex(f);
            std::string ctl;
            if (want.b != cur.b) ctl += want.b ? "\\b" : "\\b0";
            if (want.i != cur.i) ctl += want.i ? "\\i" : "\\i0";
            if (want.u != cur.u) ctl += want.u ? "\\ul" : "\\ulnone";
            if (want.f != cur.f) ctl += "\\f" + std::to_string(want.f);
            if (want.fs != cur.fs) ctl += "\\fs" + std::to_string(want.fs);
            if (want.cf != cur.cf) ctl += "\\cf" + std::to_string(want.cf);
            if (!ctl.empty()) body += ctl + " ";
            cur = want;
            body += Escape(frag.text());
        }
    }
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
