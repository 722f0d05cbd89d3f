// TMiniTable on the dataset contract: open messages, navigation, Locate
// and Lookup, editing, memo fields, index selection and bookmarks.
#include "flat_support.h"

#include "flattable/minitable.h"

namespace flattable::testing {
namespace {

using db::EDatabaseError;
using db::Variant;

// Titles and systems in a console-like table; index 0 on Titel;System.
const char* kKons = R"({"version": 5.0, "memo_block_size": 128,
  "fields": [{"name": "Titel", "type": "S", "size": 41}, {"name": "System", "type": "S", "size": 21},
             {"name": "Text", "type": "M"}, {"name": "Date", "type": "D"}, {"name": "Id", "type": "A"},
             {"name": "Num", "type": "I", "default": "7"}],
  "indexes": [{"name": "Primary", "fields": ["Titel", "System"]}, {"name": "ByDate", "fields": ["Date"], "descending": true}],
  "records": [
    {"Titel": "abacus", "System": "PS2", "Text": "t1", "Date": 40001},
    {"Titel": "Abbey", "System": "PC", "Text": "t2", "Date": 40003},
    {"Titel": "X", "System": "GC", "Text": "t3", "Date": 40002},
    {"Titel": "X2", "System": "GC", "Date": 40005},
    {"Titel": "Zelda", "System": "GC", "Text": "t5", "Date": 40004},
    {"Titel": "Zelda", "System": "Wii", "Text": "t6"},
    {"System": "PS3", "Text": "no title"}
  ]})";

// Builds the table from JSON in a scratch folder and only names it; each test opens it itself.
struct Fixture {
    ScratchDir dir;
    std::string table;
    TMiniTable t;
    explicit Fixture(const std::string& json = kKons) {
        table = BuildTable(dir, "kons.mti", json);
        t.SetTableName(table);
    }
    std::vector<std::string> Titles() {
        std::vector<std::string> out;
        // Walks the current index from First until Eof and joins each record as "Titel/System".
        for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Titel").AsString() + "/" + t.FieldByName("System").AsString());
        return out;
    }
    std::string Current() { return t.FieldByName("Titel").AsString() + "/" + t.FieldByName("System").AsString(); }
};

// Returns what() of the first std::exception thrown, or "" when fn returns normally. Exceptions
// not derived from std::exception pass through.
std::string ErrorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(FlatMiniTable, OpenFailuresNameTheTable) {
    Fixture f;
    TMiniTable missing;
    missing.SetTableName(f.dir.Path("nope.mti"));
    // A missing file, a second open while the first holds the table, and then an open with the
    // .mb1 file gone each give their own message naming the table. The last leaves the dataset
    // inactive.
    EXPECT_EQ(ErrorOf([&] { missing.Open(); }), "File not found: " + f.dir.Path("nope.mti"));

    f.t.Open();
    TMiniTable second;
    second.SetTableName(f.table);
    EXPECT_EQ(ErrorOf([&] { second.Open(); }), f.table + " cannot be opened for exclusive use.");
    f.t.Close();

    std::filesystem::remove(Base(f.table) + ".mb1");
    EXPECT_EQ(ErrorOf([&] { second.Open(); }),
              f.table + " cannot be opened for exclusive use.  The table may be corrupted. Suggest rebuild");
    EXPECT_FALSE(second.Active());
}

TEST(FlatMiniTable, PersistentFieldsMustMatchTheTable) {
    Fixture f;
    f.t.AddField("Titel", db::TFieldType::ftString, 40);
    f.t.AddField("Sys", db::TFieldType::ftString, 20);
    // Persistent fields are matched to table fields by position, so the second one, "Sys", fails
    // against "System". The two literals join with no space, exactly as the expected message
    // reads.
    EXPECT_EQ(ErrorOf([&] { f.t.Open(); }),
              "The dataset field name does not match the underlying table field name"
              "Persistant field: Sys - Table field System");
    TMiniTable ok;
    ok.SetTableName(f.table);
    // Names match without regard to case: "TITEL" matches Titel, and "titel" finds it below. A
    // single persistent field is enough to open the table.
    ok.AddField("TITEL", db::TFieldType::ftString, 40);
    ok.Open();
    EXPECT_EQ(ok.FieldCount(), 1);
    ok.First();
    EXPECT_EQ(ok.FieldByName("titel").AsString(), "");  // the empty title sorts first
}

TEST(FlatMiniTable, FieldDefinitionsFollowTheTypeCodes) {
    Fixture f;
    f.t.Open();
    const auto& d = f.t.FieldDefs();
    ASSERT_EQ(d.Count(), 6);
    EXPECT_EQ(d[0].dataType, db::TFieldType::ftString);
    // A declared string size of 41 is reported as 40.
    EXPECT_EQ(d[0].size, 40);
    EXPECT_EQ(d[2].dataType, db::TFieldType::ftMemo);
    EXPECT_EQ(d[3].dataType, db::TFieldType::ftDateTime);
    EXPECT_EQ(d[4].dataType, db::TFieldType::ftAutoInc);
    EXPECT_TRUE(f.t.FieldByName("Id").ReadOnly());
    auto ix = f.t.IndexDefs();
    ASSERT_EQ(ix.size(), 2u);
    EXPECT_EQ(ix[0].fields, "Titel;System");
    // The primary index reports options 1 and the descending ByDate index reports 2.
    EXPECT_EQ(ix[0].options, 1);
    EXPECT_EQ(ix[1].options, 2);
}

TEST(FlatMiniTable, NavigationAndRecordNumbers) {
    Fixture f;
    f.t.Open();
    // Primary order compares case-sensitively: the missing title sorts first, capitals come before
    // lowercase, and "abacus" comes last. RecNo is the 1-based position in this order.
    EXPECT_EQ(f.Titles(), (std::vector<std::string>{"/PS3", "Abbey/PC", "X/GC", "X2/GC", "Zelda/GC", "Zelda/Wii",
                                                    "abacus/PS2"}));
    EXPECT_EQ(f.t.RecordCount(), 7);
    f.t.First();
    EXPECT_EQ(f.t.RecNo(), 1);
    f.t.Last();
    EXPECT_EQ(f.t.RecNo(), 7);
    EXPECT_EQ(f.Current(), "abacus/PS2");
    f.t.Prior();
    EXPECT_EQ(f.t.RecNo(), 6);
    f.t.SetRecNo(3);
    EXPECT_EQ(f.Current(), "X/GC");
    EXPECT_EQ(f.t.FieldByName("Text").AsString(), "t3");
    EXPECT_DOUBLE_EQ(f.t.FieldByName("Date").AsDateTime(), 40002);
    // The builder gave no Num, and the definition's default of 7 does not fill it here; it applies
    // on Append below.
    EXPECT_TRUE(f.t.FieldByName("Num").IsNull());
    f.t.SetIndexName("ByDate");
    EXPECT_EQ(f.t.IndexName(), "ByDate");
    f.t.First();
    // X2 has the latest date, 40005, so it comes first in descending order.
    EXPECT_EQ(f.Current(), "X2/GC");  // descending dates
    EXPECT_EQ(ErrorOf([&] { f.t.SetIndexName("Nope"); }), "Nope is not a valid index name");
}

TEST(FlatMiniTable, EmptyTableHasNoRecordNumber) {
    Fixture f(R"({"version": 5.0, "fields": [{"name": "Titel", "type": "S", "size": 10}],
                  "indexes": [{"name": "P", "fields": ["Titel"]}], "records": []})");
    f.t.Open();
    EXPECT_EQ(f.t.RecordCount(), 0);
    EXPECT_EQ(f.t.RecNo(), -1);
    // An empty table has RecNo -1 and is at both Bof and Eof.
    EXPECT_TRUE(f.t.Eof());
    EXPECT_TRUE(f.t.Bof());
}

TEST(FlatMiniTable, LocateCases) {
    struct Case {
        const char* fields;
        Variant values;
        db::TLocateOptions options;
        const char* found;  // "" = not found
    } cases[] = {
        // No case-insensitive index: a scan in index 0 order finds the first match.
        {"TITEL", Variant("abb"), db::loCaseInsensitive | db::loPartialKey, "Abbey/PC"},
        {"TITEL", Variant("ab"), db::loCaseInsensitive | db::loPartialKey, "Abbey/PC"},
        {"titel", Variant("x"), 0, ""},
        {"titel", Variant("X"), 0, "X/GC"},
        {"titel", Variant("X2"), 0, "X2/GC"},
        {"titel", Variant("x"), db::loCaseInsensitive, "X/GC"},
        {"titel;system", Variant({Variant("Zelda"), Variant("Wii")}), 0, "Zelda/Wii"},
        {"titel;system", Variant({Variant("Zelda"), Variant("PC")}), 0, ""},
        {"system;titel", Variant({Variant("GC"), Variant("Zelda")}), 0, "Zelda/GC"},
        {"titel", Variant(""), 0, "/PS3"},
        {"titel", Variant(""), db::loPartialKey, "/PS3"},
        {"titel", Variant(), 0, "/PS3"},
        {"Zelda", Variant("x"), 0, ""},
        {"date", Variant::FromDateTime(40004), 0, "Zelda/GC"},
    };
    Fixture f;
    f.t.Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        // Each case starts from record 2, so a failed locate can be checked for leaving the cursor
        // where it was.
        f.t.SetRecNo(2);
        bool ok = false;
        std::string err = ErrorOf([&] { ok = f.t.Locate(c.fields, c.values, c.options); });
        // For an unknown field the error message is all that is checked; ok is not.
        if (std::string(c.fields) == "Zelda") {
            EXPECT_EQ(err, "Field 'Zelda' not found");
            continue;
        }
        EXPECT_EQ(err, "");
        // An empty found string marks a case that must fail.
        EXPECT_EQ(ok, *c.found != 0);
        if (*c.found)
            EXPECT_EQ(f.Current(), c.found);
        else
            EXPECT_EQ(f.t.RecNo(), 2) << "a failed locate leaves the cursor";
    }
}

TEST(FlatMiniTable, LocateThroughACaseInsensitiveIndexTestsOneCandidate) {
    Fixture f(R"({"version": 5.0, "fields": [{"name": "Titel", "type": "S", "size": 21}, {"name": "N", "type": "I"}],
      "indexes": [{"name": "P", "fields": ["Titel"]}, {"name": "ci", "fields": ["Titel"], "options": 4}],
      "records": [{"Titel": "alpha", "N": 1}, {"Titel": "ALPS", "N": 2}, {"Titel": "beta", "N": 3}]})");
    f.t.Open();
    // With options 4 the ci index is used. "alp" matches both alpha and ALPS; alpha comes first
    // because 'h' sorts before 's' without regard to case.
    EXPECT_TRUE(f.t.Locate("Titel", Variant("alp"), db::loCaseInsensitive | db::loPartialKey));
    EXPECT_EQ(f.t.FieldByName("N").AsInteger(), 1);
    EXPECT_TRUE(f.t.Locate("Titel", Variant("ALPS"), db::loCaseInsensitive));
    EXPECT_EQ(f.t.FieldByName("N").AsInteger(), 2);
    // A failed locate leaves the cursor on ALPS, so N stays 2.
    EXPECT_FALSE(f.t.Locate("Titel", Variant("alq"), db::loCaseInsensitive | db::loPartialKey));
    EXPECT_EQ(f.t.FieldByName("N").AsInteger(), 2);
    // The primary key is the title too: the case-insensitive search must not
    // be thrown off by the case-sensitive primary order.
    EXPECT_TRUE(f.t.Locate("Titel", Variant("Alpha"), db::loCaseInsensitive));
    EXPECT_EQ(f.t.FieldByName("N").AsInteger(), 1);
    EXPECT_TRUE(f.t.Locate("Titel", Variant("alps"), db::loCaseInsensitive));
    EXPECT_EQ(f.t.FieldByName("N").AsInteger(), 2);
    // Lookup never moves the cursor.
    EXPECT_EQ(f.t.Lookup("Titel", Variant("beta"), "N").AsInteger(), 3);
    // No match gives a null value rather than an error.
    EXPECT_TRUE(f.t.Lookup("Titel", Variant("gamma"), "N").IsNull());
    EXPECT_EQ(f.t.FieldByName("N").AsInteger(), 2);
}

TEST(FlatMiniTable, AppendPostsInKeyOrderAndRefusesDuplicates) {
    Fixture f;
    f.t.Open();
    f.t.Append();
    // Append fills Num from the definition's default before any field is set.
    EXPECT_EQ(f.t.FieldByName("Num").AsInteger(), 7);  // default from the definition file
    f.t.FieldByName("Titel").SetAsString("Mario");
    f.t.FieldByName("System").SetAsString("N64");
    f.t.FieldByName("Text").SetAsString("It's me");
    f.t.FieldByName("Date").SetAsDateTime(40010.5);
    f.t.Post();
    EXPECT_EQ(f.Current(), "Mario/N64");
    // After Post the cursor stays on the new record at its key position: "Mario" sorts after
    // "/PS3" and "Abbey", so RecNo is 3.
    EXPECT_EQ(f.t.RecNo(), 3);
    EXPECT_EQ(f.t.RecordCount(), 8);
    EXPECT_EQ(f.t.FieldByName("Id").AsInteger(), 7);  // the builder used 0..6

    f.t.Append();
    f.t.FieldByName("Titel").SetAsString("X");
    f.t.FieldByName("System").SetAsString("GC");
    // X/GC already exists under the primary Titel;System key.
    EXPECT_EQ(ErrorOf([&] { f.t.Post(); }), "Key violation due to duplicate record.");
    f.t.Cancel();
    // Cancel drops the refused insert, so the count stays at 8.
    EXPECT_EQ(f.t.RecordCount(), 8);
    f.t.Close();
    // Reopening checks that the memo and the fractional date were written to disk.
    f.t.Open();
    ASSERT_TRUE(f.t.Locate("Titel", Variant("Mario"), 0));
    EXPECT_EQ(f.t.FieldByName("Text").AsString(), "It's me");
    EXPECT_DOUBLE_EQ(f.t.FieldByName("Date").AsDateTime(), 40010.5);
}

TEST(FlatMiniTable, WritingOutsideEditIsRefused) {
    Fixture f;
    f.t.Open();
    f.t.First();
    EXPECT_EQ(ErrorOf([&] { f.t.FieldByName("Titel").SetAsString("q"); }), "Dataset not in edit or insert mode");
    // The Id field is refused with its own message, separate from the edit-mode check on Titel.
    EXPECT_EQ(ErrorOf([&] { f.t.FieldByName("Id").SetAsInteger(3); }), "Field 'Id' cannot be modified");
}

TEST(FlatMiniTable, EditWithoutPostLeavesTheFilesAlone) {
    Fixture f;
    f.t.Open();
    f.t.Close();  // the first writable close grows the memo free list and the counter
    // The snapshots are taken after that first close, so only the edit's effect is compared.
    auto mtd = ReadBytes(Base(f.table) + ".MTD");
    auto blb = ReadBytes(Base(f.table) + ".blb");
    f.t.Open();
    ASSERT_TRUE(f.t.Locate("Titel", Variant("Abbey"), 0));
    f.t.Edit();
    f.t.FieldByName("Titel").SetAsString("Changed");
    f.t.FieldByName("Text").SetAsString("changed text");
    // Closing during an edit with no Post leaves both files byte for byte as they were.
    f.t.Close();
    EXPECT_EQ(ReadBytes(Base(f.table) + ".MTD"), mtd);
    EXPECT_EQ(ReadBytes(Base(f.table) + ".blb"), blb);
}

TEST(FlatMiniTable, EditMovesKeysAndMemos) {
    Fixture f;
    f.t.Open();
    ASSERT_TRUE(f.t.Locate("Titel;System", Variant({Variant("Abbey"), Variant("PC")}), 0));
    f.t.Edit();
    f.t.FieldByName("Titel").SetAsString("Zork");
    f.t.FieldByName("Text").SetAsString(std::string(500, 'z'));
    f.t.Post();
    EXPECT_EQ(f.Current(), "Zork/PC");
    // Changing the key moves the record: Zork falls after Zelda/Wii and before abacus, at position
    // 6.
    EXPECT_EQ(f.t.RecNo(), 6);
    f.t.Edit();
    // Edit followed by Cancel with nothing changed must leave the posted values intact.
    f.t.Cancel();
    f.t.Close();
    f.t.Open();
    EXPECT_EQ(f.Titles(), (std::vector<std::string>{"/PS3", "X/GC", "X2/GC", "Zelda/GC", "Zelda/Wii", "Zork/PC",
                                                    "abacus/PS2"}));
    ASSERT_TRUE(f.t.Locate("Titel", Variant("Zork"), 0));
    EXPECT_EQ(f.t.FieldByName("Text").AsString(), std::string(500, 'z'));
}

TEST(FlatMiniTable, MemoStreams) {
    Fixture f;
    f.t.Open();
    ASSERT_TRUE(f.t.Locate("Titel", Variant("X"), 0));
    {
        auto s = f.t.CreateBlobStream(f.t.FieldByName("Text"), TBlobStream::bmRead);
        // A read stream returns the current memo. A write stream is refused outside edit mode.
        EXPECT_EQ(s->ReadAll(), "t3");
        EXPECT_EQ(ErrorOf([&] { f.t.CreateBlobStream(f.t.FieldByName("Text"), TBlobStream::bmWrite); }),
                  "Dataset not in edit or insert mode");
    }
    f.t.Edit();
    {
        auto s = f.t.CreateBlobStream(f.t.FieldByName("Text"), TBlobStream::bmWrite);
        s->Write("new ", 4);
        s->Write("value", 5);
        // Writes go on at the end, and the stream can also be read: seeking back 5 bytes from the
        // end and reading returns 5 bytes.
        s->Seek(-5, TBlobStream::soEnd);
        char buf[5];
        EXPECT_EQ(s->Read(buf, 5), 5);
    }
    // The stream goes out of scope before this check, so the memo change is already pending on the
    // record.
    EXPECT_TRUE(f.t.Modified());
    f.t.Post();
    f.t.Close();
    f.t.Open();
    ASSERT_TRUE(f.t.Locate("Titel", Variant("X"), 0));
    EXPECT_EQ(f.t.FieldByName("Text").AsString(), "new value");
}

TEST(FlatMiniTable, BrokenMemoChainIsReported) {
    Fixture f;
    f.t.Open();
    ASSERT_TRUE(f.t.Locate("Titel", Variant("X"), 0));
    db::TBookmark x = f.t.GetBookmark();
    f.t.Close();
    // The first block of X's value names another owner.
    TmtbDBEng eng;
    ASSERT_NO_FATAL_FAILURE(OpenOk(eng, f.table, TmtbDBEng::OpenMode::ReadOnly));
    std::vector<uint8_t> rec(size_t(eng.Def().recordLength));
    // The first four bytes of the bookmark hold the record number passed to ReadRecord.
    eng.ReadRecord(GetLE32(x.data()), rec.data());
    int32_t off = GetLE32(rec.data() + eng.Def().fields[2].offset);
    eng.Close();
    auto blb = ReadBytes(Base(f.table) + ".blb");
    // Writes 999 into the owner word of the memo's first block, so the block no longer names X's
    // record.
    SetWord(blb, size_t(off) + 12, 999);
    WriteBytes(Base(f.table) + ".blb", blb);
    f.t.Open();
    ASSERT_TRUE(f.t.Locate("Titel", Variant("X"), 0));
    // Field access and stream creation report the same broken chain with different messages.
    EXPECT_EQ(ErrorOf([&] { f.t.FieldByName("Text").AsString(); }), "Internal error in blob access");
    EXPECT_EQ(ErrorOf([&] { f.t.CreateBlobStream(f.t.FieldByName("Text"), TBlobStream::bmRead); }),
              "Blob data cannot be accessed");
}

TEST(FlatMiniTable, DeleteAndBookmarks) {
    Fixture f;
    f.t.Open();
    ASSERT_TRUE(f.t.Locate("Titel", Variant("X"), 0));
    db::TBookmark x = f.t.GetBookmark();
    f.t.Next();
    db::TBookmark x2 = f.t.GetBookmark();
    // X comes before X2 in the index, and comparing x with x2 gives 1. A bookmark compared with
    // itself, and two empty bookmarks, both give 0.
    EXPECT_EQ(f.t.CompareBookmarks(x, x2), 1);
    EXPECT_EQ(f.t.CompareBookmarks(x, x), 0);
    EXPECT_EQ(f.t.CompareBookmarks({}, {}), 0);
    f.t.GotoBookmark(x);
    EXPECT_EQ(f.Current(), "X/GC");
    f.t.Delete();
    // After Delete the cursor moves to the record that followed.
    EXPECT_EQ(f.Current(), "X2/GC");
    EXPECT_EQ(f.t.RecordCount(), 6);
    EXPECT_FALSE(f.t.BookmarkValid(x));
    EXPECT_EQ(ErrorOf([&] { f.t.GotoBookmark(x); }), "The bookmarked record is unavailable or deleted");
    f.t.Last();
    // Deleting the last record leaves the cursor on the new last one.
    f.t.Delete();
    EXPECT_EQ(f.Current(), "Zelda/Wii");
}

TEST(FlatMiniTable, DeletingTheLastRecordAndEmptyTable) {
    Fixture f(R"({"version": 5.0, "fields": [{"name": "Id", "type": "A"}, {"name": "Titel", "type": "S", "size": 10}],
                  "indexes": [{"name": "P", "fields": ["Titel"]}], "records": [{"Titel": "a"}]})");
    f.t.Open();
    f.t.Delete();
    EXPECT_EQ(f.t.RecordCount(), 0);
    // Deleting the only record leaves the .MTD file at zero bytes.
    EXPECT_EQ(std::filesystem::file_size(Base(f.table) + ".MTD"), 0u);
    f.t.Append();
    f.t.FieldByName("Titel").SetAsString("b");
    f.t.Post();
    // Delete keeps the autoincrement counter, so the next Id is 1; EmptyTable below resets it and
    // the next Id is 0.
    EXPECT_EQ(f.t.FieldByName("Id").AsInteger(), 1);  // the counter was kept
    f.t.EmptyTable();
    EXPECT_EQ(f.t.RecordCount(), 0);
    f.t.Append();
    f.t.FieldByName("Titel").SetAsString("c");
    f.t.Post();
    EXPECT_EQ(f.t.FieldByName("Id").AsInteger(), 0);
}

TEST(FlatMiniTable, ReadOnlyTablesRefuseChanges) {
    Fixture f;
    f.t.SetReadOnly(true);
    f.t.Open();
    // A table opened read-only cannot be modified, and Edit throws.
    EXPECT_FALSE(f.t.CanModify());
    EXPECT_THROW(f.t.Edit(), std::exception);
    EXPECT_EQ(f.t.About(), "V5.2");
}

}  // namespace
}  // namespace flattable::testing
