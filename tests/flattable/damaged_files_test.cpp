// Damaged flat tables as a user with a broken download meets them: every
// open either fails at once with a message, or reads every record; nothing
// sized by a damaged number takes more memory than the files are worth, and
// no reader shows fewer records without a word.
#include "flat_support.h"

#include "flattable/errors.h"
#include "flattable/index.h"
#include "flattable/minitable.h"

#include <set>

namespace flattable::testing {
namespace {

using Mode = TmtbDBEng::OpenMode;
const char* const kExt[] = {".mti", ".MTD", ".blb", ".ma1", ".ma2", ".mb1", ".mb2"};

void CopyTable(const std::string& from, const std::string& to) {
    for (const char* ext : kExt) std::filesystem::copy_file(Base(from) + ext, Base(to) + ext);
}

// Opens read-only and walks index 0: the records read, or the message that
// ended the open or the walk.
struct Outcome {
    int status = 0;
    std::string message;
    std::set<std::string> titles;
    int visited = 0;
};

Outcome OpenAndWalk(const std::string& table) {
    Outcome o;
    TmtbDBEng eng;
    o.status = eng.Open(platform::Env::Default(), table, Mode::ReadOnly, 0);
    if (o.status < 0) {
        o.message = eng.LastError();
        return o;
    }
    std::vector<uint8_t> rec(size_t(eng.Def().recordLength));
    try {
        while (eng.FetchNext(rec.data())) {
            std::string s;
            GetStringValue(rec.data(), eng.Def().fields[0], 0, &s);
            o.titles.insert(s);
            if (++o.visited > 10000) break;
        }
    } catch (const std::exception& e) {
        o.message = e.what();
    }
    return o;
}

TEST(FlatDamagedFiles, RecordLengthOutsideTheFormatIsRefusedAtOnce) {
    // The record length sizes the record pool and every record buffer: taken
    // as it stands, 0x3FFFFFFF cost 1.7 GB, 0x40000000 ran without end, and
    // 0x7FFFFFF9 and above overflowed and escaped the open as an uncaught
    // "Internal error - record cache is invalid".
    ScratchDir dir;
    const std::string built = BuildTable(dir, "t.mti", Describe("5.0", Records(5, "r")));
    const int32_t original = Word(ReadBytes(built), 328);
    const int32_t cases[] = {0x3FFFFFFF, 0x40000000, 0x7FFFFFF9, 0x7FFFFFFB, 0x7FFFFFFF, 65536,
                             // three bits flipped high in the word
                             original ^ 0x10100100, 0, -1};
    for (int32_t length : cases) {
        SCOPED_TRACE(length);
        ScratchDir d;
        const std::string t = d.Path("t.mti");
        CopyTable(built, t);
        auto def = ReadBytes(t);
        SetWord(def, 328, length);
        WriteBytes(t, def);

        TmtbDBEng eng;
        EXPECT_EQ(eng.Open(platform::Env::Default(), t, Mode::ReadOnly, 0), TmtbDBEng::kOpenBadDefinition);
        EXPECT_EQ(eng.LastError(), "Invalid record length in table definition");

        TMiniTable table;
        table.SetTableName(t);
        table.SetReadOnly(true);
        try {
            table.Open();
            ADD_FAILURE() << "opened";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("The table may be corrupted. Suggest rebuild"), std::string::npos)
                << e.what();
        }
        const RunResult r = RunTool("dump '" + t + "'", d);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("Invalid record length in table definition"), std::string::npos) << r.err;
    }
}

TEST(FlatDamagedFiles, LongestRecordOfTheFormatPassesTheDefinition) {
    ScratchDir dir;
    const std::string t = BuildTable(dir, "t.mti", Describe("5.0", Records(3, "r")));
    auto def = ReadBytes(t);
    SetWord(def, 328, kMaxRecordLength);
    WriteBytes(t, def);
    // The definition is read; the data file then holds no record of that
    // length, which the indexes do not agree with.
    TmtbDBEng eng;
    ASSERT_EQ(eng.Open(platform::Env::Default(), t, Mode::ReadOnly, 0), TmtbDBEng::kOpenCompactFailed)
        << eng.LastError();
    EXPECT_EQ(eng.LastError(), kMsgIndexCorrupt);
}

// A table of 201 records in one version-2 leaf node (node 2 of ".ma1").
std::string Table201(const ScratchDir& dir) {
    return BuildTable(dir, "t.mti", Describe("5.0", Records(201, "entry ")));
}

TEST(FlatDamagedFiles, IndexLeafWithFourBytesInsertedIsReportedNotHalfRead) {
    // Four bytes 0xFF inserted after the 11th entry of the leaf node: the
    // 12th entry reads -1, which a walk took for the end - 11 of 201
    // records and no word about it.
    ScratchDir dir;
    const std::string t = Table201(dir);
    auto leaf = ReadBytes(Base(t) + ".ma1");
    const size_t at = 2 * size_t(kIdxV2NodeSize) + 4 + 4 * 11;
    leaf.insert(leaf.begin() + long(at), {0xFF, 0xFF, 0xFF, 0xFF});
    WriteBytes(Base(t) + ".ma1", leaf);

    const Outcome o = OpenAndWalk(t);
    EXPECT_LT(o.status, 0);
    EXPECT_EQ(o.message, kMsgIndexCorrupt);

    TMiniTable table;
    table.SetTableName(t);
    table.SetReadOnly(true);
    try {
        table.Open();
        ADD_FAILURE() << "opened";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Suggest rebuild"), std::string::npos) << e.what();
    }
    const RunResult r = RunTool("dump '" + t + "'", dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(kMsgIndexCorrupt), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(FlatDamagedFiles, NoInsertedOrChangedIndexWordLosesRecordsSilently) {
    // Wherever four bytes go in or one word changes in either index file,
    // reading gives all 201 records or says why not.
    ScratchDir dir;
    const std::string built = Table201(dir);
    const size_t N = size_t(kIdxV2NodeSize);
    struct Damage {
        const char* file;
        size_t at;
        bool insert;  // insert four bytes; else overwrite a word
        uint32_t bytes;
    };
    const Damage cases[] = {
        {".ma1", 0, true, 0}, {".ma1", N + 4, true, 0}, {".ma1", 2 * N, true, 0},
        {".ma1", 2 * N + 4, true, 0}, {".ma1", 2 * N + 4 + 4 * 100, true, 0x7FFFFFFF},
        {".ma1", 2 * N + 4 + 4 * 200, true, 7}, {".ma1", 2 * N + 1024, true, 0}, {".ma1", 3 * N, true, 0},
        {".ma1", 2 * N, false, 200}, {".ma1", 2 * N + 4 + 4 * 50, false, 3},
        {".ma1", 2 * N + 4 + 4 * 50, false, 201}, {".ma1", 2 * N + 4 + 4 * 50, false, 0xFFFFFFFF},
        {".mb1", 2 * N + 4 + 4 * 10, true, 0xFFFFFFFF}, {".mb1", 2 * N + 4 + 4 * 10, false, 11},
        {".ma2", N, false, 3}, {".ma2", 0, false, 2}, {".ma2", N, true, 2},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.at) + (c.insert ? " insert " : " set ") +
                     std::to_string(c.bytes));
        ScratchDir d;
        const std::string t = d.Path("t.mti");
        CopyTable(built, t);
        auto b = ReadBytes(Base(t) + c.file);
        uint8_t w[4];
        PutLE32(w, int32_t(c.bytes));
        if (c.insert)
            b.insert(b.begin() + long(c.at), w, w + 4);
        else
            std::copy(w, w + 4, b.begin() + long(c.at));
        WriteBytes(Base(t) + c.file, b);
        const Outcome o = OpenAndWalk(t);
        if (o.message.empty()) {
            EXPECT_EQ(o.titles.size(), 201u);
            EXPECT_EQ(o.visited, 201);
        } else {
            EXPECT_TRUE(o.message.find("Suggest rebuild") != std::string::npos ||
                        o.message.find("may be corrupted") != std::string::npos ||
                        o.message.find(kMsgMtdIo) != std::string::npos)
                << o.message;
        }
    }
}

TEST(FlatDamagedFiles, FreeRecordsTheTableInfoDoesNotKnowAreNoDamage) {
    // A writer that grew the data file by ten free records and stopped
    // before it wrote the table info: every index still lists every live
    // record, so the table opens; writing it back chains the ten records.
    ScratchDir dir;
    const std::string t = BuildTable(dir, "t.mti", Describe("5.0", Records(12, "r")));
    auto mtd = ReadBytes(Base(t) + ".MTD");
    const TTableDef def = ParseDefinition(ReadBytes(t));
    const size_t R = size_t(def.recordLength);
    const size_t records = mtd.size() / R;
    int32_t freeBefore;
    {
        TmtbDBEng eng;
        OpenOk(eng, t, Mode::ReadOnly);
        freeBefore = eng.Info().freeCount;
    }
    for (size_t i = 0; i < 10; ++i) {
        std::vector<uint8_t> rec(R, 0);
        rec[0] = 0xFF;
        PutLE32(rec.data() + 4, i == 9 ? -1 : int32_t(records + i + 1));
        mtd.insert(mtd.end(), rec.begin(), rec.end());
    }
    WriteBytes(Base(t) + ".MTD", mtd);

    const Outcome o = OpenAndWalk(t);
    EXPECT_EQ(o.status, 0) << o.message;
    EXPECT_EQ(o.titles.size(), 12u);
    {
        TmtbDBEng eng;
        OpenOk(eng, t);
        EXPECT_EQ(eng.LiveRecordCount(), 12);
        eng.Close();
    }
    TmtbDBEng eng;
    OpenOk(eng, t, Mode::ReadOnly);
    EXPECT_EQ(eng.Info().freeCount, freeBefore + 10);
    EXPECT_EQ(eng.RecordCount(), 12);
}

TEST(FlatDamagedFiles, MemoBlockSizeLargerThanTheMemoFileIsRefusedBeforeItIsAllocated) {
    ScratchDir dir;
    const std::string t = BuildTable(dir, "t.mti", Describe("5.0", Records(3, "r")));
    auto blb = ReadBytes(Base(t) + ".blb");
    SetWord(blb, 0, 1 << 24);
    WriteBytes(Base(t) + ".blb", blb);
    TmtbDBEng eng;
    EXPECT_EQ(eng.Open(platform::Env::Default(), t, Mode::ReadOnly, 0), TmtbDBEng::kOpenBadTableInfo);
    EXPECT_EQ(eng.LastError(), kMsgBlobAccess);
}

TEST(FlatDamagedFiles, VersionNumberFarOutOfRangeKeepsItsSide) {
    // A 6-byte real of 2^126 as the version: a version-2 table (index format
    // 2, index options), not an overflow.
    ScratchDir dir;
    const std::string t = BuildTable(dir, "t.mti", Describe("5.0", Records(3, "r")));
    auto def = ReadBytes(t);
    const uint8_t huge[6] = {255, 0, 0, 0, 0, 0};
    std::copy(huge, huge + 6, def.begin() + 418);
    WriteBytes(t, def);
    const Outcome o = OpenAndWalk(t);
    EXPECT_EQ(o.status, 0) << o.message;
    EXPECT_EQ(o.titles.size(), 3u);
}

}  // namespace
}  // namespace flattable::testing
