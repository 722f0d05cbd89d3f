// The update run and the direct update for the container versions 2003 to
// 2009, through the container objects of the main window (held in memory
// here): the file test and the running-copy check, which base entries each
// version finds, overwrites or appends with every field it writes, the
// console system names, the UDate test, the stamps and the issue record.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/update/update_support.h"
#include "update/direct.h"

namespace {

using update::BaseVersion;
using V = update::BaseVersion;
using namespace updtest;
using Values = std::map<std::string, db::Variant>;

// Dates are day counts with the time of day as a fraction, so D - 100 is a hundred days before the
// issue and D + 1 the day after it.
constexpr double D = 40153.0;      // the issue's date: 7 December 2009
// Options() hands this value to the run through its today callback. It differs from D so that the
// stamps written from 2007 on (AponDate, UponDate) can be told apart from the issue's date.
constexpr double Today = 40160.0;  // the day of the run

// Builds one issue or base record as a JSON object from name/value pairs. Each pair is assigned in
// turn, so a repeated name keeps its last value.
QJsonObject Rec(std::initializer_list<std::pair<const char*, QJsonValue>> fields) {
    QJsonObject o;
    for (const auto& [k, v] : fields) o[k] = v;
    return o;
}

// The seven container versions in ascending order. Tests loop over this array once to set up a
// base for each version and again to check each version's outcome.
const V kContainerVersions[] = {V::V2003, V::V2004, V::V2005, V::V2006, V::V2007, V::V2008, V::V2009};

// Fixture holding a scratch issue folder, an in-memory registry, a container store, a fake desktop
// that supplies window titles, and two recording views. Issue() writes the issue tables,
// Container() and Add() prepare each version's base, and Run() or Direct() starts the update run
// or the direct update over the same state.
class ContainerRunTest : public ::testing::Test {
protected:
    // Writes three empty issue tables so every test starts with readable issue files. Tests that
    // call Issue() build the tables again with their own records.
    void SetUp() override {
        issue = dir / "issue/";
        std::filesystem::create_directories(issue);
        Issue({}, {}, {});
    }

    void Issue(const QJsonArray& news, const QJsonArray& walks, const QJsonArray& kons) {
        BuildTable(Schema("issue/News.json"), news, issue + "News.mti");
        BuildTable(Schema("issue/walks.json"), walks, issue + "walks.mti");
        BuildTable(Schema("issue/kons.json"), kons, issue + "kons.mti");
    }
    // Keeps the first four characters of the version's name, so a name such as "2005" gives the
    // folder dir/2005/. A name shorter than four characters is kept whole by substr.
    std::string Folder(V v) const { return dir / (std::string(update::Info(v).name).substr(0, 4) + "/"); }
    // A registered container version with a base of the given kind.
    void Container(V v, MemoryContainers::Kind kind = MemoryContainers::Kind::Good) {
        // The folder is added to the in-memory store before the registry entry is written. The run
        // finds the base's folder through the registry and opens it through the store, so the two
        // must agree on the same folder.
        containers->Add(Folder(v), kind);
        Install(registry, v, Folder(v));
    }
    // Add() and Read() go through the store keyed by the version's folder, so they see exactly
    // what the run wrote into that container.
    void Add(V v, const std::string& table, const Values& values) { containers->AddRecord(Folder(v), table, values); }
    std::vector<Row> Read(V v, const std::string& table) { return containers->Read(Folder(v), table); }

    // Options shared by Run() and Direct(). The running-copy check reads the fake desktop's
    // titles, container access goes to the in-memory store, and today is pinned to Today so that
    // stamps can be compared exactly.
    update::RunOptions Options() {
        update::RunOptions options;
        options.registry = &registry;
        options.programFolder = issue;
        options.windowOpen = desktop.WindowOpen();
        options.container = containers.get();
        options.today = [] { return Today; };
        return options;
    }
    // InDirectory holds the issue folder as the working folder for the whole run, and the browse
    // tables are opened inside it. Recorded calls are cleared first, so What() only sees this
    // run's calls.
    update::RunReport Run() {
        InDirectory in(issue);
        ProgramTables program;
        program.OpenBrowseTables();
        view.calls.clear();
        update::UpdateRun run(program.tables(), view, Options());
        return run.Run();
    }
    // Works like Run() but drives the direct update and its own view. The report is copied out of
    // the run object into directReport before the object goes out of scope, and the end value is
    // returned.
    update::DirectUpdateEnd Direct() {
        InDirectory in(issue);
        ProgramTables program;
        program.OpenBrowseTables();
        direct.rec.calls.clear();
        update::DirectUpdate run(program.tables(), direct, Options());
        const update::DirectUpdateEnd end = run.Run();
        directReport = run.Report();
        return end;
    }
    // Finds a version's outcome by value rather than by position, since the report lists versions
    // in the run's own order. A version that is missing throws out_of_range, which fails the
    // calling test.
    static const update::VersionOutcome& Outcome(const update::RunReport& r, V v) {
        for (const auto& o : r.versions) {
            if (o.version == v) return o;
        }
        throw std::out_of_range("version not in the report");
    }
    // Collects the text of each recorded call of the given kind, in the order the calls were
    // recorded. An empty result means no such call was made.
    static std::vector<std::string> What(const RecordingView& view, const std::string& what) {
        std::vector<std::string> out;
        for (const auto& c : view.calls) {
            if (c.what == what) out.push_back(c.text);
        }
        return out;
    }

    ScratchDir dir;
    std::string issue;
    platform::MemoryRegistry registry;
    // Held by pointer so a test can swap in a fresh store between cases, as the running-copy test
    // does. The pointer itself stays owned by the fixture.
    std::unique_ptr<MemoryContainers> containers = std::make_unique<MemoryContainers>();
    FakeDesktop desktop;
    RecordingView view;
    RecordingDirectView direct;
    // Filled only by Direct(). Run() returns its report directly instead.
    update::RunReport directReport;
};

// The base titles differ from the issue's titles only in letter case. 2003 and 2004 miss them and
// append the issue's entries (+1, giving two cheat rows), while 2005 on find them and overwrite
// (~1, giving one row). In both cases the update table gains one row.
TEST_F(ContainerRunTest, TitlesDifferingInCaseAreFoundFrom2005OnAndByEveryVersionInTheDirectUpdate) {
    Issue({Rec({{"Titel", "Quake"}, {"Text", "issue quake"}, {"Date", D}, {"Seite", 12}})},
          {Rec({{"Titel", "Myst"}, {"Text", "issue myst"}, {"Date", D}, {"Seite", 40}})}, {});
    for (V v : kContainerVersions) {
        Container(v);
        Add(v, "cheat", {{"Titel", db::Variant("QUAKE")}, {"Text", db::Variant("base")}, {"ADate", db::Variant(D - 100)}});
        Add(v, "walk", {{"Titel", db::Variant("myst")}, {"Text", db::Variant("base")}, {"ADate", db::Variant(D - 100)}});
    }
    const update::RunReport report = Run();
    ASSERT_TRUE(report.complete);
    for (V v : kContainerVersions) {
        // Versions that match titles exactly in the update run.
        const bool exact = v == V::V2003 || v == V::V2004;
        SCOPED_TRACE(update::Info(v).name);
        EXPECT_EQ(update::OutcomeLine(Outcome(report, v)),
                  std::string(update::Info(v).name) +
                      (exact ? ": updated cheat +1 ~0, walk +1 ~0, konsole +0 ~0, update +1 ~0"
                             : ": updated cheat +0 ~1, walk +0 ~1, konsole +0 ~0, update +1 ~0"));
        EXPECT_EQ(Read(v, "cheat").size(), exact ? 2u : 1u);
        // Find matches the title as written here, so it returns the base's upper-case entry. For
        // 2003 and 2004 that entry is untouched and the issue's entry sits beside it; for later
        // versions it carries the issue's text.
        EXPECT_EQ(Find(Read(v, "cheat"), "QUAKE").at(0).S("Text"), exact ? "base" : "issue quake");
    }
    // The direct update locates every title without regard to case; the
    // entries the update run appended are found as they are.
    for (V v : kContainerVersions) {
        containers->Add(Folder(v));
        Add(v, "cheat", {{"Titel", db::Variant("QUAKE")}, {"Text", db::Variant("base")}, {"ADate", db::Variant(D - 100)}});
    }
    EXPECT_EQ(Direct(), update::DirectUpdateEnd::Updated);
    for (V v : kContainerVersions) {
        SCOPED_TRACE(update::Info(v).name);
        // In the direct update every version reports the same outcome, cheat ~1 and walk +1. This
        // differs from the update run above, where 2003 and 2004 appended instead.
        EXPECT_EQ(update::OutcomeLine(Outcome(directReport, v)),
                  std::string(update::Info(v).name) + ": updated cheat +0 ~1, walk +1 ~0, konsole +0 ~0, update +1 ~0");
        EXPECT_EQ(Find(Read(v, "cheat"), "QUAKE").at(0).S("Text"), "issue quake");
    }
}

// The issue spells the systems one way and the bases store other, mapped names. The first system
// is mapped by every version, the second only from 2007 on. Earlier versions miss the second
// system's base entry and append both of the issue's entries for it under the issue's spelling,
// giving four rows. 2007 on overwrite one of them and append the other under the mapped name,
// giving three rows.
TEST_F(ContainerRunTest, PlaystationAndXBox360AreMappedAsEachVersionDoes) {
    Issue({}, {},
          {Rec({{"Titel", "Gran Turismo"}, {"System", "Playstation"}, {"Text", "issue gt"}, {"Date", D}, {"art", "Codes"}, {"Seite", 70}}),
           Rec({{"Titel", "Halo 3"}, {"System", "X.Box 360"}, {"Text", "issue halo"}, {"Date", D}, {"art", "Tips"}, {"Seite", 71}}),
           Rec({{"Titel", "Fable"}, {"System", "X.Box 360"}, {"Text", "issue fable"}, {"Date", D}, {"art", "Tips"}, {"Seite", 72}})});
    for (V v : kContainerVersions) {
        Container(v);
        // Known under the mapped names, older than the issue.
        Add(v, "konsole", {{"Titel", db::Variant("Gran Turismo")}, {"System", db::Variant("Playstation 1")},
                           {"Text", db::Variant("base gt")}, {"ADate", db::Variant(D - 50)}});
        Add(v, "konsole", {{"Titel", db::Variant("Halo 3")}, {"System", db::Variant("XBox 360")},
                           {"Text", db::Variant("base halo")}, {"ADate", db::Variant(D - 50)}});
    }
    Run();
    for (V v : kContainerVersions) {
        // Compares by the enum's order, so this holds for V2007 and every version after it in that
        // order.
        const bool xbox = v >= V::V2007;
        SCOPED_TRACE(update::Info(v).name);
        const auto kons = Read(v, "konsole");
        EXPECT_EQ(Find(kons, "Gran Turismo", "Playstation 1").at(0).S("Text"), "issue gt");
        EXPECT_TRUE(Find(kons, "Gran Turismo", "Playstation").empty());
        EXPECT_EQ(Find(kons, "Halo 3", "XBox 360").at(0).S("Text"), xbox ? "issue halo" : "base halo");
        EXPECT_EQ(Find(kons, "Halo 3", "X.Box 360").size(), xbox ? 0u : 1u);
        EXPECT_EQ(Find(kons, "Fable", xbox ? "XBox 360" : "X.Box 360").size(), 1u);
        EXPECT_EQ(kons.size(), xbox ? 3u : 4u);
    }
}

TEST_F(ContainerRunTest, UDateTestsAndASecondRunThatChangesNothing) {
    Issue({Rec({{"Titel", "Empty UDate"}, {"Text", "issue 1"}, {"Date", D}, {"Seite", 1}}),
           Rec({{"Titel", "Later UDate"}, {"Text", "issue 2"}, {"Date", D}, {"Seite", 2}}),
           Rec({{"Titel", "New cheat"}, {"Text", "issue 3"}, {"Date", D}, {"Seite", 3}})},
          {Rec({{"Titel", "Later UDate"}, {"Text", "issue walk"}, {"Date", D}, {"Seite", 40}})},
          {Rec({{"Titel", "Later UDate"}, {"System", "Wii"}, {"Text", "issue kons"}, {"Date", D}, {"art", "Codes"}, {"Seite", 70}})});
    // Only the oldest and the newest container version are checked, and both must behave alike in
    // every step below.
    for (V v : {V::V2003, V::V2009}) {
        Container(v);
        Add(v, "cheat", {{"Titel", db::Variant("Empty UDate")}, {"Text", db::Variant("base 1")}, {"ADate", db::Variant(D - 9)}});
        Add(v, "cheat", {{"Titel", db::Variant("Later UDate")}, {"Text", db::Variant("base 2")},
                         {"ADate", db::Variant(D - 9)}, {"UDate", db::Variant(D + 1)}});
        Add(v, "walk", {{"Titel", db::Variant("Later UDate")}, {"Text", db::Variant("base walk")},
                        {"ADate", db::Variant(D - 9)}, {"UDate", db::Variant(D + 1)}});
        Add(v, "konsole", {{"Titel", db::Variant("Later UDate")}, {"System", db::Variant("Wii")}, {"Text", db::Variant("base kons")},
                           {"ADate", db::Variant(D - 9)}, {"UDate", db::Variant(D + 1)}});
    }
    Run();
    for (V v : {V::V2003, V::V2009}) {
        SCOPED_TRACE(update::Info(v).name);
        const auto cheat = Read(v, "cheat");
        // Empty "UDate", older "ADate": overwritten, "UDate" is now the issue's date.
        EXPECT_EQ(Find(cheat, "Empty UDate").at(0).S("Text"), "issue 1");
        EXPECT_EQ(Find(cheat, "Empty UDate").at(0).D("UDate"), D);
        EXPECT_EQ(Find(cheat, "Empty UDate").at(0).D("ADate"), D - 9);
        // "UDate" later than the issue: PC and console cheats left alone...
        EXPECT_EQ(Find(cheat, "Later UDate").at(0).S("Text"), "base 2");
        EXPECT_EQ(Find(Read(v, "konsole"), "Later UDate").at(0).S("Text"), "base kons");
        // ...walkthroughs have no UDate test: overwritten, "UDate" back to the issue's date.
        EXPECT_EQ(Find(Read(v, "walk"), "Later UDate").at(0).S("Text"), "issue walk");
        EXPECT_EQ(Find(Read(v, "walk"), "Later UDate").at(0).D("UDate"), D);
        const auto upd = Read(v, "update");
        ASSERT_EQ(upd.size(), 1u);
        // The update table holds a single row naming the issue. The second run below must leave it
        // at one row.
        EXPECT_EQ(upd[0].S("Issue"), "Tipstrove 12/2009");
        EXPECT_EQ(upd[0].S("Ok"), "Yes");
    }

    // Again: nothing changes in "cheat", "walk", "konsole"; "update" still
    // holds the issue once. The walkthrough, whose "ADate" an edit never
    // touches, is written again with the same values (it has no UDate test).
    std::map<V, std::vector<std::vector<Row>>> before;
    // Snapshot of the three data tables per version. Rows are compared value by value and in order
    // after the second run.
    for (V v : {V::V2003, V::V2009}) before[v] = {Read(v, "cheat"), Read(v, "walk"), Read(v, "konsole")};
    const update::RunReport again = Run();
    for (V v : {V::V2003, V::V2009}) {
        SCOPED_TRACE(update::Info(v).name);
        // In the second run the walkthrough counts ~1 because it is written again with equal
        // values. The issue already recorded in the update table counts ~1 instead of +1.
        EXPECT_EQ(update::OutcomeLine(Outcome(again, v)),
                  std::string(update::Info(v).name) + ": updated cheat +0 ~0, walk +0 ~1, konsole +0 ~0, update +0 ~1");
        const std::vector<std::vector<Row>> after = {Read(v, "cheat"), Read(v, "walk"), Read(v, "konsole")};
        for (size_t t = 0; t < 3; ++t) {
            ASSERT_EQ(after[t].size(), before[v][t].size());
            // Rows are matched by index, so the row order must also stay unchanged.
            for (size_t i = 0; i < after[t].size(); ++i) EXPECT_EQ(after[t][i].values, before[v][t][i].values);
        }
        EXPECT_EQ(Read(v, "update").size(), 1u);
    }
}

TEST_F(ContainerRunTest, FieldsOfNewAndChangedEntriesWithStampsFrom2007On) {
    Issue({Rec({{"Titel", "New"}, {"Text", "issue new"}, {"Date", D}, {"Seite", 12}}),
           Rec({{"Titel", "Old"}, {"Text", "issue old"}, {"Date", D}, {"Seite", 13}})},
          {Rec({{"Titel", "Walk"}, {"Text", "issue walk"}, {"Date", D}, {"Seite", 40}})},
          {Rec({{"Titel", "Kons"}, {"System", "Wii"}, {"Text", "issue kons"}, {"Date", D}, {"art", "Codes"}, {"Seite", 70}}),
           Rec({{"Titel", "Old"}, {"System", "Playstation"}, {"Text", "issue old kons"}, {"Date", D}, {"art", "Tips"}, {"Seite", 71}})});
    // 2006 stands for the versions without stamps and 2007 for those with them. The stamps carry
    // Today, not the issue's date: AponDate on an appended entry and UponDate on an edited one.
    for (V v : {V::V2006, V::V2007}) {
        Container(v);
        Add(v, "cheat", {{"Titel", db::Variant("Old")}, {"Text", db::Variant("base")}, {"ADate", db::Variant(D - 1)},
                         {"Flag", db::Variant(1)}, {"Seite", db::Variant(3)}, {"wieoft", db::Variant(7)}});
        Add(v, "konsole", {{"Titel", db::Variant("Old")}, {"System", db::Variant("Playstation 1")}, {"Text", db::Variant("base")},
                           {"art", db::Variant("Cheats")}, {"ADate", db::Variant(D - 1)}});
    }
    Run();
    for (V v : {V::V2006, V::V2007}) {
        const bool stamps = v == V::V2007;
        SCOPED_TRACE(update::Info(v).name);
        const auto cheat = Read(v, "cheat");
        const Row added = Find(cheat, "New").at(0);
        EXPECT_EQ(added.S("Text"), "issue new");
        EXPECT_EQ(added.D("ADate"), D);
        EXPECT_TRUE(added.Null("UDate"));
        // A new entry gets Flag 2 even though the edited base entry keeps its own 1.
        EXPECT_EQ(added.D("Flag"), 2);
        for (const char* f : {"NoteFlag", "FileFlag", "FileFlag1", "Graphicflag"}) EXPECT_EQ(added.S(f), "No") << f;
        for (const char* f : {"wieoft", "favorit", "rate"}) EXPECT_EQ(added.D(f), 0) << f;
        EXPECT_EQ(added.D("Seite"), 12);
        // Without stamps the field stays null, and D() then reads it as 0.0, as the next line
        // expects.
        EXPECT_EQ(added.Null("AponDate"), !stamps);
        EXPECT_EQ(added.D("AponDate"), stamps ? Today : 0.0);
        EXPECT_TRUE(added.Null("UponDate"));
        // An edit writes the text, "UDate" and the stamp, nothing else.
        const Row changed = Find(cheat, "Old").at(0);
        EXPECT_EQ(changed.S("Text"), "issue old");
        EXPECT_EQ(changed.D("UDate"), D);
        EXPECT_EQ(changed.D("ADate"), D - 1);
        EXPECT_EQ(changed.D("Flag"), 1);
        EXPECT_EQ(changed.D("Seite"), 3);
        EXPECT_EQ(changed.D("wieoft"), 7);
        EXPECT_EQ(changed.Null("UponDate"), !stamps);
        EXPECT_EQ(changed.D("UponDate"), stamps ? Today : 0.0);

        // A walkthrough appended from the issue gets the same defaults as a cheat: the issue's
        // date as ADate, Flag 2, FileFlag1 "No" and the issue's page.
        const Row walk = Find(Read(v, "walk"), "Walk").at(0);
        EXPECT_EQ(walk.D("ADate"), D);
        EXPECT_EQ(walk.D("Flag"), 2);
        EXPECT_EQ(walk.S("FileFlag1"), "No");
        EXPECT_EQ(walk.D("Seite"), 40);

        // A new console entry gets the issue's date in both ADate and Datum and leaves Datumup
        // null. An edited one gets Datumup and UDate, keeps its own art and leaves Datum null. The
        // edit is found under the mapped system name, not the issue's spelling.
        const auto kons = Read(v, "konsole");
        const Row k = Find(kons, "Kons", "Wii").at(0);
        EXPECT_EQ(k.S("art"), "Codes");
        EXPECT_EQ(k.D("ADate"), D);
        EXPECT_EQ(k.D("Datum"), D);
        EXPECT_TRUE(k.Null("Datumup"));
        EXPECT_EQ(k.D("Seite"), 70);
        const Row ko = Find(kons, "Old", "Playstation 1").at(0);
        EXPECT_EQ(ko.S("Text"), "issue old kons");
        EXPECT_EQ(ko.D("Datumup"), D);
        EXPECT_EQ(ko.D("UDate"), D);
        EXPECT_EQ(ko.S("art"), "Cheats");
        EXPECT_TRUE(ko.Null("Datum"));
    }
}

TEST_F(ContainerRunTest, ARunningCopyEndsTheRunWithItsVersionsMessage) {
    // installed lists the versions registered, windows the open window titles, updated the
    // versions expected to be updated in the report's order, and message the one message expected,
    // if any.
    struct Case {
        const char* name;
        std::vector<V> installed;
        std::vector<std::string> windows;
        std::vector<V> updated;
        const char* message;  // nullptr: none
    };
    // A copy stops the run only when its title matches and its version is registered, so the
    // second case completes. In the third case 2001 is still updated, while 2004 and 2009 are not.
    // The fourth case's title differs from the one the 2003 check matches, so the run completes.
    const Case cases[] = {
        {"only 2003, running", {V::V2003}, {"Tipstrove-DataBase 2003 v1.o"}, {},
         "Please CLOSE your Copy of Tipstrove-DataBase 2003\r\nthen come back and try again Update your TroveBase!"},
        {"2004 running but not registered", {V::V2001, V::V2009}, {"Tipstrove-DataBase 2004"}, {V::V2001, V::V2009}, nullptr},
        {"2004 running", {V::V2001, V::V2004, V::V2009}, {"Tipstrove-DataBase 2004"}, {V::V2001},
         "Please CLOSE your Copy of Tipstrove-DataBase 2004\r\nthen come back and try again Update your TroveBase!"},
        {"2003 under another title", {V::V2003}, {"Tipstrove-DataBase 2003"}, {V::V2003}, nullptr},
    };
    Issue({Rec({{"Titel", "Quake"}, {"Text", "issue quake"}, {"Date", D}, {"Seite", 12}})}, {}, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh registry and container store so installs from earlier cases
        // cannot leak into it. The issue folder and its tables are shared by all cases.
        registry = platform::MemoryRegistry();
        containers = std::make_unique<MemoryContainers>();
        for (V v : c.installed) {
            // 2001 is a flat version rather than a container. Its base is built as .mti files from
            // samples and registered directly.
            if (v == V::V2001) {
                std::filesystem::create_directories(dir / "2001");
                BuildSample("bases/2001/cheat.json", dir / "2001/cheat.mti");
                BuildSample("bases/2001/new.json", dir / "2001/new.mti");
                Install(registry, v, dir / "2001/");
            } else {
                Container(v);
            }
        }
        desktop.titles = {c.windows.begin(), c.windows.end()};
        const update::RunReport report = Run();
        EXPECT_EQ(report.endedByRunningCopy, c.message != nullptr);
        EXPECT_EQ(report.complete, c.message == nullptr);
        std::vector<V> updated;
        for (const auto& o : report.versions) {
            if (o.updated) updated.push_back(o.version);
        }
        EXPECT_EQ(updated, c.updated);
        const auto messages = What(view, "message");
        EXPECT_EQ(messages, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        EXPECT_EQ(view.calls.back().what, "cursor");  // the default cursor on either path
        EXPECT_EQ(view.calls.back().a, 0);
        for (V v : c.installed) {
            if (v == V::V2001) continue;
            // The issue holds one cheat, so an updated container base has exactly one cheat row
            // and a base the run did not reach has none.
            EXPECT_EQ(Read(v, "cheat").size(), std::count(updated.begin(), updated.end(), v) ? 1u : 0u);
        }
    }
}

// RefusesPassword and LacksUpdate are store kinds for a base that does not open and one without an
// update table. 2008 is registered at a folder the store does not know. Each of the three is
// reported as skipped, with no message and without ending the run.
TEST_F(ContainerRunTest, ABaseThatDoesNotOpenOrLacksUpdateIsSkippedSilently) {
    Issue({Rec({{"Titel", "Quake"}, {"Text", "issue quake"}, {"Date", D}, {"Seite", 12}})}, {}, {});
    Container(V::V2005, MemoryContainers::Kind::RefusesPassword);
    Container(V::V2006, MemoryContainers::Kind::LacksUpdate);
    Container(V::V2007);
    Install(registry, V::V2008, dir / "nowhere/");
    const update::RunReport report = Run();
    ASSERT_TRUE(report.complete);
    EXPECT_EQ(update::OutcomeLine(Outcome(report, V::V2005)), "2005: skipped");
    EXPECT_EQ(update::OutcomeLine(Outcome(report, V::V2006)), "2006: skipped");
    EXPECT_EQ(update::OutcomeLine(Outcome(report, V::V2008)), "2008: skipped");
    EXPECT_TRUE(Read(V::V2006, "cheat").empty());
    // Only 2007 was processed, so its tick is the only one recorded.
    EXPECT_EQ(What(view, "updated"), std::vector<std::string>{"Image18"});
    EXPECT_TRUE(What(view, "message").empty());
    // The database keeps the file name of the last container version probed.
    EXPECT_EQ(containers->fileName(), dir / "nowhere/tipstrove.edb");
}

}  // namespace
