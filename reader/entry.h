// What the reader does with an entry's text, without widgets: its paragraphs,
// the footer the save routine puts after it, and the composed lines that are
// saved (as an RTF document in the composition view's font) or printed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reader/rtf.h"

namespace reader {

// The publisher's web site, as footer line 5 and the shell get it.
inline constexpr std::string_view kPublisherSite = "http://www.tipstrove.example";

// Six lines after a saved or printed entry (UTF-8).
std::vector<std::string> SaveFooterLines();

// The paragraphs of a text (UTF-8): "\n", "\r\n", "\r" and the line and
// paragraph separators U+2028 and U+2029 each end one; a break at the very
// end opens no new one; an empty text has none.
std::vector<std::string> Paragraphs(std::string_view utf8);

// The entry's text as shown (RTF converted, Windows-1252 otherwise) in
// paragraphs, followed by the footer lines: what the save routine writes.
std::vector<std::string> ComposeEntryLines(std::string_view entryBytes, const std::vector<std::string>& footer);

// The composition view's font (8-point MS Sans Serif), in which saved entries are written.
RtfFont CompositionFont();

}  // namespace reader
