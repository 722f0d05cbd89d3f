// The update of fresh copies of the sample container bases 2004 and 2009
// (made by the build with the container engine) from the sample issue, read
// back through the engine: titles in another letter case, the console system
// names, the issue record, a second run, the direct update, a running copy,
// and bases that refuse the password or lack "update".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "tests/update/update_support.h"
#include "platform/text.h"
#include "tools/tipstrove-cli/cli.h"

namespace {

using V = update::BaseVersion;
using namespace updtest;

class SampleBasesTest : public ::testing::Test {
protected:
    void SetUp() override {
        issue = dir / "issue/";
        std::filesystem::create_directories(issue);
        BuildSample("issue/News.json", issue + "News.mti");
        BuildSample("issue/walks.json", issue + "walks.mti");
        BuildSample("issue/kons.json", issue + "kons.mti");
        news = ReadTable(issue + "News.mti");
        kons = ReadTable(issue + "kons.mti");
    }
    // A fresh copy of the sample base of the version, registered.
    std::string Sample(V v) {
        const std::string name(update::Info(v).name);
        const std::string folder = dir / (name + "/");
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(SampleContainer(name), folder + "tipstrove.edb");
        Install(registry, v, folder);
        return folder + "tipstrove.edb";
    }
    // The command line's run over the machine's container engine.
    std::vector<std::string> Cli(bool direct = false) {
        std::ostringstream out, err;
        cli::CliContext context;
        context.registry = &registry;
        context.windowOpen = desktop.WindowOpen();
        std::vector<std::string> args = {"update", "--issue", issue};
        if (direct) args.push_back("--direct");
        status = cli::Main(args, out, err, context);
        errors = err.str();
        std::vector<std::string> lines;
        std::istringstream in(out.str());
        for (std::string l; std::getline(in, l);) {
            if (l.find("skipped") == std::string::npos) lines.push_back(l);
        }
        return lines;
    }

    ScratchDir dir;
    std::string issue;
    std::vector<Row> news, kons;
    platform::MemoryRegistry registry;
    FakeDesktop desktop;
    int status = -1;
    std::string errors;
};

size_t Count(const std::vector<Row>& rows, const std::string& title, const char* system = nullptr) {
    return Find(rows, title, system).size();
}

TEST_F(SampleBasesTest, UpdateRunFindsOtherLetterCaseFrom2005OnMapsSystemsAndRecordsTheIssueOnce) {
    const std::string b2004 = Sample(V::V2004);
    const std::string b2009 = Sample(V::V2009);
    const auto cheat04 = ReadContainer(b2004, "cheat");
    const auto cheat09 = ReadContainer(b2009, "cheat");

    const auto first = Cli();
    ASSERT_EQ(status, 0) << errors;
    ASSERT_EQ(first.size(), 2u);

    // Every issue title is in both bases now; a title the base held only in
    // another letter case is a second entry in 2004 and the same entry in 2009.
    struct Base {
        const std::vector<Row>& before;
        std::vector<Row> after;
        bool exact;
    };
    const Base bases[] = {{cheat04, ReadContainer(b2004, "cheat"), true}, {cheat09, ReadContainer(b2009, "cheat"), false}};
    for (const Base& b : bases) {
        int caseOnly = 0, added = 0;
        for (const Row& e : news) {
            const std::string title = e.S("Titel");
            const std::string upper = platform::Cp1252Upper(title);
            const bool known = Count(b.before, title) > 0;
            const bool onlyUpper = !known && upper != title && Count(b.before, upper) == 1;
            caseOnly += onlyUpper;
            added += !known && (b.exact || !onlyUpper);
            EXPECT_EQ(Count(b.after, title), known || b.exact || !onlyUpper ? 1u : 0u) << title;
            if (!onlyUpper) continue;
            EXPECT_EQ(Count(b.after, upper), 1u) << title;
            EXPECT_EQ(Find(b.after, upper).at(0).S("Text") == e.S("Text"), !b.exact) << title;
        }
        EXPECT_GT(caseOnly, 0);
        EXPECT_EQ(b.after.size(), b.before.size() + added);
    }
    const auto after09 = bases[1].after;

    // Console systems: "Playstation" is stored as "Playstation 1" in both;
    // "X.Box 360" as "XBox 360" in 2009 only.
    const auto k04 = ReadContainer(b2004, "konsole");
    const auto k09 = ReadContainer(b2009, "konsole");
    for (const Row& e : kons) {
        const std::string t = e.S("Titel"), s = e.S("System");
        SCOPED_TRACE(t + " / " + s);
        if (s == "Playstation") {
            EXPECT_EQ(Count(k04, t, "Playstation 1"), 1u);
            EXPECT_EQ(Count(k09, t, "Playstation 1"), 1u);
            EXPECT_EQ(Count(k04, t, "Playstation") + Count(k09, t, "Playstation"), 0u);
        } else if (s == "X.Box 360") {
            EXPECT_EQ(Count(k04, t, "X.Box 360"), 1u);
            EXPECT_EQ(Count(k09, t, "XBox 360"), 1u);
            EXPECT_EQ(Count(k09, t, "X.Box 360"), 0u);
        }
    }

    // The issue recorded once, also after a second run that changes nothing
    // in "cheat" and "konsole" and writes the same values into "walk".
    const auto walk09 = ReadContainer(b2009, "walk");
    const auto again = Cli();
    ASSERT_EQ(status, 0) << errors;
    EXPECT_EQ(again[0].substr(0, again[0].find(", walk")), "2004: updated cheat +0 ~0");
    for (const std::string& file : {b2004, b2009}) {
        int issues = 0;
        for (const Row& r : ReadContainer(file, "update")) issues += r.S("Issue") == "Tipstrove 12/2009" && r.S("Ok") == "Yes";
        EXPECT_EQ(issues, 1) << file;
    }
    const auto cheatAgain = ReadContainer(b2009, "cheat");
    ASSERT_EQ(cheatAgain.size(), after09.size());
    for (size_t i = 0; i < cheatAgain.size(); ++i) EXPECT_EQ(cheatAgain[i].values, after09[i].values);
    const auto walkAgain = ReadContainer(b2009, "walk");
    ASSERT_EQ(walkAgain.size(), walk09.size());
    for (size_t i = 0; i < walkAgain.size(); ++i) {
        EXPECT_EQ(walkAgain[i].S("Text"), walk09[i].S("Text"));
        EXPECT_EQ(walkAgain[i].D("UDate"), walk09[i].D("UDate"));
    }
    EXPECT_EQ(ReadContainer(b2009, "konsole").size(), k09.size());
}

TEST_F(SampleBasesTest, TheDirectUpdateFindsOtherLetterCaseIn2004) {
    const std::string b2004 = Sample(V::V2004);
    const size_t before = ReadContainer(b2004, "cheat").size();
    Cli(/*direct=*/true);
    ASSERT_EQ(status, 0) << errors;
    EXPECT_EQ(errors, "Tipstrove-DataBase successfully updated\nwould start uninstal.exe\n");
    // In the update run 2004 appended the issue titles it held in another
    // letter case (see above); the direct update finds them.
    const auto after = ReadContainer(b2004, "cheat");
    std::set<std::string> titles;
    for (const Row& r : news) titles.insert(platform::Cp1252Upper(r.S("Titel")));
    size_t newTitles = 0;
    for (const std::string& t : titles) {
        bool known = false;
        for (const Row& r : after) known = known || platform::Cp1252Upper(r.S("Titel")) == t;
        EXPECT_TRUE(known) << t;
    }
    for (const Row& r : news) {
        bool inBase = false;
        for (size_t i = 0; i < before; ++i) inBase = inBase || platform::Cp1252Upper(after[i].S("Titel")) == platform::Cp1252Upper(r.S("Titel"));
        newTitles += !inBase;
    }
    EXPECT_EQ(after.size(), before + newTitles);
}

TEST_F(SampleBasesTest, ARunningCopyOf2004LeavesThe2009BaseAsItWas) {
    Sample(V::V2004);
    const std::string b2009 = Sample(V::V2009);
    const auto bytes = [](const std::string& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes(b2009);
    desktop.titles = {"Tipstrove-DataBase 2004"};
    Cli();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors,
              "Please CLOSE your Copy of Tipstrove-DataBase 2004\r\nthen come back and try again Update your TroveBase!\n");
    EXPECT_EQ(bytes(b2009), before);
}

TEST_F(SampleBasesTest, BasesThatRefuseThePasswordOrLackUpdateAreSkipped) {
    struct Case {
        V version;
        const char* password;
        std::vector<std::string> tables;
    };
    const Case cases[] = {
        {V::V2005, "another password", {"cheat", "walk", "konsole", "update"}},
        {V::V2006, "470215836", {"cheat", "walk", "konsole"}},
    };
    for (const Case& c : cases) {
        const std::string folder = dir / (std::string(update::Info(c.version).name) + "/");
        std::filesystem::create_directories(folder);
        MakeContainer(folder + "tipstrove.edb", c.password, c.tables);
        Install(registry, c.version, folder);
    }
    const std::string b2009 = Sample(V::V2009);
    const auto lines = Cli();
    ASSERT_EQ(status, 0) << errors;
    EXPECT_EQ(errors, "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 14), "2009: updated ");
    EXPECT_TRUE(ReadContainer(dir / "2006/tipstrove.edb", "cheat").empty());
}

TEST_F(SampleBasesTest, AFailingTableOperationEndsTheRunAndLeavesTheBaseUsable) {
    // 2009's tables lack the fields the passes write: the first new PC cheat fails.
    std::filesystem::create_directories(dir / "2009");
    MakeContainer(dir / "2009/tipstrove.edb", "470215836", {"cheat", "walk", "konsole", "update"});
    Install(registry, V::V2009, dir / "2009/");
    const auto lines = Cli();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(lines, std::vector<std::string>{"2009: failed"});
    EXPECT_EQ(errors, "Field 'ADate' not found\n");
    // Nothing was posted, and the container opens again.
    EXPECT_TRUE(ReadContainer(dir / "2009/tipstrove.edb", "cheat").empty());
}

}  // namespace
