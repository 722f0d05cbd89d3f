// tipstrove-cli as a user drives it, on fresh copies of the sample issue and
// the sample bases: export-base against the dumps of the same bases, the dry
// run against the update, check and rebuild of a damaged index, the reader's
// commands, the list of bases, usage and exit statuses.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tools/mtitool/mtitool.h"
#include "platform/text.h"
#include "reader/rtf.h"
#include "tests/update/update_support.h"
#include "tools/tipstrove-cli/cli.h"

namespace {

using V = update::BaseVersion;
using namespace updtest;
namespace fs = std::filesystem;

// The outcome of one in-process CLI run: the exit status and everything written to standard output
// and standard error.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// Splits on newlines. Because of getline, a trailing newline adds no empty last element.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The whole file as raw bytes. Binary mode keeps CR LF and high bytes unchanged for exact
// comparisons.
std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    // Keyed by full path. Comparing two snapshots therefore catches added or removed files as well
    // as changed bytes.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().string()] = Slurp(e.path().string());
    return files;
}

// The civil date of a day number (days since 30 December 1899) and the time
// of its fraction, written out independently of the program's calendar code.
std::string Iso(const std::string& type, double day) {
    // The fraction is rounded to whole milliseconds. For example, day 40150.5 gives ms =
    // 43,200,000, which prints as 12:00:00 with no millisecond part.
    const double whole = std::floor(day);
    const long long ms = std::llround((day - whole) * 86400000.0);
    // Days since 1 March of year 0: day 0 is 25,569 days before 1 January 1970,
    // which is day 719,468 of that count.
    const long long z = static_cast<long long>(whole) - 25569 + 719468;
    // Era blocks are 400 years, or 146,097 days. Subtracting 146,096 first makes the division
    // round down for negative z.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // The year within the era, correcting for leap days every 4, 100 and 400 years. Tracing day
    // 25,569: z = 719,468, era 4, doe 135,080, yoe 369, doy 306, mp 10, d 1, m 1. The year goes
    // 1969 to 1970, giving 1970-01-01.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March, so February, with its leap day, comes last. mp 10 and 11 are
    // January and February of the next year.
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    char date[96], time[96];
    std::snprintf(date, sizeof date, "%04lld-%02lld-%02lld", y, m, d);
    const long long s = ms / 1000;
    // Milliseconds are printed only when they are non-zero, so whole seconds keep the plain
    // hh:mm:ss form.
    if (ms % 1000)
        std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld.%03lld", s / 3600, s / 60 % 60, s % 60, ms % 1000);
    else
        std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    if (type == "date") return date;
    if (type == "time") return time;
    return std::string(date) + "T" + time;
}

std::string Number(double v) {
    char b[64];
    // %.17g prints enough digits for any double to read back unchanged. Whole values print without
    // a decimal point, so 1.0 gives "1".
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// The rows of an SQLite table, each as column name -> value in text form
// (NULL, numbers as %.17g, texts and BLOBs as their bytes).
using SqlRow = std::map<std::string, std::string>;
std::vector<SqlRow> SqlRows(const std::string& file, const std::string& table) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT * FROM \"" + table + "\"";
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::vector<SqlRow> rows;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        SqlRow row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            std::string v;
            switch (sqlite3_column_type(st, i)) {
                case SQLITE_NULL: v = "NULL"; break;
                case SQLITE_INTEGER:
                // Integers and floats both go through double and Number. Expected formats dump
                // numbers the same way, so 1 and 1.0 compare equal.
                case SQLITE_FLOAT: v = Number(sqlite3_column_double(st, i)); break;
                default:
                    // Texts and BLOBs are taken as raw bytes, not re-encoded. A title's bytes must
                    // therefore match the dump exactly.
                    v.assign(static_cast<const char*>(sqlite3_column_blob(st, i)),
                             static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
            }
            row[sqlite3_column_name(st, i)] = v;
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

std::vector<std::string> SqlTables(const std::string& file) {
    std::vector<std::string> names;
    // sqlite_master lists every schema object, not just tables. Comparing its names with the table
    // list also checks that the export adds no indexes, views or triggers.
    for (const SqlRow& r : SqlRows(file, "sqlite_master")) names.push_back(r.at("name"));
    std::sort(names.begin(), names.end());
    return names;
}

// A dumped table: field names with their types, records as JSON objects.
struct DumpTable {
    std::vector<std::pair<std::string, std::string>> fields;  // name, type
    QJsonArray records;
};

// A dumped record in the text form SqlRows gives, by the field types.
SqlRow Expected(const DumpTable& t, const QJsonObject& rec) {
    SqlRow row;
    for (const auto& [name, type] : t.fields) {
        const QJsonValue v = rec.value(QString::fromStdString(name));
        std::string s;
        // Booleans map to "1"/"0", which is what Number gives for the stored 1 or 0. Date and time
        // fields are expected as ISO text built by Iso, not as day numbers.
        if (v.isNull() || v.isUndefined()) s = "NULL";
        else if (v.isBool()) s = v.toBool() ? "1" : "0";
        else if (v.isString()) s = v.toString().toStdString();
        else if (type == "D" || type == "datetime") s = Iso("datetime", v.toDouble());
        else if (type == "date" || type == "time") s = Iso(type, v.toDouble());
        else s = Number(v.toDouble());
        row[name] = s;
    }
    return row;
}

// Runs mtitool's dump in-process on one flat table and keeps only the field list and records from
// its JSON.
DumpTable FlatDump(const std::string& tablePath) {
    std::string json, err;
    EXPECT_EQ(mtitool::Dump(tablePath, &json, &err), 0) << err;
    const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    DumpTable t;
    for (const QJsonValue& f : doc.value("fields").toArray())
        t.fields.emplace_back(f.toObject().value("name").toString().toStdString(),
                              f.toObject().value("type").toString().toStdString());
    t.records = doc.value("records").toArray();
    return t;
}

std::map<std::string, DumpTable> ContainerDump(const std::string& file) {
    // Runs the external dump tool and reads all its JSON output through a pipe. A failure to start
    // it or a non-zero exit fails the test.
    const std::string command = std::string(VAULTTOOL_EXE) + " dump '" + file + "' --password 470215836";
    FILE* p = popen(command.c_str(), "r");
    std::string json;
    char buf[65536];
    for (std::size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) json.append(buf, n);
    EXPECT_EQ(p ? pclose(p) : -1, 0);
    std::map<std::string, DumpTable> tables;
    for (const QJsonValue& tv : QJsonDocument::fromJson(QByteArray::fromStdString(json)).object().value("tables").toArray()) {
        const QJsonObject to = tv.toObject();
        DumpTable t;
        for (const QJsonValue& f : to.value("fields").toArray())
            t.fields.emplace_back(f.toObject().value("name").toString().toStdString(),
                                  f.toObject().value("type").toString().toStdString());
        t.records = to.value("records").toArray();
        // Tables are keyed by name. Iterating the map later therefore yields names in sorted
        // order, the same order SqlTables returns.
        tables[to.value("name").toString().toStdString()] = t;
    }
    return tables;
}

class CliCommands : public ::testing::Test {
protected:
    // Every test starts from fresh copies. Three issue tables are built from their JSON samples,
    // and five sample base folders are copied and registered under their versions in an in-memory
    // registry, which the CLI consults.
    void SetUp() override {
        issue = dir / "issue/";
        fs::create_directories(issue);
        BuildSample("issue/News.json", issue + "News.mti");
        BuildSample("issue/walks.json", issue + "walks.mti");
        BuildSample("issue/kons.json", issue + "kons.mti");
        bases = dir / "bases/";
        fs::create_directories(bases);
        const std::pair<V, const char*> installed[] = {
            {V::V2001, "2001"}, {V::V2002, "2002v1"}, {V::V20022, "2002v2"}, {V::V2004, "2004"}, {V::V2009, "2009"}};
        for (const auto& [version, folder] : installed) {
            fs::copy(std::string(TIP_BINARY_DIR) + "/sample-bases/" + folder, bases + folder, fs::copy_options::recursive);
            Install(registry, version, bases + folder + "/");
        }
    }
    // Calls the CLI's Main directly with string streams, so output can be compared without
    // starting a process. The fixture's registry stands in for the installed bases.
    Result Cli(const std::vector<std::string>& args) {
        std::ostringstream out, err;
        cli::CliContext context;
        context.registry = &registry;
        const int status = cli::Main(args, out, err, context);
        return {status, out.str(), err.str()};
    }

    ScratchDir dir;
    std::string issue, bases;
    platform::MemoryRegistry registry;
};

// Every record of every table, every field (memos, accented titles and dates
// included) as the dump of the same base gives it.
TEST_F(CliCommands, ExportBaseMatchesTheDumpOfEveryBase) {
    int accented = 0, memos = 0;
    // Multisets make the comparison independent of row order while still counting duplicates. The
    // size check catches a dump and an export that agree as sets but differ in length.
    auto compare = [&](const std::string& sqlite, const std::string& table, const DumpTable& dump) {
        std::multiset<SqlRow> want, got;
        for (const QJsonValue& r : dump.records) want.insert(Expected(dump, r.toObject()));
        for (SqlRow row : SqlRows(sqlite, table)) {
            // Columns the dump does not list would be a surplus: keep them to fail.
            got.insert(row);
        }
        EXPECT_EQ(got.size(), static_cast<std::size_t>(dump.records.size())) << sqlite << " " << table;
        EXPECT_TRUE(got == want) << sqlite << " " << table;
        for (const SqlRow& r : want) {
            const auto title = r.find("Titel");
            // A title changes under the CP1252 conversion only if it holds non-ASCII bytes. This
            // counts accented titles, and Text fields over 100 bytes count as memos.
            if (title != r.end() && platform::Utf8ToCp1252(title->second) != title->second) ++accented;
            const auto text = r.find("Text");
            if (text != r.end() && text->second.size() > 100) ++memos;
        }
    };
    // Flat bases keep one .mti file per table, so each file's stem is the table name the export
    // must produce.
    for (const char* folder : {"2001", "2002v1", "2002v2"}) {
        const std::string out = dir / (std::string(folder) + ".sqlite");
        const Result r = Cli({"export-base", bases + folder, out});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> tables;
        for (const auto& e : fs::directory_iterator(bases + folder))
            if (e.path().extension() == ".mti") tables.push_back(e.path().stem().string());
        std::sort(tables.begin(), tables.end());
        EXPECT_EQ(SqlTables(out), tables) << folder;
        for (const std::string& t : tables) compare(out, t, FlatDump(bases + folder + "/" + t + ".mti"));
    }
    // Container bases are exported from the single container file and compared table by table with
    // the external tool's dump.
    for (const char* folder : {"2004", "2009"}) {
        const std::string out = dir / (std::string(folder) + ".sqlite");
        const std::string edb = bases + folder + "/tipstrove.edb";
        const Result r = Cli({"export-base", edb, out});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto dump = ContainerDump(edb);
        std::vector<std::string> tables;
        for (const auto& [name, t] : dump) tables.push_back(name);
        EXPECT_EQ(SqlTables(out), tables) << folder;
        for (const auto& [name, t] : dump) compare(out, name, t);
    }
    // The comparison covered what it is about.
    EXPECT_GT(accented, 0);
    EXPECT_GT(memos, 100);
}

TEST_F(CliCommands, ExportBaseFailuresLeaveNoFile) {
    const std::string out = dir / "x.sqlite";
    // A wrong password and a missing source both end with status 1. Neither may leave the output
    // file or its ".part" file behind.
    EXPECT_EQ(Cli({"export-base", bases + "2009/tipstrove.edb", out, "--password", "wrong"}).status, 1);
    EXPECT_EQ(Cli({"export-base", dir / "nowhere", out}).status, 1);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out + ".part"));
    // No output path is a usage error, status 2.
    EXPECT_EQ(Cli({"export-base", bases + "2001"}).status, 2);
}

// The dry run prints what the update then does, and writes nothing; the same
// holds for a second round, when most entries are found.
TEST_F(CliCommands, DryRunReportsTheUpdatesNumbersAndLeavesEveryFileAsItWas) {
    // The second round runs against bases that the first real update has already changed.
    for (int round = 0; round < 2; ++round) {
        const auto before = Snapshot(bases);
        const Result dry = Cli({"update", "--issue", issue, "--dry-run", "--summary"});
        ASSERT_EQ(dry.status, 0) << dry.err;
        // The dry run must leave every byte of every file under the bases folder as it was.
        EXPECT_TRUE(Snapshot(bases) == before) << "round " << round;
        const Result real = Cli({"update", "--issue", issue, "--summary"});
        ASSERT_EQ(real.status, 0) << real.err;
        EXPECT_FALSE(Snapshot(bases) == before);
        std::string expected = real.out;
        const std::string header = "summary:\n";
        ASSERT_NE(expected.find(header), std::string::npos);
        // Apart from its header line, the dry run's summary must equal the real run's summary
        // exactly.
        expected.replace(expected.find(header), header.size(), "summary (dry run, nothing written):\n");
        EXPECT_EQ(dry.out, expected) << "round " << round;
        // Five bases updated, each with entries left alone in the second round.
        int updated = 0;
        for (const std::string& l : Lines(real.out)) {
            if (l.find(": updated ") != std::string::npos) ++updated;
            // In the second round, each line that reports entries left alone must report a
            // non-zero count.
            if (round == 1 && l.find(" left alone") != std::string::npos) {
                EXPECT_EQ(l.find(", 0 left alone"), std::string::npos) << l;
            }
        }
        EXPECT_EQ(updated, 5);
    }
}

// Two entries of the issue with one key to a base that ignores letter case:
// the real run appends the first and finds it for the second; so does the
// dry run, which never wrote the first.
TEST_F(CliCommands, DryRunSeesWhatItWouldHaveAppended) {
    // The sample News table is removed with all of its companion files before it is rebuilt with
    // two extra records.
    fs::remove(issue + "News.mti");
    for (const char* ext : {".MTD", ".blb", ".ma1", ".ma2", ".mb1", ".mb2"}) fs::remove(issue + "News" + ext);
    QJsonObject schema = Schema("issue/News.json");
    QJsonArray records = schema.value("records").toArray();
    QJsonObject a, b;
    a["Titel"] = "Brand New Game";
    a["Text"] = "first";
    // The two titles differ only in letter case. The second has the later date and a different
    // text.
    a["Date"] = 40150.0;
    b["Titel"] = "BRAND NEW GAME";
    b["Text"] = "second, later";
    b["Date"] = 40160.0;
    records.append(a);
    records.append(b);
    BuildTable(schema, records, issue + "News.mti");

    const Result dry = Cli({"update", "--issue", issue, "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    const Result real = Cli({"update", "--issue", issue});
    ASSERT_EQ(real.status, 0) << real.err;
    // The dry run must report the same outcome as the real run, even though it never stored the
    // first record.
    EXPECT_EQ(dry.out, real.out);
    const auto cheat = ReadContainer(bases + "2009/tipstrove.edb", "cheat");
    int found = 0;
    for (const Row& r : cheat) {
        // Exactly one record matches case-insensitively, and it carries the second entry's text.
        if (platform::Cp1252EqualsIgnoreCase(r.S("Titel"), "BRAND NEW GAME")) {
            ++found;
            EXPECT_EQ(r.S("Text"), "second, later");
        }
    }
    EXPECT_EQ(found, 1);
}

// Damage to the index files of a flat table: check says so, rebuild writes
// them anew, check passes, and every record is still there.
TEST_F(CliCommands, CheckFindsADamagedIndexAndRebuildRepairsIt) {
    struct Case {
        const char* name;
        const char* file;
        std::function<void(std::string&)> damage;
    };
    const Case cases[] = {
        {"four bytes inserted into the primary leaf file", "cheat.ma1",
         [](std::string& b) { b.insert(5000, "\x01\x02\x03\x04", 4); }},
        {"leaf node counts zeroed in the primary index", "cheat.ma1",
         [](std::string& b) {
             // Zeroes the first four bytes of each 4096-byte block from the third block onward.
             for (std::size_t at = 2 * 4096; at + 4 <= b.size(); at += 4096) b.replace(at, 4, std::string(4, '\0'));
         }},
        {"secondary directory cut to its first block", "cheat.mb2", [](std::string& b) { b.resize(4096); }},
        {"primary leaf file missing", "cheat.ma1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / "damaged/";
        // Each case starts from a fresh copy of the 2002 v2 base, so earlier damage and repairs do
        // not carry over.
        fs::remove_all(folder);
        fs::copy(bases + "2002v2", folder, fs::copy_options::recursive);
        const std::string table = folder + "cheat.mti";
        const auto rows = ReadTable(table);
        // The data and memo files are saved here so that the rebuild can be shown to rewrite only
        // the index files.
        const std::string data = Slurp(folder + "cheat.MTD"), memo = Slurp(folder + "cheat.blb");
        // A null damage function means the file is deleted rather than altered.
        if (c.damage) {
            std::string bytes = Slurp(folder + c.file);
            c.damage(bytes);
            std::ofstream(folder + c.file, std::ios::binary | std::ios::trunc) << bytes;
        } else {
            fs::remove(folder + c.file);
        }

        const Result damaged = Cli({"check", table});
        EXPECT_EQ(damaged.status, 1) << damaged.out;
        EXPECT_NE(damaged.out.find("damage: "), std::string::npos) << damaged.out;
        EXPECT_NE(damaged.out.find(table + ": damaged"), std::string::npos) << damaged.out;

        const Result rebuilt = Cli({"rebuild", table});
        EXPECT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
        // The rebuild must report the same record count that the table had before the damage.
        EXPECT_NE(rebuilt.out.find(table + ": indexes rebuilt, " + std::to_string(rows.size()) + " records"),
                  std::string::npos)
            << rebuilt.out;
        const Result sound = Cli({"check", table});
        EXPECT_EQ(sound.status, 0) << sound.out;
        EXPECT_EQ(Lines(sound.out).back(), table + ": no damage found");

        // No record lost or changed, in the primary order as before.
        const auto after = ReadTable(table);
        ASSERT_EQ(after.size(), rows.size());
        // Records are compared by position, so the primary order must also be unchanged.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (const auto& [name, value] : rows[i].values) EXPECT_EQ(after[i].S(name), rows[i].S(name)) << name;
        }
        EXPECT_EQ(Slurp(folder + "cheat.MTD"), data);
        EXPECT_EQ(Slurp(folder + "cheat.blb"), memo);
    }
}

TEST_F(CliCommands, RebuildOfAContainerKeepsEveryRecordAndPassesTheCheck) {
    const std::string edb = bases + "2009/tipstrove.edb";
    const auto before = ContainerDump(edb);
    const Result r = Cli({"rebuild", edb});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A container rebuild reports each table under the container path, and its last line is the
    // result of a check.
    EXPECT_NE(r.out.find(": cheat: indexes rebuilt, " + std::to_string(before.at("cheat").records.size()) + " records"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Lines(r.out).back(), edb + ": no damage found");
    const auto after = ContainerDump(edb);
    for (const auto& [name, t] : before) EXPECT_EQ(after.at(name).records, t.records) << name;
    // A wrong password opens nothing and changes nothing.
    const std::string bytes = Slurp(edb);
    // The failed rebuild must leave the container's bytes unchanged.
    EXPECT_EQ(Cli({"rebuild", edb, "--password", "wrong"}).status, 1);
    EXPECT_EQ(Slurp(edb), bytes);
}

TEST_F(CliCommands, SearchShowAndExportAsTheReaderDoes) {
    // The search matches part of a title regardless of letter case. Each hit prints as collection,
    // colon, title.
    const Result found = Cli({"search", "QUAKE I", "--issue", issue});
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(Lines(found.out), (std::vector<std::string>{"PC cheats: Quake III Arena", "PC walkthroughs: Quake III Arena"}));
    // Entry texts: "café" is in an RTF entry, as \'e9.
    const Result text = Cli({"search", "CAFÉ EDITION", "--text", "--issue", issue});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("PC cheats: Quake\n"), std::string::npos) << text.out;
    EXPECT_EQ(Cli({"search", "CAFÉ EDITION", "--issue", issue}).status, 1);

    // The show command prints the entry as plain text, with the title on its first line and no RTF
    // markup left.
    const Result shown = Cli({"show", "quake", "--collection", "1", "--issue", issue});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto lines = Lines(shown.out);
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Quake");
    EXPECT_NE(shown.out.find("Tested with the European version 1.1, café edition."), std::string::npos);
    EXPECT_EQ(shown.out.find("\\rtf"), std::string::npos);

    // Export adds these fixed footer lines after the same lines that show prints.
    const std::vector<std::string> footer = {" ", std::string(27, '_'), " ", "Taken from Tipstrove",
                                             "http://www.tipstrove.example", std::string(27, '_')};
    std::vector<std::string> composed = lines;
    composed.insert(composed.end(), footer.begin(), footer.end());
    const Result plain = Cli({"export", "Quake", "--collection", "1", "--issue", issue});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(Lines(plain.out), composed);
    const std::string file = dir / "Quake.txt";
    const Result rtf = Cli({"export", "Quake", "--collection", "1", "--rtf", "--output", file, "--issue", issue});
    ASSERT_EQ(rtf.status, 0) << rtf.err;
    const std::string saved = Slurp(file);
    // The RTF file must start with a Windows-1252 header and write accented characters as \'
    // escapes. Its plain text must match the plain export line for line.
    EXPECT_EQ(saved.rfind("{\\rtf1\\ansi\\ansicpg1252", 0), 0u);
    EXPECT_NE(saved.find("MS Sans Serif;"), std::string::npos);
    EXPECT_NE(saved.find("caf\\'e9 edition"), std::string::npos);
    EXPECT_EQ(Lines(reader::RtfPlainText(saved)), composed);

    // A console entry by its system.
    const Result none = Cli({"show", "Quake", "--system", "PS3", "--issue", issue});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no entry titled \"Quake\""), std::string::npos);
}

TEST_F(CliCommands, BasesListsTheVersionsTheirFoldersAndEntryCounts) {
    Result r = Cli({"bases"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "2001 v4.0: installed in " + bases + "2001/: cheat.mti " +
                            std::to_string(ReadTable(bases + "2001/cheat.mti").size()) + ", new.mti " +
                            std::to_string(ReadTable(bases + "2001/new.mti").size()));
    EXPECT_EQ(lines[3], "2003: not installed");
    EXPECT_EQ(lines[9].rfind("2009: installed in " + bases + "2009/: cheat " +
                                 std::to_string(ReadContainer(bases + "2009/tipstrove.edb", "cheat").size()) + ", walk ",
                             0),
              0u)
        << lines[9];
    // A missing table in one base makes the whole command return status 1 and names the table that
    // does not open.
    fs::remove(bases + "2002v1/walk.mti");
    r = Cli({"bases"});
    EXPECT_EQ(r.status, 1);
    lines = Lines(r.out);
    EXPECT_EQ(lines[1].rfind("2002 v1.0: installed in " + bases + "2002v1/: walk.mti does not open: ", 0), 0u) << lines[1];
}

TEST_F(CliCommands, HelpForEveryCommandAndUsageErrors) {
    for (const char* command : {"bases", "update", "search", "show", "export", "export-base", "check", "rebuild"}) {
        const Result help = Cli({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_EQ(help.out.rfind(std::string("usage: tipstrove-cli ") + command, 0), 0u) << command;
        // The top-level help must mention every command.
        EXPECT_NE(Cli({"--help"}).out.find(std::string("tipstrove-cli ") + command), std::string::npos) << command;
    }
    const std::vector<std::vector<std::string>> wrong = {
        {"bogus"}, {"bases", "extra"}, {"search"}, {"search", "a", "b"}, {"show", "x", "--collection", "4"},
        {"export", "x", "--output"}, {"check"}, {"rebuild", "--password"}, {"update", "--dry-run=yes"}};
    // Each malformed call returns status 2, writes nothing to standard output and prints usage on
    // standard error.
    for (const auto& args : wrong) {
        const Result r = Cli(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_NE(r.err.find("usage: tipstrove-cli"), std::string::npos) << args[0];
    }
}

}  // namespace
