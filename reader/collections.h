// The three collections as the reader sees them, and the title search
// of the reader pages, without widgets.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class TDataSet;
}

namespace reader {

struct Collection {
    int number;              // 1 PC cheats, 2 PC walkthroughs, 3 console cheats
    std::string_view name;   // "PC cheats", "PC walkthroughs", "console cheats"
    std::string_view file;   // "News.mti", "walks.mti", "kons.mti"
    bool hasSystem;          // console entries name their system ("System")
};

const std::array<Collection, 3>& Collections();
// Collection by number (1 to 3).
const Collection& CollectionNo(int number);

// The incremental search of a reader page: locates the first entry whose
// title ("TITEL") begins with the text (Windows-1252), without regard to
// case. An empty text is compared with the whole title. False, and the table
// where it was, when no title matches.
bool LocateTitle(db::TDataSet& table, const std::string& text);

// Whether a title matches the search text by the rule of LocateTitle.
bool TitleBegins(std::string_view title, std::string_view text);

// An entry found by FindEntries, its texts as Windows-1252 bytes.
struct FoundEntry {
    int collection = 0;
    int recNo = 0;  // in the table's order, from 1
    std::string title;
    std::string system;  // console entries
    std::string text;    // the "Text" value as stored
};

// Every entry of an open collection table whose title begins with the text,
// in the table's order; with inText also every entry whose text as shown
// (RTF converted) contains it, without regard to case.
std::vector<FoundEntry> FindEntries(db::TDataSet& table, int collection, const std::string& text, bool inText);

// Whether the shown text of an entry contains the search text (both Windows-1252), without regard to case.
bool TextContains(std::string_view entryBytes, std::string_view text);

}  // namespace reader
