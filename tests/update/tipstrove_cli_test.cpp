// tipstrove-cli update: the whole run over copies of the sample bases, its
// lines, a second run, the exit status after a failure, and the ending of
// an old database program that is still running.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/update/update_support.h"
#include "tools/tipstrove-cli/cli.h"

namespace {

using update::BaseVersion;
using namespace updtest;

struct CliResult {
    int status;
    std::string out;
    std::string err;
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The trailing slash lets later code form file paths as issue + "News.mti" without adding
        // a separator.
        issue = dir / "issue/";
        std::filesystem::create_directories(issue);
        BuildSample("issue/News.json", issue + "News.mti");
        BuildSample("issue/walks.json", issue + "walks.mti");
        BuildSample("issue/kons.json", issue + "kons.mti");
    }
    // Builds three flat bases from the JSON samples (2001 with cheat and new, both 2002 folders
    // with cheat, walk and konsole) and registers them as V2001, V2002 and V20022. SetUp does not
    // call it, so NoBaseInstalledSkipsAllTen sees an empty registry.
    void SampleBases() {
        const std::map<std::string, std::vector<std::string>> bases = {
            {"2001", {"cheat", "new"}}, {"2002v1", {"cheat", "walk", "konsole"}}, {"2002v2", {"cheat", "walk", "konsole"}}};
        for (const auto& [v, tables] : bases) {
            std::filesystem::create_directories(dir / v);
            for (const std::string& t : tables) BuildSample("bases/" + v + "/" + t + ".json", dir / (v + "/" + t + ".mti"));
        }
        Install(registry, BaseVersion::V2001, dir / "2001/");
        Install(registry, BaseVersion::V2002, dir / "2002v1/");
        Install(registry, BaseVersion::V20022, dir / "2002v2/");
    }
    // The arguments carry no program name, and the context points cli::Main at the fixture's
    // in-memory registry. Output is captured in string streams, so tests compare exact text
    // without starting a process.
    CliResult Cli(std::vector<std::string> args) {
        std::ostringstream out, err;
        cli::CliContext context;
        context.registry = &registry;
        const int status = cli::Main(args, out, err, context);
        return {status, out.str(), err.str()};
    }
    // std::getline drops the empty piece after a final newline, so "a\nb\n" gives two lines. The
    // line-count checks rely on this.
    std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // Keys of an issue or base table as (title, system).
    static std::multiset<std::pair<std::string, std::string>> Keys(const std::vector<Row>& rows, bool console) {
        // For console tables the system is part of the key. Other tables use an empty system, so
        // the title alone decides. A multiset keeps duplicate titles, so each copy in the issue is
        // counted.
        std::multiset<std::pair<std::string, std::string>> keys;
        for (const Row& r : rows) keys.insert({r.S("Titel"), console ? r.S("System") : std::string()});
        return keys;
    }

    // Declared first, so the folder exists before SetUp runs and is removed only after the other
    // members are gone.
    ScratchDir dir;
    std::string issue;
    platform::MemoryRegistry registry;
};

// Both runs go over all three installed bases. The first must add exactly the issue keys each
// table lacks. The second must add nothing and leave every field as it was, apart from the 2001
// flag reset.
TEST_F(CliTest, UpdatesTheSampleBasesAndASecondRunAddsNothing) {
    SampleBases();
    struct Table {
        const char* base;
        const char* file;
        const char* source;
        bool console;
    };
    // Each entry ties a base table to the issue table that feeds it. The console flag turns on the
    // (title, system) key for konsole tables.
    const Table tables[] = {{"2001", "cheat", "News", false},        {"2002v1", "cheat", "News", false},
                            {"2002v1", "walk", "walks", false},      {"2002v1", "konsole", "kons", true},
                            {"2002v2", "cheat", "News", false},      {"2002v2", "walk", "walks", false},
                            {"2002v2", "konsole", "kons", true}};
    // What each table should gain: the issue's keys that it lacks exactly
    // (a title differing in letter case or a console title under another
    // system is new).
    std::map<std::string, int> expectedAdded;
    for (const Table& t : tables) {
        const auto base = Keys(ReadTable(dir / (std::string(t.base) + "/" + t.file + ".mti")), t.console);
        const auto src = Keys(ReadTable(issue + t.source + ".mti"), t.console);
        int added = 0;
        // Counts issue keys absent from the base. For example, issue keys {A, B, C} against base
        // keys {A} give added = 2.
        for (const auto& k : src) added += base.count(k) == 0;
        // These guard the sample data: each table must gain some entries but not all, so both
        // adding and matching get exercised.
        ASSERT_GT(added, 0);
        ASSERT_LT(added, static_cast<int>(src.size()));
        expectedAdded[std::string(t.base) + "/" + t.file] = added;
    }

    const CliResult first = Cli({"update", "--issue", issue});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    const auto lines = Lines(first.out);
    // One line per known base version, in the fixed order that NoBaseInstalledSkipsAllTen spells
    // out. Index 0 is 2001 v4.0, indices 6 and 7 are the two 2002 versions, and the rest have no
    // installed base.
    ASSERT_EQ(lines.size(), 10u);
    // With expectedAdded["2001/cheat"] == 5, this yields "+5".
    auto plus = [&](const std::string& key) { return std::string("+").append(std::to_string(expectedAdded[key])); };
    // rfind(..., 0) == 0 is a prefix test. The changed count after "~" is left open here.
    EXPECT_EQ(lines[0].rfind("2001 v4.0: updated cheat.mti " + plus("2001/cheat") + " ~", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(", new.mti +104 ~0"), std::string::npos) << lines[0];
    // Compares the text from the first ':' on, so only the verdict is checked for the uninstalled
    // versions. The two lines below also pin their names.
    for (int i : {1, 2, 3, 4, 5, 8, 9}) EXPECT_EQ(lines[i].substr(lines[i].find(':')), ": skipped") << lines[i];
    EXPECT_EQ(lines[1], "2004: skipped");
    EXPECT_EQ(lines[9], "2003: skipped");
    for (const char* v : {"2002v1", "2002v2"}) {
        const std::string& line = lines[std::string(v) == "2002v1" ? 6 : 7];
        EXPECT_NE(line.find("cheat.mti " + plus(std::string(v) + "/cheat") + " ~"), std::string::npos) << line;
        EXPECT_NE(line.find("walk.mti " + plus(std::string(v) + "/walk") + " ~"), std::string::npos) << line;
        EXPECT_NE(line.find("konsole.mti " + plus(std::string(v) + "/konsole") + " ~"), std::string::npos) << line;
    }
    // Every issue entry is now in its bases under its exact key.
    std::map<std::string, std::vector<Row>> afterFirst;
    for (const Table& t : tables) {
        const std::string path = dir / (std::string(t.base) + "/" + t.file + ".mti");
        afterFirst[path] = ReadTable(path);
        const auto base = Keys(afterFirst[path], t.console);
        for (const auto& k : Keys(ReadTable(issue + t.source + ".mti"), t.console))
            EXPECT_EQ(base.count(k) >= 1, true) << t.base << "/" << t.file << ": " << k.first;
    }
    // Counts the 2001 cheat rows flagged "2" after the first run. The second run must report
    // exactly this many resets.
    int flagsTwo = 0;
    for (const Row& r : afterFirst[dir / "2001/cheat.mti"]) flagsTwo += r.S("Flag") == "2";

    // The second run adds nothing; 2002 v1.0 overwrites its walkthroughs with
    // the same text; 2001 v4.0 only turns this run's flags into "1".
    const CliResult second = Cli({"update", "--issue", issue});
    ASSERT_EQ(second.status, 0) << second.err;
    const auto again = Lines(second.out);
    ASSERT_EQ(again.size(), 10u);
    EXPECT_EQ(again[0], "2001 v4.0: updated cheat.mti +0 ~0 (flags reset " + std::to_string(flagsTwo) +
                            "), new.mti +104 ~0");
    // 2002 v1.0 writes "EDate", not "Date", on a changed console entry, so
    // the same entries pass their date test again and get the same text.
    const std::string konsChanged = lines[6].substr(lines[6].rfind('~'));
    EXPECT_EQ(again[6], "2002 v1.0: updated cheat.mti +0 ~0, walk.mti +0 ~120, konsole.mti +0 " + konsChanged);
    EXPECT_EQ(again[7], "2002 v2.0: updated cheat.mti +0 ~0, walk.mti +0 ~0, konsole.mti +0 ~0");
    // Compares rows by position, so equal counts and equal values also mean no row was added or
    // reordered. Only fields present after the first run are checked.
    for (const Table& t : tables) {
        const std::string path = dir / (std::string(t.base) + "/" + t.file + ".mti");
        const auto rows = ReadTable(path);
        const auto& before = afterFirst[path];
        ASSERT_EQ(rows.size(), before.size()) << path;
        for (size_t i = 0; i < rows.size(); ++i) {
            for (const auto& [name, value] : before[i].values) {
                if (name == "Flag" && std::string(t.base) == "2001") {
                    // In 2001 a "2" flag from the first run must now read "1". Any other flag
                    // value stays as it was.
                    EXPECT_EQ(rows[i].S("Flag"), before[i].S("Flag") == "2" ? "1" : before[i].S("Flag"));
                    continue;
                }
                EXPECT_EQ(rows[i].S(name), before[i].S(name)) << path << " row " << i << " " << name;
            }
        }
    }
}

TEST_F(CliTest, FailedTableOperationPrintsTheMessageAndExitsWithOne) {
    SampleBases();
    // The issue's console table lacks the field "art" that the bases are given.
    std::filesystem::remove(issue + "kons.mti");
    // Rebuilds the issue's kons.mti from its schema without the "art" field, holding one record.
    QJsonObject schema = Schema("issue/kons.json");
    QJsonArray fields;
    for (const auto& f : schema.value("fields").toArray()) {
        if (f.toObject().value("name").toString() != "art") fields.append(f);
    }
    schema["fields"] = fields;
    QJsonObject rec;
    rec["Titel"] = "Brand new";
    rec["System"] = "PS3";
    rec["Text"] = "x";
    rec["Date"] = 40153.0;
    BuildTable(schema, {rec}, issue + "kons.mti");

    const CliResult r = Cli({"update", "--issue", issue});
    EXPECT_EQ(r.status, 1);
    // The failure text goes to the error stream with a newline, and the exit status is 1.
    EXPECT_EQ(r.err, "Field 'art' not found\n");
    const auto lines = Lines(r.out);
    // Seven lines: 2001 v4.0, the five skipped versions before 2002 v1.0, then its failure. No
    // line follows, so the run stops at the first failed base.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].rfind("2001 v4.0: updated", 0), 0u);
    EXPECT_EQ(lines[6], "2002 v1.0: failed");
}

TEST_F(CliTest, UsageAndWrongCommandLines) {
    // Status 2 marks a usage error: no command, an unknown option, or --issue without a folder.
    // --help prints the usage to the output stream and exits 0.
    EXPECT_EQ(Cli({}).status, 2);
    EXPECT_EQ(Cli({"update", "--bogus"}).status, 2);
    EXPECT_EQ(Cli({"update", "--issue"}).status, 2);
    const CliResult help = Cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("tipstrove-cli update [--direct] [--issue DIR]"), std::string::npos);
    // A missing issue folder is a failure, not a success.
    EXPECT_EQ(Cli({"update", "--issue", dir / "nowhere"}).status, 1);
}

// SampleBases is not called here, so the registry is empty and every version is skipped.
TEST_F(CliTest, NoBaseInstalledSkipsAllTen) {
    const CliResult r = Cli({"update", "--issue", issue});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 10u);
    // This is the fixed print order that the other tests index into.
    const char* names[] = {"2001 v4.0", "2004", "2005", "2006", "2007", "2008", "2002 v1.0", "2002 v2.0", "2009", "2003"};
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(lines[i], std::string(names[i]) + ": skipped");
}

// A copy of sleep named like the old 2001 database program, in its own
// folder, is ended before the first base is probed.
TEST_F(CliTest, EndsARunningOldDatabaseProgram) {
    // Copying /bin/sleep under this file name makes /proc/<pid>/exe end in TSV0401.EXE for the
    // children.
    std::filesystem::create_directories(dir / "TSV");
    const std::string exe = dir / "TSV/TSV0401.EXE";
    std::filesystem::copy_file("/bin/sleep", exe);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        // Each child execs the copy to sleep 30 seconds. _exit(127) runs only if exec fails, and
        // it skips the test framework's exit handlers inside the child.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(exe.c_str(), exe.c_str(), "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        children.push_back(pid);
    }
    // Wait until both run the copied program (exec done).
    for (pid_t pid : children) {
        // Polls up to 500 times at 10 ms, about 5 seconds in all. Before exec, the link still
        // names the test binary. If no match ever appears, the loop just ends and the checks after
        // the run decide.
        for (int tries = 0; tries < 500; ++tries) {
            std::error_code ec;
            const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
            if (!ec && target.filename() == "TSV0401.EXE") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // No base is installed, so the old program is ended even though every version is skipped.
    const CliResult r = Cli({"update", "--issue", issue});
    EXPECT_EQ(r.status, 0) << r.err;
    for (pid_t pid : children) {
        int status = 0;
        // waitpid also reaps the child. A child that was not ended keeps this waiting until its
        // 30-second sleep runs out, and then it shows as not signalled.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status)) << "still ran to its end";
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGKILL);
        }
    }
}

}  // namespace
