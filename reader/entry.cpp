/*
 * Builds the lines the reader saves or prints for an entry. EntryPlainText gives the entry's shown
 * text as UTF-8, Paragraphs splits it at each break, and ComposeEntryLines appends the footer from
 * SaveFooterLines. CompositionFont gives the font used when those lines are written as RTF.
 */
#include "reader/entry.h"

namespace reader {

std::vector<std::string> SaveFooterLines() {
    // The rule of 27 underscores both opens and closes the footer.
    const std::string line(27, '_');
    return {" ", line, " ", "Taken from Tipstrove", std::string(kPublisherSite), line};
}

std::vector<std::string> Paragraphs(std::string_view utf8) {
    std::vector<std::string> out;
    if (utf8.empty()) return out;
    std::string cur;
    bool open = false;  // a paragraph has begun and not yet ended
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        std::size_t separator = 0;  // bytes of a paragraph break at i
        // A "\r\n" pair counts as one break, and a lone '\r' counts alone.
        if (c == '\n') separator = 1;
        else if (c == '\r') separator = i + 1 < utf8.size() && utf8[i + 1] == '\n' ? 2 : 1;
        else if (utf8.substr(i, 3) == "\xE2\x80\xA8" || utf8.substr(i, 3) == "\xE2\x80\xA9") separator = 3;
        if (separator) {
            out.push_back(std::move(cur));
            cur.clear();
            open = false;
            // The loop's own ++i steps over the last byte, so i lands just past the separator.
            i += separator - 1;
        } else {
            cur.push_back(c);
            open = true;
        }
    }
    // Without this check a trailing break would add an empty last paragraph: "a\nb\n" gives two
    // paragraphs, while "a\n\nb" keeps its empty middle one and gives three.
    if (open) out.push_back(std::move(cur));
    return out;
}

std::vector<std::string> ComposeEntryLines(std::string_view entryBytes, const std::vector<std::string>& footer) {
    std::vector<std::string> lines = Paragraphs(EntryPlainText(entryBytes));
    lines.insert(lines.end(), footer.begin(), footer.end());
    return lines;
}

RtfFont CompositionFont() {
    RtfFont font;
    font.family = "MS Sans Serif";
    // 16 half points are 8 points.
    font.halfPoints = 16;
    return font;
}

}  // namespace reader
