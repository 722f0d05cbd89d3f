// The whole update against SQLite running the same logic on the same data in
// the same run. An issue of 1,000 PC cheats, 500 walkthroughs and 500
// console entries goes into a 2009 container base and a 2002 v2.0 flat base
// of 17,100 entries per table:
//   ours    the update run of "-[ Update ]-" over both bases (registry probe,
//           file tests, table preparation, the passes, finishing)
//   SQLite  one database file per base with the same tables and the issue's
//           three tables attached; per base one transaction (journal and
//           sync off); the same locates (a NOCASE index where the container
//           version locates without regard to case), the same conditions and
//           fields, the container's memo texts deflated at level 1 as the
//           container's BLOB compression mode 1 stores them
// Every round works on fresh copies of the bases, in a child process of its
// own, so that the peak memory is the run's alone. Prints
//   ratio update_whole <our best time / SQLite's best time>
//   peak_memory_kb update_whole <ours> (sqlite <theirs>)
// For profiling, UPDATE_BENCH_OURS_ONLY="2009", "20022" or "2009 20022" runs
// one round of ours on those bases in this process and prints its time.
#include "container/database.h"
#include "container/vault_dataset.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tools/mtitool/mtitool.h"
#include "update/program_tables.h"
#include "update/run.h"
#include "update/vault/vault_container.h"

#include <sqlite3.h>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kBaseEntries = 17100;
constexpr int kIssueCheats = 1000, kIssueWalks = 500, kIssueKons = 500;
// Number of timed rounds in main; the reported time is the minimum over them, while the reported
// memory is the maximum.
constexpr int kRounds = 3;
// One fixed value serves as "today" for both sides: our run gets it through options.today, and the
// SQLite runs write it into AponDate and UponDate, so both store the same stamp.
constexpr double kToday = 40160;

using Clock = std::chrono::steady_clock;
// Seconds since t0 as a double, taken from the steady clock so that changes to the wall clock
// cannot distort a round.
double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// One generated row, in the same shape for issue rows and base rows. Each builder writes only the
// members its table has. In console tables title and system together form the key.
struct Entry {
    std::string title, system, text, art;
    double date = 0, udate = 0;  // udate 0: empty
    int seite = 0;
};

// The fixed seed makes every run produce the same data. All the generators draw from this one
// engine in the order main calls them, so reordering those calls changes every generated row.
std::mt19937 rng(122009);

// Exactly 26 words. BaseTitle and Text pick from the list with % 26, so changing its length means
// changing those moduli too.
const char* const kWords[] = {"Doom", "Quake", "Unreal", "Half", "Life", "Command", "Conquer", "Need", "Speed",
                              "Tomb", "Raider", "Age", "Empires", "Battle", "Field", "Call", "Duty", "Medal",
                              "Honor", "Star", "Wars", "Knights", "Gothic", "Diablo", "Warcraft", "Anno"};
// Six system names, picked with % 6 in IssueEntries.
const char* const kSystems[] = {"Playstation", "Playstation 2", "X.Box 360", "Wii", "GameCube", "PSP"};

// Builds a memo text of 6 to 19 code lines (6 + rng() % 14) with CRLF line ends. The CR and LF are
// why Json escapes \r and \n.
std::string Text(const std::string& title) {
    std::string t = "Cheats for " + title + "\r\n\r\nOpen the console and type:\r\n";
    const int codes = 6 + int(rng() % 14);
    for (int c = 0; c < codes; ++c)
        t += "  code" + std::to_string(rng() % 100000) + "   " + kWords[rng() % 26] + " mode on\r\n";
    return t;
}

// Two words chosen by the index, then the index itself. For example, i = 27 gives kWords[1] twice,
// so the title is "Quake Quake 27". The trailing number keeps every base title unique.
std::string BaseTitle(int i) { return std::string(kWords[i % 26]) + " " + kWords[(i / 26) % 26] + " " + std::to_string(i); }

// Produces kBaseEntries rows. Console tables cycle through three systems by i % 3. Only every
// seventh row (i % 7 == 0) gets an update date, 0 to 199 days after its date; the rest keep udate
// 0.
std::vector<Entry> BaseEntries(bool console) {
    std::vector<Entry> out;
    for (int i = 0; i < kBaseEntries; ++i) {
        Entry e;
        e.title = BaseTitle(i);
        // The issue's "Playstation" and "X.Box 360" are the container's "Playstation 1" and "XBox 360".
        if (console) e.system = i % 3 == 0 ? "Playstation 1" : i % 3 == 1 ? "XBox 360" : "Wii";
        e.text = Text(e.title);
        e.art = "Cheats";
        // Base dates fall in 39000..40099 and issue dates in 40148..40167, so the plain "later"
        // test always passes. Update dates can reach 40099 + 199 = 40298, though, so for rows that
        // have one the UDate test in Passes decides the outcome.
        e.date = 39000 + double(rng() % 1100);
        if (i % 7 == 0) e.udate = e.date + double(rng() % 200);
        e.seite = int(rng() % 120);
        out.push_back(std::move(e));
    }
    return out;
}

// Issue entries: a third known to the bases (older, newer or the same), a
// few in another letter case, the rest new.
std::vector<Entry> IssueEntries(int n, bool console, const std::vector<Entry>& base) {
    // The category of each entry is fixed by i. A retry after a duplicate key therefore stays in
    // the same category and only redraws the random parts.
    std::vector<Entry> out;
    std::set<std::string> keys;  // the issue's keys are unique, in any letter case
    for (int i = 0; i < n; ++i) {
        Entry e;
        // Known entries copy a random base title exactly. For console rows the base system is
        // translated back to the issue's spelling, so the run's renaming produces the base key
        // again.
        if (i % 3 == 0) {
            const Entry& b = base[rng() % base.size()];
            e.title = b.title;
            // Of the two container spellings, each is mapped to its issue form; the third system
            // passes unchanged.
            e.system = console ? (b.system == "Playstation 1" ? "Playstation" : b.system == "XBox 360" ? "X.Box 360" : b.system)
                               : std::string();
        } else if (i % 17 == 1) {
            std::string t = base[rng() % base.size()].title;
            for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
            e.title = t;
            e.system = console ? kSystems[rng() % 6] : std::string();
        } else {
            // No kWords entry is "New", so these titles match no base title, even ignoring case.
            // Two equal draws from rng() % 100000 can still repeat a title, and the key set below
            // catches that.
            e.title = "New " + BaseTitle(int(rng() % 100000));
            e.system = console ? kSystems[rng() % 6] : std::string();
        }
        // The key is compared in upper case, so two issue rows differing only in letter case count
        // as duplicates. The duplicate is dropped and i is stepped back, which makes the loop
        // always end with exactly n entries.
        std::string key = e.title + "|" + e.system;
        for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (!keys.insert(key).second) {
            --i;
            continue;
        }
        e.text = Text(e.title);
        e.art = "Codes";
        e.date = 40148 + double(rng() % 20);
        // Page numbers grow every four entries: i = 0..3 gives 10, and i = 999 gives 259.
        e.seite = 10 + i / 4;
        out.push_back(std::move(e));
    }
    return out;
}

// ---- building the data ----------------------------------------------------

std::string Json(const std::string& s) {
    // Wraps s as a JSON string literal, escaping quotes, backslashes, CR and LF. The generated
    // strings contain no other control characters, so nothing else needs escaping.
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\', o += c;
        else if (c == '\r') o += "\\r";
        else if (c == '\n') o += "\\n";
        else o += c;
    }
    return o + "\"";
}

// Writes a JSON description next to the target path, builds the table from it with mtitool::Build,
// then deletes the description. A nonzero return aborts the whole process, or only the child
// during a round.
void MtiTable(const std::string& path, const std::string& fieldsAndIndexes, const std::vector<std::string>& records) {
    std::string desc = "{\"version\": 5.0, \"memo_block_size\": 512, " + fieldsAndIndexes + ", \"records\": [";
    // The first record gets a plain newline and each later one a comma and newline, so the array
    // never starts with a comma.
    for (size_t i = 0; i < records.size(); ++i) desc += (i ? ",\n" : "\n") + records[i];
    desc += "]}";
    const std::string descPath = path + ".json";
    std::ofstream(descPath) << desc;
    if (mtitool::Build(descPath, path) != 0) std::abort();
    std::filesystem::remove(descPath);
}

// Builds the three issue tables. News and walks are keyed on Titel alone, and kons on Titel plus
// System.
void BuildIssue(const std::string& dir, const std::vector<Entry>& news, const std::vector<Entry>& walks,
                const std::vector<Entry>& kons) {
    const std::string plain =
        R"("fields": [{"name": "Titel", "type": "S", "size": 81}, {"name": "Text", "type": "M"}, {"name": "Date", "type": "D"}, {"name": "Seite", "type": "I"}],
           "indexes": [{"name": "Primary", "fields": ["Titel"], "options": 1}])";
    const std::string console =
        R"("fields": [{"name": "Titel", "type": "S", "size": 81}, {"name": "System", "type": "S", "size": 31}, {"name": "Text", "type": "M"}, {"name": "Date", "type": "D"}, {"name": "art", "type": "S", "size": 31}, {"name": "Seite", "type": "I"}],
           "indexes": [{"name": "Primary", "fields": ["Titel", "System"], "options": 1}])";
    // Dates go through std::to_string, which writes six decimals. System and art are written only
    // for the console table, since only its field list has them.
    auto records = [](const std::vector<Entry>& es, bool withSystem) {
        std::vector<std::string> r;
        for (const Entry& e : es) {
            std::string s = "{\"Titel\": " + Json(e.title) + ", \"Text\": " + Json(e.text) +
                            ", \"Date\": " + std::to_string(e.date) + ", \"Seite\": " + std::to_string(e.seite);
            if (withSystem) s += ", \"System\": " + Json(e.system) + ", \"art\": " + Json(e.art);
            r.push_back(s + "}");
        }
        return r;
    };
    // The primary index refuses duplicates: the issue's keys are unique.
    MtiTable(dir + "News.mti", plain, records(news, false));
    MtiTable(dir + "walks.mti", plain, records(walks, false));
    MtiTable(dir + "kons.mti", console, records(kons, true));
}

// Builds the flat base. Each table has an autoincrement Nr as its primary key, plus a second index
// with options 0 on Titel, or on Titel and System for konsole.
void BuildFlatBase(const std::string& dir, const std::vector<Entry>& cheat, const std::vector<Entry>& walk,
                   const std::vector<Entry>& kons) {
    const std::string flags = R"({"name": "NoteFlag", "type": "S", "size": 4}, {"name": "FileFlag", "type": "S", "size": 4}, {"name": "Graphicflag", "type": "S", "size": 4}, {"name": "wieoft", "type": "I"}, {"name": "favorit", "type": "I"})";
    const std::string cheatDef = R"("fields": [{"name": "Nr", "type": "A"}, {"name": "Titel", "type": "S", "size": 81}, {"name": "Text", "type": "M"}, {"name": "Date", "type": "D"}, {"name": "UDate", "type": "D"}, {"name": "FDate", "type": "F"}, {"name": "FUDate", "type": "F"}, {"name": "Flag", "type": "S", "size": 2}, )" +
                                 flags + R"(, {"name": "rate", "type": "I"}],
        "indexes": [{"name": "Primary", "fields": ["Nr"], "options": 1}, {"name": "Titel", "fields": ["Titel"], "options": 0}])";
    const std::string walkDef = R"("fields": [{"name": "Nr", "type": "A"}, {"name": "Titel", "type": "S", "size": 81}, {"name": "Text", "type": "M"}, {"name": "Date", "type": "D"}, )" +
                                flags + R"(],
        "indexes": [{"name": "Primary", "fields": ["Nr"], "options": 1}, {"name": "Titel", "fields": ["Titel"], "options": 0}])";
    const std::string konsDef = R"("fields": [{"name": "Nr", "type": "A"}, {"name": "Titel", "type": "S", "size": 81}, {"name": "System", "type": "S", "size": 31}, {"name": "Text", "type": "M"}, {"name": "art", "type": "S", "size": 31}, {"name": "Date", "type": "D"}, {"name": "UDate", "type": "D"}, {"name": "FDate", "type": "F"}, {"name": "FUDate", "type": "F"}, )" +
                                flags + R"(, {"name": "rate", "type": "I"}],
        "indexes": [{"name": "Primary", "fields": ["Nr"], "options": 1}, {"name": "TitelSystem", "fields": ["Titel", "System"], "options": 0}])";
    auto records = [](const std::vector<Entry>& es, bool system, bool udate) {
        std::vector<std::string> r;
        for (const Entry& e : es) {
            std::string s = "{\"Titel\": " + Json(e.title) + ", \"Text\": " + Json(e.text) +
                            ", \"Date\": " + std::to_string(e.date) + ", \"NoteFlag\": \"No\", \"wieoft\": 3";
            // The first container-only system spelling is stored here in the issue's form. The
            // other passes unchanged, so the flat base and the container hold different system
            // strings for the same row.
            if (system) s += ", \"System\": " + Json(e.system == "Playstation 1" ? "Playstation" : e.system) + ", \"art\": \"Cheats\"";
            // Only cheat and konsole are built with udate set to true, and only rows that have an
            // update date get the field. Walk rows never carry one.
            if (udate && e.udate > 0) s += ", \"UDate\": " + std::to_string(e.udate);
            r.push_back(s + "}");
        }
        return r;
    };
    MtiTable(dir + "cheat.mti", cheatDef, records(cheat, false, true));
    MtiTable(dir + "walk.mti", walkDef, records(walk, false, false));
    MtiTable(dir + "konsole.mti", konsDef, records(kons, true, true));
}

// Field list of a container table. The console variant adds System, art, Datum and Datumup in the
// positions shown. kContainerCols mirrors the shared part for SQLite.
std::vector<vault::TVaultFieldDef> ContainerFields(bool console) {
    using namespace vault;
    std::vector<TVaultFieldDef> f = {{"Nr", vftAutoInc, 0, false}, {"Titel", vftString, 80, false}};
    if (console) f.push_back({"System", vftString, 30, false});
    f.push_back({"Text", vftMemo, 0, false});
    if (console) f.push_back({"art", vftString, 30, false});
    for (const char* d : {"ADate", "UDate", "AponDate", "UponDate"}) f.push_back({d, vftDateTime, 0, false});
    if (console) {
        f.push_back({"Datum", vftDateTime, 0, false});
        f.push_back({"Datumup", vftDateTime, 0, false});
    }
    f.push_back({"Flag", vftInteger, 0, false});
    for (const char* n : {"NoteFlag", "FileFlag", "FileFlag1", "Graphicflag"}) f.push_back({n, vftString, 3, false});
    for (const char* n : {"wieoft", "favorit", "rate", "Seite"}) f.push_back({n, vftInteger, 0, false});
    return f;
}

void BuildContainerBase(const std::string& file, const std::vector<Entry>& cheat, const std::vector<Entry>& walk,
                        const std::vector<Entry>& kons) {
    // Opens the container database under the password the update code uses, so the run can open
    // this file later.
    vault::TVaultDatabase database(nullptr, "Maker");
    database.SetDatabaseName("maker");
    database.SetPassword(update::kVaultPassword);
    database.SetDatabaseFileName(file);
    struct T {
        const char* name;
        const std::vector<Entry>* entries;
        bool console;
    };
    // Each table is created with BLOB compression 1 and filled row by row through Append, the
    // field setters and Post. Every base row gets Flag 1. The table is closed before the next one
    // is created.
    for (const T& t : {T{"cheat", &cheat, false}, T{"walk", &walk, false}, T{"konsole", &kons, true}}) {
        vault::TVaultTable table(nullptr, "MakerTable");
        table.SetDatabaseName("maker");
        table.SetTableName(t.name);
        table.SetBLOBCompression(1);
        std::vector<vault::TVaultIndexDefInput> indexes = {{"Titel", "Titel", "", "", 0}};
        // Both indexes cover the same fields. TitelCI also repeats them in the third member, which
        // the plain Titel index leaves empty.
        indexes.push_back({"TitelCI", t.console ? "Titel;System" : "Titel", t.console ? "Titel;System" : "Titel", "", 0});
        table.CreateTable(ContainerFields(t.console), indexes);
        table.Open();
        for (const Entry& e : *t.entries) {
            table.Append();
            table.FieldByName("Titel").SetAsString(e.title);
            if (t.console) table.FieldByName("System").SetAsString(e.system);
            table.FieldByName("Text").SetAsString(e.text);
            table.FieldByName("ADate").SetAsFloat(e.date);
            if (e.udate > 0) table.FieldByName("UDate").SetAsFloat(e.udate);
            table.FieldByName("Flag").SetAsInteger(1);
            table.FieldByName("Seite").SetAsInteger(e.seite);
            table.Post();
        }
        table.Close();
    }
    // The "update" table is left empty apart from its Issue index. Its SQLite mirror is upd, which
    // SqliteUpdate2009 looks up by kIssueName.
    vault::TVaultTable upd(nullptr, "MakerTable");
    upd.SetDatabaseName("maker");
    upd.SetTableName("update");
    upd.CreateTable({{"Nr", vault::vftAutoInc, 0, false}, {"Issue", vault::vftString, 40, false}, {"Ok", vault::vftString, 3, false}},
                    {{"Issue", "Issue", "", "", 0}});
}

// ---- SQLite ---------------------------------------------------------------

void Check(int rc, sqlite3* db) {
    // OK, DONE and ROW all count as success because Check wraps open, exec, prepare and step
    // results alike. Any other code prints SQLite's message and aborts. Inside a round, InChild
    // then sees an abnormal exit and ends the benchmark.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

void Exec(sqlite3* db, const std::string& sql) { Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db); }

// Owns one prepared statement and finalizes it on destruction. The binders return *this so calls
// can chain. SQLITE_TRANSIENT makes SQLite copy each value, so temporaries such as Deflate's
// result may die before the step.
struct Stmt {
    Stmt(sqlite3* db, const std::string& sql) : db(db) { Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), db); }
    ~Stmt() { sqlite3_finalize(s); }
    Stmt& Text(int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Blob(int i, const std::string& v) {
        sqlite3_bind_blob(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Real(int i, double v) {
        sqlite3_bind_double(s, i, v);
        return *this;
    }
    Stmt& Int(int i, long long v) {
        sqlite3_bind_int64(s, i, v);
        return *this;
    }
    // Steps once. Returns true while a row is available and false once the statement is done.
    bool Row() {
        const int rc = sqlite3_step(s);
        Check(rc, db);
        return rc == SQLITE_ROW;
    }
    // Executes a statement that returns no rows, then resets it for the next set of bindings. A
    // reset keeps the earlier bindings, so every parameter must be bound again or explicitly
    // nulled.
    void Done() {
        Row();
        sqlite3_reset(s);
    }
    // A NULL column reads as an empty string.
    std::string ColText(int i) {
        const unsigned char* t = sqlite3_column_text(s, i);
        return t ? reinterpret_cast<const char*>(t) : "";
    }
    sqlite3* db;
    sqlite3_stmt* s = nullptr;
};

// Compresses with zlib's compress2 at level 1. The buffer is sized by compressBound first, then
// trimmed to the real output length.
std::string Deflate(const std::string& text) {
    uLongf size = compressBound(uLong(text.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                  uLong(text.size()), 1) != Z_OK)
        std::abort();
    out.resize(size);
    return out;
}

// Columns shared by the 2009 cheat, walk and konsole tables. Konsole appends System, art, Datum
// and Datumup.
const char* const kContainerCols =
    "Titel TEXT, Text BLOB, ADate REAL, UDate REAL, AponDate REAL, UponDate REAL, Flag INTEGER, NoteFlag TEXT, "
    "FileFlag TEXT, FileFlag1 TEXT, Graphicflag TEXT, wieoft INTEGER, favorit INTEGER, rate INTEGER, Seite INTEGER";

void BuildSqlite(const std::string& dir, const std::vector<Entry>& news, const std::vector<Entry>& walks,
                 const std::vector<Entry>& kons, const std::vector<Entry>& cheat, const std::vector<Entry>& walk,
                 const std::vector<Entry>& konsole) {
    sqlite3* db = nullptr;
    Check(sqlite3_open((dir + "issue.db").c_str(), &db), db);
    Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
    // All three issue tables share one layout. The plain tables simply hold an empty System.
    for (const char* t : {"news", "walks", "kons"})
        Exec(db, std::string("CREATE TABLE ") + t + "(Titel TEXT, System TEXT, Text TEXT, Date REAL, art TEXT, Seite INTEGER)");
    for (auto [t, es] : {std::pair{"news", &news}, std::pair{"walks", &walks}, std::pair{"kons", &kons}}) {
        Stmt ins(db, std::string("INSERT INTO ") + t + " VALUES(?,?,?,?,?,?)");
        for (const Entry& e : *es) ins.Text(1, e.title).Text(2, e.system).Text(3, e.text).Real(4, e.date).Text(5, e.art).Int(6, e.seite).Done();
    }
    Exec(db, "COMMIT");
    sqlite3_close(db);

    // 2009: the container's fields, texts deflated; NOCASE indexes for its case-insensitive locates.
    Check(sqlite3_open((dir + "b2009.db").c_str(), &db), db);
    Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
    Exec(db, std::string("CREATE TABLE cheat(") + kContainerCols + ")");
    Exec(db, std::string("CREATE TABLE walk(") + kContainerCols + ")");
    Exec(db, std::string("CREATE TABLE konsole(") + kContainerCols + ", System TEXT, art TEXT, Datum REAL, Datumup REAL)");
    Exec(db, "CREATE TABLE upd(Issue TEXT, Ok TEXT)");
    // Each plain 2009 table gets an exact and a NOCASE index on Titel, and konsole gets both on
    // Titel and System. This lets the case-insensitive locates in SqliteUpdate2009 use an index.
    Exec(db, "CREATE INDEX ct ON cheat(Titel); CREATE INDEX cti ON cheat(Titel COLLATE NOCASE);"
             "CREATE INDEX wt ON walk(Titel); CREATE INDEX wti ON walk(Titel COLLATE NOCASE);"
             "CREATE INDEX kt ON konsole(Titel, System);"
             "CREATE INDEX kti ON konsole(Titel COLLATE NOCASE, System COLLATE NOCASE); CREATE INDEX ui ON upd(Issue)");
    for (auto [t, es] : {std::pair{"cheat", &cheat}, std::pair{"walk", &walk}}) {
        // The literal 1 takes no placeholder, so the fifth "?" is Seite, which is why Int binds
        // parameter 5.
        Stmt ins(db, std::string("INSERT INTO ") + t + "(Titel, Text, ADate, UDate, Flag, Seite) VALUES(?,?,?,?,1,?)");
        for (const Entry& e : *es) {
            ins.Text(1, e.title).Blob(2, Deflate(e.text)).Real(3, e.date).Int(5, e.seite);
            // Without bind_null, a row with no update date would inherit the previous row's UDate,
            // because reset keeps bindings.
            if (e.udate > 0) ins.Real(4, e.udate); else sqlite3_bind_null(ins.s, 4);
            ins.Done();
        }
    }
    {
        // Six placeholders: Titel, System, Text, ADate, UDate and Seite.
        Stmt ins(db, "INSERT INTO konsole(Titel, System, Text, ADate, UDate, Flag, Seite) VALUES(?,?,?,?,?,1,?)");
        for (const Entry& e : konsole) {
            ins.Text(1, e.title).Text(2, e.system).Blob(3, Deflate(e.text)).Real(4, e.date).Int(6, e.seite);
            if (e.udate > 0) ins.Real(5, e.udate); else sqlite3_bind_null(ins.s, 5);
            ins.Done();
        }
    }
    Exec(db, "COMMIT");
    sqlite3_close(db);

    // 2002 v2.0: the flat base's fields, plain texts, exact indexes.
    Check(sqlite3_open((dir + "b20022.db").c_str(), &db), db);
    Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
    const std::string flags = "NoteFlag TEXT, FileFlag TEXT, Graphicflag TEXT, wieoft INTEGER, favorit INTEGER";
    // Flag is TEXT in the flat layout, so SqliteUpdate20022 inserts '2' as a string.
    Exec(db, "CREATE TABLE cheat(Titel TEXT, Text TEXT, Date REAL, UDate REAL, FDate REAL, FUDate REAL, Flag TEXT, " + flags + ", rate INTEGER)");
    Exec(db, "CREATE TABLE walk(Titel TEXT, Text TEXT, Date REAL, " + flags + ")");
    Exec(db, "CREATE TABLE konsole(Titel TEXT, System TEXT, Text TEXT, art TEXT, Date REAL, UDate REAL, FDate REAL, FUDate REAL, " + flags + ", rate INTEGER)");
    Exec(db, "CREATE INDEX ct ON cheat(Titel); CREATE INDEX wt ON walk(Titel); CREATE INDEX kt ON konsole(Titel, System)");
    for (auto [t, es] : {std::pair{"cheat", &cheat}, std::pair{"walk", &walk}}) {
        // Only cheat has a UDate column. Walk's statement has three placeholders, so parameter 4
        // is never bound for it.
        const bool c = std::string(t) == "cheat";
        Stmt ins(db, std::string("INSERT INTO ") + t + (c ? "(Titel, Text, Date, UDate, NoteFlag, wieoft) VALUES(?,?,?,?,'No',3)"
                                                         : "(Titel, Text, Date, NoteFlag, wieoft) VALUES(?,?,?,'No',3)"));
        for (const Entry& e : *es) {
            ins.Text(1, e.title).Text(2, e.text).Real(3, e.date);
            if (c) {
                if (e.udate > 0) ins.Real(4, e.udate); else sqlite3_bind_null(ins.s, 4);
            }
            ins.Done();
        }
    }
    {
        // The literals 'Cheats', 'No' and 3 match what BuildFlatBase writes into the MTI records.
        Stmt ins(db, "INSERT INTO konsole(Titel, System, Text, art, Date, UDate, NoteFlag, wieoft) VALUES(?,?,?,'Cheats',?,?,'No',3)");
        for (const Entry& e : konsole) {
            // This is the same renaming as in BuildFlatBase, so this SQLite base holds the flat
            // base's system strings.
            ins.Text(1, e.title).Text(2, e.system == "Playstation 1" ? "Playstation" : e.system).Text(3, e.text).Real(4, e.date);
            if (e.udate > 0) ins.Real(5, e.udate); else sqlite3_bind_null(ins.s, 5);
            ins.Done();
        }
    }
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

// The UDate test and "later" on a located row (column 1 UDate, column 2 the base date).
bool Passes(sqlite3_stmt* s, double date, bool udateTest) {
    // A NULL UDate skips the test, and the comparisons are strict. For example, with a base date
    // of 39500, UDate 40200 and an issue date of 40150, the row is rejected. With UDate NULL it
    // passes, since 40150 > 39500. An equal date never passes.
    if (udateTest && sqlite3_column_type(s, 1) != SQLITE_NULL && !(date > sqlite3_column_double(s, 1))) return false;
    return date > sqlite3_column_double(s, 2);
}

// Runs the 2009 logic in one transaction over b2009.db with issue.db attached as i. Each issue row
// is read in rowid order and located without regard to case. A found row is edited if Passes
// allows it, and a missing one is inserted. Texts are deflated for both edits and inserts. Finally
// the issue is recorded in upd.
void SqliteUpdate2009(const std::string& dir) {
    sqlite3* db = nullptr;
    Check(sqlite3_open((dir + "b2009.db").c_str(), &db), db);
    Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; ATTACH '" + dir + "issue.db' AS i; BEGIN");
    for (const char* t : {"cheat", "walk"}) {
        // Only the cheat table applies the UDate test; walk is checked on the base date alone.
        const bool cheat = std::string(t) == "cheat";
        Stmt src(db, std::string("SELECT Titel, Text, Date, Seite FROM i.") + (cheat ? "news" : "walks") + " ORDER BY rowid");
        // LIMIT 1 takes the first match. COLLATE NOCASE on the comparison is what lets the NOCASE
        // index serve the lookup.
        Stmt find(db, std::string("SELECT rowid, UDate, ADate FROM ") + t + " WHERE Titel = ? COLLATE NOCASE LIMIT 1");
        Stmt edit(db, std::string("UPDATE ") + t + " SET Text = ?, UDate = ?, UponDate = ? WHERE rowid = ?");
        // New rows get Flag 2, the flag and counter defaults, and AponDate set to kToday. Seite
        // comes straight from the issue row's fourth column.
        Stmt add(db, std::string("INSERT INTO ") + t +
                         "(Titel, Text, ADate, AponDate, Flag, NoteFlag, FileFlag, FileFlag1, Graphicflag, wieoft, "
                         "favorit, rate, Seite) VALUES(?,?,?,?,2,'No','No','No','No',0,0,0,?)");
        while (src.Row()) {
            const std::string title = src.ColText(0);
            const std::string text = src.ColText(1);
            const double date = sqlite3_column_double(src.s, 2);
            find.Text(1, title);
            if (find.Row()) {
                if (Passes(find.s, date, cheat))
                    edit.Blob(1, Deflate(text)).Real(2, date).Real(3, kToday).Int(4, sqlite3_column_int64(find.s, 0)).Done();
            } else {
                add.Text(1, title).Blob(2, Deflate(text)).Real(3, date).Real(4, kToday).Int(5, sqlite3_column_int64(src.s, 3)).Done();
            }
            // A lookup that found a row is not yet done, and SQLite refuses new bindings on a
            // statement mid-run. So find is reset after every issue row.
            sqlite3_reset(find.s);
        }
    }
    {
        Stmt src(db, "SELECT Titel, System, Text, Date, art, Seite FROM i.kons ORDER BY rowid");
        Stmt find(db, "SELECT rowid, UDate, ADate FROM konsole WHERE Titel = ? COLLATE NOCASE AND System = ? COLLATE NOCASE LIMIT 1");
        Stmt edit(db, "UPDATE konsole SET Text = ?, UDate = ?, UponDate = ?, Datumup = ?, System = ? WHERE rowid = ?");
        Stmt add(db, "INSERT INTO konsole(Titel, Text, System, art, ADate, AponDate, Datum, Flag, NoteFlag, FileFlag, "
                     "FileFlag1, Graphicflag, rate, wieoft, favorit, Seite) VALUES(?,?,?,?,?,?,?,2,'No','No','No','No',0,0,0,?)");
        while (src.Row()) {
            const std::string title = src.ColText(0);
            std::string system = src.ColText(1);
            // Translates the issue's spellings to the container's before the locate. Otherwise
            // those console rows would never match a base row.
            if (system == "Playstation") system = "Playstation 1";
            else if (system == "X.Box 360") system = "XBox 360";
            const std::string text = src.ColText(2);
            const double date = sqlite3_column_double(src.s, 3);
            find.Text(1, title).Text(2, system);
            if (find.Row()) {
                // The edit also writes the translated System back, and sets Datumup to the issue
                // date next to UDate.
                if (Passes(find.s, date, true))
                    edit.Blob(1, Deflate(text)).Real(2, date).Real(3, kToday).Real(4, date).Text(5, system)
                        .Int(6, sqlite3_column_int64(find.s, 0)).Done();
            } else {
                // New console rows take art from the issue, with Datum and ADate set to the issue
                // date and AponDate set to kToday.
                add.Text(1, title).Blob(2, Deflate(text)).Text(3, system).Text(4, src.ColText(4)).Real(5, date)
                    .Real(6, kToday).Real(7, date).Int(8, sqlite3_column_int64(src.s, 5)).Done();
            }
            sqlite3_reset(find.s);
        }
    }
    {
        // Marks the issue as done in upd: an existing row for kIssueName gets Ok = 'Yes', and
        // otherwise a new row is inserted.
        Stmt find(db, "SELECT rowid FROM upd WHERE Issue = ? LIMIT 1");
        find.Text(1, update::kIssueName);
        if (find.Row()) {
            // The temporary Stmt executes and is finalized within this one statement.
            Stmt(db, "UPDATE upd SET Ok = 'Yes' WHERE rowid = ?").Int(1, sqlite3_column_int64(find.s, 0)).Done();
        } else {
            Stmt(db, "INSERT INTO upd(Issue, Ok) VALUES(?, 'Yes')").Text(1, update::kIssueName).Done();
        }
    }
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

// Runs the flat-base logic in one transaction with issue.db attached. Locates match case exactly,
// texts stay plain, and console systems are compared as stored, without translation. Found rows
// are edited when Passes allows; missing ones are inserted.
void SqliteUpdate20022(const std::string& dir) {
    sqlite3* db = nullptr;
    Check(sqlite3_open((dir + "b20022.db").c_str(), &db), db);
    Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; ATTACH '" + dir + "issue.db' AS i; BEGIN");
    {
        Stmt src(db, "SELECT Titel, Text, Date FROM i.news ORDER BY rowid");
        Stmt find(db, "SELECT rowid, UDate, Date FROM cheat WHERE Titel = ? LIMIT 1");
        // A cheat edit sets UDate and FUDate both to the issue date.
        Stmt edit(db, "UPDATE cheat SET Text = ?, UDate = ?, FUDate = ? WHERE rowid = ?");
        Stmt add(db, "INSERT INTO cheat(Titel, Text, Date, FDate, Flag, NoteFlag, FileFlag, Graphicflag, wieoft, favorit, rate) "
                     "VALUES(?,?,?,?,'2','No','No','No',0,0,0)");
        while (src.Row()) {
            const double date = sqlite3_column_double(src.s, 2);
            find.Text(1, src.ColText(0));
            if (find.Row()) {
                if (Passes(find.s, date, true))
                    edit.Text(1, src.ColText(1)).Real(2, date).Real(3, date).Int(4, sqlite3_column_int64(find.s, 0)).Done();
            } else {
                // New cheat rows get FDate equal to the issue date, not kToday.
                add.Text(1, src.ColText(0)).Text(2, src.ColText(1)).Real(3, date).Real(4, date).Done();
            }
            sqlite3_reset(find.s);
        }
    }
    {
        Stmt src(db, "SELECT Titel, Text, Date FROM i.walks ORDER BY rowid");
        // The NULL column keeps the column layout Passes reads. The UDate test is off for walk
        // anyway.
        Stmt find(db, "SELECT rowid, NULL, Date FROM walk WHERE Titel = ? LIMIT 1");
        // Walk has no update date, so an edit overwrites Date itself.
        Stmt edit(db, "UPDATE walk SET Text = ?, Date = ? WHERE rowid = ?");
        Stmt add(db, "INSERT INTO walk(Titel, Text, Date, NoteFlag, FileFlag, Graphicflag, wieoft, favorit) "
                     "VALUES(?,?,?,'No','No','No',0,0)");
        while (src.Row()) {
            const double date = sqlite3_column_double(src.s, 2);
            find.Text(1, src.ColText(0));
            if (find.Row()) {
                if (Passes(find.s, date, false))
                    edit.Text(1, src.ColText(1)).Real(2, date).Int(3, sqlite3_column_int64(find.s, 0)).Done();
            } else {
                add.Text(1, src.ColText(0)).Text(2, src.ColText(1)).Real(3, date).Done();
            }
            sqlite3_reset(find.s);
        }
    }
    {
        Stmt src(db, "SELECT Titel, System, Text, Date, art FROM i.kons ORDER BY rowid");
        Stmt find(db, "SELECT rowid, UDate, Date FROM konsole WHERE Titel = ? AND System = ? LIMIT 1");
        // Unlike cheat, a konsole edit writes the issue date into Date and FUDate and leaves UDate
        // as it was.
        Stmt edit(db, "UPDATE konsole SET Text = ?, Date = ?, FUDate = ? WHERE rowid = ?");
        Stmt add(db, "INSERT INTO konsole(Titel, Text, System, art, Date, FDate, NoteFlag, FileFlag, Graphicflag, rate, "
                     "wieoft, favorit) VALUES(?,?,?,?,?,?,'No','No','No',0,0,0)");
        while (src.Row()) {
            const double date = sqlite3_column_double(src.s, 3);
            find.Text(1, src.ColText(0)).Text(2, src.ColText(1));
            if (find.Row()) {
                if (Passes(find.s, date, true))
                    edit.Text(1, src.ColText(2)).Real(2, date).Real(3, date).Int(4, sqlite3_column_int64(find.s, 0)).Done();
            } else {
                add.Text(1, src.ColText(0)).Text(2, src.ColText(2)).Text(3, src.ColText(1)).Text(4, src.ColText(4))
                    .Real(5, date).Real(6, date).Done();
            }
            sqlite3_reset(find.s);
        }
    }
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

// ---- rounds -----------------------------------------------------------------

class NoProcesses : public platform::ProcessTable {
public:
    // Reports no processes at all and refuses every termination, so the run finds no process to
    // stop.
    std::vector<platform::ProcessInfo> List() override { return {}; }
    bool Terminate(pid_t) override { return false; }
};

// The versions OurUpdate sets up, matched by substring. Neither name contains the other. main
// replaces the value only in profiling mode.
std::string onlyVersions = "2009 20022";

// Runs our update with the issue folder as both the current directory and the program folder. An
// in-memory registry points each selected version's key at its base folder. The run gets a silent
// view, a fixed "today", and no open windows or processes. The updated counts per version are
// summed and checked.
void OurUpdate(const std::string& round) {
    const std::string issue = round + "issue/";
    if (chdir(issue.c_str()) != 0) std::abort();
    platform::MemoryRegistry registry;
    for (auto [v, folder] : {std::pair{update::BaseVersion::V20022, round + "b20022/"},
                             std::pair{update::BaseVersion::V2009, round + "b2009/"}}) {
        if (onlyVersions.find(v == update::BaseVersion::V2009 ? "2009" : "20022") == std::string::npos) continue;
        const std::string key(update::Info(v).registryKey);
        // Each selected version gets its base folder in "Cheat" and a DWORD of 1 in "Zahl" under
        // its own registry key.
        registry.SetString(key, "Cheat", folder);
        registry.SetDWord(key, "Zahl", 1);
    }
    update::ProgramTables tables;
    tables.OpenBrowseTables();
    update::VaultContainer container;
    NoProcesses processes;
    // Every view callback does nothing, so no display work is counted in the timing.
    class Quiet : public update::UpdateView {
        void SetCursor(update::RunCursor) override {}
        void SetWorkProcess(const std::string&) override {}
        void SetProgressRange(int, int) override {}
        void SetProgressPosition(int) override {}
        void ShowVersionUpdated(update::BaseVersion) override {}
        void RepaintInstalledGroup() override {}
        void ShowMessage(const std::string&) override {}
    } view;
    update::RunOptions options;
    options.registry = &registry;
    options.programFolder = issue;
    options.processes = &processes;
    options.container = &container;
    options.windowOpen = [](const std::string&) { return false; };
    options.today = [] { return kToday; };
    update::UpdateRun run(tables.tables(), view, options);
    const update::RunReport& report = run.Run();
    int updated = 0;
    for (const auto& v : report.versions) updated += v.updated;
    // For example, "2009 20022" has 10 characters and expects 2 updated bases, while "2009" (4) or
    // "20022" (5) expects 1.
    if (updated != (onlyVersions.size() > 5 ? 2 : 1)) {
        std::fprintf(stderr, "the update did not reach both bases\n");
        std::abort();
    }
}

// Runs f in a child process; returns its time in seconds and its peak memory in KB.
template <typename F>
std::pair<double, long> InChild(F f) {
    // The child times only f and sends the seconds through the pipe. It leaves by _exit, which
    // skips atexit handlers and static destructors. The parent collects the child's rusage with
    // wait4; ru_maxrss is in kilobytes on Linux.
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const auto t0 = Clock::now();
        f();
        const double t = Since(t0);
        if (write(fds[1], &t, sizeof t) != sizeof t) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    double t = -1;
    // A failed or short read leaves t negative, which fails the check below.
    if (read(fds[0], &t, sizeof t) != sizeof t) t = -1;
    close(fds[0]);
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    // An abort in the child is not a normal exit, so any failing round ends the whole benchmark
    // with status 1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || t < 0) {
        std::fprintf(stderr, "a timed round failed\n");
        std::exit(1);
    }
    return {t, ru.ru_maxrss};
}

// The destination is removed first, so no file changed in an earlier round survives into the next
// one.
void CopyDir(const std::string& from, const std::string& to) {
    std::filesystem::remove_all(to);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

}  // namespace

int main() {
    // mkdtemp replaces the trailing XXXXXX in place, so the path is copied into a writable,
    // zero-terminated buffer.
    std::string tmp = (std::filesystem::temp_directory_path() / "updbench-XXXXXX").string();
    std::vector<char> b(tmp.begin(), tmp.end());
    b.push_back(0);
    if (!mkdtemp(b.data())) return 1;
    const std::string root = std::string(b.data()) + "/";
    const std::string tpl = root + "template/";

    // Bases are generated before the issue lists, because each issue list draws its known titles
    // from its base. Both base layouts and both SQLite bases start from these same rows.
    const auto cheat = BaseEntries(false), walk = BaseEntries(false), konsole = BaseEntries(true);
    const auto news = IssueEntries(kIssueCheats, false, cheat);
    const auto walks = IssueEntries(kIssueWalks, false, walk);
    const auto kons = IssueEntries(kIssueKons, true, konsole);
    for (const char* d : {"issue", "b20022", "b2009", "sqlite"}) std::filesystem::create_directories(tpl + d);
    const auto t0 = Clock::now();
    BuildIssue(tpl + "issue/", news, walks, kons);
    BuildFlatBase(tpl + "b20022/", cheat, walk, konsole);
    // The issue program opens its collections in its folder under their own names.
    BuildContainerBase(tpl + "b2009/tipstrove.edb", cheat, walk, konsole);
    BuildSqlite(tpl + "sqlite/", news, walks, kons, cheat, walk, konsole);
    std::printf("setup %.1f s\n", Since(t0));

    // Profiling mode skips the child processes and the SQLite side entirely, and cleans up before
    // returning.
    if (const char* only = std::getenv("UPDATE_BENCH_OURS_ONLY")) {
        // For profiling: one round of ours in this process, on the bases named ("2009", "20022" or both).
        const std::string round = root + "round/";
        CopyDir(tpl, round);
        onlyVersions = only;
        const auto t1 = Clock::now();
        OurUpdate(round);
        std::printf("ours %.3f s\n", Since(t1));
        std::filesystem::remove_all(root);
        return 0;
    }
    double ours = 1e9, theirs = 1e9;
    long oursKb = 0, theirsKb = 0;
    // Each round copies the template again before each side, because both sides change their bases
    // in place.
    for (int r = 0; r < kRounds; ++r) {
        const std::string round = root + "round/";
        CopyDir(tpl, round);
        auto [t, kb] = InChild([&] { OurUpdate(round); });
        ours = std::min(ours, t);
        oursKb = std::max(oursKb, kb);
        CopyDir(tpl, round);
        auto [s, skb] = InChild([&] {
            SqliteUpdate2009(round + "sqlite/");
            SqliteUpdate20022(round + "sqlite/");
        });
        theirs = std::min(theirs, s);
        theirsKb = std::max(theirsKb, skb);
    }
    std::filesystem::remove_all(root);
    std::printf("update_whole: ours %.3f s, sqlite %.3f s (best of %d)\n", ours, theirs, kRounds);
    // A ratio below 1 means our update was faster than SQLite's.
    std::printf("ratio update_whole %.3f\n", ours / theirs);
    std::printf("peak_memory_kb update_whole %ld (sqlite %ld)\n", oursKb, theirsKb);
    return 0;
}
