// The direct update from the start window without the window: its order of
// versions, its progress bar without success marks, the closing sequence
// (message, default cursor, start window closed, "uninstal.exe" handed to
// the shell), a running copy that ends it, and the run that finds no base.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/update/update_support.h"
#include "tools/tipstrove-cli/cli.h"
#include "update/direct.h"

namespace {

using V = update::BaseVersion;
using namespace updtest;

class DirectUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        issue = dir / "issue/";
        std::filesystem::create_directories(issue);
        BuildSample("issue/News.json", issue + "News.mti");
        BuildSample("issue/walks.json", issue + "walks.mti");
        BuildSample("issue/kons.json", issue + "kons.mti");
    }
    void Flat2002v1() {
        std::filesystem::create_directories(dir / "2002v1");
        for (const char* t : {"cheat", "walk", "konsole"})
            BuildSample(std::string("bases/2002v1/") + t + ".json", dir / (std::string("2002v1/") + t + ".mti"));
        Install(registry, V::V2002, dir / "2002v1/");
    }
    update::DirectUpdateEnd Run() {
        InDirectory in(issue);
        ProgramTables program;
        program.OpenBrowseTables();
        update::RunOptions options;
        options.registry = &registry;
        options.programFolder = issue;
        options.windowOpen = desktop.WindowOpen();
        options.container = &containers;
        update::DirectUpdate run(program.tables(), view, options);
        const update::DirectUpdateEnd end = run.Run();
        report = run.Report();
        return end;
    }
    // The calls of the run other than the progress bar, as "what text" lines.
    std::vector<std::string> Sequence() const {
        std::vector<std::string> out;
        for (const auto& c : view.rec.calls) {
            if (c.what == "range" || c.what == "position" || c.what == "edit3") continue;
            out.push_back(c.what == "cursor" ? "cursor " + std::to_string(c.a) : c.what + " " + c.text);
        }
        return out;
    }

    ScratchDir dir;
    std::string issue;
    platform::MemoryRegistry registry;
    MemoryContainers containers;
    FakeDesktop desktop;
    RecordingDirectView view;
    update::RunReport report;
};

TEST_F(DirectUpdateTest, OnlyTheSecondStepInstalledIsUpdatedThenTheUninstallerTakesOver) {
    Flat2002v1();
    const size_t before = ReadTable(dir / "2002v1/cheat.mti").size();
    EXPECT_EQ(Run(), update::DirectUpdateEnd::Updated);
    ASSERT_EQ(report.versions.size(), 10u);
    EXPECT_EQ(report.versions[1].version, V::V2002);  // the second step of the direct update
    EXPECT_TRUE(report.versions[1].updated);
    EXPECT_GT(ReadTable(dir / "2002v1/cheat.mti").size(), before);
    // No tick, no repaint; the message, the default cursor, the window closed, the uninstaller.
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"cursor -17", "message Tipstrove-DataBase successfully updated",
                                                    "cursor 0", "close ", "start uninstal.exe"}));
    int ranges = 0;
    for (const auto& c : view.rec.calls) ranges += c.what == "range";
    EXPECT_EQ(ranges, 3);  // PC cheats, walkthroughs, console cheats
}

TEST_F(DirectUpdateTest, ARunningCopyStopsAfterTheFlatVersionsWithoutTheClosingSequence) {
    Flat2002v1();
    containers.Add(dir / "2004/");
    Install(registry, V::V2004, dir / "2004/");
    desktop.titles = {"Tipstrove-DataBase 2004"};
    EXPECT_EQ(Run(), update::DirectUpdateEnd::RunningCopy);
    EXPECT_TRUE(report.versions[1].updated);  // 2002 v1.0 came before 2004
    EXPECT_EQ(report.versions.back().version, V::V2004);
    EXPECT_FALSE(report.versions.back().updated);
    EXPECT_EQ(Sequence(), (std::vector<std::string>{
                              "cursor -17",
                              "message Please CLOSE your Copy of Tipstrove-DataBase 2004\r\nthen come back and try again "
                              "Update your TroveBase!",
                              "close "}));
    EXPECT_TRUE(containers.Read(dir / "2004/", "update").empty());
}

TEST_F(DirectUpdateTest, NoBaseUpdatedIsReportedAndTheUninstallerIsNotStarted) {
    // Registered, but its files are missing.
    Install(registry, V::V2002, dir / "missing/");
    Install(registry, V::V2009, dir / "missing/");
    EXPECT_EQ(Run(), update::DirectUpdateEnd::NothingUpdated);
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"cursor -17", "message No Tipstrove-DataBase was found to update",
                                                    "cursor 0"}));
}

TEST_F(DirectUpdateTest, CommandLineTellsTheClosingSequence) {
    Flat2002v1();
    std::ostringstream out, err;
    cli::CliContext context;
    context.registry = &registry;
    context.windowOpen = desktop.WindowOpen();
    EXPECT_EQ(cli::Main({"update", "--direct", "--issue", issue}, out, err, context), 0);
    EXPECT_EQ(err.str(), "Tipstrove-DataBase successfully updated\nwould start uninstal.exe\n");
    std::istringstream lines(out.str());
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l.substr(0, l.find(':')));
    // The direct update's order.
    EXPECT_EQ(got, (std::vector<std::string>{"2001 v4.0", "2002 v1.0", "2002 v2.0", "2004", "2005", "2006", "2007",
                                             "2008", "2009", "2003"}));
}

}  // namespace
