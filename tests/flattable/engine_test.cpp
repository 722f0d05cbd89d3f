// The flat table file set through the engine: open statuses, the data
// file's free-record chain, compaction at open, record operations and a
// round trip through close and reopen in both index versions.
#include "flat_support.h"

#include "flattable/errors.h"
#include "flattable/index.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <random>

namespace flattable::testing {
namespace {

using Mode = TmtbDBEng::OpenMode;

std::vector<uint8_t> NewRec(TmtbDBEng& eng, const std::string& titel) {
    std::vector<uint8_t> rec(size_t(eng.Def().recordLength), 0);
    SetStringValue(rec.data(), eng.Def().fields[0], 0, titel);
    return rec;
}

// Puts the text into the engine's memo buffer for the field and marks it Changed, so the next
// insert or update writes it. ASSERT_NE only returns from this helper when the field has no memo
// buffer; the caller goes on.
void SetMemo(TmtbDBEng& eng, int field, const std::string& text) {
    TBlob* b = eng.BlobFor(field);
    ASSERT_NE(b, nullptr);
    b->data = text;
    b->state = TBlob::Changed;
}

// ResetBlobs comes first so a memo set by an earlier call is not written with this record; an
// empty text leaves field 1's memo unset. The tests read the return value as the new record's
// number: the first insert into an empty table gives 0.
int32_t Insert(TmtbDBEng& eng, const std::string& titel, const std::string& text = "") {
    auto rec = NewRec(eng, titel);
    eng.ResetBlobs();
    if (!text.empty()) SetMemo(eng, 1, text);
    return eng.InsertRecord(rec.data());
}

// Walks the currently selected index from its start and returns the number of the first record
// whose field 0 equals the title, or -1 if none does. The walk moves the engine's cursor, and the
// delete tests rely on where it stops.
int32_t FindTitle(TmtbDBEng& eng, const std::string& titel) {
    std::vector<uint8_t> rec(size_t(eng.Def().recordLength));
    eng.GoBeforeFirst();
    while (eng.FetchNext(rec.data())) {
        std::string s;
        GetStringValue(rec.data(), eng.Def().fields[0], 0, &s);
        if (s == titel) return eng.CurrentRecNo();
    }
    return -1;
}

// Reads all seven files of the table into memory, keyed by extension, so a test can compare every
// byte before and after an open or a change; dir is not used.
std::map<std::string, std::vector<uint8_t>> Snapshot(const ScratchDir& dir, const std::string& table) {
    std::map<std::string, std::vector<uint8_t>> out;
    std::string base = Base(table);
    for (const char* ext : {".mti", ".MTD", ".blb", ".ma1", ".ma2", ".mb1", ".mb2"}) out[ext] = ReadBytes(base + ext);
    (void)dir;
    return out;
}

// ---- open statuses ---------------------------------------------------------

struct DamageCase {
    const char* name;
    // The status Open must return for this damage: 0 for the sound table, negative for each
    // refusal.
    int status;
    const char* message;  // part of LastError(), or "" when not checked
    // Applied to a fresh copy of the template, after the copy and before the snapshot, so the
    // snapshot already holds the damage.
    void (*damage)(const std::string& table);
};

// Word 320 of the definition is set to 77, which the case table pairs with "Number of fields in
// table exceeds maximum".
void TooManyFields(const std::string& t) {
    auto b = ReadBytes(t);
    SetWord(b, 320, 77);
    WriteBytes(t, b);
}
// Word 324 of the definition is set to 27, which the case table pairs with the message about too
// many indexes.
void TooManyIndexes(const std::string& t) {
    auto b = ReadBytes(t);
    SetWord(b, 324, 27);
    WriteBytes(t, b);
}
// Cuts the definition file to 600 bytes; the case expects -2 and checks no message.
void ShortDefinition(const std::string& t) {
    auto b = ReadBytes(t);
    b.resize(600);
    WriteBytes(t, b);
}
void NoDataFile(const std::string& t) { std::filesystem::remove(Base(t) + ".MTD"); }
void NoSecondIndex(const std::string& t) { std::filesystem::remove(Base(t) + ".mb1"); }
void NoMemoFile(const std::string& t) { std::filesystem::remove(Base(t) + ".blb"); }
// Per the layout checked in FirstInsertGrowsTheFileByTenRecords, word 4096 of ".ma1" is the
// free-record count and word 4100 is the first free record.
void FreeChainHitsLiveRecord(const std::string& t) {
    // Table info: 1 free record, first free = record 0, which is live.
    auto b = ReadBytes(Base(t) + ".ma1");
    SetWord(b, 4096 + 0, 1);
    SetWord(b, 4096 + 4, 0);
    WriteBytes(Base(t) + ".ma1", b);
}
void MemoFreeChainOfEleven(const std::string& t) {
    // Eleven free blocks chained from the header.
    auto b = ReadBytes(Base(t) + ".blb");
    // Word 0 of the memo header is the block size B, and n counts the whole blocks already in the
    // file, so the new blocks start right after them. For B = 512 and a 1024-byte file, n = 2: the
    // blocks go at 1024, 1536 and on to 6144, and each links to the next block's byte offset. The
    // last one links to -1, and header word 4 gets 1024.
    const int B = Word(b, 0);
    size_t n = b.size() / size_t(B);
    for (int i = 0; i < 11; ++i) {
        size_t at = (n + size_t(i)) * size_t(B);
        b.resize(at + size_t(B), 0);
        for (int w = 0; w < 6; ++w) SetWord(b, at + 4 * size_t(w), -1);
        SetWord(b, at + 16, i == 10 ? -1 : int32_t(at) + B);
    }
    SetWord(b, 4, int32_t(n * size_t(B)));
    WriteBytes(Base(t) + ".blb", b);
}
void CompactionMismatch(const std::string& t) {
    // A live record turned into a free one outside the chain: the pass over
    // the file then counts one live record less than index 0 holds.
    auto b = ReadBytes(Base(t) + ".MTD");
    // Takes R as the file size over 30, which holds because the fixture has exactly 30 records.
    // Record 29 ("last") is cleared and given the free marker 0xFF at byte 0 and -1 at byte 4, but
    // no chain points to it.
    const size_t R = b.size() / 30;
    std::fill(b.begin() + long(29 * R), b.begin() + long(30 * R), 0);
    b[29 * R] = 0xFF;
    SetWord(b, 29 * R + 4, -1);
    WriteBytes(Base(t) + ".MTD", b);
}

void MovedRecordMissingFromSecondIndex(const std::string& t) {
    // Index 1's entry of "last" (record 29) names record 0: compaction moves
    // record 29 in index 0 and then cannot find it in index 1.
    auto b = ReadBytes(Base(t) + ".mb1");
    // Node 2 is the leaf node. The asserts check that its words 0 and 8 still read 2 and 29 before
    // word 8 is overwritten, so a change in the fixture's layout stops the damage instead of
    // hitting some other word.
    const size_t node2 = 2 * size_t(kIdxV2NodeSize);
    ASSERT_EQ(Word(b, node2), 2);
    ASSERT_EQ(Word(b, node2 + 8), 29);
    SetWord(b, node2 + 8, 0);
    WriteBytes(Base(t) + ".mb1", b);
}
// Leaves the template as it is, for the case that must open with status 0.
void Sound(const std::string&) {}

// Things a writable open puts right or tidies as it goes, none of them damage:
// index 0's leaf file has seven free nodes that its header does not list (the
// open rebuilds the chain and cuts the file to four free nodes), index 1's
// three free nodes are chained in descending order (closing sorts them), and
// the memo file lists no free block (the open adds five).
void PrepareWritesAtOpen(const std::string& t) {
    // Each file must still hold exactly three nodes before it grows. Every added node is zero
    // except word 4, which is -1 in the seven ".ma1" nodes. For ".mb1", nodes 5, 4 and 3 link
    // downward to -1, and header words 0 and 4 get 3 and 5.
    const size_t N = size_t(kIdxV2NodeSize);
    auto ma1 = ReadBytes(Base(t) + ".ma1");
    ASSERT_EQ(ma1.size(), 3 * N);
    ASSERT_EQ(Word(ma1, 0), 0);
    for (int i = 0; i < 7; ++i) {
        ma1.resize(ma1.size() + N, 0);
        SetWord(ma1, ma1.size() - N + 4, -1);
    }
    WriteBytes(Base(t) + ".ma1", ma1);
    auto mb1 = ReadBytes(Base(t) + ".mb1");
    ASSERT_EQ(mb1.size(), 3 * N);
    for (int32_t node = 3; node <= 5; ++node) {
        mb1.resize(mb1.size() + N, 0);
        SetWord(mb1, size_t(node) * N + 4, node == 3 ? -1 : node - 1);
    }
    SetWord(mb1, 0, 3);
    SetWord(mb1, 4, 5);
    WriteBytes(Base(t) + ".mb1", mb1);
    auto blb = ReadBytes(Base(t) + ".blb");
    SetWord(blb, 4, 0);
    WriteBytes(Base(t) + ".blb", blb);
}

TEST(FlatEngineOpen, DamagedFixturesGiveTheirStatusAndKeepEveryByte) {
    // 29 free records at the front, 1 live one at the end... plus a live record 0.
    std::string recs = "{\"Titel\": \"first\", \"Text\": \"memo\"}";
    // Records 1 to 28 are null, so "last" is record 29 of 30. CompactionMismatch and
    // MovedRecordMissingFromSecondIndex both rely on that number.
    for (int i = 1; i < 29; ++i) recs += ", null";
    recs += ", {\"Titel\": \"last\", \"Text\": \"memo two\"}";
    const DamageCase cases[] = {
        {"sound", 0, "", Sound},
        {"too many fields", -2, "Number of fields in table exceeds maximum", TooManyFields},
        {"too many indexes", -2, "Number of indexes in table exceeds maximum", TooManyIndexes},
        {"short definition", -2, "", ShortDefinition},
        {"no data file", -3, "", NoDataFile},
        {"no second index", -4, "", NoSecondIndex},
        {"no memo file", -5, "", NoMemoFile},
        {"free chain hits live record", -5, "I/O error on mtd file", FreeChainHitsLiveRecord},
        {"memo free chain of eleven", -5, "Internal error in blob access", MemoFreeChainOfEleven},
        {"compaction mismatch", -6, "", CompactionMismatch},
        {"moved record missing from the second index", -6, "Internal error in table", MovedRecordMissingFromSecondIndex},
    };
    // The template is built and prepared once. Each case then works on its own copy in its own
    // directory, so no damage carries over to the next case.
    ScratchDir templ;
    std::string built = BuildTable(templ, "t.mti", Describe("5.0", recs));
    ASSERT_NO_FATAL_FAILURE(PrepareWritesAtOpen(built));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::string t = dir.Path("t.mti");
        for (const char* ext : {".mti", ".MTD", ".blb", ".ma1", ".ma2", ".mb1", ".mb2"})
            std::filesystem::copy_file(Base(built) + ext, Base(t) + ext);
        c.damage(t);
        auto before = Snapshot(dir, t);
        TmtbDBEng eng;
        EXPECT_EQ(eng.Open(platform::Env::Default(), t, Mode::ReadWrite, 0), c.status);
        // An empty message means the case checks only the status.
        if (*c.message) {
            EXPECT_NE(eng.LastError().find(c.message), std::string::npos) << eng.LastError();
        }
        if (c.status == 0) {
            // The open of the sound table did write: compaction, the index
            // chains, the memo free blocks.
            eng.Close();
            const auto after = Snapshot(dir, t);
            // The four files the existing comment names must change. ".ma1" must also shrink,
            // since its seven unlisted free nodes are cut down to four.
            for (const char* ext : {".MTD", ".blb", ".ma1", ".mb1"}) EXPECT_NE(after.at(ext), before.at(ext)) << ext;
            EXPECT_LT(after.at(".ma1").size(), before.at(".ma1").size());
            continue;
        }
        // Every refused open must leave the engine closed and all seven files byte for byte as
        // they were, including the damage.
        EXPECT_FALSE(eng.IsOpen());
        const auto after = Snapshot(dir, t);
        for (const auto& [ext, bytes] : before)
            EXPECT_TRUE(after.at(ext) == bytes) << ext << ": a failed open must write nothing";
    }
}

TEST(FlatEngineOpen, SecondWriterIsLockedOut) {
    ScratchDir dir;
    std::string t = BuildTable(dir, "t.mti", Describe("5.0", Records(3, "a")));
    TmtbDBEng first, second, reader;
    ASSERT_NO_FATAL_FAILURE(OpenOk(first, t));
    // The last argument is the retry count. With 0, both a second writer and a reader are refused
    // at once while the first writer holds the table.
    EXPECT_EQ(second.Open(platform::Env::Default(), t, Mode::ReadWrite, 0), TmtbDBEng::kOpenLocked);
    EXPECT_EQ(reader.Open(platform::Env::Default(), t, Mode::ReadOnly, 0), TmtbDBEng::kOpenLocked);
    // Retries are 200 ms apart: two more attempts take at least 400 ms.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(second.Open(platform::Env::Default(), t, Mode::ReadWrite, 2), TmtbDBEng::kOpenLocked);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400));
    TmtbDBEng designer;
    // A Design-mode open succeeds even while the writer holds the table.
    EXPECT_EQ(designer.Open(platform::Env::Default(), t, Mode::Design, 0), 0);
    designer.Close();
    first.Close();
    // Once the first writer closes, the lock is gone and a writer opens with status 0.
    EXPECT_EQ(second.Open(platform::Env::Default(), t, Mode::ReadWrite, 0), 0);
}

TEST(FlatEngineOpen, OldVersionsIgnoreAttributesAndOptions) {
    ScratchDir dir;
    const std::string fields = R"("fields": [{"name": " Titel ", "type": "S", "size": 21, "required": true,
        "default": "x", "min": "a", "max": "z"}, {"name": "N", "type": "I"}],)";
    const std::string indexes = R"("indexes": [{"name": "P", "fields": ["Titel"], "options": 2},
        {"name": "ci", "fields": ["Titel"], "options": 6}], "records": []})";
    // Per version: whether field attributes are read, whether the index version is 2, and the
    // options expected for index 1.
    struct {
        const char* version;
        bool attributes;
        bool v2;
        int secondOptions;
    } cases[] = {{"1.5", false, false, 0}, {"2.0", true, false, 0}, {"3.5", true, true, 0}, {"4.0", true, true, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        std::string t = BuildTable(dir, std::string("v") + c.version + ".mti",
                                   std::string("{\"version\": ") + c.version + ", " + fields + indexes);
        TmtbDBEng eng;
        ASSERT_NO_FATAL_FAILURE(OpenOk(eng, t, Mode::ReadOnly));
        const TTableDef& d = eng.Def();
        // The name is stored as " Titel " and read back as "Titel", so the blanks around it are
        // trimmed.
        EXPECT_EQ(d.fields[0].name, "Titel");
        EXPECT_EQ(d.fields[0].required, c.attributes);
        EXPECT_EQ(d.fields[0].hasDefault, c.attributes);
        EXPECT_EQ(d.fields[0].defaultText, c.attributes ? "x" : "");
        EXPECT_EQ(d.IndexVersion2(), c.v2);
        // Index 0 is primary whatever the file says; below 4.0 options are not read.
        EXPECT_EQ(eng.Indexes().Options(0) & ixPrimary, ixPrimary);
        EXPECT_EQ(eng.Indexes().Options(1), c.secondOptions);
        // ".ma1" holds three nodes: 4096 bytes each in index version 2, 32 bytes each before it.
        EXPECT_EQ(std::filesystem::file_size(Base(t) + ".ma1"), c.v2 ? 3u * 4096 : 3u * 32);
    }
}

// ---- data file ---------------------------------------------------------------

TEST(FlatEngineData, FirstInsertGrowsTheFileByTenRecords) {
    ScratchDir dir;
    std::string t = BuildTable(dir, "t.mti", Describe("5.0", ""));
    // The builder writes an empty data file for a table with no records.
    EXPECT_EQ(std::filesystem::file_size(Base(t) + ".MTD"), 0u);
    TmtbDBEng eng;
    ASSERT_NO_FATAL_FAILURE(OpenOk(eng, t));
    const int R = eng.Def().recordLength;
    EXPECT_EQ(Insert(eng, "one"), 0);
    // One insert grows the file by ten records. Record 0 takes the new record, and records 1 to 9
    // are chained as free. Each free record holds 0xFF at byte 0 and the next free number at byte
    // 4, with -1 in the last.
    EXPECT_EQ(std::filesystem::file_size(Base(t) + ".MTD"), size_t(10 * R));
    auto info = ReadBytes(Base(t) + ".ma1");
    EXPECT_EQ(Word(info, 4096 + 0), 9);  // free records
    EXPECT_EQ(Word(info, 4096 + 4), 1);  // first free
    auto mtd = ReadBytes(Base(t) + ".MTD");
    EXPECT_EQ(mtd[size_t(R)], 0xFF);
    EXPECT_EQ(Word(mtd, size_t(R) + 4), 2);
    EXPECT_EQ(Word(mtd, size_t(9 * R) + 4), -1);
    eng.Close();
}

TEST(FlatEngineData, CloseSortsTheFreeChainAndCountsTheChange) {
    ScratchDir dir;
    std::string t = BuildTable(dir, "t.mti", Describe("5.0", Records(12, "r")));
    // Word 4096+12 of ".ma1" is the change counter the test follows.
    const int32_t counter0 = Word(ReadBytes(Base(t) + ".ma1"), 4096 + 12);
    {
        TmtbDBEng eng;
        ASSERT_NO_FATAL_FAILURE(OpenOk(eng, t));
        eng.Close();  // no change at all
    }
    // Even a close after no change adds one to the counter.
    EXPECT_EQ(Word(ReadBytes(Base(t) + ".ma1"), 4096 + 12), counter0 + 1);
    {
        TmtbDBEng eng;
        ASSERT_NO_FATAL_FAILURE(OpenOk(eng, t));
        for (const char* name : {"r009", "r002", "r005"}) eng.DeleteRecord(FindTitle(eng, name));
        eng.Close();
    }
    auto info = ReadBytes(Base(t) + ".ma1");
    auto mtd = ReadBytes(Base(t) + ".MTD");
    // The data file holds 20 records: the builder's 12 plus the free records it grew by.
    const size_t R = mtd.size() / 20;
    // The expected value adds one for each of the two closes and one for each of the three
    // deletes.
    EXPECT_EQ(Word(info, 4096 + 12), counter0 + 2 + 3);
    // Free: 12..19 from the builder's growth plus 2, 5, 9, in ascending order.
    std::vector<int32_t> chain;
    // The walk stops after 40 entries, so a chain that loops back fails the comparison instead of
    // hanging.
    for (int32_t n = Word(info, 4096 + 4); n != -1 && chain.size() < 40; n = Word(mtd, size_t(n) * R + 4)) {
        EXPECT_EQ(mtd[size_t(n) * R], 0xFF);
        chain.push_back(n);
    }
    EXPECT_EQ(chain, (std::vector<int32_t>{2, 5, 9, 12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(Word(info, 4096), 11);
    // Free records hold nothing but the marker and the pointer.
    for (size_t i = 8; i < R; ++i) EXPECT_EQ(mtd[2 * R + i], 0);
}

TEST(FlatEngineData, ReadOnlyOpenWritesNothing) {
    ScratchDir dir;
    std::string recs = Records(3, "r");
    for (int i = 0; i < 25; ++i) recs += ", null";
    std::string t = BuildTable(dir, "t.mti", Describe("5.0", recs));
    auto before = Snapshot(dir, t);
    TmtbDBEng eng;
    ASSERT_NO_FATAL_FAILURE(OpenOk(eng, t, Mode::ReadOnly));
    EXPECT_EQ(Titles(eng), (std::vector<std::string>{"r000", "r001", "r002"}));
    // Inserting through a read-only open throws EMiniTbDBError.
    EXPECT_THROW(Insert(eng, "x"), EMiniTbDBError);
    eng.Close();
    // After close the files match the snapshot taken before open, even though 25 free records sit
    // behind the 3 live ones.
    EXPECT_EQ(Snapshot(dir, t), before);
}

TEST(FlatEngineData, CompactionAtOpenMovesRecordsBelowLivePlusTen) {
    ScratchDir dir;
    // Records 0..24 free, 25..29 live with memos.
    std::string recs;
    for (int i = 0; i < 25; ++i) recs += "null, ";
    recs += Records(5, "m");
    std::string t = BuildTable(dir, "t.mti", Describe("5.0", recs));
    TmtbDBEng eng;
    ASSERT_NO_FATAL_FAILURE(OpenOk(eng, t));
    const size_t R = size_t(eng.Def().recordLength);
    // With 5 live records, the file keeps 15 after the open: the 5 live ones and 10 free ones.
    EXPECT_EQ(eng.RecordsInFile(), 15);
    EXPECT_EQ(eng.FreeList().size(), 10u);
    EXPECT_EQ(Titles(eng), (std::vector<std::string>{"m000", "m001", "m002", "m003", "m004"}));
    // Every record and memo is reachable from every index, owner words follow.
    for (int j : {0, 1}) {
        eng.SelectIndex(j);
        std::vector<uint8_t> rec(R);
        int n = 0;
        while (eng.FetchNext(rec.data())) {
            // Every live record was moved below 15 and can still be reached through both indexes.
            // Its memo is read by the new record number.
            EXPECT_LT(eng.CurrentRecNo(), 15);
            std::string titel, text;
            GetStringValue(rec.data(), eng.Def().fields[0], 0, &titel);
            eng.ReadBlobValue(1, eng.CurrentRecNo(), rec.data(), &text);
            EXPECT_EQ(text, "text of " + titel);
            ++n;
        }
        EXPECT_EQ(n, 5);
    }
    eng.Close();
    // The close writes the data file back at 15 records.
    EXPECT_EQ(std::filesystem::file_size(Base(t) + ".MTD"), 15 * R);
}

TEST(FlatEngineData, FewFreeRecordsAreNotCompacted) {
    ScratchDir dir;
    std::string recs;
    for (int i = 0; i < 15; ++i) recs += "null, ";
    recs += Records(5, "m");
    std::string t = BuildTable(dir, "t.mti", Describe("5.0", recs));
    auto size = std::filesystem::file_size(Base(t) + ".MTD");
    TmtbDBEng eng;
    ASSERT_NO_FATAL_FAILURE(OpenOk(eng, t));
    // All 15 free records stay listed, and the file keeps its size after close.
    EXPECT_EQ(eng.FreeList().size(), 15u);
    eng.Close();
    EXPECT_EQ(std::filesystem::file_size(Base(t) + ".MTD"), size);
}

TEST(FlatEngineData, ReadingAFreeRecordNamesItsNumber) {
    ScratchDir dir;
    std::string t = BuildTable(dir, "t.mti", Describe("5.0", Records(2, "r")));
    TmtbDBEng eng;
    ASSERT_NO_FATAL_FAILURE(OpenOk(eng, t));
    std::vector<uint8_t> rec(size_t(eng.Def().recordLength));
    try {
        // Record 5 is free. The message appends the record number and then "/10", so this record
        // and the file's ten records both appear in it.
        eng.ReadRecord(5, rec.data());
        FAIL();
    } catch (const EMiniTbRecMgrError& e) {
        EXPECT_STREQ(e.what(), "I/O error on mtd file5/10");
    }
    // Record 10 is past the end of the ten-record file and is refused as well.
    EXPECT_THROW(eng.ReadRecord(10, rec.data()), EMiniTbRecMgrError);
    try {
        eng.Field(4);
        FAIL();
    } catch (const EMiniTbDBError& e) {
        EXPECT_STREQ(e.what(), "Field number is out of range 4");
    }
    try {
        // The table has two indexes, 0 and 1, so 2 is out of range.
        eng.SelectIndex(2);
        FAIL();
    } catch (const EMiniTbDBError& e) {
        EXPECT_STREQ(e.what(), "Invalid index number used.");
    }
}

// ---- record operations -------------------------------------------------------

TEST(FlatEngineRecords, DuplicatePrimaryKeyChangesNothing) {
    ScratchDir dir;
    std::string t = BuildTable(dir, "t.mti", Describe("5.0", Records(3, "r")));
    TmtbDBEng eng;
    ASSERT_NO_FATAL_FAILURE(OpenOk(eng, t));
    auto before = Snapshot(dir, t);
    try {
        Insert(eng, "r001", "memo");
        FAIL();
    } catch (const EDuplicateKeyError& e) {
        EXPECT_STREQ(e.what(), "Key violation due to duplicate record.");
    }
    // A refused insert leaves every file unchanged, the memo file included.
    EXPECT_EQ(Snapshot(dir, t), before);
    EXPECT_EQ(Insert(eng, "r100"), 3);  // the number went back to the list
    // An update onto an existing key is refused too.
    int32_t n = FindTitle(eng, "r000");
    std::vector<uint8_t> old(size_t(eng.Def().recordLength));
    eng.ReadRecord(n, old.data());
    auto changed = old;
    SetStringValue(changed.data(), eng.Def().fields[0], 0, "r002");
    // Renaming r000 to the existing key r002 is refused, and the titles are unchanged afterward.
    EXPECT_THROW(eng.UpdateRecord(n, old.data(), changed.data()), EDuplicateKeyError);
    EXPECT_EQ(Titles(eng), (std::vector<std::string>{"r000", "r001", "r002", "r100"}));
}

TEST(FlatEngineRecords, DeleteMovesToTheFollowingRecord) {
    ScratchDir dir;
    std::string t = BuildTable(dir, "t.mti", Describe("5.0", Records(3, "r")));
    TmtbDBEng eng;
    ASSERT_NO_FATAL_FAILURE(OpenOk(eng, t));
    eng.DeleteRecord(FindTitle(eng, "r001"));
    // r000, r001 and r002 are records 0, 1 and 2. Deleting r001 makes record 2 current.
    EXPECT_EQ(eng.CurrentRecNo(), 2);
    eng.DeleteRecord(FindTitle(eng, "r002"));
    EXPECT_EQ(eng.CurrentRecNo(), 0);  // the last one: the previous becomes current
    EXPECT_EQ(Titles(eng), (std::vector<std::string>{"r000"}));
}

TEST(FlatEngineRecords, DeletingTheLastRecordEmptiesTheFilesButKeepsAutoInc) {
    ScratchDir dir;
    std::string t = BuildTable(dir, "t.mti",
                               R"({"version": 5.0, "fields": [{"name": "Id", "type": "A"},
                                   {"name": "Titel", "type": "S", "size": 20}, {"name": "Text", "type": "M"}],
                                   "indexes": [{"name": "P", "fields": ["Titel"]}],
                                   "records": [{"Titel": "a", "Text": "x"}, {"Titel": "b", "Text": "y"}]})");
    TmtbDBEng eng;
    ASSERT_NO_FATAL_FAILURE(OpenOk(eng, t));
    std::vector<uint8_t> rec(size_t(eng.Def().recordLength));
    // Field "Id" has type A. After two records the counter stands at 2.
    EXPECT_EQ(eng.Info().autoInc, 2);
    eng.DeleteRecord(0);
    eng.DeleteRecord(1);
    EXPECT_EQ(eng.RecordsInFile(), 0);
    // Deleting every record cuts the data file to zero bytes, while the counter is kept.
    EXPECT_EQ(std::filesystem::file_size(Base(t) + ".MTD"), 0u);
    EXPECT_EQ(eng.Info().autoInc, 2);
    // The next record gets the kept counter.
    auto r = std::vector<uint8_t>(rec.size(), 0);
    SetStringValue(r.data(), eng.Def().fields[1], 1, "c");
    eng.ResetBlobs();
    // InsertRecord writes the assigned Id into the caller's buffer, which the next line reads back
    // as the kept value 2.
    eng.InsertRecord(r.data());
    int32_t id = 0;
    EXPECT_TRUE(GetInt32Value(r.data(), eng.Def().fields[0], 0, &id));
    EXPECT_EQ(id, 2);
    eng.EmptyTable();
    // EmptyTable, unlike deleting record by record, resets the counter to 0.
    EXPECT_EQ(eng.Info().autoInc, 0);
    EXPECT_EQ(eng.RecordCount(), 0);
    eng.Close();
    auto blb = ReadBytes(Base(t) + ".blb");
    // After EmptyTable and close, the memo file is 512 bytes and header word 4 holds -1.
    EXPECT_EQ(blb.size(), 512u);
    EXPECT_EQ(Word(blb, 4), -1);
}

// ---- round trip through close and reopen in both index versions ----------------

class FlatEngineRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(FlatEngineRoundTrip, ChangesSurviveCloseAndReopen) {
    ScratchDir dir;
    std::string t = BuildTable(dir, "t.mti", Describe(GetParam(), Records(20, "B")));
    // The model is the expected table: each title mapped to its memo. Map order is byte order,
    // which the test compares with index 0.
    std::map<std::string, std::string> model;  // title -> memo
    for (int i = 0; i < 20; ++i) {
        char n[8];
        std::snprintf(n, sizeof n, "%03d", i);
        model[std::string("B") + n] = std::string("text of B") + n;
    }
    // A fixed seed makes the shuffled insert order the same on every run.
    std::mt19937 rng(7);
    // The memo length is i*37 mod 300, filled with one letter. For i = 9 that is 33 'j'
    // characters, and for i = 0 it is an empty memo.
    auto memoFor = [&](int i) { return std::string(size_t(i * 37 % 300), char('a' + i % 26)); };
    for (int round = 0; round < 2; ++round) {
        TmtbDBEng eng;
        ASSERT_NO_FATAL_FAILURE(OpenOk(eng, t));
        const size_t R = size_t(eng.Def().recordLength);
        // Inserts in random order: enough for splits in both versions.
        std::vector<int> order(round == 0 ? 300 : 60);
        // Adding round*1000 keeps the names of the second round apart from those of the first.
        for (size_t i = 0; i < order.size(); ++i) order[i] = int(i) + round * 1000;
        std::shuffle(order.begin(), order.end(), rng);
        for (int i : order) {
            char name[16];
            // The prefix alternates by parity between 'a' and 'Z': 7 gives "Z00007" and 1004 gives
            // "a01004". Mixing the two cases lets the case-insensitive index order differ from the
            // primary order.
            std::snprintf(name, sizeof name, "%c%05d", "aZ"[i % 2], i);
            Insert(eng, name, memoFor(i));
            model[name] = memoFor(i);
        }
        // Updates that move keys and grow or shrink memos; deletes.
        int k = 0;
        // Works on the first 80 titles in map order: every third is deleted, and the rest are
        // renamed with an "m" prefix. Titles starting with 'm' sort after 'B', 'Z' and 'a'. In
        // both rounds the first 80 steps stay among 'B' and 'Z' titles, so no renamed title is
        // visited twice.
        for (auto it = model.begin(); it != model.end() && k < 80; ++k) {
            std::string old = it->first;
            int32_t n = FindTitle(eng, old);
            ASSERT_GE(n, 0);
            std::vector<uint8_t> oldRec(R), rec(R);
            eng.ReadRecord(n, oldRec.data());
            rec = oldRec;
            if (k % 3 == 0) {
                eng.DeleteRecord(n);
                it = model.erase(it);
                continue;
            }
            std::string moved = "m" + old;
            SetStringValue(rec.data(), eng.Def().fields[0], 0, moved);
            eng.ResetBlobs();
            // Odd k gives a 400-byte memo. Even k gives "s", or an empty memo when k is a multiple
            // of 5; for example k = 4 gives "s" and k = 10 gives "".
            std::string text = k % 2 ? std::string(400, 'L') : (k % 5 ? std::string("s") : std::string());
            SetMemo(eng, 1, text);
            eng.UpdateRecord(n, oldRec.data(), rec.data());
            it = model.erase(it);
            model[moved] = text;
        }
        eng.Close();

        TmtbDBEng check;
        ASSERT_NO_FATAL_FAILURE(OpenOk(check, t));
        std::vector<std::string> want;
        for (const auto& [title, memo] : model) want.push_back(title);
        EXPECT_EQ(Titles(check), want);
        // Case-insensitive index order: equal under folding, then by primary key.
        check.SelectIndex(1);
        std::vector<std::string> ci = want;
        // Below 4.0 the options are not read: the second index is a plain one.
        if (std::string(GetParam()) >= "4.0")
            std::stable_sort(ci.begin(), ci.end(), [](const std::string& a, const std::string& b) {
            int c = CompareText(reinterpret_cast<const uint8_t*>(a.c_str()), reinterpret_cast<const uint8_t*>(b.c_str()),
                                40, true);
            return c < 0;
        });
        EXPECT_EQ(Titles(check), ci);
        check.SelectIndex(0);
        std::vector<uint8_t> rec(R);
        check.GoBeforeFirst();
        while (check.FetchNext(rec.data())) {
            std::string title, memo;
            GetStringValue(rec.data(), check.Def().fields[0], 0, &title);
            check.ReadBlobValue(1, check.CurrentRecNo(), rec.data(), &memo);
            EXPECT_EQ(memo, model[title]) << title;
            // Byte 1 of the record is 0 when the memo is empty and 1 otherwise.
            EXPECT_EQ(rec[1], model[title].empty() ? 0 : 1) << title;
        }
        EXPECT_EQ(check.RecordCount(), int32_t(model.size()));
        EXPECT_EQ(check.LiveRecordCount(), int32_t(model.size()));
        check.Close();
        // The memo file keeps at most 10 free blocks after a close.
        TBlobFile blob;
        // Opens the memo file by itself, without the engine, to read the free list the close left
        // behind.
        ASSERT_TRUE(blob.Open(platform::Env::Default(), Base(t) + ".blb", false));
        EXPECT_LE(blob.FreeList().size(), 10u);
        EXPECT_TRUE(std::is_sorted(blob.FreeList().begin(), blob.FreeList().end()));
        blob.Abandon();
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, FlatEngineRoundTrip, ::testing::Values("2.0", "5.0"));

}  // namespace
}  // namespace flattable::testing
