/*
 * Tests the table dataset over an encrypted container: field definitions, null rules, Locate and
 * Lookup with and without automatic indexes, unique keys, changes seen across two datasets on one
 * table, navigation and bookmarks, memo streams, table passwords and error texts. Further tests
 * cover tables without a database component, folder databases, index rebuilds, an in-memory
 * database and record filters. Most tests create the "cheat" table through a throwaway table
 * object and then open a fresh one from NewTable, so creating and opening happen in separate
 * datasets. Messages are compared as exact strings through MessageOf.
 */
#include "db_test_util.h"

#include "container/store/plain_fs.h"
#include "container/store/store_error.h"
#include "platform/env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

using db::TDataSetState;
using db::Variant;
using dbtest::MessageOf;
using dbtest::TempDir;
using vault::TVaultBlobStream;
using vault::TVaultDatabase;
using vault::TVaultTable;

constexpr const char* kPassword = "470215836";

// dir_ is declared before db_, so the database component is destroyed before the folder is
// removed.
class VaultTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only names the file; the container is made when the component first connects.
        db_.SetDatabaseName("tipstrove");
        db_.SetPassword(kPassword);
        db_.SetDatabaseFileName(dir_ / "tipstrove.edb");
    }

    // Each table returned is unopened, named "cheat" and bound to the component named "tipstrove".
    std::unique_ptr<TVaultTable> NewTable(const std::string& name = "CTable") {
        auto t = std::make_unique<TVaultTable>(nullptr, name);
        t->SetDatabaseName("tipstrove");
        t->SetTableName("cheat");
        return t;
    }
    // The creating table is destroyed on return, so the table files exist but no dataset stays
    // open; autoIndexes decides whether the per-field indexes are made.
    void Create(bool autoIndexes, const std::vector<vault::TVaultIndexDefInput>& indexes = {}) {
        auto t = NewTable();
        t->SetAutoIndexes(autoIndexes);
        t->SetBLOBCompression(1);
        t->CreateTable(dbtest::CheatFields(), indexes);
    }
    // System goes through a Variant, so callers can pass a null Variant or a string; an empty text
    // leaves the memo unset.
    static void Add(TVaultTable& t, const std::string& title, const Variant& system, const std::string& text = "",
                    double adate = 40000) {
        t.Append();
        t.FieldByName("Titel").SetAsString(title);
        t.FieldByName("System").SetAsVariant(system);
        if (!text.empty()) t.FieldByName("Text").SetAsString(text);
        t.FieldByName("ADate").SetAsFloat(adate);
        t.Post();
    }
    // Walks from First to Eof, so the cursor ends past the last record.
    static std::vector<std::string> Titles(TVaultTable& t) {
        std::vector<std::string> out;
        for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Titel").AsString());
        return out;
    }

    TempDir dir_;
    TVaultDatabase db_{nullptr, "VaultDatabase1"};
};

TEST_F(VaultTableTest, FieldDefinitionsShowTheAutoIncrementRecordId) {
    Create(false);
    auto t = NewTable();
    t->Open();
    std::vector<std::string> names;
    for (const auto& d : t->FieldDefs()) names.push_back(d.name);
    // Nr is listed last, although it comes first in CheatFields.
    EXPECT_EQ(names, (std::vector<std::string>{"Titel", "Text", "System", "ADate", "UDate", "Flag", "NoteFlag", "Nr"}));
    // Field names are found without regard to case.
    const db::TFieldDef* titel = t->FieldDefs().Find("titel");
    ASSERT_NE(titel, nullptr);
    EXPECT_EQ(titel->dataType, db::TFieldType::ftString);
    EXPECT_EQ(titel->size, 80);
    EXPECT_TRUE(titel->required);
    EXPECT_EQ(t->FieldDefs().Find("Nr")->dataType, db::TFieldType::ftAutoInc);
    EXPECT_TRUE(t->FieldByName("nr").ReadOnly());

    Add(*t, "Doom", "PC");
    Add(*t, "Quake", "PC");
    t->Append();
    EXPECT_EQ(t->FieldByName("Nr").AsInteger(), 3);  // shown until the post assigns it
    // While appending, the new record counts as number 3.
    EXPECT_EQ(t->RecNo(), 3);
    t->Cancel();
    t->First();
    EXPECT_EQ(t->FieldByName("Nr").AsInteger(), 1);
    t->Next();
    EXPECT_EQ(t->FieldByName("Nr").AsInteger(), 2);
    EXPECT_EQ(t->RecNo(), 2);
    EXPECT_FALSE(t->AutoIndexes());
}

TEST_F(VaultTableTest, EmptyValuesAndDatesOnDayZeroAreNull) {
    Create(false);
    auto t = NewTable();
    t->Open();
    t->Append();
    EXPECT_TRUE(t->FieldByName("ADate").IsNull());
    // A null date reads as 0.
    EXPECT_EQ(t->FieldByName("ADate").AsFloat(), 0.0);
    t->FieldByName("Titel").SetAsString("Doom");
    t->FieldByName("System").SetAsString("PC");
    // Setting an empty string makes the field null rather than empty.
    t->FieldByName("System").SetAsString("");
    EXPECT_TRUE(t->FieldByName("System").IsNull());
    // Day 0 of the stored numbering (before 1 January of year 1).
    t->FieldByName("UDate").SetAsFloat(-693594.25);
    EXPECT_TRUE(t->FieldByName("UDate").IsNull());
    t->FieldByName("ADate").SetAsFloat(40000.5);
    t->Post();
    EXPECT_DOUBLE_EQ(t->FieldByName("ADate").AsFloat(), 40000.5);
    EXPECT_TRUE(t->FieldByName("UDate").IsNull());
    EXPECT_TRUE(t->FieldByName("System").IsNull());
    EXPECT_TRUE(t->FieldByName("Text").IsNull());

    t->Append();
    // Titel is required, and the failed Post keeps insert state so the caller can fill it in or
    // cancel.
    EXPECT_EQ(MessageOf([&] { t->Post(); }), "Field 'Titel' must have a value");
    EXPECT_EQ(t->State(), TDataSetState::dsInsert);
    t->Cancel();
    EXPECT_EQ(t->RecordCount(), 1);
}

TEST_F(VaultTableTest, LocateTitleWithoutRegardToCaseOnlyWithTheOption) {
    for (bool autoIndexes : {false, true}) {  // by scan, and through the "@@Titel" index
        SCOPED_TRACE(autoIndexes);
        Create(autoIndexes);
        auto t = NewTable();
        t->Open();
        EXPECT_EQ(t->AutoIndexes(), autoIndexes);
        Add(*t, "Quake", "PC");
        Add(*t, "doom", "PC");
        Add(*t, "Unreal", "PC");
        t->First();
        // Without loCaseInsensitive, "Doom" misses "doom" and the cursor stays on the first
        // record.
        EXPECT_FALSE(t->Locate("titel", Variant("Doom"), 0));
        EXPECT_EQ(t->FieldByName("Titel").AsString(), "Quake");
        EXPECT_TRUE(t->Locate("titel", Variant("Doom"), db::loCaseInsensitive));
        EXPECT_EQ(t->FieldByName("Titel").AsString(), "doom");
        EXPECT_EQ(t->RecNo(), 2);
        // A partial key plus case-insensitive matching finds "Unreal" by its prefix; without
        // loPartialKey the same value finds nothing.
        EXPECT_TRUE(t->Locate("Titel", Variant("UNR"), db::loCaseInsensitive | db::loPartialKey));
        EXPECT_EQ(t->FieldByName("Titel").AsString(), "Unreal");
        EXPECT_FALSE(t->Locate("Titel", Variant("UNR"), db::loCaseInsensitive));
        EXPECT_TRUE(t->Locate("titel", Variant("doom"), 0));
        EXPECT_EQ(t->RecNo(), 2);
        t->Close();
    }
}

TEST_F(VaultTableTest, LocateOnTwoFieldsNeedsBothAndANullLastValueNeverMatches) {
    for (bool autoIndexes : {false, true}) {
        SCOPED_TRACE(autoIndexes);
        Create(autoIndexes);
        auto t = NewTable();
        t->Open();
        Add(*t, "Fifa", "PS2");
        Add(*t, "Fifa", "PC");
        Add(*t, "Golf", Variant());
        Add(*t, "Golf", "");
        // A null last value never matches, not even record 3 with a null System or record 4, whose
        // empty string was stored as null.
        struct Case {
            Variant values;
            bool found;
            int recNo;
        } cases[] = {
            {Variant({Variant("Fifa"), Variant("PC")}), true, 2},
            {Variant({Variant("Fifa"), Variant("PS2")}), true, 1},
            {Variant({Variant("Fifa"), Variant("Xbox")}), false, 0},
            {Variant({Variant("Golf"), Variant("PC")}), false, 0},
            {Variant({Variant("Golf"), Variant()}), false, 0},
            {Variant({Variant("Fifa"), Variant()}), false, 0},
        };
        for (const Case& c : cases) {
            t->Last();
            EXPECT_EQ(t->Locate("titel;system", c.values, db::loCaseInsensitive), c.found);
            // A failed Locate leaves the cursor where it was, which is on record 4 after Last.
            EXPECT_EQ(t->RecNo(), c.found ? c.recNo : 4);
        }
        // A comma also separates field names.
        EXPECT_TRUE(t->Locate("titel, system", Variant({Variant("FIFA"), Variant("pc")}), db::loCaseInsensitive));
        EXPECT_FALSE(t->Locate("titel;system", Variant({Variant("FIFA"), Variant("pc")}), 0));
        t->Close();
    }
}

TEST_F(VaultTableTest, LocateFindsTheFirstMatchInTheCurrentOrder) {
    // Index "ByDate" orders by ADate descending; "@System" and "@Titel" give candidates.
    Create(true, {{"ByDate", "ADate", "", "ADate", 0}});
    auto t = NewTable();
    t->Open();
    // 15 "Same"/PC records (10 or more candidates), 4 "Few"/PC (up to 9), and others.
    for (int i = 0; i < 60; ++i) {
        const std::string title = i % 2 == 0 ? "Same" : i % 15 == 1 ? "Few" : "Other" + std::to_string(i);
        Add(*t, title, i % 4 < 2 ? "PC" : "PS2", "", 40000 + (i * 7) % 60);
    }
    for (const char* index : {"", "ByDate", "@System"}) {
        SCOPED_TRACE(index);
        t->SetIndexName(index);
        for (const char* title : {"Same", "Few"}) {
            // The expected record: the first in the current order with both values.
            int expected = -1;
            // The expected Nr comes from walking the current order, so a Locate started from Last
            // must return the first match in that order, whichever field is given first.
            for (t->First(); !t->Eof(); t->Next()) {
                if (t->FieldByName("Titel").AsString() == title && t->FieldByName("System").AsString() == "PC") {
                    expected = static_cast<int>(t->FieldByName("Nr").AsInteger());
                    break;
                }
            }
            ASSERT_GT(expected, 0);
            t->Last();
            ASSERT_TRUE(t->Locate("Titel;System", Variant({Variant(title), Variant("PC")}), 0));
            EXPECT_EQ(t->FieldByName("Nr").AsInteger(), expected) << title;
            t->Last();
            // A single-field Locate must also succeed in each order.
            ASSERT_TRUE(t->Locate("Titel", Variant(title), 0));
            t->Last();
            ASSERT_TRUE(t->Locate("System;Titel", Variant({Variant("PC"), Variant(title)}), 0));
            EXPECT_EQ(t->FieldByName("Nr").AsInteger(), expected) << title;
        }
    }
    // Two result fields give an array of two values.
    EXPECT_EQ(t->Lookup("Titel;System", Variant({Variant("Few"), Variant("PC")}), "Nr;ADate").Count(), 2u);
    // Without loCaseInsensitive, "few" matches no title, so Lookup returns null.
    EXPECT_TRUE(t->Lookup("Titel", Variant("few"), "Nr").IsNull());
}

TEST_F(VaultTableTest, DuplicateKeyInAUniqueIndexIsRefusedAndTheTableStaysUnchanged) {
    Create(false, {{"TitelU", "Titel", "", "", vault::ixUnique}});
    auto t = NewTable();
    t->Open();
    Add(*t, "Doom", "PC", "first text");
    Add(*t, "Quake", "PC");
    const std::string violation =
        "TVaultDataSet.InternalPost - key violation.\r\nTable name = \"cheat\".\r\nUnique index name = \"TitelU\".";
    t->Append();
    t->FieldByName("Titel").SetAsString("Doom");
    t->FieldByName("Text").SetAsString("second text");
    EXPECT_EQ(MessageOf([&] { t->Post(); }), violation);
    // The refused record stays in insert state, and after Cancel only the first two records are
    // stored.
    EXPECT_EQ(t->State(), TDataSetState::dsInsert);
    t->Cancel();
    EXPECT_EQ(t->RecordCount(), 2);

    ASSERT_TRUE(t->Locate("Titel", Variant("Quake"), 0));
    t->Edit();
    t->FieldByName("Titel").SetAsString("Doom");
    // Editing Quake to an existing title is refused in the same way.
    EXPECT_EQ(MessageOf([&] { t->Post(); }), violation);
    t->Cancel();
    // Changing another field of a record keeps its own key.
    ASSERT_TRUE(t->Locate("Titel", Variant("Doom"), 0));
    t->Edit();
    t->FieldByName("System").SetAsString("Mac");
    t->Post();
    t->Close();

    auto again = NewTable();
    again->Open();
    EXPECT_EQ(Titles(*again), (std::vector<std::string>{"Doom", "Quake"}));
    ASSERT_TRUE(again->Locate("Titel", Variant("Doom"), 0));
    // The reopened table shows the first record's memo, not "second text", because the refused
    // insert stored nothing.
    EXPECT_EQ(again->FieldByName("Text").AsString(), "first text");
    EXPECT_EQ(again->FieldByName("System").AsString(), "Mac");
}

TEST_F(VaultTableTest, AnotherDatasetsChangesAreSeenAtTheNextCall) {
    Create(true);
    auto a = NewTable("A");
    auto b = NewTable("B");
    a->Open();
    b->Open();
    Add(*a, "Doom", "PC");
    Add(*a, "Quake", "PC");
    // b sees a's appended records at its next call, without a Refresh.
    EXPECT_EQ(b->RecordCount(), 2);
    b->Last();
    Add(*a, "Unreal", "PC", "memo of Unreal");
    EXPECT_EQ(b->RecordCount(), 3);
    // b stays on Quake after a appends.
    EXPECT_EQ(b->FieldByName("Titel").AsString(), "Quake");
    EXPECT_EQ(Titles(*b), (std::vector<std::string>{"Doom", "Quake", "Unreal"}));
    EXPECT_EQ(b->FieldByName("Text").AsString(), "memo of Unreal");

    // b stays on its record when a deletes the first one (the last record
    // moves into its slot).
    ASSERT_TRUE(b->Locate("Titel", Variant("Quake"), 0));
    a->First();
    a->Delete();
    EXPECT_EQ(b->RecordCount(), 2);
    // Quake was record 2; with Doom deleted it becomes record 1.
    EXPECT_EQ(b->RecNo(), 1);
    b->Next();
    EXPECT_EQ(b->FieldByName("Titel").AsString(), "Unreal");
    EXPECT_EQ(b->FieldByName("Text").AsString(), "memo of Unreal");

    // A record changed by a shows in b when b edits it.
    ASSERT_TRUE(a->Locate("Titel", Variant("Unreal"), 0));
    a->Edit();
    a->FieldByName("Text").SetAsString("changed by a");
    a->Post();
    // b reads a's new memo for its current record without a refresh.
    EXPECT_EQ(b->FieldByName("Text").AsString(), "changed by a");
    b->Edit();
    b->FieldByName("System").SetAsString("Mac");
    b->Post();
    // a needs Refresh to show the System that b posted, and it keeps its own memo change.
    a->Refresh();
    EXPECT_EQ(a->FieldByName("System").AsString(), "Mac");
    EXPECT_EQ(a->FieldByName("Text").AsString(), "changed by a");
}

TEST_F(VaultTableTest, NavigationRecNoBookmarksAndDelete) {
    Create(false);
    auto t = NewTable();
    t->Open();
    // On an empty table Eof is true and RecNo is 0.
    EXPECT_TRUE(t->Eof());
    EXPECT_EQ(t->RecNo(), 0);
    for (const char* title : {"A", "B", "C", "D"}) Add(*t, title, "PC");
    t->SetRecNo(3);
    EXPECT_EQ(t->FieldByName("Titel").AsString(), "C");
    // A number past the record count is ignored, so the cursor stays on record 3.
    t->SetRecNo(9);
    EXPECT_EQ(t->RecNo(), 3);
    const db::TBookmark c = t->GetBookmark();
    // A bookmark is 8 bytes long.
    EXPECT_EQ(c.size(), 8u);
    t->First();
    const db::TBookmark a = t->GetBookmark();
    // CompareBookmarks returns -1, 1 or 0 by the order of the records.
    EXPECT_EQ(t->CompareBookmarks(a, c), -1);
    EXPECT_EQ(t->CompareBookmarks(c, a), 1);
    EXPECT_EQ(t->CompareBookmarks(c, c), 0);
    t->GotoBookmark(c);
    EXPECT_EQ(t->FieldByName("Titel").AsString(), "C");
    t->Prior();
    EXPECT_EQ(t->FieldByName("Titel").AsString(), "B");
    t->Last();
    // Next on the last record sets Eof and keeps "D" as the current record.
    t->Next();
    EXPECT_TRUE(t->Eof());
    EXPECT_EQ(t->FieldByName("Titel").AsString(), "D");

    t->First();
    t->Delete();  // "D" moves into slot 0 of the table; the order by ID is kept
    // Deleting "A" invalidates its bookmark, while the one for "C" still finds its record.
    EXPECT_FALSE(t->BookmarkValid(a));
    EXPECT_TRUE(t->BookmarkValid(c));
    EXPECT_EQ(t->FieldByName("Titel").AsString(), "B");
    EXPECT_EQ(t->RecordCount(), 3);
    EXPECT_EQ(Titles(*t), (std::vector<std::string>{"B", "C", "D"}));
    t->Last();
    // Deleting the last record moves the cursor to the new last record, "C".
    t->Delete();
    EXPECT_EQ(t->FieldByName("Titel").AsString(), "C");
    t->Close();
    auto again = NewTable();
    again->Open();
    EXPECT_EQ(Titles(*again), (std::vector<std::string>{"B", "C"}));
    // After reopening, the data manager's count agrees with the dataset.
    EXPECT_EQ(again->DataManager()->RecordCount(), 2);
}

TEST_F(VaultTableTest, MemoStreams) {
    Create(false);
    auto t = NewTable();
    t->Open();
    t->Append();
    t->FieldByName("Titel").SetAsString("Doom");
    {
        // In insert state a write stream fills the memo; the stream is destroyed at the end of the
        // block, after which the field is no longer null.
        auto s = t->CreateBlobStream(t->FieldByName("Text"), TVaultBlobStream::bmWrite);
        const std::string text(3000, 'x');
        EXPECT_EQ(s->Write(text.data(), 3000), 3000);
    }
    EXPECT_FALSE(t->FieldByName("Text").IsNull());
    t->Post();
    {
        auto s = t->CreateBlobStream(t->FieldByName("Text"), TVaultBlobStream::bmRead);
        EXPECT_EQ(s->Size(), 3000);
        char c = 0;
        // A read stream refuses writes with its own message.
        EXPECT_EQ(MessageOf([&] { s->Write(&c, 1); }), "Error in TVaultBlobStream.Write - blob stream is read only!");
    }
    t->Edit();
    {
        auto s = t->CreateBlobStream(t->FieldByName("Text"), TVaultBlobStream::bmWrite);  // truncates
    }
    EXPECT_TRUE(t->FieldByName("Text").IsNull());
    // Cancel brings back the stored 3,000-byte memo that the truncating stream had cleared.
    t->Cancel();
    EXPECT_EQ(t->FieldByName("Text").AsString(), std::string(3000, 'x'));
    // Outside edit or insert state, a write stream is refused.
    EXPECT_EQ(MessageOf([&] { t->CreateBlobStream(t->FieldByName("Text"), TVaultBlobStream::bmWrite); }),
              "CTable: Dataset not in edit or insert mode - Native error: 01085");
    t->Close();

    // On a read-only dataset, write access is refused both by CreateBlobStream and by the stream's
    // constructor, each with its own message, while reading still works.
    t->SetReadOnly(true);
    t->Open();
    EXPECT_EQ(MessageOf([&] { t->CreateBlobStream(t->FieldByName("Text"), TVaultBlobStream::bmWrite); }),
              "Error in TVaultDataset.CreateBlobStream - Dataset is read only!");
    EXPECT_EQ(MessageOf([&] { TVaultBlobStream s(*t, t->FieldByName("Text"), TVaultBlobStream::bmReadWrite); }),
              "Error in TVaultBlobStream.Create - Dataset is read only!");
    EXPECT_EQ(t->CreateBlobStream(t->FieldByName("Text"), TVaultBlobStream::bmRead)->ReadAll(), std::string(3000, 'x'));
}

TEST_F(VaultTableTest, TablePasswordAndOpenResultCodes) {
    auto t = NewTable();
    // The table password is set before CreateTable, so the table is created encrypted.
    t->SetPassword("table secret");
    t->CreateTable(dbtest::CheatFields());
    t->Open();
    EXPECT_TRUE(t->Encrypted());
    Add(*t, "Doom", "PC", "encrypted memo");
    t->Close();
    t->SetPassword("wrong");
    // A wrong table password fails at open and leaves no dataset registered on the connection.
    EXPECT_EQ(MessageOf([&] { t->Open(); }), "TVaultDataset.OpenTable - invalid password.");
    EXPECT_TRUE(db_.Connection()->Datasets().empty());
    t->SetPassword("table secret");
    t->Open();
    EXPECT_EQ(t->FieldByName("Text").AsString(), "encrypted memo");
    t->Close();
    // The ".idx" alone is no table.
    db_.Store()->DeleteFile("cheat.dat");
    EXPECT_EQ(MessageOf([&] { t->Open(); }), "TVaultDataset.OpenTable - table \"cheat\" does not exist.");
}

TEST_F(VaultTableTest, MessagesOfClosedDatasetsAndWrongStates) {
    Create(false);
    auto t = NewTable();
    // Each cursor call on a closed table raises its own message.
    EXPECT_EQ(MessageOf([&] { t->RecordCount(); }), "Error in TVaultDataSet.GetRecordCount - no table was opened.");
    EXPECT_EQ(MessageOf([&] { t->RecNo(); }), "Error in TVaultDataSet.GetRecNo - no table was opened.");
    EXPECT_EQ(MessageOf([&] { t->SetRecNo(1); }), "Error in TVaultDataSet.SetRecNo - no table was opened.");
    t->Open();
    Add(*t, "Doom", "PC");
    // After Post the table is in browse state, so a field setter is refused.
    EXPECT_EQ(MessageOf([&] { t->FieldByName("Titel").SetAsString("x"); }),
              "CTable: Dataset not in edit or insert mode - Native error: 01085");
    t->Close();
    t->SetIndexName("Nope");
    // An unknown index name is caught only at Open.
    EXPECT_EQ(MessageOf([&] { t->Open(); }), "TVaultDataSet.InternalOpen - Invalid index name 'Nope'");
    t->SetIndexFieldNames("System");
    // Without automatic indexes no index covers System, so this open fails and the table stays
    // closed.
    EXPECT_EQ(MessageOf([&] { t->Open(); }), "Index for fields \"System\" does not exist.");
    EXPECT_FALSE(t->Active());
    // "nr" is accepted although it is written in lower case; an index by Nr exists even without
    // automatic indexes.
    t->SetIndexFieldNames("nr");
    t->Open();
    EXPECT_EQ(t->RecordCount(), 1);
}

}  // namespace

namespace {

// A table that names no database component gets a temporary one for its
// file, shared with other such tables and freed with the last of them.
TEST(VaultTableDatabase, TemporaryDatabaseComponentLivesAsLongAsItsTables) {
    TempDir dir;
    const std::string file = dir / "solo.edb";
    auto make = [&](const std::string& name) {
        auto t = std::make_unique<TVaultTable>(nullptr, name);
        t->SetDatabaseFileName(file);
        t->SetTableName("cheat");
        return t;
    };
    // The creating table is destroyed at once, and with it the temporary component, so no
    // connection remains.
    make("Creator")->CreateTable(dbtest::CheatFields());
    EXPECT_TRUE(vault::TVaultDatabaseManager::Connections().empty());
    auto a = make("A");
    auto b = make("B");
    a->Open();
    b->Open();
    EXPECT_EQ(a->Database(), b->Database());
    // Both tables use one temporary component for the same file.
    EXPECT_TRUE(a->Database()->Temporary());
    a->Append();
    a->FieldByName("Titel").SetAsString("Doom");
    a->Post();
    a->Close();
    // After a closes, b keeps the component and its connection and sees a's record.
    EXPECT_EQ(b->RecordCount(), 1);
    ASSERT_EQ(vault::TVaultDatabaseManager::Connections().size(), 1u);
    b->Close();
    EXPECT_TRUE(vault::TVaultDatabaseManager::Connections().empty());

    // Closing the session closes its tables and their temporary component.
    vault::TVaultSession session(nullptr, "Session1");
    session.SetSessionName("Work");
    // Both tables join the named session before opening, so closing the session reaches them.
    for (auto* t : {a.get(), b.get()}) {
        t->SetSessionName("Work");
        t->Open();
    }
    session.Close();
    EXPECT_FALSE(a->Active());
    EXPECT_FALSE(b->Active());
    EXPECT_TRUE(vault::TVaultDatabaseManager::Connections().empty());
    a->Open();
    // Reopening connects again and finds the record written before.
    EXPECT_EQ(a->RecordCount(), 1);
}

// A "cheat" table in a folder database, where each table is its own files.
class VaultFolderTableTest : public ::testing::Test {
protected:
    VaultFolderTableTest() {
        // A name ending in a slash names a folder, and the table's files lie directly in it as
        // cheat.dat, .idx, .bif and .bdf.
        db_.SetDatabaseName(dir_.path + "/");
        t_.SetDatabaseName(dir_.path + "/");
        t_.SetTableName("cheat");
    }
    void Add(const char* title) {
        t_.Append();
        t_.FieldByName("Titel").SetAsString(title);
        t_.Post();
    }

    TempDir dir_;
    TVaultDatabase db_{nullptr, "FolderDatabase"};
    TVaultTable t_{nullptr, "FolderTable"};
};

// An exclusive table refuses every other open of its files, a shared one
// lets readers in.
TEST_F(VaultFolderTableTest, ExclusiveTableRefusesOtherOpensOfItsFiles) {
    t_.CreateTable(dbtest::CheatFields());
    platform::Env* env = platform::Env::Default();
    // Reports whether a read-only open that allows full sharing succeeds on one of the table's
    // files.
    auto readerOpens = [&](const std::string& ext) {
        platform::Status st;
        return env->OpenFile(dir_ / ("cheat" + ext), platform::Access::Read, platform::ShareMode::DenyNone,
                             platform::Disposition::OpenExisting, &st) != nullptr;
    };
    for (bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        t_.SetExclusive(exclusive);
        t_.Open();
        // An exclusive open locks all four files against readers; a shared open lets readers in.
        for (const char* ext : {".dat", ".idx", ".bif", ".bdf"}) EXPECT_EQ(readerOpens(ext), !exclusive) << ext;
        Add("Doom");
        t_.Close();
        for (const char* ext : {".dat", ".idx", ".bif", ".bdf"}) EXPECT_TRUE(readerOpens(ext)) << ext;
    }
    t_.Open();
    // There is one "Doom" per pass, and with no unique index both appends stay.
    EXPECT_EQ(t_.RecordCount(), 2);
}

// Lists built from the records (here: an ".idx" from before the table's
// last change, as another program leaves it) report their progress to the
// database component.
TEST_F(VaultFolderTableTest, IndexBuildsReportProgressToTheDatabase) {
    t_.CreateTable(dbtest::CheatFields(), {{"ByTitel", "Titel", "Titel", "", 0}});
    t_.Open();
    for (const char* title : {"Quake", "Doom", "Anno 1701"}) Add(title);
    t_.Close();
    {
        std::fstream idx(dir_ / "cheat.idx", std::ios::in | std::ios::out | std::ios::binary);
        // With an older counter in the file, Open rebuilds the lists from the records instead of
        // loading them.
        idx.write("\x01\x00\x00\x00", 4);  // the change counter the lists were saved under
    }
    std::vector<int> seen;
    // Each report must name this component and lie between 0 and 100.
    db_.OnProgress = [&](TVaultDatabase& from, int percent) {
        EXPECT_EQ(&from, &db_);
        seen.push_back(percent);
    };
    t_.Open();
    t_.SetIndexName("ByTitel");
    std::vector<std::string> titles;
    for (t_.First(); !t_.Eof(); t_.Next()) titles.push_back(t_.FieldByName("Titel").AsString());
    // The rebuilt ByTitel list gives alphabetical order.
    EXPECT_EQ(titles, (std::vector<std::string>{"Anno 1701", "Doom", "Quake"}));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0);  // 0 to 100 for each list built
    EXPECT_EQ(seen.back(), 100);
    for (int p : seen) EXPECT_TRUE(p >= 0 && p <= 100) << p;
}

TEST(VaultTableDatabase, InMemoryDatabase) {
    TVaultDatabase db(nullptr, "MemoryDatabase");
    // The name "MEMORY" alone selects a store held in memory, and the table's lower-case "memory"
    // finds the same component.
    db.SetDatabaseName("MEMORY");
    TVaultTable t(nullptr, "MemTable");
    t.SetDatabaseName("memory");
    t.SetTableName("cheat");
    t.CreateTable(dbtest::CheatFields());
    t.Open();
    t.Append();
    t.FieldByName("Titel").SetAsString("Doom");
    t.FieldByName("Text").SetAsString("kept in memory");
    t.Post();
    t.Close();
    // The record and its memo survive the table's close and reopen.
    t.Open();
    EXPECT_EQ(t.RecordCount(), 1);
    EXPECT_EQ(t.FieldByName("Text").AsString(), "kept in memory");
    EXPECT_EQ(db.Connection()->StoreKind(), vault::TVaultDatabaseManager::skMemory);
}

TEST_F(VaultTableTest, RecordFilterLimitsTheVisibleRecords) {
    Create(true);
    auto t = NewTable();
    t->Open();
    Add(*t, "Doom", "PC");
    Add(*t, "Fifa", "PS2");
    Add(*t, "Quake", "PC");
    t->SetOnFilterRecord([](db::TDataSet& ds, bool& accept) { accept = ds.FieldByName("System").AsString() == "PC"; });
    // Setting the handler alone changes nothing until Filtered is on.
    EXPECT_EQ(t->RecordCount(), 3);
    t->SetFiltered(true);
    EXPECT_EQ(t->RecordCount(), 2);
    EXPECT_EQ(Titles(*t), (std::vector<std::string>{"Doom", "Quake"}));
    EXPECT_FALSE(t->Locate("Titel", Variant("Fifa"), 0));
    EXPECT_TRUE(t->Locate("Titel", Variant("Quake"), 0));
    // A record changed so that it fails the filter leaves the list.
    t->Edit();
    t->FieldByName("System").SetAsString("Mac");
    t->Post();
    // The edited record now fails the filter, so it leaves the list and the cursor moves to
    // "Doom".
    EXPECT_EQ(t->RecordCount(), 1);
    EXPECT_EQ(t->FieldByName("Titel").AsString(), "Doom");
    Add(*t, "Unreal", "PC");
    EXPECT_EQ(Titles(*t), (std::vector<std::string>{"Doom", "Unreal"}));
    // The data manager still counts all four stored records, whether filtered or not.
    EXPECT_EQ(t->DataManager()->RecordCount(), 4);
    t->SetFiltered(false);
    EXPECT_EQ(Titles(*t), (std::vector<std::string>{"Doom", "Fifa", "Quake", "Unreal"}));
}

}  // namespace
