// Filters and ranges of TMiniTable: the expression language with its
// messages, filtered navigation, counts, Locate and bookmarks, the filter
// handler, the state list through inserts, updates and deletes, the find
// operations, master-detail ranges and ranges set through the key fields.
#include "flat_support.h"

#include "db/datasource.h"
#include "flattable/filter_expr.h"
#include "flattable/minitable.h"

#include <random>

namespace flattable::testing {
namespace {

using db::EDatabaseError;
using db::Variant;

// Seven records, one without a title and Quake without a System; fields left out are null. In
// primary (byte) order the empty title comes first and lower-case "doom" follows "Quake", which
// every expected list below relies on.
const char* kGames = R"({"version": 5.0, "memo_block_size": 64,
  "fields": [{"name": "Titel", "type": "S", "size": 41}, {"name": "Text", "type": "M"},
             {"name": "Num", "type": "I"}, {"name": "Price", "type": "F"}, {"name": "Date", "type": "D"},
             {"name": "Flag", "type": "B"}, {"name": "System", "type": "S", "size": 11}],
  "indexes": [{"name": "Primary", "fields": ["Titel"]},
              {"name": "BySystem", "fields": ["System", "Titel"]},
              {"name": "ByNum", "fields": ["Num"]}],
  "records": [
    {"Titel": "Doom", "Text": "t", "Num": 1, "Price": 0.5, "Date": "2009-12-01", "Flag": true, "System": "PC"},
    {"Titel": "Doom 3", "Num": 2, "Price": 1.5, "Date": "2009-11-01", "Flag": false, "System": "PC"},
    {"Titel": "Doomsday", "Num": 3, "Price": 2.5, "Date": "2009-12-24", "System": "GC"},
    {"Titel": "doom", "Num": 4, "Price": 3.5, "Flag": true, "System": "GC"},
    {"Titel": "It's", "Num": 5, "System": "PS2"},
    {"Titel": "Quake", "Num": 6, "Price": 1.0, "Flag": false},
    {"Num": 7, "System": "PC"}
  ]})";

// Runs fn and returns the message of any std::exception it throws, or an empty string if nothing
// is thrown, so tests can compare exact messages.
std::string ErrorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Catches what datasets hand to the application's exception handler.
struct AppErrors {
    std::vector<std::string> seen;
    // Records each message handed to the application; the destructor removes the handler so later
    // tests cannot write into a destroyed object.
    AppErrors() {
        db::SetApplicationExceptionHandler([this](const std::exception& e) { seen.push_back(e.what()); });
    }
    ~AppErrors() { db::SetApplicationExceptionHandler(nullptr); }
};

// Each instance builds its own copy of the games table in a fresh scratch folder, so tests can
// change the data freely.
struct Games {
    ScratchDir dir;
    std::string table;
    TMiniTable t;
    Games() {
        table = BuildTable(dir, "games.mti", kGames);
        t.SetTableName(table);
    }
    std::vector<std::string> Titles() {
        std::vector<std::string> out;
        // Visits records in the current index order with First and Next, honouring any filter or
        // range in force.
        for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Titel").AsString());
        return out;
    }
    std::vector<std::string> TitlesBackward() {
        std::vector<std::string> out;
        // Walks from Last back with Prior and inserts at the front, so the result is in forward
        // order and can be compared with Titles() to check backward navigation.
        for (t.Last(); !t.Bof(); t.Prior()) out.insert(out.begin(), t.FieldByName("Titel").AsString());
        return out;
    }
    std::string Title() { return t.FieldByName("Titel").AsString(); }
};

using Titles = std::vector<std::string>;

TEST(FlatFilter, ExpressionsKeepTheMatchingRecords) {
    struct Case {
        const char* filter;
        db::TFilterOptions options;
        Titles expect;
    };
    // A trailing * makes a prefix match unless foNoPartialCompare is set; AND binds tighter than
    // OR; comparing to NULL or to '' matches the record with no title; NOT of a null Flag counts
    // as true.
    const Case cases[] = {
        {"Titel = 'Doom*'", 0, {"Doom", "Doom 3", "Doomsday"}},
        {"Titel = 'Doom*'", db::foNoPartialCompare, {"Doom"}},
        {"Titel = 'doom'", db::foCaseInsensitive, {"Doom", "doom"}},
        {"titel = 'doom*'", db::foCaseInsensitive, {"Doom", "Doom 3", "Doomsday", "doom"}},
        {"Titel = 'doom*'", db::foCaseInsensitive | db::foNoPartialCompare, {"Doom", "doom"}},
        {"[Titel] <> 'Doom*' AND Num < 6", 0, {"It's", "doom"}},
        {"Titel = 'It''s'", 0, {"It's"}},
        {"Titel = NULL", 0, {""}},
        {"Titel = ''", 0, {""}},
        {"System = NULL OR Titel = 'Doom'", 0, {"Doom", "Quake"}},
        {"Num = 1 OR Num = 2 AND Titel = 'x'", 0, {"Doom"}},
        {"(Num = 1 OR Num = 2) AND Titel = 'Doom*'", 0, {"Doom", "Doom 3"}},
        {"NOT Num > 2", 0, {"Doom", "Doom 3"}},
        {"NOT (Titel = 'Doom*') AND NOT Titel = NULL", 0, {"It's", "Quake", "doom"}},
        {"Num >= 3 and Num <= 4", 0, {"Doomsday", "doom"}},
        {"Num = '3'", 0, {"Doomsday"}},
        {"Num <> 3 AND Num > -1 AND Num < 3", 0, {"Doom", "Doom 3"}},
        {"Price < 1.5", 0, {"Doom", "Quake"}},
        {"Price >= 2.5e0", 0, {"Doomsday", "doom"}},
        {"Price = NULL", 0, {"", "It's"}},
        {"Date >= '2009-12-01'", 0, {"Doom", "Doomsday"}},
        {"Date < 40148", 0, {"Doom 3"}},
        {"Flag", 0, {"Doom", "doom"}},
        {"Flag = True", 0, {"Doom", "doom"}},
        {"Flag = 'false'", 0, {"Doom 3", "Quake"}},
        {"NOT Flag", 0, {"", "Doom 3", "Doomsday", "It's", "Quake"}},
        {"Titel > 'D' AND Titel < 'E'", 0, {"Doom", "Doom 3", "Doomsday"}},
        {"TRUE", 0, {"", "Doom", "Doom 3", "Doomsday", "It's", "Quake", "doom"}},
        {"False OR NULL", 0, {}},
    };
    Games g;
    g.t.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        // Filtering is switched off before the text and options change, so each case starts from a
        // valid state, and is switched on again to apply the new expression.
        g.t.SetFiltered(false);
        g.t.SetFilterText(c.filter);
        g.t.SetFilterOptions(c.options);
        g.t.SetFiltered(true);
        EXPECT_EQ(g.Titles(), c.expect);
        EXPECT_EQ(g.TitlesBackward(), c.expect);
        // RecordCount counts only the records that pass the filter.
        EXPECT_EQ(g.t.RecordCount(), static_cast<int>(c.expect.size()));
    }
}

TEST(FlatFilter, EveryMessageOfTheExpressionLanguage) {
    // The messages cover the tokenizer (strings, field names, characters), the parser (missing
    // operands or parentheses, trailing input, nesting) and evaluation (non-boolean results,
    // conversions, memo fields, unknown names).
    const std::pair<std::string, std::string> cases[] = {
        {"Titel = 'Doom", "Unterminated string constant"},
        {"[Titel = 'x'", "Unterminated field name"},
        {"Titel # 'x'", "Invalid filter expression character: '#'"},
        {"Titel = \"x\"", "Invalid filter expression character: '\"'"},
        {"Titel =", "Expression expected but nothing found"},
        {"Titel = = 'x'", "Expression expected but = found"},
        {"AND Num = 1", "Expression expected but AND found"},
        {"(Titel = 'x'", "')' expected but nothing found"},
        {"(Titel = 'x' 'y')", "')' expected but 'y' found"},
        {"Titel = 'x' 'y'", "Filter expression incorrectly terminated"},
        {"Titel = 'x')", "Filter expression incorrectly terminated"},
        {"Titel <> NULL", "Filter expression error. <> operators not valid for null comparisons"},
        {"Titel", "Error in filter expression evaluation"},
        {"Num", "Error in filter expression evaluation"},
        {"Titel = Num", "Error in filter expression evaluation"},
        {"NOT Titel", "Titel is not a valid boolean data value."},
        {"Flag = 'maybe'", "maybe is not a valid boolean data value."},
        {"Num = 1 AND 5", "5 is not a valid boolean data value."},
        {"Num = 'abc'", "abc is not a valid data value"},
        {"Date = '31.02.2009'", "31.02.2009 is not a valid data value"},
        {"Text = 'x'", "Text is not a valid filter type"},
        {"Nope = 1", "Field 'Nope' not found"},
        {std::string(200, '(') + "Flag" + std::string(200, ')'), "Filter expression is nested too deeply"},
    };
    Games g;
    g.t.Open();
    for (const auto& [filter, message] : cases) {
        SCOPED_TRACE(filter);
        g.t.SetFilterText(filter);
        // The expression is parsed when filtering is switched on, so each bad one fails there,
        // leaving filtering off and all seven records counted.
        EXPECT_EQ(ErrorOf([&] { g.t.SetFiltered(true); }), message);
        EXPECT_FALSE(g.t.Filtered());
        EXPECT_EQ(g.t.RecordCount(), 7);
    }
    // While filtered, a bad expression leaves the previous one in force.
    g.t.SetFilterText("Num > 5");
    g.t.SetFiltered(true);
    // While filtering is on, SetFilterText parses at once, so the error comes from the setter and
    // the old text stays.
    EXPECT_EQ(ErrorOf([&] { g.t.SetFilterText("Num > "); }), "Expression expected but nothing found");
    EXPECT_EQ(g.t.Filter(), "Num > 5");
    EXPECT_EQ(g.Titles(), (Titles{"", "Quake"}));
    // Neither an expression nor a handler.
    g.t.SetFiltered(false);
    g.t.SetFilterText("");
    // Filtering with neither text nor a handler fails with an internal error and stays off.
    EXPECT_EQ(ErrorOf([&] { g.t.SetFiltered(true); }), "Internal error in filter operations");
    EXPECT_FALSE(g.t.Filtered());
}

TEST(FlatFilter, DeepInputsEndInAMessage) {
    // Long chains stay flat; only nesting counts against the limit.
    std::string chain = "Num = 1";
    // Twenty thousand ORs must parse and evaluate without reaching the nesting limit.
    for (int i = 0; i < 20000; ++i) chain += " OR Num = 1";
    TTableDef def;
    TFieldDesc num;
    num.name = "Num";
    num.type = 'I';
    def.fields.push_back(num);
    LayoutRecord(def);
    std::vector<uint8_t> rec(size_t(def.recordLength), 0);
    SetInt32Value(rec.data(), def.fields[0], 0, 1);
    // The definition here holds only Num, so the names such as Titel in the fuzz inputs below end
    // in a field-not-found message.
    EXPECT_TRUE(TExprParser(def).Parse(chain)->Evaluate(rec.data(), 0));
    std::string nots;
    // Exactly kMaxFilterNesting NOTs are accepted; one more is the first depth that fails.
    for (int i = 0; i < kMaxFilterNesting; ++i) nots += "NOT ";
    EXPECT_NO_THROW(TExprParser(def).Parse(nots + "Num = 1"));
    EXPECT_EQ(ErrorOf([&] { TExprParser(def).Parse("NOT " + nots + "Num = 1"); }), kMsgFilterTooDeep);

    // The fuzzing entry: odd bytes end in a message, never anything else.
    const std::string odd[] = {std::string("Titel = '\0'", 11), std::string(1, '\0'), "[", "'", "((((", ")",
                               "Num = 99999999999999999999999", "Price = 1e999", "Titel = 'a*' OR Flag",
                               "Old > -0.5 AND Id < 3", "-", "Num = -", "1 = 1", "NULL = NULL", "'*' = Titel"};
    for (const std::string& s : odd)
        EXPECT_EQ(FilterExpressionFuzzOne(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0) << s;
    // A fixed seed makes the 3000 random inputs, each 0 to 39 characters drawn from tokens, quotes
    // and odd bytes, the same on every run.
    std::mt19937 rng(2009);
    const std::string alphabet = "TitelNumPrcDaFgOd[]'()=<>*-.0123456789 ANDORNOTtrueNULL\"#\x01\xe4";
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        const int len = int(rng() % 40);
        for (int k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
        EXPECT_EQ(FilterExpressionFuzzOne(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0) << s;
    }
}

TEST(FlatFilter, FilteredNavigationCountsLocateAndBookmarks) {
    Games g;
    g.t.Open();
    // The bookmark is taken before filtering so that it points at a record the filter will hide.
    g.t.Locate("Titel", Variant("Quake"), 0);
    const db::TBookmark quake = g.t.GetBookmark();
    g.t.SetFilterText("Titel = 'Doom*'");
    g.t.SetFiltered(true);
    EXPECT_EQ(g.Title(), "Doom");  // each change goes to the first record
    EXPECT_EQ(g.t.RecordCount(), 3);
    EXPECT_EQ(g.t.RecNo(), 1);
    g.t.Last();
    EXPECT_EQ(g.Title(), "Doomsday");
    EXPECT_EQ(g.t.RecNo(), 3);
    g.t.SetRecNo(2);
    EXPECT_EQ(g.Title(), "Doom 3");
    // From the second of three records only one step is possible before Eof, so MoveBy returns 1
    // rather than 5.
    EXPECT_EQ(g.t.MoveBy(5), 1);
    EXPECT_TRUE(g.t.Eof());
    std::vector<Variant> row;
    // Record numbers count the filtered records from 1, so 2 is "Doom 3" and 4 lies past the three
    // that pass.
    ASSERT_TRUE(g.t.GetRecordValues(2, row));
    EXPECT_EQ(row[0].AsString(), "Doom 3");
    EXPECT_FALSE(g.t.GetRecordValues(4, row));

    // Locate: through the primary index (one candidate) and by a scan.
    EXPECT_FALSE(g.t.Locate("Titel", Variant("Quake"), 0));
    EXPECT_EQ(g.Title(), "Doomsday");
    // Num 6 belongs to Quake, which the filter hides, so the scan finds nothing.
    EXPECT_FALSE(g.t.Locate("Num", Variant(6), 0));
    EXPECT_TRUE(g.t.Locate("Num", Variant(2), 0));
    EXPECT_EQ(g.Title(), "Doom 3");
    EXPECT_EQ(g.t.RecNo(), 2);
    // A case-insensitive partial key "DOOMS" matches Doomsday.
    EXPECT_TRUE(g.t.Locate("Titel", Variant("DOOMS"), db::loCaseInsensitive | db::loPartialKey));
    EXPECT_EQ(g.Title(), "Doomsday");
    // Lookup of a hidden record gives null.
    EXPECT_TRUE(g.t.Lookup("Titel", Variant("Quake"), "Num").IsNull());

    // Bookmarks: the record must pass the filter.
    EXPECT_EQ(ErrorOf([&] { g.t.GotoBookmark(quake); }), "The bookmarked record is unavailable or deleted");
    EXPECT_EQ(g.Title(), "Doomsday");
    g.t.SetFiltered(false);
    g.t.GotoBookmark(quake);
    EXPECT_EQ(g.Title(), "Quake");

    // Nothing passes: Bof and Eof, no record number.
    g.t.SetFilterText("Num > 100");
    g.t.SetFiltered(true);
    // With no passing record the dataset is at both Bof and Eof and RecNo reports -1.
    EXPECT_TRUE(g.t.Bof() && g.t.Eof());
    EXPECT_EQ(g.t.RecordCount(), 0);
    EXPECT_EQ(g.t.RecNo(), -1);

    // Index order applies to the filtered records too.
    g.t.SetFilterText("Num < 5");
    // Filter text, index and options change while filtering is on, each taking effect at once;
    // ByNum orders Num 1 to 4.
    g.t.SetIndexName("ByNum");
    g.t.SetFilterOptions(db::foCaseInsensitive);
    EXPECT_EQ(g.Titles(), (Titles{"Doom", "Doom 3", "Doomsday", "doom"}));
    g.t.SetFiltered(false);
    EXPECT_EQ(g.t.RecordCount(), 7);
}

TEST(FlatFilter, HandlerAndExpressionMustBothAccept) {
    Games g;
    AppErrors errors;
    g.t.Open();
    // The handler accepts odd Num values; with no filter text it alone decides.
    g.t.SetOnFilterRecord([](db::TDataSet& ds, bool& accept) { accept = ds.FieldByName("Num").AsInteger() % 2 == 1; });
    g.t.SetFiltered(true);  // the handler alone is enough
    EXPECT_EQ(g.Titles(), (Titles{"", "Doom", "Doomsday", "It's"}));
    // With both set a record must pass the expression and the handler: Doom (1) and Doomsday (3)
    // remain.
    g.t.SetFilterText("Titel = 'Doom*'");
    EXPECT_EQ(g.Titles(), (Titles{"Doom", "Doomsday"}));

    // Memo fields cannot be read during the test; what the handler had set
    // stands, and the application hears of the exception.
    g.t.SetOnFilterRecord([](db::TDataSet& ds, bool& accept) {
        // accept is set before the memo read throws, so the assignment of false never runs and
        // "Num != 3" decides, dropping Doomsday.
        accept = ds.FieldByName("Num").AsInteger() != 3;
        ds.FieldByName("Text").AsString();
        accept = false;
    });
    EXPECT_EQ(g.Titles(), (Titles{"Doom", "Doom 3"}));
    ASSERT_FALSE(errors.seen.empty());
    EXPECT_EQ(errors.seen.front(), "Unable to access blob fields in filter mode");
    // After the handler's exception the dataset is back in browse state rather than left in filter
    // mode.
    EXPECT_EQ(g.t.State(), db::TDataSetState::dsBrowse);

    g.t.SetOnFilterRecord(nullptr);
    // Without the handler the expression alone applies again: the three Doom* titles.
    EXPECT_EQ(g.t.RecordCount(), 3);
    EXPECT_EQ(g.t.FieldByName("Text").AsString(), "t");  // outside a test memos read as usual
}

TEST(FlatFilter, StatesFollowInsertUpdateAndDelete) {
    Games g;
    g.t.Open();
    g.t.SetFilterText("Num > 4");
    g.t.SetFiltered(true);
    EXPECT_EQ(g.Titles(), (Titles{"", "It's", "Quake"}));
    g.t.Locate("Titel", Variant("It's"), 0);

    // A passing insert becomes current and counts.
    g.t.Append();
    g.t.FieldByName("Titel").SetAsString("Hexen");
    g.t.FieldByName("Num").SetAsInteger(9);
    g.t.Post();
    // Hexen (9) passes and sorts between the empty title and It's, so it becomes record 2.
    EXPECT_EQ(g.Title(), "Hexen");
    EXPECT_EQ(g.t.RecordCount(), 4);
    EXPECT_EQ(g.t.RecNo(), 2);

    // A failing insert is stored but does not become current.
    g.t.Append();
    g.t.FieldByName("Titel").SetAsString("Heretic");
    g.t.FieldByName("Num").SetAsInteger(0);
    g.t.Post();
    // Heretic (0) fails, so it is stored but the current record stays Hexen and the count stays 4.
    EXPECT_EQ(g.Title(), "Hexen");
    EXPECT_EQ(g.t.RecordCount(), 4);

    // An update that fails the filter moves on to the next passing record.
    g.t.Edit();
    g.t.FieldByName("Num").SetAsInteger(1);
    g.t.Post();
    // Changing Hexen to 1 makes it fail, so the next passing record, It's, becomes current.
    EXPECT_EQ(g.Title(), "It's");
    EXPECT_EQ(g.Titles(), (Titles{"", "It's", "Quake"}));
    // One changed while the filter is off passes once it is on again.
    g.t.SetFiltered(false);
    ASSERT_TRUE(g.t.Locate("Titel", Variant("Heretic"), 0));
    g.t.Edit();
    g.t.FieldByName("Num").SetAsInteger(8);
    g.t.Post();
    g.t.SetFiltered(true);
    // Heretic was changed to 8 while filtering was off and passes once filtering is on.
    EXPECT_EQ(g.Titles(), (Titles{"", "Heretic", "It's", "Quake"}));

    // Delete: the next passing record becomes current; the count follows.
    ASSERT_TRUE(g.t.Locate("Titel", Variant("Heretic"), 0));
    g.t.Delete();
    EXPECT_EQ(g.Title(), "It's");
    EXPECT_EQ(g.t.RecordCount(), 3);
    g.t.Last();
    g.t.Delete();
    // Deleting the last passing record, Quake, moves back to the previous passing one.
    EXPECT_EQ(g.Title(), "It's");  // the last one: the previous passing record
    EXPECT_EQ(g.Titles(), (Titles{"", "It's"}));
    g.t.SetFiltered(false);
    // Seven again: the seven originals plus Hexen and Heretic, minus the deleted Heretic and
    // Quake.
    EXPECT_EQ(g.t.RecordCount(), 7);
    g.t.Close();

    // The files hold what was posted.
    std::string json, err;
    // Dump reads the closed table's files, showing Hexen stored and Heretic gone.
    ASSERT_EQ(mtitool::Dump(g.table, &json, &err), 0) << err;
    EXPECT_NE(json.find("Hexen"), std::string::npos);
    EXPECT_EQ(json.find("Heretic"), std::string::npos);
}

TEST(FlatFilter, FindOperationsApplyTheFilterWhileItIsOff) {
    Games g;
    g.t.Open();
    g.t.SetFilterText("Titel = 'Doom*'");
    ASSERT_FALSE(g.t.Filtered());
    struct Step {
        // Member function pointers let one table drive each find operation with its expected
        // result and the current title afterwards.
        bool (TMiniTable::*op)();
        bool found;
        const char* title;
    };
    const Step steps[] = {
        {&TMiniTable::FindFirst, true, "Doom"},     {&TMiniTable::FindNext, true, "Doom 3"},
        {&TMiniTable::FindNext, true, "Doomsday"},  {&TMiniTable::FindNext, false, "Doomsday"},
        {&TMiniTable::FindPrior, true, "Doom 3"},   {&TMiniTable::FindLast, true, "Doomsday"},
        {&TMiniTable::FindPrior, true, "Doom 3"},   {&TMiniTable::FindPrior, true, "Doom"},
        {&TMiniTable::FindPrior, false, "Doom"},
    };
    for (const Step& s : steps) {
        // A failed find leaves the current record unchanged, as the repeated titles show, and
        // Found reports the last result.
        EXPECT_EQ((g.t.*s.op)(), s.found);
        EXPECT_EQ(g.t.Found(), s.found);
        EXPECT_EQ(g.Title(), s.title);
    }
    // The find operations applied the filter text without switching filtering on.
    EXPECT_FALSE(g.t.Filtered());
    EXPECT_EQ(g.t.RecordCount(), 7);
    g.t.Next();
    EXPECT_EQ(g.Title(), "Doom 3");  // moves ignore the filter again
    // With nothing to filter the find operations just move.
    g.t.SetFilterText("");
    // With empty filter text FindLast just goes to the last record, "doom".
    EXPECT_TRUE(g.t.FindLast());
    EXPECT_EQ(g.Title(), "doom");
}

// Master table of systems; the detail is the games table on BySystem.
const char* kSystems = R"({"version": 5.0, "memo_block_size": 64,
  "fields": [{"name": "Sys", "type": "S", "size": 11}, {"name": "Name", "type": "S", "size": 21},
             {"name": "Code", "type": "S", "size": 11}],
  "indexes": [{"name": "Primary", "fields": ["Sys"]}],
  "records": [{"Sys": "GC", "Name": "GameCube", "Code": "abc"}, {"Sys": "Null", "Name": "none"},
              {"Sys": "PC", "Name": "Personal Computer", "Code": "1"}, {"Sys": "XBOX", "Name": "Xbox"}]})";

// The detail (games) is ordered by BySystem and follows the master's Sys field; the master is
// opened before the detail, which opens with the link already set.
struct MasterDetail : Games {
    std::string masterTable;
    TMiniTable master;
    db::TDataSource source{&master};
    MasterDetail() {
        masterTable = BuildTable(dir, "systems.mti", kSystems);
        master.SetTableName(masterTable);
        master.Open();
        t.SetIndexName("BySystem");
        t.SetMasterSource(&source);
        t.SetMasterFields("Sys");
        t.Open();
    }
};

TEST(FlatRange, DetailFollowsTheMasterRecord) {
    MasterDetail md;
    struct Case {
        const char* sys;
        Titles titles;
    };
    // The cases visit every master record and end on XBOX, which has no games; the empty-detail
    // check after the loop relies on that order.
    const Case cases[] = {
        {"GC", {"Doomsday", "doom"}},
        {"Null", {"Quake"}},  // "Null" makes the key field empty
        {"PC", {"", "Doom", "Doom 3"}},
        {"XBOX", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sys);
        ASSERT_TRUE(md.master.Locate("Sys", Variant(c.sys), 0));
        EXPECT_EQ(md.Titles(), c.titles);
        EXPECT_EQ(md.TitlesBackward(), c.titles);
        // RecordCount counts only the records in the range.
        EXPECT_EQ(md.t.RecordCount(), static_cast<int>(c.titles.size()));
    }
    // No matching detail record: an empty detail.
    EXPECT_TRUE(md.t.Bof() && md.t.Eof());
    EXPECT_EQ(md.t.RecNo(), -1);

    // Locate and bookmarks stay inside the range.
    md.master.First();
    EXPECT_EQ(md.Title(), "Doomsday");
    // Doom belongs to PC, outside GC's range, so Locate fails; doom (Num 4) is inside and is
    // record 2.
    EXPECT_FALSE(md.t.Locate("Titel", Variant("Doom"), 0));
    EXPECT_TRUE(md.t.Locate("Num", Variant(4), 0));
    EXPECT_EQ(md.t.RecNo(), 2);
    const db::TBookmark doom4 = md.t.GetBookmark();
    md.master.Next();
    // Two steps take the master from GC through Null to PC, so the bookmarked GC record is outside
    // the new range.
    md.master.Next();
    EXPECT_EQ(ErrorOf([&] { md.t.GotoBookmark(doom4); }), "The bookmarked record is unavailable or deleted");

    // Filter and range together.
    md.t.SetFilterText("Num > 1");
    md.t.SetFiltered(true);
    // Within the PC range, Num > 1 keeps the untitled record (7) and Doom 3 (2).
    EXPECT_EQ(md.Titles(), (Titles{"", "Doom 3"}));
    md.t.SetFiltered(false);

    // The master closes: the whole index again.
    md.master.Close();
    EXPECT_EQ(md.t.RecordCount(), 7);
    // Without a master, BySystem order covers every record: Quake with no System first, then GC,
    // PC and PS2, each by title.
    EXPECT_EQ(md.Titles(), (Titles{"Quake", "Doomsday", "doom", "", "Doom", "Doom 3", "It's"}));
}

TEST(FlatRange, NewDetailRecordsReceiveTheMasterValues) {
    MasterDetail md;
    ASSERT_TRUE(md.master.Locate("Sys", Variant("XBOX"), 0));
    EXPECT_EQ(md.t.RecordCount(), 0);
    md.t.Append();
    // Append fills the link field from the current master record before any value is set.
    EXPECT_EQ(md.t.FieldByName("System").AsString(), "XBOX");
    md.t.FieldByName("Titel").SetAsString("Halo");
    md.t.Post();
    EXPECT_EQ(md.t.RecordCount(), 1);
    EXPECT_EQ(md.Title(), "Halo");

    // A record posted outside the range is stored, not shown.
    md.t.Append();
    md.t.FieldByName("Titel").SetAsString("Fable");
    md.t.FieldByName("System").SetAsString("PC");
    md.t.Post();
    // Fable has System PC, outside the XBOX range: it is stored but listed only once the master
    // moves to PC.
    EXPECT_EQ(md.Titles(), (Titles{"Halo"}));
    ASSERT_TRUE(md.master.Locate("Sys", Variant("PC"), 0));
    EXPECT_EQ(md.Titles(), (Titles{"", "Doom", "Doom 3", "Fable"}));

    // "Null" as master value: new records get an empty key field.
    ASSERT_TRUE(md.master.Locate("Sys", Variant("Null"), 0));
    md.t.Append();
    EXPECT_TRUE(md.t.FieldByName("System").IsNull());
    md.t.Cancel();
}

TEST(FlatRange, LinkErrors) {
    MasterDetail md;
    // More link fields than the index has key fields: refused, the link
    // stays as it was.
    md.master.Locate("Sys", Variant("PC"), 0);
    // BySystem has two key fields, so the third link field, Code, has nothing to map to; the
    // change is refused and the message names it.
    EXPECT_EQ(ErrorOf([&] { md.t.SetMasterFields("Sys;Name;Code"); }),
              "Master-detail error.Code is not a valid index field for this index");
    EXPECT_EQ(md.t.MasterFields(), "Sys");
    EXPECT_EQ(md.Titles(), (Titles{"", "Doom", "Doom 3"}));
    md.t.SetMasterFields("Sys;Name");
    // With two link fields, Name is matched against Titel, the second key field, and no title
    // matches.
    EXPECT_EQ(md.t.RecordCount(), 0);  // no title "Personal Computer"
    // ByNum has one key field, so Name, the second link field, cannot map and the index change is
    // refused.
    EXPECT_EQ(ErrorOf([&] { md.t.SetIndexName("ByNum"); }),
              "Master-detail error.Name is not a valid index field for this index");
    EXPECT_EQ(md.t.IndexName(), "BySystem");
    md.t.Append();
    EXPECT_EQ(md.t.FieldByName("System").AsString(), "PC");
    // Append copies each linked master value into its key field, including Name into Titel.
    EXPECT_EQ(md.t.FieldByName("Titel").AsString(), "Personal Computer");
    md.t.Cancel();

    // Master values that do not fit the key field's type.
    md.master.First();
    // Code alone is now matched against System, and GC's Code "abc" names no system.
    md.t.SetMasterFields("Code");  // "abc" names no system
    EXPECT_EQ(md.t.RecordCount(), 0);
    // ByNum's key is an integer and "abc" cannot be converted, so the index change is refused.
    EXPECT_EQ(ErrorOf([&] { md.t.SetIndexName("ByNum"); }), "Unable to convert array to field values");
    EXPECT_EQ(md.t.IndexName(), "BySystem");
    md.master.Locate("Sys", Variant("PC"), 0);  // Code "1"
    md.t.SetIndexName("ByNum");
    // At PC, Code "1" converts to Num 1, which only Doom has.
    EXPECT_EQ(md.Titles(), (Titles{"Doom"}));
    // The master moves to a value the key cannot take: reported, no detail.
    EXPECT_EQ(ErrorOf([&] { md.master.First(); }), "Unable to convert array to field values");
    EXPECT_EQ(md.t.RecordCount(), 0);

    // Circular links.
    db::TDataSource own(&md.t);
    // The detail as its own master, or the master linked to the detail that follows it, would form
    // a loop; both are refused and the existing link stays.
    EXPECT_EQ(ErrorOf([&] { md.t.SetMasterSource(&own); }), "Circular datalinks are not allowed");
    EXPECT_EQ(ErrorOf([&] { md.master.SetMasterSource(&own); }), "Circular datalinks are not allowed");
    EXPECT_EQ(md.t.MasterSource(), &md.source);
}

TEST(FlatRange, KeyRangesAndTheSetKeyState) {
    Games g;
    g.t.Open();
    g.t.SetRangeStart();
    // SetRangeStart enters dsSetKey, where only the current index's key fields can be written.
    EXPECT_EQ(g.t.State(), db::TDataSetState::dsSetKey);
    g.t.FieldByName("Titel").SetAsString("D");
    EXPECT_EQ(ErrorOf([&] { g.t.FieldByName("Num").SetAsInteger(1); }),
              "Field 'Num' is not indexed and cannot be modified");
    EXPECT_EQ(g.t.FieldByName("Titel").AsString(), "D");
    g.t.SetRangeEnd();
    // The end key starts empty rather than as a copy of the start.
    EXPECT_TRUE(g.t.FieldByName("Titel").IsNull());
    g.t.FieldByName("Titel").SetAsString("E");
    g.t.ApplyRange();
    EXPECT_EQ(g.t.State(), db::TDataSetState::dsBrowse);
    // The range D to E over Titel holds the three Doom* titles; lower-case doom sorts after E.
    EXPECT_EQ(g.Titles(), (Titles{"Doom", "Doom 3", "Doomsday"}));
    EXPECT_EQ(g.t.RecordCount(), 3);

    // A start after the end: an empty range.
    g.t.SetRangeStart();
    // Only the start is set anew, and Z lies after the end key E, so the range is empty.
    g.t.FieldByName("Titel").SetAsString("Z");
    g.t.ApplyRange();
    EXPECT_TRUE(g.t.Bof() && g.t.Eof());
    EXPECT_EQ(g.t.RecordCount(), 0);

    g.t.CancelRange();
    EXPECT_EQ(g.t.RecordCount(), 7);
    // On another index the key fields are that index's own.
    g.t.SetIndexName("ByNum");
    g.t.SetRangeStart();
    EXPECT_EQ(ErrorOf([&] { g.t.FieldByName("Titel").SetAsString("x"); }),
              "Field 'Titel' is not indexed and cannot be modified");
    g.t.FieldByName("Num").SetAsInteger(6);
    g.t.ApplyRange();
    // With a start of Num 6 on ByNum: Quake (6) and the untitled record (7).
    EXPECT_EQ(g.Titles(), (Titles{"Quake", ""}));
}

TEST(FlatMiniTableIndexName, BadNameWhileDesigningIsReported) {
    Games g;
    AppErrors errors;
    // While designing, a bad index name does not throw: it goes to the application handler and the
    // index falls back to Primary, both at Open and on a later change.
    g.t.SetDesigning(true);
    g.t.SetIndexName("Nope");
    g.t.Open();
    EXPECT_EQ(g.t.IndexName(), "Primary");
    g.t.SetIndexName("Missing");
    EXPECT_EQ(g.t.IndexName(), "Primary");
    EXPECT_EQ(errors.seen, (std::vector<std::string>{"Nope is not a valid index name", "Missing is not a valid index name"}));
    g.t.Close();
    g.t.SetDesigning(false);
    g.t.SetIndexName("Nope");
    // Outside design mode the same bad name makes Open throw.
    EXPECT_EQ(ErrorOf([&] { g.t.Open(); }), "Nope is not a valid index name");
}

}  // namespace
}  // namespace flattable::testing
