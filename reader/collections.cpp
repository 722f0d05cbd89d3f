/*
 * Describes the three collections in a fixed table and searches an open collection table by title
 * and, if asked, by shown text. LocateTitle leaves the search to the dataset's Locate. FindEntries
 * walks the table itself from First to Eof and matches titles with TitleBegins. When inText is set
 * and the title fails, it falls back to TextContains, which turns the stored text into plain
 * Windows-1252 before comparing. The walk moves the table's cursor, which ends past the last row.
 */
#include "reader/collections.h"

#include <stdexcept>

#include "db/dataset.h"
#include "platform/text.h"
#include "reader/rtf.h"

namespace reader {

const std::array<Collection, 3>& Collections() {
    static const std::array<Collection, 3> kAll = {{
        {1, "PC cheats", "News.mti", false},
        {2, "PC walkthroughs", "walks.mti", false},
        {3, "console cheats", "kons.mti", true},
    }};
    return kAll;
}

const Collection& CollectionNo(int number) {
    // Numbers outside 1..3 throw std::out_of_range, and number n maps to index n - 1.
    if (number < 1 || number > 3) throw std::out_of_range("no collection " + std::to_string(number));
    return Collections()[static_cast<std::size_t>(number - 1)];
}

bool LocateTitle(db::TDataSet& table, const std::string& text) {
    return table.Locate("TITEL", db::Variant(text), db::loCaseInsensitive | db::loPartialKey);
}

bool TitleBegins(std::string_view title, std::string_view text) {
    // The locate's partial key: an empty key matches only an empty title.
    if (text.empty()) return title.empty();
    if (title.size() < text.size()) return false;
    // Only the title's first text.size() bytes are compared: a 4-byte text is checked against the
    // title's first 4 bytes by CompareText1252.
    return db::CompareText1252(std::string(title.substr(0, text.size())), std::string(text)) == 0;
}

bool TextContains(std::string_view entryBytes, std::string_view text) {
    if (text.empty()) return true;
    // RTF entries become plain UTF-8, which is converted back to Windows-1252 ('?' where no byte
    // exists) and upper-cased like the search text.
    const std::string shown = platform::Cp1252Upper(platform::Utf8ToCp1252(EntryPlainText(entryBytes)));
    return shown.find(platform::Cp1252Upper(text)) != std::string::npos;
}

std::vector<FoundEntry> FindEntries(db::TDataSet& table, int collection, const std::string& text, bool inText) {
    std::vector<FoundEntry> found;
    // A collection number outside 1..3 throws here, before any row is read.
    const bool hasSystem = CollectionNo(collection).hasSystem;
    db::TField& title = table.FieldByName("TITEL");
    db::TField& body = table.FieldByName("TEXT");
    db::TField* system = hasSystem ? &table.FieldByName("System") : nullptr;
    int recNo = 0;
    for (table.First(); !table.Eof(); table.Next()) {
        // recNo counts rows from 1 in the order of this walk.
        ++recNo;
        const std::string t = title.AsString();
        bool match = TitleBegins(t, text);
        std::string b;
        bool read = false;
        // The body is read only when the title fails and inText is set, and read makes sure a
        // matching entry reads it just once.
        if (!match && inText) {
            b = body.AsString();
            read = true;
            match = TextContains(b, text);
        }
        if (!match) continue;
        if (!read) b = body.AsString();
        found.push_back({collection, recNo, t, system ? system->AsString() : std::string(), std::move(b)});
    }
    return found;
}

}  // namespace reader
