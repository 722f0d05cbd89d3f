// Container table against SQLite on the same 17,100 entries shaped like a
// base's "cheat" table (title, memo, dates, flags), in the same run. Our
// table lives in an encrypted container of 4,096-byte pages and extents of
// 8 pages, its memos compressed with BLOB compression mode 1 (zlib); the
// SQLite loop compresses the same memo bytes with zlib at the same level, and
// writes without a journal and without syncing, as our engine does. Prints
// "ratio <name> <ours / SQLite>" per figure:
//   vault_table_append         append and post every entry (each post one
//                              statement in SQLite); the table has an
//                              "@@Titel" index, the SQLite table a NOCASE one
//   vault_table_read           open the table (a new connection) and read
//                              every title and memo, memos decompressed
//   vault_table_locate_scan    Locate of 1,000 titles without regard to case,
//                              no index: first match in table order
//   vault_table_locate_index   the same through the "@@Titel" index / the
//                              NOCASE index
#include "container/database.h"
#include "container/vault_dataset.h"

#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// 17,100 generated rows; 1,000 title lookups per locate pass.
constexpr int kEntries = 17100;
constexpr int kLocates = 1000;
// Password given to every container this run opens, including the read-back openings.
constexpr const char* kPassword = "470215836";

using Clock = std::chrono::steady_clock;
// Seconds elapsed since t0 on the steady clock.
double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// One row's content, fed unchanged to both stores so their byte totals and hit counts can be
// compared.
struct Entry {
    std::string title;
    std::string text;
    double adate;
    double udate;
    std::string seite;
};

// The fixed seed makes every run produce the same rows.
std::vector<Entry> MakeEntries() {
    static const char* words[] = {"Doom", "Quake", "Unreal", "Half", "Life", "Command", "Conquer", "Need", "Speed",
                                  "Tomb", "Raider", "Age", "Empires", "Battle", "Field", "Call", "Duty", "Medal",
                                  "Honor", "Star", "Wars", "Knights", "Old", "Republic", "Gothic", "Diablo",
                                  "Warcraft", "Sims", "Anno", "Siedler", "Crysis", "Far", "Cry", "Max", "Payne"};
    std::mt19937 rng(2009);
    std::vector<Entry> out;
    for (int i = 0; i < kEntries; ++i) {
        Entry e;
        const int n = 1 + int(rng() % 3);
        // One to three words from the 35-word list, then a space and the row number; the number
        // makes each title unique, even without regard to case.
        for (int w = 0; w < n; ++w) e.title += std::string(w ? " " : "") + words[rng() % 35];
        e.title += ' ';
        e.title += std::to_string(i);
        e.text = "Cheats for " + e.title + "\r\n\r\nOpen the console and type:\r\n";
        // Between 4 and 15 code lines, so memo lengths vary from row to row.
        const int codes = 4 + int(rng() % 12);
        for (int c = 0; c < codes; ++c) {
            e.text += "  code";
            e.text += std::to_string(rng() % 100000);
            e.text += "   some effect here\r\n";
        }
        // adate lies in 37000..39999, and udate is adate plus 0..399, so udate is never earlier
        // than adate.
        e.adate = 37000 + double(rng() % 3000);
        e.udate = e.adate + double(rng() % 400);
        e.seite = "Seite ";
        e.seite += std::to_string(rng() % 200);
        out.push_back(std::move(e));
    }
    return out;
}

// mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
// pattern; failure aborts the run.
std::string TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "vaultbench-XXXXXX").string();
    std::vector<char> b(t.begin(), t.end());
    b.push_back(0);
    if (!::mkdtemp(b.data())) std::abort();
    return b.data();
}

// ---- ours --------------------------------------------------------------------

std::vector<vault::TVaultFieldDef> CheatFields() {
    using namespace vault;
    // Ten columns shaped like the "cheat" table; the SQLite table mirrors them column for column.
    return {{"Nr", vftAutoInc, 0, false},      {"Titel", vftString, 80, false},   {"Text", vftMemo, 0, false},
            {"ADate", vftDateTime, 0, false},  {"UDate", vftDateTime, 0, false},  {"Flag", vftInteger, 0, false},
            {"NoteFlag", vftString, 3, false}, {"FileFlag", vftString, 3, false}, {"wieoft", vftInteger, 0, false},
            {"Seite", vftString, 20, false}};
}

// Keeps a database open for its lifetime; tables reach it only through the name "tipstrove", so
// main keeps an Ours alive around every table step.
struct Ours {
    vault::TVaultDatabase db{nullptr, "VaultDatabase1"};
    explicit Ours(const std::string& file) {
        db.SetDatabaseName("tipstrove");
        db.SetPassword(kPassword);
        db.SetDatabaseFileName(file);
        db.Open();
    }
};

// Creates the table with BLOB compression mode 1; the "@@Titel" index can only be added after
// creation, so the table is opened for AddIndex and closed again.
void CreateOurs(const std::string& table, bool ciIndex) {
    vault::TVaultTable t;
    t.SetDatabaseName("tipstrove");
    t.SetTableName(table);
    t.SetBLOBCompression(1);
    t.CreateTable(CheatFields());
    if (!ciIndex) return;
    t.Open();
    t.DataManager()->AddIndex("@@Titel", "Titel", "Titel", "", vault::ixCaseInsensitive);
    t.Close();
}

// Field references are looked up once, before the clock starts, so name lookups stay out of the
// timed loop.
double AppendOurs(const std::string& table, const std::vector<Entry>& entries) {
    vault::TVaultTable t;
    t.SetDatabaseName("tipstrove");
    t.SetTableName(table);
    t.Open();
    db::TField& titel = t.FieldByName("Titel");
    db::TField& text = t.FieldByName("Text");
    db::TField& adate = t.FieldByName("ADate");
    db::TField& udate = t.FieldByName("UDate");
    db::TField& flag = t.FieldByName("Flag");
    db::TField& noteFlag = t.FieldByName("NoteFlag");
    db::TField& fileFlag = t.FieldByName("FileFlag");
    db::TField& wieoft = t.FieldByName("wieoft");
    db::TField& seite = t.FieldByName("Seite");
    auto t0 = Clock::now();
    for (const auto& e : entries) {
        t.Append();
        titel.SetAsString(e.title);
        text.SetAsString(e.text);
        adate.SetAsFloat(e.adate);
        udate.SetAsFloat(e.udate);
        // Flag, NoteFlag, FileFlag and wieoft take the same constants that the SQLite INSERT
        // writes as literals.
        flag.SetAsInteger(2);
        noteFlag.SetAsString("No");
        fileFlag.SetAsString("No");
        wieoft.SetAsInteger(0);
        seite.SetAsString(e.seite);
        t.Post();
    }
    t.Close();  // the last changes reach the file
    return Since(t0);
}

// The timed span includes opening a new Ours, the counterpart of SQLite's new connection, and ends
// after it closes.
double ReadOurs(const std::string& file, const std::string& table, size_t* bytes) {
    *bytes = 0;
    auto t0 = Clock::now();
    {
        Ours ours(file);
        vault::TVaultTable t;
        t.SetDatabaseName("tipstrove");
        t.SetTableName(table);
        t.SetReadOnly(true);
        t.Open();
        db::TField& titel = t.FieldByName("Titel");
        db::TField& text = t.FieldByName("Text");
        // Adds title and memo lengths per row; main checks this sum against ReadSqlite's.
        for (t.First(); !t.Eof(); t.Next()) *bytes += titel.AsString().size() + text.AsString().size();
        t.Close();
    }
    return Since(t0);
}

// Counts the queries Locate reports as found; each query is a lower-cased existing title, so a
// full pass yields kLocates hits.
double LocateOurs(vault::TVaultTable& t, const std::vector<std::string>& queries, int* hits) {
    *hits = 0;
    auto t0 = Clock::now();
    for (const auto& q : queries)
        if (t.Locate("Titel", db::Variant(q), db::loCaseInsensitive)) ++*hits;
    return Since(t0);
}

// ---- SQLite --------------------------------------------------------------------

void Check(int rc, sqlite3* db) {
    // SQLITE_DONE and SQLITE_ROW pass as well, since sqlite3_step results also go through here;
    // any other code prints the connection's message and aborts.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// Opens or creates the file; IF NOT EXISTS lets the locate phase reopen a filled database without
// touching its rows or index.
sqlite3* OpenSqlite(const std::string& path, bool ciIndex) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    // No journal and no syncing, matching how the container engine writes.
    Check(sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;", nullptr, nullptr, nullptr), db);
    Check(sqlite3_exec(db,
                       "CREATE TABLE IF NOT EXISTS cheat(nr INTEGER PRIMARY KEY, titel TEXT, text BLOB, adate REAL, "
                       "udate REAL, flag INTEGER, noteflag TEXT, fileflag TEXT, wieoft INTEGER, seite TEXT)",
                       nullptr, nullptr, nullptr),
          db);
    if (ciIndex)
        Check(sqlite3_exec(db, "CREATE INDEX IF NOT EXISTS ci ON cheat(titel COLLATE NOCASE)", nullptr, nullptr, nullptr),
              db);
    return db;
}

// zlib at level 1, as BLOB compression mode 1 deflates.
std::string Deflate(const std::string& in) {
    // Level 1 with a 15-bit window and zlib header; the output is sized by deflateBound, so a
    // single Z_FINISH call must end the stream, and anything else aborts.
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&z, uLong(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Takes the caller's string and returns it, so ReadSqlite reuses one buffer across rows; it starts
// at 4,096 bytes and doubles while output remains.
std::string Inflate(const void* data, int size, std::string&& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) std::abort();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<void*>(data));
    z.avail_in = uInt(size);
    out.resize(4096);
    for (;;) {
        // Pointers are recomputed from total_out on every pass, since resizing may move the
        // buffer; a 5,000-byte memo fills 4,096 bytes, grows to 8,192, then ends with 5,000.
        z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
        z.avail_out = uInt(out.size() - z.total_out);
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) std::abort();
        out.resize(out.size() * 2);
    }
    out.resize(z.total_out);
    inflateEnd(&z);
    return std::move(out);
}

// Deflate runs inside the timed loop, as our engine compresses memos while posting; preparing and
// finalizing the statement stay outside the timing.
double AppendSqlite(sqlite3* db, const std::vector<Entry>& entries) {
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO cheat(titel, text, adate, udate, flag, noteflag, fileflag, wieoft, seite) "
                             "VALUES(?, ?, ?, ?, 2, 'No', 'No', 0, ?)",
                             -1, &st, nullptr),
          db);
    auto t0 = Clock::now();
    for (const auto& e : entries) {
        // z must outlive the step: SQLITE_STATIC binds the buffer without copying, and z lives
        // until the end of this iteration, after the reset.
        const std::string z = Deflate(e.text);
        // nr is left out, so INTEGER PRIMARY KEY assigns row ids in insert order, which
        // ReadSqlite's ORDER BY nr then follows.
        sqlite3_bind_text(st, 1, e.title.data(), int(e.title.size()), SQLITE_STATIC);
        sqlite3_bind_blob(st, 2, z.data(), int(z.size()), SQLITE_STATIC);
        sqlite3_bind_double(st, 3, e.adate);
        sqlite3_bind_double(st, 4, e.udate);
        sqlite3_bind_text(st, 5, e.seite.data(), int(e.seite.size()), SQLITE_STATIC);
        Check(sqlite3_step(st), db);
        sqlite3_reset(st);
    }
    const double s = Since(t0);
    sqlite3_finalize(st);
    return s;
}

// Opening read-only inside the timed span gives a new connection each call, like ReadOurs.
double ReadSqlite(const std::string& path, size_t* bytes) {
    *bytes = 0;
    auto t0 = Clock::now();
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT titel, text FROM cheat ORDER BY nr", -1, &st, nullptr), db);
    std::string memo;
    while (sqlite3_step(st) == SQLITE_ROW) {
        *bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))).size();
        // The memo is inflated into the reused string; its decompressed size, not its stored size,
        // goes into the byte total.
        memo = Inflate(sqlite3_column_blob(st, 1), sqlite3_column_bytes(st, 1), std::move(memo));
        *bytes += memo.size();
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return Since(t0);
}

// One prepared statement serves every query; the ?1 value is rebound per query and the statement
// reset afterwards.
double LocateSqlite(sqlite3* db, const std::vector<std::string>& queries, int* hits) {
    sqlite3_stmt* st = nullptr;
    // The first row in table order whose title equals the value without regard
    // to case: through the NOCASE index where the table has one.
    Check(sqlite3_prepare_v2(db, "SELECT nr, titel FROM cheat WHERE titel = ?1 COLLATE NOCASE LIMIT 1", -1, &st,
                             nullptr),
          db);
    *hits = 0;
    auto t0 = Clock::now();
    for (const auto& q : queries) {
        sqlite3_bind_text(st, 1, q.data(), int(q.size()), SQLITE_STATIC);
        if (sqlite3_step(st) == SQLITE_ROW) ++*hits;
        sqlite3_reset(st);
    }
    const double s = Since(t0);
    sqlite3_finalize(st);
    return s;
}

// Picks kLocates titles at random, repeats possible, and lower-cases them so only a
// case-insensitive compare finds them; different seeds give the scan and index passes different
// sets.
std::vector<std::string> Queries(const std::vector<Entry>& entries, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> q;
    for (int i = 0; i < kLocates; ++i) {
        std::string t = entries[rng() % entries.size()].title;
        for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
        q.push_back(t);
    }
    return q;
}

}  // namespace

int main() {
    const std::vector<Entry> entries = MakeEntries();
    const std::string dir = TempDir();

    // Appends: best of three rounds, each into a new container / database.
    double oursAppend = 1e9, liteAppend = 1e9;
    // After the loop these hold round 2's paths, which the read and locate phases use.
    std::string file, liteCi;
    for (int round = 0; round < 3; ++round) {
        file = dir + "/tipstrove" + std::to_string(round) + ".edb";
        liteCi = dir + "/ci" + std::to_string(round) + ".sqlite";
        {
            // The Ours scope closes the container before SQLite's round starts, so the two never
            // run at once.
            Ours ours(file);
            // Table and index creation are untimed; only AppendOurs counts.
            CreateOurs("cheat", true);
            oursAppend = std::min(oursAppend, AppendOurs("cheat", entries));
        }
        sqlite3* lite = OpenSqlite(liteCi, true);
        liteAppend = std::min(liteAppend, AppendSqlite(lite, entries));
        sqlite3_close(lite);
    }
    // The tables without a title index.
    const std::string litePlain = dir + "/plain.sqlite";
    {
        // The unindexed "plain" table goes into the same container file as round 2's "cheat"
        // table; these appends are untimed.
        Ours ours(file);
        CreateOurs("plain", false);
        AppendOurs("plain", entries);
        sqlite3* lite = OpenSqlite(litePlain, false);
        AppendSqlite(lite, entries);
        sqlite3_close(lite);
    }

    // Opening and reading everything: best of ten, after one pass that
    // fills the OS file cache on both sides.
    double oursRead = 1e9, liteRead = 1e9;
    // Round -1 is a warm-up: its times are discarded, but its byte check still runs.
    for (int round = -1; round < 10; ++round) {
        size_t b1 = 0, b2 = 0;
        // Both totals are title plus decompressed memo lengths, so equal totals show both stores
        // returned the same content.
        const double o = ReadOurs(file, "cheat", &b1), l = ReadSqlite(liteCi, &b2);
        if (b1 != b2) std::fprintf(stderr, "read bytes differ: %zu / %zu\n", b1, b2);
        if (round < 0) continue;
        oursRead = std::min(oursRead, o);
        liteRead = std::min(liteRead, l);
    }

    // Locates on open tables.
    const auto qScan = Queries(entries, 1);
    const auto qIndex = Queries(entries, 2);
    double oursScan = 1e9, liteScan = 1e9, oursIdx = 1e9, liteIdx = 1e9;
    {
        // Both tables stay open across all rounds, so only Locate itself is timed.
        Ours ours(file);
        vault::TVaultTable ci, plain;
        for (auto* t : {&ci, &plain}) t->SetDatabaseName("tipstrove");
        ci.SetTableName("cheat");
        plain.SetTableName("plain");
        ci.Open();
        plain.Open();
        sqlite3* liteC = OpenSqlite(liteCi, true);
        sqlite3* liteP = OpenSqlite(litePlain, false);
        // Best of several rounds: the index figures are a few milliseconds.
        for (int round = 0; round < 10; ++round) {
            int h1 = 0, h2 = 0;
            // The scan figures take the first three of the ten rounds; the index figures take all
            // ten.
            if (round < 3) {
                oursScan = std::min(oursScan, LocateOurs(plain, qScan, &h1));
                liteScan = std::min(liteScan, LocateSqlite(liteP, qScan, &h2));
                // Every query names an existing title, so both sides must report exactly kLocates;
                // a mismatch is reported but not fatal.
                if (h1 != h2 || h1 != kLocates) std::fprintf(stderr, "scan locate hits: %d / %d\n", h1, h2);
            }
            oursIdx = std::min(oursIdx, LocateOurs(ci, qIndex, &h1));
            liteIdx = std::min(liteIdx, LocateSqlite(liteC, qIndex, &h2));
            if (h1 != h2 || h1 != kLocates) std::fprintf(stderr, "index locate hits: %d / %d\n", h1, h2);
        }
        sqlite3_close(liteC);
        sqlite3_close(liteP);
    }
    // Removed only after every container and SQLite handle is closed.
    std::filesystem::remove_all(dir);

    // Raw seconds go to stderr, so stdout carries only the ratio lines.
    std::fprintf(stderr, "seconds ours/sqlite: append %.3f/%.3f read %.4f/%.4f scan %.4f/%.4f index %.5f/%.5f\n",
                 oursAppend, liteAppend, oursRead, liteRead, oursScan, liteScan, oursIdx, liteIdx);
    // Each ratio is ours over SQLite; below 1 means our table was faster.
    std::printf("ratio vault_table_append %.3f\n", oursAppend / liteAppend);
    std::printf("ratio vault_table_read %.3f\n", oursRead / liteRead);
    std::printf("ratio vault_table_locate_scan %.3f\n", oursScan / liteScan);
    std::printf("ratio vault_table_locate_index %.3f\n", oursIdx / liteIdx);
    return 0;
}
