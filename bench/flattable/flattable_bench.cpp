// Flat table against SQLite on the same 20,000 entries, each with a memo
// text, in the same run. Prints "ratio <name> <ours / SQLite>" per figure:
//   flat_append_post        append and post 20,000 records with memos
//   flat_locate_ci_index    Locate(title prefix, case-insensitive, partial)
//                           through a case-insensitive index / NOCASE index
//   flat_locate_ci_scan     the same without such an index / full scan
//   flat_full_pass          First/Next to the end reading title and memo,
//                           tables kept open (our read cache and SQLite's
//                           page cache filled by earlier rounds)
//   flat_full_pass_cold     the same pass on a freshly opened table / a new
//                           connection: open, pass, close all timed; both
//                           in-process caches empty, the OS file cache warm
#include "flattable/minitable.h"
#include "platform/env.h"
#include "tools/mtitool/mtitool.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kEntries = 20000;

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Entry {
    std::string title;
    std::string text;
    double date;
};

std::vector<Entry> MakeEntries() {
    static const char* words[] = {"Doom", "Quake", "Unreal", "Half", "Life", "Command", "Conquer", "Need", "Speed",
                                  "Tomb", "Raider", "Age", "Empires", "Battle", "Field", "Call", "Duty", "Medal",
                                  "Honor", "Star", "Wars", "Knights", "Old", "Republic", "Gothic", "Diablo",
                                  "Warcraft", "Sims", "Anno", "Siedler", "Crysis", "Far", "Cry", "Max", "Payne"};
    std::mt19937 rng(2009);
    std::vector<Entry> out;
    for (int i = 0; i < kEntries; ++i) {
        Entry e;
        int n = 1 + int(rng() % 3);
        for (int w = 0; w < n; ++w) e.title += std::string(w ? " " : "") + words[rng() % 35];
        e.title.append(" ").append(std::to_string(i));
        std::string line = "Cheats for " + e.title + "\r\n\r\nOpen the console and type:\r\n";
        e.text = line;
        int codes = 4 + int(rng() % 12);
        for (int c = 0; c < codes; ++c) e.text += "  code" + std::to_string(rng() % 100000) + "   some effect here\r\n";
        e.date = 40000 + double(rng() % 200);
        out.push_back(std::move(e));
    }
    return out;
}

std::string TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "flatbench-XXXXXX").string();
    std::vector<char> b(t.begin(), t.end());
    b.push_back(0);
    if (!::mkdtemp(b.data())) std::abort();
    return b.data();
}

std::string MakeTable(const std::string& dir, const std::string& name, bool ciIndex) {
    std::string json = R"({"version": 5.0, "memo_block_size": 512,
      "fields": [{"name": "Titel", "type": "S", "size": 81}, {"name": "Text", "type": "M"}, {"name": "Date", "type": "D"}],
      "indexes": [{"name": "Primary", "fields": ["Titel"], "options": 1})";
    if (ciIndex) json += R"(, {"name": "TitelCI", "fields": ["Titel"], "case_insensitive": true})";
    json += R"(], "records": []})";
    std::string desc = dir + "/" + name + ".json";
    std::ofstream(desc) << json;
    std::string table = dir + "/" + name + ".mti";
    if (mtitool::Build(desc, table) != 0) std::abort();
    return table;
}

void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

sqlite3* OpenSqlite(const std::string& path, bool ciIndex) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    // Each statement is its own commit, written to the OS but not synced,
    // as the flat table writes each post through.
    Check(sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;", nullptr, nullptr, nullptr), db);
    Check(sqlite3_exec(db, "CREATE TABLE t(titel TEXT PRIMARY KEY, text TEXT, date REAL)", nullptr, nullptr, nullptr), db);
    if (ciIndex) Check(sqlite3_exec(db, "CREATE INDEX tci ON t(titel COLLATE NOCASE)", nullptr, nullptr, nullptr), db);
    return db;
}

double AppendOurs(const std::string& table, const std::vector<Entry>& entries) {
    flattable::TMiniTable t;
    t.SetTableName(table);
    t.Open();
    auto t0 = Clock::now();
    db::TField& titel = t.FieldByName("Titel");
    db::TField& text = t.FieldByName("Text");
    db::TField& date = t.FieldByName("Date");
    for (const auto& e : entries) {
        t.Append();
        titel.SetAsString(e.title);
        text.SetAsString(e.text);
        date.SetAsDateTime(e.date);
        t.Post();
    }
    double s = Since(t0);
    t.Close();
    return s;
}

double AppendSqlite(sqlite3* db, const std::vector<Entry>& entries) {
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t(titel, text, date) VALUES(?, ?, ?)", -1, &st, nullptr), db);
    auto t0 = Clock::now();
    for (const auto& e : entries) {
        sqlite3_bind_text(st, 1, e.title.data(), int(e.title.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 2, e.text.data(), int(e.text.size()), SQLITE_STATIC);
        sqlite3_bind_double(st, 3, e.date);
        Check(sqlite3_step(st), db);
        sqlite3_reset(st);
    }
    double s = Since(t0);
    sqlite3_finalize(st);
    return s;
}

// Lower-cased prefixes of titles, as a reader types them.
std::vector<std::string> Queries(const std::vector<Entry>& entries, int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> q;
    for (int i = 0; i < n; ++i) {
        const std::string& t = entries[rng() % entries.size()].title;
        std::string p = t.substr(0, 3 + rng() % (t.size() - 2));
        for (char& c : p) c = char(std::tolower(static_cast<unsigned char>(c)));
        q.push_back(p);
    }
    return q;
}

double LocateOurs(flattable::TMiniTable& t, const std::vector<std::string>& queries, int* hits) {
    *hits = 0;
    auto t0 = Clock::now();
    for (const auto& q : queries)
        if (t.Locate("Titel", db::Variant(q), db::loCaseInsensitive | db::loPartialKey)) ++*hits;
    return Since(t0);
}

double LocateSqlite(sqlite3* db, const std::vector<std::string>& queries, bool index, int* hits) {
    sqlite3_stmt* st = nullptr;
    // With the index: the first title in NOCASE order not below the prefix,
    // tested for the prefix. Without: the first row in table order that matches.
    const char* sql = index ? "SELECT rowid, titel, text FROM t WHERE titel >= ?1 COLLATE NOCASE "
                              "ORDER BY titel COLLATE NOCASE LIMIT 1"
                            : "SELECT rowid, titel, text FROM t WHERE titel LIKE ?1 || '%' LIMIT 1";
    Check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
    *hits = 0;
    auto t0 = Clock::now();
    for (const auto& q : queries) {
        sqlite3_bind_text(st, 1, q.data(), int(q.size()), SQLITE_STATIC);
        if (sqlite3_step(st) == SQLITE_ROW) {
            const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            if (!index || sqlite3_strnicmp(t, q.c_str(), int(q.size())) == 0) ++*hits;
        }
        sqlite3_reset(st);
    }
    double s = Since(t0);
    sqlite3_finalize(st);
    return s;
}

double PassOurs(flattable::TMiniTable& t, size_t* bytes) {
    *bytes = 0;
    auto t0 = Clock::now();
    db::TField& titel = t.FieldByName("Titel");
    db::TField& text = t.FieldByName("Text");
    for (t.First(); !t.Eof(); t.Next()) *bytes += titel.AsString().size() + text.AsString().size();
    return Since(t0);
}

double PassSqlite(sqlite3* db, size_t* bytes) {
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT titel, text FROM t ORDER BY titel", -1, &st, nullptr), db);
    *bytes = 0;
    auto t0 = Clock::now();
    while (sqlite3_step(st) == SQLITE_ROW) {
        *bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))).size();
        *bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))).size();
    }
    double s = Since(t0);
    sqlite3_finalize(st);
    return s;
}

// Open the table, run the pass, close it: nothing of an earlier round is
// kept in the process.
double ColdPassOurs(const std::string& table, size_t* bytes) {
    auto t0 = Clock::now();
    {
        flattable::TMiniTable t;
        t.SetTableName(table);
        t.SetReadOnly(true);
        t.Open();
        PassOurs(t, bytes);
        t.Close();
    }
    return Since(t0);
}

double ColdPassSqlite(const std::string& path, size_t* bytes) {
    auto t0 = Clock::now();
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
    PassSqlite(db, bytes);
    sqlite3_close(db);
    return Since(t0);
}

}  // namespace

int main() {
    const std::vector<Entry> entries = MakeEntries();
    const std::string dir = TempDir();
    // Each figure is the best of a few rounds on both sides, so that a busy
    // machine disturbs the comparison less.
    double oursAppend = 1e9, liteAppend = 1e9;
    std::string withCi;
    sqlite3* dbCi = nullptr;
    for (int round = 0; round < 3; ++round) {
        if (dbCi) sqlite3_close(dbCi);
        withCi = MakeTable(dir, "ci" + std::to_string(round), true);
        dbCi = OpenSqlite(dir + "/ci" + std::to_string(round) + ".sqlite", true);
        oursAppend = std::min(oursAppend, AppendOurs(withCi, entries));
        liteAppend = std::min(liteAppend, AppendSqlite(dbCi, entries));
    }
    const std::string plain = MakeTable(dir, "plain", false);
    sqlite3* dbPlain = OpenSqlite(dir + "/plain.sqlite", false);
    AppendOurs(plain, entries);
    AppendSqlite(dbPlain, entries);

    const auto qIndex = Queries(entries, 5000, 1);
    const auto qScan = Queries(entries, 60, 2);
    // Both sides keep their table open across the rounds, as the reader does.
    flattable::TMiniTable ciTable, plainTable;
    ciTable.SetTableName(withCi);
    ciTable.Open();
    plainTable.SetTableName(plain);
    plainTable.Open();
    double oursIdx = 1e9, liteIdx = 1e9, oursScan = 1e9, liteScan = 1e9, oursPass = 1e9, litePass = 1e9;
    for (int round = 0; round < 5; ++round) {
        int h1 = 0, h2 = 0;
        oursIdx = std::min(oursIdx, LocateOurs(ciTable, qIndex, &h1));
        liteIdx = std::min(liteIdx, LocateSqlite(dbCi, qIndex, true, &h2));
        if (h1 != h2) std::fprintf(stderr, "index locate hits differ: %d / %d\n", h1, h2);
        oursScan = std::min(oursScan, LocateOurs(plainTable, qScan, &h1));
        liteScan = std::min(liteScan, LocateSqlite(dbPlain, qScan, false, &h2));
        if (h1 != h2) std::fprintf(stderr, "scan locate hits differ: %d / %d\n", h1, h2);
        size_t b1 = 0, b2 = 0;
        double o = PassOurs(ciTable, &b1), l = PassSqlite(dbCi, &b2);
        if (round == 0) std::fprintf(stderr, "first full pass ours/sqlite: %.4f/%.4f\n", o, l);
        oursPass = std::min(oursPass, o);
        litePass = std::min(litePass, l);
        if (b1 != b2) std::fprintf(stderr, "full pass bytes differ: %zu / %zu\n", b1, b2);
    }

    ciTable.Close();
    plainTable.Close();
    sqlite3_close(dbCi);
    sqlite3_close(dbPlain);

    // Cold passes: the same tables, each round on a new handle. Read once
    // beforehand on both sides so that the OS file cache holds both files.
    const std::string ciSqlite = dir + "/ci" + std::to_string(2) + ".sqlite";
    double oursCold = 1e9, liteCold = 1e9;
    for (int round = -1; round < 10; ++round) {
        size_t b1 = 0, b2 = 0;
        double o = ColdPassOurs(withCi, &b1), l = ColdPassSqlite(ciSqlite, &b2);
        if (b1 != b2) std::fprintf(stderr, "cold pass bytes differ: %zu / %zu\n", b1, b2);
        if (round < 0) continue;
        oursCold = std::min(oursCold, o);
        liteCold = std::min(liteCold, l);
    }
    std::filesystem::remove_all(dir);

    std::fprintf(stderr, "seconds ours/sqlite: append %.3f/%.3f index %.4f/%.4f scan %.4f/%.4f pass %.4f/%.4f"
                 " cold pass %.4f/%.4f\n",
                 oursAppend, liteAppend, oursIdx, liteIdx, oursScan, liteScan, oursPass, litePass, oursCold, liteCold);
    std::printf("ratio flat_append_post %.3f\n", oursAppend / liteAppend);
    std::printf("ratio flat_locate_ci_index %.3f\n", oursIdx / liteIdx);
    std::printf("ratio flat_locate_ci_scan %.3f\n", oursScan / liteScan);
    std::printf("ratio flat_full_pass %.3f\n", oursPass / litePass);
    std::printf("ratio flat_full_pass_cold %.3f\n", oursCold / liteCold);
    return 0;
}
