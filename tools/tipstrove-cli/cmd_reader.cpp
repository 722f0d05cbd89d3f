// tipstrove-cli search, show and export: the reader's title search, an
// entry as plain text, and an entry as the save routine writes it.
#include <memory>
#include <ostream>

#include "flattable/minitable.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/text.h"
#include "reader/collections.h"
#include "reader/entry.h"
#include "reader/rtf.h"
#include "tools/tipstrove-cli/commands.h"

namespace cli {

const char* const kSearchUsage =
    "usage: tipstrove-cli search TEXT [--text] [--issue DIR]\n"
    "\n"
    "Lists the entries of the issue's three collections whose title begins with\n"
    "TEXT, without regard to letter case, as the search box of a reader page\n"
    "finds them; with --text also the entries whose text (as the entry view\n"
    "shows it) contains TEXT. One line per entry, collection by collection in\n"
    "the order of their tables:\n"
    "  <collection>: <title>\n"
    "  console cheats: <title> [<system>]\n"
    "<collection> is \"PC cheats\", \"PC walkthroughs\" or \"console cheats\".\n"
    "DIR, the current directory by default, holds News.mti, walks.mti and kons.mti.\n"
    "Exit status: 0 when entries were found, 1 when none (or a table does not\n"
    "open), 2 for a wrong command line.\n";

const char* const kShowUsage =
    "usage: tipstrove-cli show TITLE [--collection N] [--system S] [--issue DIR]\n"
    "\n"
    "Prints the text of the entry titled TITLE (letter case aside) as plain\n"
    "text, paragraph by paragraph, as the entry view shows it (Rich Text\n"
    "converted). The first entry found in the collections 1 PC cheats, 2 PC\n"
    "walkthroughs, 3 console cheats is shown; --collection N (1, 2 or 3) looks\n"
    "in one collection only, --system S picks a console entry by its system.\n"
    "DIR, the current directory by default, holds the issue's tables.\n"
    "Exit status: 0 when the entry was shown, 1 when there is no such entry,\n"
    "2 for a wrong command line.\n";

const char* const kExportUsage =
    "usage: tipstrove-cli export TITLE [--rtf] [--output FILE] [--collection N] [--system S] [--issue DIR]\n"
    "\n"
    "Writes the entry titled TITLE (found as by \"show\") as the buttons\n"
    "\"-[  Save Cheat ]-\" and \"-[  Save Walk ]-\" compose it: the entry's text\n"
    "followed by the six footer lines (\"Taken from Tipstrove\" and the\n"
    "publisher's web address between two lines of underscores). As plain text\n"
    "(UTF-8, one line per paragraph) by default; with --rtf as the Rich Text\n"
    "Format document the save routine writes (8-point MS Sans Serif). To\n"
    "standard output, or to FILE (created or replaced) with --output.\n"
    "Exit status: 0 when written, 1 when there is no such entry or FILE cannot\n"
    "be written, 2 for a wrong command line.\n";

namespace {

// Joins the issue folder and a table file name. An empty folder means the current one, and a slash
// is added only when missing: "issues" and "issues/" both give "issues/News.mti", and "" gives
// "./News.mti". path is never empty when back() is read.
std::string IssuePath(const std::string& dir, std::string_view file) {
    std::string path = dir.empty() ? std::string(".") : dir;
    if (path.back() != '/') path += '/';
    return path + std::string(file);
}

// A collection's table, opened read only from the issue folder.
std::unique_ptr<flattable::TMiniTable> OpenCollection(const std::string& dir, const reader::Collection& c) {
    auto table = std::make_unique<flattable::TMiniTable>();
    // Read-only mode and the table name are set before Open, so that Open works on that file in
    // that mode.
    table->SetReadOnly(true);
    table->SetTableName(IssuePath(dir, c.file));
    table->Open();
    return table;
}

// Builds one line of search output: the collection's name, a colon and the title converted from
// Windows-1252 to UTF-8. For a collection whose entries carry a system, the system follows in
// brackets, as in "console cheats: T [S]".
std::string Describe(const reader::FoundEntry& e) {
    std::string line = std::string(reader::CollectionNo(e.collection).name) + ": " + platform::Cp1252ToUtf8(e.title);
    if (reader::CollectionNo(e.collection).hasSystem) line += " [" + platform::Cp1252ToUtf8(e.system) + "]";
    return line;
}

// The entry that show and export name: exact title without regard to case,
// optionally in one collection and with one system.
struct Lookup {
    // ok is true only when an entry was found. status stays kOk in that case and matters only when
    // ok is false, holding UsageError's result or kFailed.
    bool ok = false;
    int status = kOk;
    reader::FoundEntry entry;
};

// Checks the command line, then opens the collections' tables one by one in the order
// Collections() gives. It returns the first entry whose title equals TITLE without regard to case,
// and whose system equals S when --system is given. A usage problem or a failed search writes its
// message to standard error and leaves ok false.
Lookup FindEntry(const Options& options, Io& io, const char* usage) {
    Lookup result;
    if (options.Positional().size() != 1) {
        result.status = UsageError(io, options.Positional().empty() ? "which title?" : "one title only", usage);
        return result;
    }
    int only = 0;
    if (options.Has("--collection")) {
        const std::string n = options.Value("--collection");
        if (n != "1" && n != "2" && n != "3") {
            result.status = UsageError(io, "--collection is 1, 2 or 3", usage);
            return result;
        }
        // only is the collection number, with 0 meaning every collection; n is exactly "1", "2" or
        // "3", so n[0] - '0' gives 1, 2 or 3.
        only = n[0] - '0';
    }
    // Arguments arrive as UTF-8 and are converted to Windows-1252 to compare with the tables'
    // bytes. A missing --system gives an empty value, which is used only when bySystem is true.
    const std::string title = platform::Utf8ToCp1252(options.Positional()[0]);
    const bool bySystem = options.Has("--system");
    const std::string system = platform::Utf8ToCp1252(options.Value("--system"));
    const std::string dir = options.Value("--issue", ".");
    for (const reader::Collection& c : reader::Collections()) {
        if (only && c.number != only) continue;
        // With --system, only collections whose entries carry a system can match.
        if (bySystem && !c.hasSystem) continue;
        auto table = OpenCollection(dir, c);
        // The false asks for title matches only; it is the parameter that search sets from --text.
        // The candidates are narrowed here to exact title equality, and the first hit returns at
        // once.
        for (const reader::FoundEntry& e : reader::FindEntries(*table, c.number, title, false)) {
            if (platform::Cp1252EqualsIgnoreCase(e.title, title) &&
                (!bySystem || platform::Cp1252EqualsIgnoreCase(e.system, system))) {
                result.ok = true;
                result.entry = e;
                return result;
            }
        }
    }
    io.err << "no entry titled \"" << options.Positional()[0] << "\""
           << (bySystem ? " for " + options.Value("--system") : std::string()) << '\n';
    result.status = kFailed;
    return result;
}

}  // namespace

// Each collection's table is opened in turn and released at the end of its loop pass. Every entry
// FindEntries returns is listed, with --text widening the search to entry texts. The result is kOk
// when at least one line was written, otherwise kFailed.
int RunSearch(const std::vector<std::string>& args, Io& io) {
    const Options options(args, {"--text"}, {"--issue"});
    if (!options.ok()) return UsageError(io, options.error(), kSearchUsage);
    if (options.Positional().size() != 1)
        return UsageError(io, options.Positional().empty() ? "what to search for?" : "one text only", kSearchUsage);
    const std::string text = platform::Utf8ToCp1252(options.Positional()[0]);
    const std::string dir = options.Value("--issue", ".");
    int found = 0;
    for (const reader::Collection& c : reader::Collections()) {
        auto table = OpenCollection(dir, c);
        for (const reader::FoundEntry& e : reader::FindEntries(*table, c.number, text, options.Flag("--text"))) {
            io.out << Describe(e) << '\n';
            ++found;
        }
    }
    io.out.flush();
    if (found == 0) io.err << "no entry found\n";
    return found ? kOk : kFailed;
}

// After the lookup, EntryPlainText turns the stored text into plain text, and Paragraphs splits it
// into paragraphs. Each paragraph becomes one output line.
int RunShow(const std::vector<std::string>& args, Io& io) {
    const Options options(args, {}, {"--issue", "--collection", "--system"});
    if (!options.ok()) return UsageError(io, options.error(), kShowUsage);
    const Lookup found = FindEntry(options, io, kShowUsage);
    if (!found.ok) return found.status;
    for (const std::string& line : reader::Paragraphs(reader::EntryPlainText(found.entry.text))) io.out << line << '\n';
    io.out.flush();
    return kOk;
}

int RunExport(const std::vector<std::string>& args, Io& io) {
    const Options options(args, {"--rtf"}, {"--issue", "--collection", "--system", "--output"});
    if (!options.ok()) return UsageError(io, options.error(), kExportUsage);
    // An empty --output value is refused before the lookup, so no table is opened for a command
    // line that cannot succeed.
    if (options.Has("--output") && options.Value("--output").empty())
        return UsageError(io, "--output needs a file name", kExportUsage);
    const Lookup found = FindEntry(options, io, kExportUsage);
    if (!found.ok) return found.status;
    // Text and save footer are composed into lines once, and both formats start from them. In
    // plain form every line, the last included, ends with "\n": lines "a" and "b" give "a\nb\n".
    const std::vector<std::string> lines = reader::ComposeEntryLines(found.entry.text, reader::SaveFooterLines());
    std::string bytes;
    if (options.Flag("--rtf")) {
        bytes = reader::RtfFromLines(lines, reader::CompositionFont());
    } else {
        for (const std::string& l : lines) bytes += l + "\n";
    }
    if (!options.Has("--output")) {
        io.out << bytes;
        io.out.flush();
        return kOk;
    }
    const std::string path = options.Value("--output");
    platform::Env* env = platform::Env::Default();
    platform::Status st;
    // CreateAlways makes the file anew or replaces it. DenyWrite sharing keeps other writers out
    // while it is open.
    std::unique_ptr<platform::File> file = env->OpenFile(path, platform::Access::ReadWrite, platform::ShareMode::DenyWrite,
                                                         platform::Disposition::CreateAlways, &st);
    if (!file) {
        io.err << "cannot create " << path << ": " << ForTerminal(st.message) << '\n';
        return kFailed;
    }
    // The whole buffer is written at offset 0 in one call and then flushed; a failure of either
    // gets the same message.
    if (!file->WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size())) || !file->Flush()) {
        io.err << "cannot write " << path << '\n';
        return kFailed;
    }
    return kOk;
}

}  // namespace cli
