// Behaviour of the dataset contract, shown on the in-memory dataset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/memdataset.h"

using namespace db;

namespace {

// The column order fixes each field's number and the row slot it uses:
// FieldByName("zahl").FieldNo() is 3, and Row(r)[5] is the Text column. The third value in each
// string column is the Size that the Size() check reads back.
std::vector<TMemoryDataSet::Column> Columns() {
    return {{"Titel", TFieldType::ftString, 40},
            {"System", TFieldType::ftString, 20},
            {"Zahl", TFieldType::ftInteger},
            {"Date", TFieldType::ftDateTime},
            {"Preis", TFieldType::ftFloat},
            {"Text", TFieldType::ftMemo}};
}

// Five entries in insertion order; "abcd" and "ABX" differ only in case at the start.
void Fill(TMemoryDataSet& ds) {
    // Seven rows become records 1 to 7 in this order. Only record 1 has a date, a price and a
    // text, so the conversion tests use record 1 for filled values and record 2 for nulls.
    ds.AddRow({"Doom", "PC", 1, Variant::FromDateTime(EncodeDate(2009, 12, 1)), 9.5, "text doom"});
    ds.AddRow({"x", "PS2", 2, Variant(), Variant(), "lower x"});
    ds.AddRow({"X2", "PC", 3, Variant(), Variant(), Variant()});
    ds.AddRow({"ABX", "PC", 4, Variant(), Variant(), Variant()});
    ds.AddRow({"abcd", "Wii", 5, Variant(), Variant(), Variant()});
    ds.AddRow({"abcd", "PC", 6, Variant(), Variant(), Variant()});
    // The record with a null title is last, at RecNo 7; Locate with an empty string or a null
    // value lands here.
    ds.AddRow({Variant(), "GBA", 7, Variant(), Variant(), Variant()});
}

// Uses the lower-case name on purpose, so every call also relies on case-insensitive field lookup.
// It reads the current record.
std::string Titel(TDataSet& ds) { return ds.FieldByName("titel").AsString(); }

// Turns a thrown std::exception into its message so EXPECT_EQ can compare the exact text. If
// nothing throws, it returns a fixed string, so a missing error shows up as a string mismatch.
template <class F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

class DataSetTest : public ::testing::Test {
protected:
    // Rows are added before Open, and the fixture never opens the dataset. Each test starts in
    // dsInactive and calls Open itself.
    DataSetTest() : ds(Columns()) { Fill(ds); }
    TMemoryDataSet ds;
};

}  // namespace

// On an open, empty dataset, Bof and Eof are both set and RecNo is -1, and navigation changes
// neither. A field reads as null, and AsString gives an empty string. Delete still throws.
TEST(EmptyDataSet, BofAndEofBothSetRecNoMinusOne) {
    TMemoryDataSet ds(Columns());
    ds.Open();
    EXPECT_TRUE(ds.Bof());
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_EQ(ds.RecNo(), -1);
    ds.First();
    EXPECT_TRUE(ds.Bof() && ds.Eof());
    ds.Next();
    EXPECT_TRUE(ds.Bof() && ds.Eof());
    EXPECT_TRUE(ds.FieldByName("Titel").IsNull());
    EXPECT_EQ(ds.FieldByName("Titel").AsString(), "");
    EXPECT_EQ(ErrorOf([&] { ds.Delete(); }), "Cannot perform this operation on an empty dataset");
}

// Edit on an empty dataset switches to dsInsert rather than editing, so the Post that follows
// creates record 1.
TEST(EmptyDataSet, EditAppendsANewRecord) {
    TMemoryDataSet ds(Columns());
    ds.Open();
    ds.Edit();
    EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
    ds.FieldByName("Titel").SetAsString("Fresh");
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(Titel(ds), "Fresh");
    EXPECT_FALSE(ds.Eof());
}

TEST_F(DataSetTest, ClosedDataSetRefusesOperations) {
    EXPECT_EQ(ds.State(), TDataSetState::dsInactive);
    EXPECT_EQ(ErrorOf([&] { ds.First(); }), "Cannot perform this operation on a closed dataset");
    EXPECT_EQ(ErrorOf([&] { ds.RecordCount(); }), "Cannot perform this operation on a closed dataset");
    // FindField signals absence with nullptr where FieldByName would throw.
    EXPECT_EQ(ds.FindField("Titel"), nullptr);  // default fields exist only while open
}

TEST_F(DataSetTest, NavigationFollowsBofEofRules) {
    ds.Open();
    // Each step holds an operation, its argument, the expected RecNo, Bof and Eof, and MoveBy's
    // return value. moved stays 0 for the other operations.
    struct Step {
        const char* op;
        int arg;
        int recNo;
        bool bof, eof;
        int moved;
    };
    // Traced from record 6: MoveBy(5) can only go 1 step, so it returns 1, stops at 7 and sets
    // Eof. MoveBy(-10) from 7 goes to 1 and returns -6 with Bof set. SetRecNo(99) is out of range
    // and leaves record 4 current. A Next at the last record stays on 7.
    const Step steps[] = {
        {"First", 0, 1, true, false, 0},   {"Next", 0, 2, false, false, 0},
        {"MoveBy", 3, 5, false, false, 3}, {"Last", 0, 7, false, true, 0},
        {"Next", 0, 7, false, true, 0},    {"Prior", 0, 6, false, false, 0},
        {"MoveBy", 5, 7, false, true, 1},  {"MoveBy", -10, 1, true, false, -6},
        {"Prior", 0, 1, true, false, 0},   {"RecNo", 4, 4, false, false, 0},
        {"RecNo", 99, 4, false, false, 0},
    };
    for (const Step& s : steps) {
        std::string op = s.op;
        int moved = 0;
        if (op == "First") ds.First();
        else if (op == "Last") ds.Last();
        else if (op == "Next") ds.Next();
        else if (op == "Prior") ds.Prior();
        else if (op == "MoveBy") moved = ds.MoveBy(s.arg);
        else if (op == "RecNo") ds.SetRecNo(s.arg);
        // The trace is added after the operation, but it still labels the EXPECTs below it in the
        // same loop pass.
        SCOPED_TRACE(op + " " + std::to_string(s.arg));
        EXPECT_EQ(ds.RecNo(), s.recNo);
        EXPECT_EQ(ds.Bof(), s.bof);
        EXPECT_EQ(ds.Eof(), s.eof);
        EXPECT_EQ(moved, s.moved);
    }
    // Because seen must equal RecordCount, stepping onto record 7 with Next leaves Eof clear. Eof
    // is set only by the Next that cannot move, so every record is visited once.
    ds.First();
    int seen = 0;
    while (!ds.Eof()) {
        ++seen;
        ds.Next();
    }
    EXPECT_EQ(seen, ds.RecordCount());
}

// Lookup ignores case and returns the same TField object for each spelling, while FieldName keeps
// the declared spelling.
TEST_F(DataSetTest, FieldsByNameWithoutRegardToCase) {
    ds.Open();
    EXPECT_EQ(&ds.FieldByName("TITEL"), &ds.FieldByName("titel"));
    EXPECT_EQ(ds.FieldByName("Titel").FieldName(), "Titel");
    EXPECT_EQ(ds.FieldByName("Titel").DataType(), TFieldType::ftString);
    EXPECT_EQ(ds.FieldByName("Titel").Size(), 40);
    EXPECT_EQ(ds.FieldByName("zahl").FieldNo(), 3);
    EXPECT_EQ(ds.FindField("Nope"), nullptr);
    EXPECT_EQ(ErrorOf([&] { ds.FieldByName("Nope"); }), "Field 'Nope' not found");
    // GetFieldList splits on ';' and trims the spaces around each name. One unknown name fails the
    // whole list with the same message FieldByName gives.
    EXPECT_EQ(ErrorOf([&] { ds.GetFieldList("Titel; Nope"); }), "Field 'Nope' not found");
    EXPECT_EQ(ds.GetFieldList(" titel ;SYSTEM").size(), 2u);
}

// The date text is day.month.year because the global test environment sets that format. 40148 is
// EncodeDate(2009, 12, 1).
TEST_F(DataSetTest, FieldConversions) {
    ds.Open();
    TField& date = ds.FieldByName("Date");
    TField& zahl = ds.FieldByName("Zahl");
    TField& preis = ds.FieldByName("Preis");
    EXPECT_EQ(date.AsDateTime(), 40148.0);
    EXPECT_EQ(date.AsString(), "01.12.2009");
    EXPECT_EQ(zahl.AsString(), "1");
    EXPECT_EQ(zahl.AsFloat(), 1.0);
    EXPECT_EQ(preis.AsString(), "9.5");
    EXPECT_EQ(preis.AsInteger(), 10);  // rounds to even like the toolkit: 9.5 -> 10
    EXPECT_EQ(ds.FieldByName("Text").AsString(), "text doom");
    EXPECT_EQ(zahl.AsVariant().Kind(), VarKind::Integer);
    EXPECT_EQ(date.AsVariant().Kind(), VarKind::DateTime);

    // Record 2 has no date or price, so the same TField objects now read nulls. This shows that
    // fields follow the current record.
    ds.Next();  // "x": empty date and price
    EXPECT_TRUE(date.IsNull());
    EXPECT_EQ(date.AsDateTime(), 0.0);  // an empty date reads as 0
    EXPECT_EQ(date.AsString(), "");
    EXPECT_EQ(preis.AsFloat(), 0.0);
    // The typed accessors give defaults for null, but the Variant they return is still null and
    // throws when converted.
    EXPECT_TRUE(date.AsVariant().IsNull());
    // Reading the null value itself as text is the toolkit's variant conversion error.
    EXPECT_EQ(ErrorOf([&] { (void)date.AsVariant().AsString(); }), "Invalid variant type conversion");
    EXPECT_THROW((void)date.Value().AsString(), EVariantError);
}

TEST_F(DataSetTest, WritingFields) {
    ds.Open();
    // Writing is refused while browsing, before Edit.
    EXPECT_EQ(ErrorOf([&] { ds.FieldByName("Titel").SetAsString("y"); }), "Dataset not in edit or insert mode");
    ds.Edit();
    struct Case {
        const char* field;
        const char* text;
        const char* readBack;
        const char* error;
    };
    // The cases run in order on the same record 1, so later rows see earlier writes. The empty
    // text for Zahl clears it to null, which the check after the loop relies on. A rejected text
    // throws the shown message.
    const Case cases[] = {
        {"Zahl", "42", "42", nullptr},
        {"Zahl", "abc", nullptr, "'abc' is not a valid integer value"},
        {"Preis", "2.25", "2.25", nullptr},
        {"Preis", "zwei", nullptr, "'zwei' is not a valid floating point value"},
        {"Date", "24.12.2009 18:30:00", "24.12.2009 18:30:00", nullptr},
        {"Date", "31.02.2009", nullptr, "'31.02.2009' is not a valid date and time"},
        {"Zahl", "", "", nullptr},
        {"Titel", "Quake", "Quake", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- " + c.text);
        TField& f = ds.FieldByName(c.field);
        if (c.error) {
            EXPECT_EQ(ErrorOf([&] { f.SetAsString(c.text); }), c.error);
        } else {
            f.SetAsString(c.text);
            EXPECT_EQ(f.AsString(), c.readBack);
        }
    }
    EXPECT_TRUE(ds.FieldByName("Zahl").IsNull());
    ds.FieldByName("Zahl").SetAsInteger(7);
    ds.FieldByName("Preis").SetAsFloat(1.5);
    ds.FieldByName("Date").SetAsDateTime(EncodeDate(2001, 1, 2));
    ds.FieldByName("Text").SetAsVariant(Variant("neu"));
    // Post keeps the record current; RecNo stays 1.
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(Titel(ds), "Quake");
    EXPECT_EQ(ds.FieldByName("Zahl").AsInteger(), 7);
    EXPECT_EQ(ds.FieldByName("Preis").AsFloat(), 1.5);
    EXPECT_EQ(ds.FieldByName("Date").AsString(), "02.01.2001");
    // Row takes a zero-based index into the stored rows, so Row(0) is record 1 and slot 5 is Text.
    // This shows the posted value reached storage.
    EXPECT_EQ(ds.Row(0)[5], Variant("neu"));
}

// Cancel drops the pending title and returns to dsBrowse with the stored value.
TEST_F(DataSetTest, EditCancelRestoresAndUnmodifiedEditIsDropped) {
    ds.Open();
    ds.Edit();
    ds.FieldByName("Titel").SetAsString("Changed");
    ds.Cancel();
    EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Titel(ds), "Doom");

    int posts = 0;
    ds.AfterPost = [&](TDataSet&) { ++posts; };
    ds.Edit();
    // The AfterPost counter tells the two cases apart: moving with no change cancels, while moving
    // with a change posts first.
    ds.Next();  // nothing changed: the edit is cancelled, not posted
    EXPECT_EQ(posts, 0);
    ds.Edit();
    ds.FieldByName("Titel").SetAsString("y");
    ds.Next();  // a pending change is posted before moving
    EXPECT_EQ(posts, 1);
    // Row(1) is record 2, and the Next after the post leaves record 3 current.
    EXPECT_EQ(ds.Row(1)[0], Variant("y"));
    EXPECT_EQ(ds.RecNo(), 3);
}

// Insert at record 3 opens a blank record. Cancelling it returns to record 3, "X2".
TEST_F(DataSetTest, AppendInsertAndCancel) {
    ds.Open();
    ds.SetRecNo(3);
    ds.Insert();
    EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
    EXPECT_TRUE(ds.FieldByName("Titel").IsNull());
    ds.Cancel();
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_EQ(Titel(ds), "X2");

    ds.Insert();
    ds.FieldByName("Titel").SetAsString("Inserted");
    ds.Post();
    // Posting an insert puts the new row at the current position and shifts the rest. X2 becomes
    // record 4 and the count goes from 7 to 8.
    EXPECT_EQ(ds.RecNo(), 3);  // in front of the record that was current
    EXPECT_EQ(ds.RecordCount(), 8);
    ds.Next();
    EXPECT_EQ(Titel(ds), "X2");

    ds.Append();
    // While appending, Eof reads true. Post then places the row last, at 9.
    EXPECT_TRUE(ds.Eof());
    ds.FieldByName("Titel").SetAsString("Appended");
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 9);
    EXPECT_EQ(Titel(ds), "Appended");
}

TEST_F(DataSetTest, RequiredFieldsAndReadOnly) {
    // The fourth column value marks Titel as required. Posting a record that leaves it empty
    // fails.
    TMemoryDataSet req({{"Titel", TFieldType::ftString, 10, true}});
    req.Open();
    req.Append();
    EXPECT_EQ(ErrorOf([&] { req.Post(); }), "Field 'Titel' must have a value");
    EXPECT_EQ(req.State(), TDataSetState::dsInsert);  // a failed post keeps the edit
    req.Cancel();
    EXPECT_EQ(req.RecordCount(), 0);

    // Read-only is set while closed and is enforced by Edit after Open.
    ds.SetReadOnly(true);
    ds.Open();
    EXPECT_EQ(ErrorOf([&] { ds.Edit(); }), "Cannot modify a read-only dataset");
}

// Deleting record 2 pulls the following record into position 2. After that, 6 records remain.
TEST_F(DataSetTest, DeleteMakesFollowingRecordCurrent) {
    ds.Open();
    ds.SetRecNo(2);
    ds.Delete();
    EXPECT_EQ(Titel(ds), "X2");
    EXPECT_EQ(ds.RecNo(), 2);
    ds.Last();
    // When the last record (6) is deleted, no record follows it, so the new last record, 5 "abcd",
    // becomes current.
    ds.Delete();
    EXPECT_EQ(ds.RecNo(), 5);
    EXPECT_EQ(Titel(ds), "abcd");
    while (!ds.IsEmpty()) ds.Delete();
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_TRUE(ds.Bof() && ds.Eof());
}

// CompareBookmarks returns -1 when the first bookmark is earlier, and 0 for the same bookmark.
TEST_F(DataSetTest, Bookmarks) {
    ds.Open();
    ds.SetRecNo(4);
    TBookmark bm = ds.GetBookmark();
    ds.First();
    TBookmark first = ds.GetBookmark();
    EXPECT_TRUE(ds.BookmarkValid(bm));
    EXPECT_EQ(ds.CompareBookmarks(first, bm), -1);
    EXPECT_EQ(ds.CompareBookmarks(bm, bm), 0);
    ds.GotoBookmark(bm);
    EXPECT_EQ(ds.RecNo(), 4);
    EXPECT_EQ(Titel(ds), "ABX");
    ds.Delete();
    // After its record is deleted, the bookmark is invalid and GotoBookmark throws EDatabaseError.
    EXPECT_FALSE(ds.BookmarkValid(bm));
    EXPECT_THROW(ds.GotoBookmark(bm), EDatabaseError);
}

// Each case starts from record 2, and matching is case-sensitive and exact unless an option says
// otherwise.
TEST_F(DataSetTest, LocateCases) {
    ds.Open();
    struct Case {
        const char* fields;
        Variant values;
        TLocateOptions options;
        int recNo;  // 0 = not found
    };
    // "X" with loPartialKey alone matches "X2" at 3, because the lower-case "x" does not match by
    // case. "abc" ignoring case skips "ABX" and finds "abcd" at 5. An empty string and a null both
    // find the null title at 7. The text "5" matches the integer 5.
    const Case cases[] = {
        {"TITEL", "abc", loCaseInsensitive | loPartialKey, 5},  // "ABX" does not start with abc
        {"titel", "X", 0, 0},
        {"titel", "x", 0, 2},
        {"titel", "X", loCaseInsensitive, 2},
        {"titel", "X", loPartialKey, 3},
        {"titel", "doom", 0, 0},
        {"titel", "doom", loCaseInsensitive, 1},
        {"titel;system", Variant({"abcd", "PC"}), 0, 6},
        {"titel;system", Variant({"abcd", "GBA"}), 0, 0},
        {"titel", "", 0, 7},
        {"titel", "", loPartialKey, 7},
        {"titel", Variant(), 0, 7},
        {"zahl", 3, 0, 3},
        {"zahl", "5", 0, 5},
        {"date", Variant::FromDateTime(40148), 0, 1},
    };
    for (const Case& c : cases) {
        // Null and array values are labelled separately because AsString throws for both.
        SCOPED_TRACE(std::string(c.fields) + " " + (c.values.IsNull() ? "null" : c.values.IsArray() ? "[..]" : c.values.AsString()) +
                     " opts " + std::to_string(c.options));
        ds.SetRecNo(2);
        bool found = ds.Locate(c.fields, c.values, c.options);
        EXPECT_EQ(found, c.recNo != 0);
        EXPECT_EQ(ds.RecNo(), c.recNo ? c.recNo : 2);  // a failed locate leaves the record
    }
}

// Locate searches from the first record, not from the current one. From the last record, "ab"
// still finds ABX at 4 before abcd at 5.
TEST_F(DataSetTest, LocatePartialKeyIgnoringCaseFindsFirstInOrder) {
    ds.Open();
    ds.Last();
    ASSERT_TRUE(ds.Locate("TITEL", "ab", loCaseInsensitive | loPartialKey));
    EXPECT_EQ(Titel(ds), "ABX");
    ASSERT_TRUE(ds.Locate("TITEL", "abc", loCaseInsensitive | loPartialKey));
    EXPECT_EQ(ds.RecNo(), 5);
}

// Lookup returns the wanted fields of the first match without moving or firing AfterScroll. With
// several result fields, it returns an array in the requested order; with no match, it returns
// null.
TEST_F(DataSetTest, LookupDoesNotMove) {
    ds.Open();
    ds.SetRecNo(3);
    int scrolls = 0;
    ds.AfterScroll = [&](TDataSet&) { ++scrolls; };
    EXPECT_EQ(ds.Lookup("titel", "abcd", "zahl"), Variant(5));
    Variant both = ds.Lookup("titel;system", Variant({"abcd", "PC"}), "Zahl;System");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ(both.At(0), Variant(6));
    EXPECT_EQ(both.At(1), Variant("PC"));
    EXPECT_TRUE(ds.Lookup("titel", "ABCD", "zahl").IsNull());  // case-sensitive
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_EQ(scrolls, 0);
    // Next goes from 3 to 4, which shows the position really stayed put.
    ds.Next();
    EXPECT_EQ(Titel(ds), "ABX");
}

TEST_F(DataSetTest, EventOrder) {
    std::vector<std::string> log;
    // Each handler captures the log by reference and the name as a pointer to a string literal, so
    // the pointer stays valid.
    auto rec = [&](const char* name) { return [&log, name](TDataSet&) { log.push_back(name); }; };
    ds.BeforeOpen = rec("BeforeOpen");
    ds.AfterOpen = rec("AfterOpen");
    ds.BeforeScroll = rec("BeforeScroll");
    ds.AfterScroll = rec("AfterScroll");
    ds.BeforeEdit = rec("BeforeEdit");
    ds.AfterEdit = rec("AfterEdit");
    ds.BeforePost = rec("BeforePost");
    ds.AfterPost = rec("AfterPost");
    ds.BeforeInsert = rec("BeforeInsert");
    ds.AfterInsert = rec("AfterInsert");
    ds.OnNewRecord = rec("OnNewRecord");
    ds.BeforeCancel = rec("BeforeCancel");
    ds.AfterCancel = rec("AfterCancel");
    ds.BeforeDelete = rec("BeforeDelete");
    ds.AfterDelete = rec("AfterDelete");
    ds.BeforeClose = rec("BeforeClose");
    ds.AfterClose = rec("AfterClose");

    struct Case {
        const char* op;
        std::vector<std::string> expected;
    };
    // The cases run in sequence on one dataset, so each starts where the previous one left off.
    // Open lands on record 1 and fires AfterScroll. A Prior at record 1 still scrolls once to set
    // Bof. A missed Locate fires BeforeScroll only. Close fires no scroll events.
    const std::vector<Case> cases = {
        {"Open", {"BeforeOpen", "AfterOpen", "AfterScroll"}},
        {"Next", {"BeforeScroll", "AfterScroll"}},
        {"Prior", {"BeforeScroll", "AfterScroll"}},
        {"Prior", {"BeforeScroll", "AfterScroll"}},  // on the first record: sets Bof
        {"Prior", {}},                               // Bof already set: nothing happens
        {"Edit+Post", {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}},
        {"Append+Cancel",
         {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforeCancel", "AfterCancel"}},
        {"LocateMiss", {"BeforeScroll"}},
        {"LocateHit", {"BeforeScroll", "AfterScroll"}},
        {"Delete", {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
        {"Close", {"BeforeClose", "AfterClose"}},
    };
    for (const Case& c : cases) {
        log.clear();
        std::string op = c.op;
        if (op == "Open") ds.Open();
        else if (op == "Next") ds.Next();
        else if (op == "Prior") ds.Prior();
        else if (op == "Edit+Post") {
            ds.Edit();
            ds.FieldByName("Zahl").SetAsInteger(11);
            ds.Post();
        } else if (op == "Append+Cancel") {
            ds.Append();
            ds.Cancel();
        } else if (op == "LocateMiss") EXPECT_FALSE(ds.Locate("Titel", "none", 0));
        else if (op == "LocateHit") EXPECT_TRUE(ds.Locate("Titel", "X2", 0));
        else if (op == "Delete") ds.Delete();
        else if (op == "Close") ds.Close();
        EXPECT_EQ(log, c.expected) << op;
    }
}

// The default expression and then OnNewRecord fill the appended record. Neither write marks it as
// modified.
TEST_F(DataSetTest, NewRecordDefaultsAndOnNewRecord) {
    ds.Open();
    ds.FieldByName("System").SetDefaultExpression("PC");
    ds.OnNewRecord = [](TDataSet& d) { d.FieldByName("Zahl").SetAsInteger(99); };
    ds.Append();
    EXPECT_EQ(ds.FieldByName("System").AsString(), "PC");
    EXPECT_EQ(ds.FieldByName("Zahl").AsInteger(), 99);
    EXPECT_FALSE(ds.Modified());  // values set on a new record do not count as a change
}

TEST_F(DataSetTest, CalculatedFields) {
    // Fields added before Open are persistent, and only they exist, so FieldCount is 3 instead of
    // 6. Holding len across Open and Close is valid because the same object survives.
    TField& len = ds.AddField("Len", TFieldType::ftInteger, 0, TFieldKind::fkCalculated);
    ds.AddField("Titel", TFieldType::ftString, 40);
    ds.AddField("Zahl", TFieldType::ftInteger);
    // The calculated value is computed from Titel for each record, and again after each change
    // while editing.
    ds.OnCalcFields = [](TDataSet& d) {
        d.FieldByName("Len").SetAsInteger(static_cast<int64_t>(d.FieldByName("Titel").AsString().size()));
    };
    ds.Open();
    EXPECT_EQ(ds.FieldCount(), 3);
    EXPECT_EQ(len.AsInteger(), 4);  // "Doom"
    ds.Next();
    EXPECT_EQ(len.AsInteger(), 1);
    ds.Edit();
    ds.FieldByName("Titel").SetAsString("longer");
    EXPECT_EQ(len.AsInteger(), 6);  // recalculated on every change while editing
    ds.Cancel();
    // Cancel restores the stored title, and Len follows with 1.
    EXPECT_EQ(len.AsInteger(), 1);
    ds.Close();
    EXPECT_EQ(&ds.FieldByName("Len"), &len);  // persistent fields survive Close
}

// A persistent data field must match a table column. Otherwise Open throws and the dataset stays
// inactive.
TEST_F(DataSetTest, PersistentFieldNotInTable) {
    ds.AddField("Missing", TFieldType::ftString, 10);
    EXPECT_EQ(ErrorOf([&] { ds.Open(); }), "Field 'Missing' not found");
    EXPECT_FALSE(ds.Active());
}

// GetRecordValues takes a one-based record number: 6 is abcd/PC, and 8 is past the 7 records, so
// it returns false. It neither moves nor fires scroll events.
TEST_F(DataSetTest, GetRecordValuesReadsWithoutMoving) {
    ds.Open();
    ds.SetRecNo(2);
    int scrolls = 0;
    ds.BeforeScroll = [&](TDataSet&) { ++scrolls; };
    std::vector<Variant> row;
    ASSERT_TRUE(ds.GetRecordValues(6, row));
    EXPECT_EQ(row.at(0), Variant("abcd"));
    EXPECT_EQ(row.at(1), Variant("PC"));
    EXPECT_FALSE(ds.GetRecordValues(8, row));
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(Titel(ds), "x");
    EXPECT_EQ(scrolls, 0);
    ds.Next();
    EXPECT_EQ(Titel(ds), "X2");
    // While editing, the record being edited shows its pending values.
    ds.Edit();
    ds.FieldByName("Titel").SetAsString("pending");
    ASSERT_TRUE(ds.GetRecordValues(3, row));
    EXPECT_EQ(row.at(0), Variant("pending"));
}

namespace {

// Records each notification a link receives. A RecordChanged call without a field logs "-".
struct RecordingLink : TDataLink {
    std::vector<std::string> log;
    void ActiveChanged() override { log.push_back("active"); }
    void DataSetChanged() override { log.push_back("changed"); }
    void DataSetScrolled(int d) override { log.push_back("scrolled " + std::to_string(d)); }
    void RecordChanged(TField* f) override { log.push_back(std::string("record ") + (f ? f->FieldName() : "-")); }
    void EditingChanged() override { log.push_back("editing"); }
};

}  // namespace

// The link is inactive until the dataset opens.
TEST_F(DataSetTest, DataSourceNotifiesLinks) {
    TDataSource src(&ds);
    RecordingLink link;
    link.SetDataSource(&src);
    EXPECT_FALSE(link.Active());
    int dataChanges = 0, stateChanges = 0;
    src.OnDataChange = [&](TDataSource&, TField*) { ++dataChanges; };
    src.OnStateChange = [&](TDataSource&) { ++stateChanges; };

    struct Case {
        const char* op;
        std::vector<std::string> expected;
    };
    // The cases run in sequence. Next and MoveBy report the distance as a scroll, while First from
    // record 4 is reported as "changed". Edit reports a record change with no field. Setting a
    // field names it with its declared spelling. Post ends editing and then reports "changed".
    const std::vector<Case> cases = {
        {"Open", {"active"}},
        {"Next", {"scrolled 1"}},
        {"MoveBy", {"scrolled 2"}},
        {"First", {"changed"}},
        {"Edit", {"editing", "record -"}},
        {"Set", {"record Titel"}},
        {"Post", {"editing", "changed"}},
        {"Disabled", {"editing", "changed"}},
        {"Close", {"active"}},
    };
    for (const Case& c : cases) {
        link.log.clear();
        std::string op = c.op;
        if (op == "Open") ds.Open();
        else if (op == "Next") ds.Next();
        else if (op == "MoveBy") ds.MoveBy(2);
        else if (op == "First") ds.First();
        else if (op == "Edit") ds.Edit();
        else if (op == "Set") ds.FieldByName("titel").SetAsString("New");
        else if (op == "Post") ds.Post();
        else if (op == "Disabled") {
            // Nothing reaches the link while controls are disabled. EnableControls then sends one
            // "editing" and one "changed" instead of the two scrolls.
            ds.DisableControls();
            ds.Next();
            ds.Next();
            EXPECT_TRUE(link.log.empty());
            ds.EnableControls();
        } else if (op == "Close") ds.Close();
        EXPECT_EQ(link.log, c.expected) << op;
    }
    EXPECT_GT(dataChanges, 0);
    EXPECT_GT(stateChanges, 0);

    // A disabled source passes nothing on.
    ds.Open();
    // With the source disabled, the link reports inactive and gets no notifications, even though
    // the dataset is open.
    src.SetEnabled(false);
    link.log.clear();
    ds.Next();
    EXPECT_TRUE(link.log.empty());
    EXPECT_FALSE(link.Active());
}

// Destroying the dataset clears the source's pointer to it, and destroying the source clears the
// link's pointer.
TEST(DataSourceLifetime, LinksAndSourcesMayDieInAnyOrder) {
    auto ds = std::make_unique<TMemoryDataSet>(Columns());
    auto src = std::make_unique<TDataSource>(ds.get());
    RecordingLink link;
    link.SetDataSource(src.get());
    ds->Open();
    ds.reset();  // dataset first: the source forgets it
    EXPECT_EQ(src->DataSet(), nullptr);
    EXPECT_FALSE(link.Active());
    src.reset();  // then the source: the link forgets it
    EXPECT_EQ(link.DataSource(), nullptr);
}

TEST_F(DataSetTest, RefreshSeesOutsideChangesAndKeepsTheRecord) {
    ds.Open();
    ds.SetRecNo(3);
    TDataSource src(&ds);
    RecordingLink link;
    link.SetDataSource(&src);
    link.log.clear();
    // The row is added while the dataset is open, so RecordCount before Refresh cannot be relied
    // on.
    ds.AddRow({"Late", "PC", 8});  // as if another user had added it
    // Refresh rereads the rows, keeps record 3 current and sends links a single "changed". The new
    // row becomes record 8.
    ds.Refresh();
    EXPECT_EQ(ds.RecordCount(), 8);
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_EQ(Titel(ds), "X2");
    EXPECT_EQ(link.log, (std::vector<std::string>{"changed"}));
    ASSERT_TRUE(ds.Locate("Titel", "Late", 0));
    EXPECT_EQ(ds.RecNo(), 8);
}
