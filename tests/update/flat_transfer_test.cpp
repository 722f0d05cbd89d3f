// The update run against small flat bases: which entries each of the three
// flat versions appends, overwrites or leaves alone, with every field it
// writes, the progress bar of each pass, and what a failing table operation
// leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/datetime.h"
#include "platform/process.h"
#include "tests/update/update_support.h"
#include "update/transfer.h"

namespace {

using update::BaseVersion;
using namespace updtest;

// Dates are day counts with the time of day as a fraction, so D - 10 is ten days before the issue
// and D + 5 five days after it.
constexpr double D = 40153.0;  // the issue's date: 7 December 2009

// Builds one record as a JSON object from name/value pairs. A repeated name keeps its last value.
QJsonObject Rec(std::initializer_list<std::pair<const char*, QJsonValue>> fields) {
    QJsonObject o;
    for (const auto& [k, v] : fields) o[k] = v;
    return o;
}

// Each flat version keeps one .mti file per table in its own folder under the scratch directory.
// Base() writes those files, Install() registers the folder, and Run() starts the update run the
// way the update page does. The run and the program tables are kept as members so tests can
// inspect them afterwards.
class FlatRunTest : public ::testing::Test {
protected:
    // Only the folders are created. A version whose tables a test never writes has an empty
    // folder, which the run skips once it is registered.
    void SetUp() override {
        issue = dir / "issue/";
        std::filesystem::create_directories(issue);
        for (const char* v : {"2001", "2002v1", "2002v2"}) std::filesystem::create_directories(dir / v);
    }

    // The issue's three collections.
    void Issue(const QJsonArray& news, const QJsonArray& walks, const QJsonArray& kons) {
        BuildTable(Schema("issue/News.json"), news, issue + "News.mti");
        BuildTable(Schema("issue/walks.json"), walks, issue + "walks.mti");
        BuildTable(Schema("issue/kons.json"), kons, issue + "kons.mti");
    }
    // One base table of a version folder ("2001", "2002v1", "2002v2").
    void Base(const std::string& v, const std::string& table, const QJsonArray& records) {
        // The schema comes from bases/<version>/<table>.json and the file goes to
        // <folder>/<table>.mti, so only the version's own fields exist in the table.
        BuildTable(Schema("bases/" + v + "/" + table + ".json"), records, Folder(v) + table + ".mti");
    }
    std::string Folder(const std::string& v) const { return dir / (v + "/"); }
    std::vector<Row> Read(const std::string& v, const std::string& table) const {
        return ReadTable(Folder(v) + table + ".mti");
    }

    // The run as the update page starts it, in the issue folder.
    const update::RunReport& Run() {
        // The program tables and the run are members rather than locals. A test can then read
        // run->Report() after Run() throws and check which tables are still open. Unlike the
        // container fixture, no container store, window check or today callback is set here.
        InDirectory in(issue);
        program = std::make_unique<ProgramTables>();
        program->OpenBrowseTables();
        view.calls.clear();
        update::RunOptions options;
        options.registry = &registry;
        options.programFolder = issue;
        run = std::make_unique<update::UpdateRun>(program->tables(), view, options);
        return run->Run();
    }

    // The text of each "updated" call, one tick per version that was updated, in the order the run
    // made them.
    std::vector<std::string> Updated() const {
        std::vector<std::string> ticks;
        for (const auto& c : view.calls) {
            if (c.what == "updated") ticks.push_back(c.text);
        }
        return ticks;
    }

    ScratchDir dir;
    std::string issue;
    platform::MemoryRegistry registry;
    RecordingView view;
    std::unique_ptr<ProgramTables> program;
    std::unique_ptr<update::UpdateRun> run;
};

TEST_F(FlatRunTest, Base2001AppendsOverwritesWhenLaterAndRefillsNew) {
    // The issue's day plus 12:34:56, that is 45296 s / 86400 ≈ 0.52426 of a day. Seconds are kept,
    // so a text form that drops them would fail the check further down.
    const double noon = D + (12 * 3600 + 34 * 60 + 56) / 86400.0;  // 12:34:56
    Issue({Rec({{"Titel", "Older"}, {"Text", "issue older"}, {"Date", D}, {"Seite", 1}}),
           Rec({{"Titel", "Newer"}, {"Text", "issue newer"}, {"Date", D}, {"Seite", 2}}),
           Rec({{"Titel", "Same"}, {"Text", "issue same"}, {"Date", D}, {"Seite", 3}}),
           Rec({{"Titel", "Quake"}, {"Text", "issue quake"}, {"Date", noon}, {"Seite", 4}})},
          {}, {});
    // Older lags the issue by ten days, Newer leads it by five, Same is equal, and the lower-case
    // entry is a different title for this version. That gives +1 (the issue's Quake appended) and
    // ~1 (Older overwritten). Newer, flagged "2" by an earlier run, is the one flag reset.
    Base("2001", "cheat",
         {Rec({{"Titel", "Older"}, {"Text", "base older"}, {"Date", D - 10}, {"Flag", "1"}}),
          Rec({{"Titel", "Newer"}, {"Text", "base newer"}, {"Date", D + 5}, {"Flag", "2"}}),
          Rec({{"Titel", "Same"}, {"Text", "base same"}, {"Date", D}, {"Flag", "1"}}),
          Rec({{"Titel", "quake"}, {"Text", "base lower-case quake"}, {"Date", D - 100}, {"Flag", "1"}})});
    // new.mti starts with two entries, neither of which survives. After the run it holds exactly
    // the issue's four cheats, reported as +4.
    Base("2001", "new", {Rec({{"Titel", "Last month"}, {"Text", "old news"}}), Rec({{"Titel", "Older"}, {"Text", "x"}})});
    Install(registry, BaseVersion::V2001, Folder("2001"));

    const update::RunReport& report = Run();
    ASSERT_TRUE(report.complete);
    EXPECT_EQ(update::OutcomeLine(report.versions[0]),
              "2001 v4.0: updated cheat.mti +1 ~1 (flags reset 1), new.mti +4 ~0");

    const auto cheat = Read("2001", "cheat");
    ASSERT_EQ(cheat.size(), 5u);
    // Found and older in the base: title, text, date and flag from the issue.
    EXPECT_EQ(Find(cheat, "Older").at(0).S("Text"), "issue older");
    EXPECT_EQ(Find(cheat, "Older").at(0).D("Date"), D);
    EXPECT_EQ(Find(cheat, "Older").at(0).S("Flag"), "2");
    // Newer in the base: untouched, only last run's flag "2" became "1".
    EXPECT_EQ(Find(cheat, "Newer").at(0).S("Text"), "base newer");
    EXPECT_EQ(Find(cheat, "Newer").at(0).D("Date"), D + 5);
    EXPECT_EQ(Find(cheat, "Newer").at(0).S("Flag"), "1");
    // Same date: nothing written.
    EXPECT_EQ(Find(cheat, "Same").at(0).S("Text"), "base same");
    EXPECT_EQ(Find(cheat, "Same").at(0).S("Flag"), "1");
    // A title that differs in letter case only is a new entry; the date
    // went through its text form and kept its time to the second.
    ASSERT_EQ(Find(cheat, "quake").size(), 1u);
    EXPECT_EQ(Find(cheat, "quake").at(0).S("Text"), "base lower-case quake");
    const auto quake = Find(cheat, "Quake");
    ASSERT_EQ(quake.size(), 1u);
    EXPECT_EQ(quake[0].S("Text"), "issue quake");
    EXPECT_EQ(quake[0].S("Flag"), "2");
    // The date went through its text form and came back within one second: the difference in days
    // times 86400 must be below 1.
    EXPECT_LT(std::fabs(quake[0].D("Date") - noon) * 86400.0, 1.0);

    // "new.mti": exactly the issue's PC cheats, in the issue table's order
    // (its primary index, by title).
    const auto fresh = Read("2001", "new");
    ASSERT_EQ(fresh.size(), 4u);
    const char* order[] = {"Newer", "Older", "Quake", "Same"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(fresh[i].S("Titel"), order[i]);
    EXPECT_EQ(fresh[2].S("Text"), "issue quake");

    // A second run adds nothing and only turns this run's flags into "1".
    const auto before = cheat;
    const update::RunReport& again = Run();
    EXPECT_EQ(update::OutcomeLine(again.versions[0]),
              "2001 v4.0: updated cheat.mti +0 ~0 (flags reset 2), new.mti +4 ~0");
    const auto after = Read("2001", "cheat");
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].S("Titel"), before[i].S("Titel"));
        EXPECT_EQ(after[i].S("Text"), before[i].S("Text"));
        EXPECT_EQ(after[i].D("Date"), before[i].D("Date"));
        EXPECT_EQ(after[i].S("Flag"), "1");
    }
    EXPECT_EQ(Read("2001", "new").size(), 4u);
}

TEST_F(FlatRunTest, Base2002v1ConditionsAndNewEntries) {
    Issue({Rec({{"Titel", "Older"}, {"Text", "issue older"}, {"Date", D}}),
           Rec({{"Titel", "UDateEqual"}, {"Text", "issue udate"}, {"Date", D}}),
           Rec({{"Titel", "UDateBefore"}, {"Text", "issue udate before"}, {"Date", D}}),
           Rec({{"Titel", "Fresh"}, {"Text", "issue fresh"}, {"Date", D}})},
          {Rec({{"Titel", "Walk"}, {"Text", "issue walk"}, {"Date", D - 300}}),
           Rec({{"Titel", "New walk"}, {"Text", "issue new walk"}, {"Date", D}})},
          {Rec({{"Titel", "Halo 3"}, {"System", "X.Box 360"}, {"Text", "issue halo"}, {"Date", D}, {"art", "Cheats"}}),
           Rec({{"Titel", "Mario"}, {"System", "DS"}, {"Text", "issue mario ds"}, {"Date", D}, {"art", "Tips"}}),
           Rec({{"Titel", "Same"}, {"System", "PS2"}, {"Text", "issue same"}, {"Date", D}, {"art", "Cheats"}})});
    Base("2002v1", "cheat",
         {Rec({{"Titel", "Older"}, {"Text", "base older"}, {"Date", D - 10}, {"Flag", "1"}, {"wieoft", 9}}),
          Rec({{"Titel", "UDateEqual"}, {"Text", "base udate"}, {"Date", D - 10}, {"UDate", D}, {"Flag", "1"}}),
          Rec({{"Titel", "UDateBefore"}, {"Text", "base udate before"}, {"Date", D - 10}, {"UDate", D - 5}})});
    Base("2002v1", "walk", {Rec({{"Titel", "Walk"}, {"Text", "base walk"}, {"wieoft", 3}})});
    Base("2002v1", "konsole",
         {Rec({{"Titel", "Halo 3"}, {"System", "X.Box 360"}, {"Text", "base halo"}, {"Date", D - 10}, {"art", "Tips"}}),
          Rec({{"Titel", "Mario"}, {"System", "Wii"}, {"Text", "base mario wii"}, {"Date", D - 10}}),
          Rec({{"Titel", "Same"}, {"System", "PS2"}, {"Text", "base same"}, {"Date", D}})});
    Install(registry, BaseVersion::V2002, Folder("2002v1"));

    const update::RunReport& report = Run();
    ASSERT_TRUE(report.complete);
    // Index 6 is 2002 v1.0 in the report's order. cheat +1 is Fresh, ~2 are Older and UDateBefore,
    // and UDateEqual is left alone. For konsole, +1 is Mario on the new system and ~1 is Halo,
    // while Same, with an equal date, is untouched.
    EXPECT_EQ(update::OutcomeLine(report.versions[6]),
              "2002 v1.0: updated cheat.mti +1 ~2, walk.mti +1 ~1, konsole.mti +1 ~1");

    const auto cheat = Read("2002v1", "cheat");
    ASSERT_EQ(cheat.size(), 4u);
    const Row older = Find(cheat, "Older").at(0);
    EXPECT_EQ(older.S("Text"), "issue older");
    // An edit in 2002 v1.0 puts the issue's date into UDate and sets Flag "2". The old Date and
    // counters such as wieoft are kept.
    EXPECT_EQ(older.D("UDate"), D);
    EXPECT_EQ(older.S("Flag"), "2");
    EXPECT_EQ(older.D("Date"), D - 10);  // "Date" stays
    EXPECT_EQ(older.D("wieoft"), 9);
    // UDate equal to the issue date: left alone although "Date" is older.
    EXPECT_EQ(Find(cheat, "UDateEqual").at(0).S("Text"), "base udate");
    EXPECT_EQ(Find(cheat, "UDateEqual").at(0).S("Flag"), "1");
    EXPECT_EQ(Find(cheat, "UDateBefore").at(0).S("Text"), "issue udate before");
    const Row fresh = Find(cheat, "Fresh").at(0);
    EXPECT_EQ(fresh.S("Text"), "issue fresh");
    EXPECT_EQ(fresh.D("Date"), D);
    EXPECT_TRUE(fresh.Null("UDate"));
    EXPECT_EQ(fresh.S("Flag"), "2");
    EXPECT_EQ(fresh.S("NoteFlag"), "No");
    EXPECT_EQ(fresh.S("FileFlag"), "No");
    EXPECT_EQ(fresh.S("Graphicflag"), "No");
    EXPECT_FALSE(fresh.Null("wieoft"));
    EXPECT_EQ(fresh.D("wieoft"), 0);

    // Walkthroughs found are replaced even when the issue's is older.
    const auto walk = Read("2002v1", "walk");
    ASSERT_EQ(walk.size(), 2u);
    EXPECT_EQ(Find(walk, "Walk").at(0).S("Text"), "issue walk");
    // The walkthrough's counter survives the overwrite.
    EXPECT_EQ(Find(walk, "Walk").at(0).D("wieoft"), 3);
    const Row newWalk = Find(walk, "New walk").at(0);
    EXPECT_EQ(newWalk.S("Text"), "issue new walk");
    EXPECT_EQ(newWalk.S("NoteFlag"), "No");
    EXPECT_EQ(newWalk.S("FileFlag"), "No");
    EXPECT_EQ(newWalk.S("Graphicflag"), "No");
    EXPECT_FALSE(newWalk.Null("wieoft"));

    const auto konsole = Read("2002v1", "konsole");
    ASSERT_EQ(konsole.size(), 4u);
    const Row halo = Find(konsole, "Halo 3", "X.Box 360").at(0);
    EXPECT_EQ(halo.S("Text"), "issue halo");
    // A console edit puts the issue's date into EDate and keeps the base's Date and art. A new
    // console entry leaves EDate null and takes art from the issue.
    EXPECT_EQ(halo.D("EDate"), D);
    EXPECT_EQ(halo.D("Date"), D - 10);
    EXPECT_EQ(halo.S("art"), "Tips");
    // Another system: a new entry beside the old one.
    EXPECT_EQ(Find(konsole, "Mario", "Wii").at(0).S("Text"), "base mario wii");
    const Row ds = Find(konsole, "Mario", "DS").at(0);
    EXPECT_EQ(ds.S("Text"), "issue mario ds");
    EXPECT_EQ(ds.S("art"), "Tips");
    EXPECT_EQ(ds.D("Date"), D);
    EXPECT_TRUE(ds.Null("EDate"));
    EXPECT_EQ(ds.S("NoteFlag"), "No");
    EXPECT_EQ(ds.S("Graphicflag"), "No");
    EXPECT_FALSE(ds.Null("wieoft"));
    EXPECT_EQ(Find(konsole, "Same", "PS2").at(0).S("Text"), "base same");
}

TEST_F(FlatRunTest, Base2002v2ConditionsAndNewEntries) {
    Issue({Rec({{"Titel", "Older"}, {"Text", "issue older"}, {"Date", D}}),
           Rec({{"Titel", "UDateEqual"}, {"Text", "issue udate"}, {"Date", D}}),
           Rec({{"Titel", "Fresh"}, {"Text", "issue fresh"}, {"Date", D}})},
          {Rec({{"Titel", "Walk older"}, {"Text", "issue walk"}, {"Date", D}}),
           Rec({{"Titel", "Walk newer"}, {"Text", "issue walk 2"}, {"Date", D}}),
           Rec({{"Titel", "New walk"}, {"Text", "issue new walk"}, {"Date", D}})},
          {Rec({{"Titel", "Halo 3"}, {"System", "X.Box 360"}, {"Text", "issue halo"}, {"Date", D}, {"art", "Cheats"}}),
           Rec({{"Titel", "Gears"}, {"System", "X.Box 360"}, {"Text", "issue gears"}, {"Date", D}}),
           Rec({{"Titel", "Mario"}, {"System", "DS"}, {"Text", "issue mario ds"}, {"Date", D}, {"art", "Tips"}})});
    Base("2002v2", "cheat",
         {Rec({{"Titel", "Older"}, {"Text", "base older"}, {"Date", D - 10}, {"Flag", "1"}, {"rate", 3}}),
          Rec({{"Titel", "UDateEqual"}, {"Text", "base udate"}, {"Date", D - 10}, {"UDate", D}})});
    Base("2002v2", "walk",
         {Rec({{"Titel", "Walk older"}, {"Text", "base walk"}, {"Date", D - 1}}),
          Rec({{"Titel", "Walk newer"}, {"Text", "base walk 2"}, {"Date", D + 1}})});
    Base("2002v2", "konsole",
         {Rec({{"Titel", "Halo 3"}, {"System", "X.Box 360"}, {"Text", "base halo"}, {"Date", D - 10}}),
          Rec({{"Titel", "Gears"}, {"System", "X.Box 360"}, {"Text", "base gears"}, {"Date", D - 10}, {"UDate", D + 3}}),
          Rec({{"Titel", "Mario"}, {"System", "Wii"}, {"Text", "base mario wii"}, {"Date", D - 10}})});
    Install(registry, BaseVersion::V20022, Folder("2002v2"));

    const update::RunReport& report = Run();
    // Index 7 is 2002 v2.0. For walk, "Walk older" (D - 1) is overwritten, "Walk newer" (D + 1) is
    // kept, and "New walk" is appended. For konsole, Gears is kept because its UDate, D + 3, is
    // later than the issue.
    EXPECT_EQ(update::OutcomeLine(report.versions[7]),
              "2002 v2.0: updated cheat.mti +1 ~1, walk.mti +1 ~1, konsole.mti +1 ~1");

    const auto cheat = Read("2002v2", "cheat");
    const Row older = Find(cheat, "Older").at(0);
    EXPECT_EQ(older.S("Text"), "issue older");
    // A cheat edit in 2002 v2.0 writes both UDate and FUDate with the issue's date and leaves Flag
    // and rate as they were.
    EXPECT_EQ(older.D("UDate"), D);
    EXPECT_EQ(older.D("FUDate"), D);
    EXPECT_EQ(older.S("Flag"), "1");  // not written on a change
    EXPECT_EQ(older.D("rate"), 3);
    EXPECT_EQ(Find(cheat, "UDateEqual").at(0).S("Text"), "base udate");
    const Row fresh = Find(cheat, "Fresh").at(0);
    EXPECT_EQ(fresh.D("Date"), D);
    EXPECT_EQ(fresh.D("FDate"), D);
    EXPECT_TRUE(fresh.Null("FUDate"));
    EXPECT_EQ(fresh.S("Flag"), "2");
    for (const char* f : {"NoteFlag", "FileFlag", "Graphicflag"}) EXPECT_EQ(fresh.S(f), "No") << f;
    for (const char* f : {"wieoft", "favorit", "rate"}) {
        EXPECT_FALSE(fresh.Null(f)) << f;
        EXPECT_EQ(fresh.D(f), 0) << f;
    }

    const auto walk = Read("2002v2", "walk");
    EXPECT_EQ(Find(walk, "Walk older").at(0).S("Text"), "issue walk");
    // Walkthrough edits write the issue's date into Date, unlike cheat edits, which keep Date.
    EXPECT_EQ(Find(walk, "Walk older").at(0).D("Date"), D);
    EXPECT_EQ(Find(walk, "Walk newer").at(0).S("Text"), "base walk 2");
    const Row newWalk = Find(walk, "New walk").at(0);
    EXPECT_EQ(newWalk.D("Date"), D);
    EXPECT_FALSE(newWalk.Null("favorit"));
    EXPECT_FALSE(newWalk.Null("wieoft"));
    EXPECT_EQ(newWalk.S("FileFlag"), "No");

    const auto konsole = Read("2002v2", "konsole");
    const Row halo = Find(konsole, "Halo 3", "X.Box 360").at(0);
    EXPECT_EQ(halo.S("Text"), "issue halo");
    // A console edit overwrites Date and sets FUDate but leaves UDate null. This differs from the
    // cheat edit above, which fills UDate.
    EXPECT_EQ(halo.D("Date"), D);
    EXPECT_EQ(halo.D("FUDate"), D);
    EXPECT_TRUE(halo.Null("UDate"));
    // A later "UDate" keeps the entry although its "Date" is older.
    EXPECT_EQ(Find(konsole, "Gears", "X.Box 360").at(0).S("Text"), "base gears");
    const Row ds = Find(konsole, "Mario", "DS").at(0);
    EXPECT_EQ(ds.S("art"), "Tips");
    EXPECT_EQ(ds.D("Date"), D);
    EXPECT_EQ(ds.D("FDate"), D);
    for (const char* f : {"rate", "wieoft", "favorit"}) EXPECT_FALSE(ds.Null(f)) << f;
    EXPECT_EQ(Find(konsole, "Mario", "Wii").size(), 1u);
}

// With an empty issue, 2001's cheat keeps its entry while new.mti is emptied. 2002 v2.0's tables
// keep their row count and every field.
TEST_F(FlatRunTest, EmptyCollectionsLeaveTheirTablesButEmptyNew) {
    Issue({}, {}, {});
    const QJsonArray cheat = {Rec({{"Titel", "A"}, {"Text", "a"}, {"Date", D - 1}, {"Flag", "1"}})};
    Base("2001", "cheat", cheat);
    Base("2001", "new", {Rec({{"Titel", "Last month"}, {"Text", "old news"}})});
    Base("2002v2", "cheat", {Rec({{"Titel", "A"}, {"Text", "a"}, {"Date", D - 1}})});
    Base("2002v2", "walk", {Rec({{"Titel", "W"}, {"Text", "w"}, {"Date", D - 1}})});
    Base("2002v2", "konsole", {Rec({{"Titel", "K"}, {"System", "PS2"}, {"Text", "k"}, {"Date", D - 1}})});
    Install(registry, BaseVersion::V2001, Folder("2001"));
    Install(registry, BaseVersion::V20022, Folder("2002v2"));
    const auto beforeCheat = Read("2002v2", "cheat");

    Run();
    EXPECT_EQ(Read("2001", "cheat").at(0).S("Text"), "a");
    EXPECT_TRUE(Read("2001", "new").empty());
    const auto afterCheat = Read("2002v2", "cheat");
    ASSERT_EQ(afterCheat.size(), 1u);
    // The edit-free run must not add fields to the row, so its value count is unchanged.
    EXPECT_EQ(afterCheat[0].values.size(), beforeCheat[0].values.size());
    EXPECT_EQ(afterCheat[0].S("Text"), "a");
    EXPECT_EQ(Read("2002v2", "walk").size(), 1u);
    EXPECT_EQ(Read("2002v2", "konsole").size(), 1u);
    // Only the non-empty flag pass moved the bar.
    std::vector<std::pair<int, int>> ranges;
    for (const auto& c : view.calls) {
        if (c.what == "range") ranges.push_back({c.a, c.b});
    }
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 1}}));
    // One tick per installed version, even though nothing was transferred.
    EXPECT_EQ(Updated(), (std::vector<std::string>{"Image9", "Image11"}));
}

// Every pass starts with its range and ends at its Max: N for the PC cheats
// and the flag pass, N - 1 for the others, each record's index in between.
TEST_F(FlatRunTest, ProgressBarEndsEachPassAtItsMax) {
    QJsonArray news, walks, kons;
    for (int i = 0; i < 3; ++i) news.append(Rec({{"Titel", QString("N%1").arg(i)}, {"Text", "t"}, {"Date", D}}));
    for (int i = 0; i < 4; ++i) walks.append(Rec({{"Titel", QString("W%1").arg(i)}, {"Text", "t"}, {"Date", D}}));
    for (int i = 0; i < 2; ++i)
        kons.append(Rec({{"Titel", QString("K%1").arg(i)}, {"System", "PS2"}, {"Text", "t"}, {"Date", D}}));
    Issue(news, walks, kons);
    // Five base cheats for the 2001 flag pass, which runs to Max 5. The issue's three cheats give
    // Max 3 for the PC cheat passes, and Max 2 for new.mti.
    Base("2001", "cheat",
         {Rec({{"Titel", "A"}, {"Flag", "2"}}), Rec({{"Titel", "B"}, {"Flag", "1"}}), Rec({{"Titel", "C"}}),
          Rec({{"Titel", "D"}}), Rec({{"Titel", "E"}})});
    Base("2001", "new", {});
    for (const char* t : {"cheat", "walk", "konsole"}) Base("2002v1", t, {});
    Install(registry, BaseVersion::V2001, Folder("2001"));
    Install(registry, BaseVersion::V2002, Folder("2002v1"));

    Run();
    // Passes as (max, positions set).
    std::vector<std::pair<int, std::vector<int>>> passes;
    // Each range call opens a new pass, and the position calls after it belong to that pass. Every
    // range must start at 0.
    for (const auto& c : view.calls) {
        if (c.what == "range") {
            EXPECT_EQ(c.a, 0);
            passes.push_back({c.b, {}});
        } else if (c.what == "position") {
            ASSERT_FALSE(passes.empty());
            passes.back().second.push_back(c.a);
        }
    }
    const std::vector<std::pair<int, std::vector<int>>> expected = {
        {5, {0, 1, 2, 3, 4, 5}},  // 2001 flag pass over the base's five entries
        {3, {0, 1, 2, 3}},        // 2001 PC cheats
        {2, {0, 1, 2}},           // 2001 "new.mti"
        {3, {0, 1, 2, 3}},        // 2002 v1.0 PC cheats
        {3, {0, 1, 2, 3}},        // walkthroughs: four entries, Max 3
        {1, {0, 1}},              // console cheats: two entries, Max 1
    };
    EXPECT_EQ(passes, expected);
    // The cursor waits from the start and is the default one at the end.
    EXPECT_EQ(view.calls.front().what, "cursor");
    EXPECT_EQ(view.calls.front().a, -17);
    EXPECT_EQ(view.calls.back().what, "cursor");
    EXPECT_EQ(view.calls.back().a, 0);
}

TEST_F(FlatRunTest, RegisteredBaseWithoutItsFileIsSkippedSilently) {
    Issue({Rec({{"Titel", "N"}, {"Text", "t"}, {"Date", D}})}, {}, {});
    // 2002 v1.0 registered, but its "konsole.mti" is missing; 2002 v2.0 complete.
    Base("2002v1", "cheat", {});
    Base("2002v1", "walk", {});
    for (const char* t : {"cheat", "walk", "konsole"}) Base("2002v2", t, {});
    Install(registry, BaseVersion::V2002, Folder("2002v1"));
    Install(registry, BaseVersion::V20022, Folder("2002v2"));
    // Registered with an empty key only: not installed.
    registry.CreateKey(std::string(update::Info(BaseVersion::V2004).registryKey));

    const update::RunReport& report = Run();
    ASSERT_TRUE(report.complete);
    ASSERT_EQ(report.versions.size(), 10u);
    // Missing konsole.mti makes the version skip before any table is written, so its cheat table
    // stays empty below.
    EXPECT_EQ(update::OutcomeLine(report.versions[6]), "2002 v1.0: skipped");
    EXPECT_EQ(update::OutcomeLine(report.versions[7]), "2002 v2.0: updated cheat.mti +1 ~0, walk.mti +0 ~0, konsole.mti +0 ~0");
    EXPECT_EQ(Updated(), (std::vector<std::string>{"Image11"}));
    for (const auto& c : view.calls) EXPECT_NE(c.what, "message");
    EXPECT_TRUE(Read("2002v1", "cheat").empty());
    // The work-process line shows the folder of each version probed.
    std::vector<std::string> edit3;
    for (const auto& c : view.calls) {
        if (c.what == "edit3") edit3.push_back(c.text);
    }
    // edit3 shows the folder of each version with a registered folder, in probe order, 2002 v1.0
    // before 2002 v2.0.
    EXPECT_EQ(edit3, (std::vector<std::string>{Folder("2002v1"), Folder("2002v2")}));
    // The browse tables are open again, on their first entry.
    EXPECT_TRUE(program->Table1.Active());
    EXPECT_TRUE(program->tabelle4.Active());
    EXPECT_TRUE(program->tabelle5.Active());
    // Table1 is back on its first entry, the issue's only cheat "N". tabelle4 points at the
    // issue's walks table again.
    EXPECT_EQ(program->Table1.FieldByName("Titel").AsString(), "N");
    EXPECT_EQ(program->tabelle4.TableName(), issue + "walks.mti");
}

TEST_F(FlatRunTest, FailingTableOperationStopsTheRunAndLeavesTheProgramUsable) {
    Issue({Rec({{"Titel", "First"}, {"Text", "t1"}, {"Date", D}}), Rec({{"Titel", "Second"}, {"Text", "t2"}, {"Date", D}})},
          {}, {});
    // A 2002 v2.0 "cheat.mti" without the field "FDate": the first append fails.
    QJsonObject schema = Schema("bases/2002v2/cheat.json");
    QJsonArray fields;
    for (const auto& f : schema.value("fields").toArray()) {
        if (f.toObject().value("name").toString() != "FDate") fields.append(f);
    }
    schema["fields"] = fields;
    Base("2001", "cheat", {});
    Base("2001", "new", {});
    BuildTable(schema, {Rec({{"Titel", "First"}, {"Text", "old"}, {"Date", D - 1}})}, Folder("2002v2") + "cheat.mti");
    Base("2002v2", "walk", {});
    Base("2002v2", "konsole", {});
    Install(registry, BaseVersion::V2001, Folder("2001"));
    Install(registry, BaseVersion::V20022, Folder("2002v2"));

    try {
        Run();
        FAIL() << "the run should have stopped";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Field 'FDate' not found");
    }
    // The report is still readable after the throw because run is a fixture member. It marks 2002
    // v2.0 as failed and the run as incomplete.
    const update::RunReport& report = run->Report();
    EXPECT_FALSE(report.complete);
    EXPECT_EQ(update::OutcomeLine(report.versions.back()), "2002 v2.0: failed");
    // 2001 v4.0 came first and stays updated; the entry changed before the error stays.
    EXPECT_EQ(Read("2001", "cheat").size(), 2u);
    const auto cheat = Read("2002v2", "cheat");
    ASSERT_EQ(cheat.size(), 1u);
    // The edit made before the failing append is not rolled back.
    EXPECT_EQ(cheat[0].S("Text"), "t1");
    EXPECT_EQ(Updated(), (std::vector<std::string>{"Image9"}));
    // Default cursor, base tables closed, browse tables open.
    EXPECT_EQ(view.calls.back().what, "cursor");
    EXPECT_EQ(view.calls.back().a, 0);
    for (auto* t : {&program->tabelle1, &program->tabelle2, &program->tabelle3, &program->tabelle6, &program->tabelle7})
        EXPECT_FALSE(t->Active());
    for (auto* t : {&program->Table1, &program->tabelle4, &program->tabelle5}) EXPECT_TRUE(t->Active());
    // The files are free again: a new run may open them.
    EXPECT_NO_THROW(ReadTable(Folder("2002v2") + "cheat.mti"));
}

// A process table that lists made-up processes and notes in the view's
// record when one is ended, so that the order against the probes shows.
class FakeProcesses : public platform::ProcessTable {
public:
    explicit FakeProcesses(RecordingView& view) : view_(view) {}
    // Each entry holds a pid and three name fields, and pid 102 has an empty first field. Only the
    // names decide which processes the run ends.
    std::vector<platform::ProcessInfo> List() override {
        return {{101, "/opt/tsv/TSV0401.EXE", "TSV0401.EXE", "TSV0401.EXE"},
                {102, "", "C:\\Programme\\Tipstrove\\base2002.exe", "base2002.exe"},
                {103, "/usr/bin/editor", "editor", "editor"},
                {104, "/home/u/tsv0401.exe", "tsv0401.exe", "tsv0401.exe"}};
    }
    // Reports success for every pid and records the kill in the same list as the probes, so their
    // order can be checked.
    bool Terminate(pid_t pid) override {
        view_.calls.push_back({"kill", static_cast<int>(pid), 0, {}});
        return true;
    }

private:
    RecordingView& view_;
};

TEST_F(FlatRunTest, OldProgramsAreEndedBeforeTheFirstProbe) {
    Issue({}, {}, {});
    Base("2001", "cheat", {});
    Base("2001", "new", {});
    Install(registry, BaseVersion::V2001, Folder("2001"));
    FakeProcesses processes(view);
    InDirectory in(issue);
    ProgramTables tables;
    tables.OpenBrowseTables();
    update::RunOptions options;
    options.registry = &registry;
    options.programFolder = issue;
    options.processes = &processes;
    // A temporary run; only the recorded calls are checked afterwards.
    update::UpdateRun(tables.tables(), view, options).Run();
    std::vector<std::string> order;
    for (const auto& c : view.calls) {
        if (c.what == "kill") order.push_back("kill " + std::to_string(c.a));
        if (c.what == "edit3") order.push_back("probe");
    }
    // 101 and 104, whose names differ only in letter case, are ended first, then 102. The
    // unrelated 103 is left alone, and all of this happens before the first probe.
    EXPECT_EQ(order, (std::vector<std::string>{"kill 101", "kill 104", "kill 102", "probe"}));
}

// Three formats are checked: the default, a day.month.two-digit-year date with a 24-hour time, and
// a 12-hour form. Neither of the time formats shows seconds, yet each value must come back within
// one second. 36526.999988425926 lies one second before midnight, where rounding could move it to
// the next day.
TEST(FlatTransfer, DateTextRoundTripKeepsTheSecond) {
    platform::DateTimeFormat german;
    german.dateFormat = "%d.%m.%y";
    german.timeFormat = "%H:%M";
    platform::DateTimeFormat us;
    us.dateFormat = "%D";
    us.timeFormat = "%I:%M %p";
    for (double d : {40153.0, 40153.0 + 45296.0 / 86400.0, 36526.999988425926, 2.5, 80000.75}) {
        EXPECT_LT(std::fabs(update::ThroughDateText(d) - d) * 86400.0, 1.0) << d;
        EXPECT_LT(std::fabs(update::ThroughDateText(d, german) - d) * 86400.0, 1.0) << d;
        EXPECT_LT(std::fabs(update::ThroughDateText(d, us) - d) * 86400.0, 1.0) << d;
    }
}

// Names are cut to 255 characters, and shorter names pass through unchanged.
TEST(FlatTransfer, LongTableNamesAreCut) {
    EXPECT_EQ(update::CutTableName(std::string(300, 'a')).size(), 255u);
    EXPECT_EQ(update::CutTableName("/bases/cheat.mti"), "/bases/cheat.mti");
}

}  // namespace
