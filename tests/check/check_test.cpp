// The structural check over damaged copies of the sample bases: a table of
// corruptions, each with the finding it must give, for a flat table file set
// and for a container database; the untouched samples give no damage; the
// tool's lines and exit status.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "check/check.h"
#include "container/crypto/checks.h"
#include "container/store/free_space.h"
#include "container/store/page_file.h"
#include "container/store/vsfs.h"
#include "flattable/fields.h"
#include "platform/env.h"

namespace {

namespace fs = std::filesystem;
using check::Severity;

// The password the sample containers open with; it is swapped for another only in the
// wrong-password case.
constexpr const char* kPassword = "470215836";

// TIP_BINARY_DIR comes from the build; the trailing slash lets callers append a folder or file
// name directly.
std::string Samples() { return std::string(TIP_BINARY_DIR) + "/sample-bases/"; }

// A private temporary folder made by mkdtemp, which fills in the XXXXXX of the template in place
// in the string's buffer; the folder and everything in it are removed when the object goes out of
// scope.
class Scratch {
public:
    Scratch() {
        std::string t = (fs::temp_directory_path() / "tip-check-XXXXXX").string();
        path_ = mkdtemp(t.data());
    }
    ~Scratch() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Reads a whole file as bytes; a missing or unreadable file gives an empty vector, which Edit
// turns into a failure.
std::vector<uint8_t> Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian signed read: bytes 01 00 00 00 give 1 and FF FF FF FF give -1; the top byte is
// widened to uint32_t so the shift by 24 cannot overflow a signed int.
int32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}

// The inverse of Get32: -1 is written as four 0xFF bytes.
void Put32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Changes a file in place.
void Edit(const std::string& path, const std::function<void(std::vector<uint8_t>&)>& change) {
    std::vector<uint8_t> b = Load(path);
    // On an empty file the ASSERT returns from Edit before change runs, so the file is left
    // untouched.
    ASSERT_FALSE(b.empty()) << path;
    change(b);
    Save(path, b);
}

::testing::AssertionResult Finds(const std::vector<check::Finding>& findings, Severity severity,
                                 const std::string& text) {
    // Gathers every finding's description for the failure message, and succeeds at the first
    // finding that has the wanted severity and contains the wanted words.
    std::string all;
    for (const check::Finding& f : findings) {
        all += "\n  " + check::Describe(f);
        if (f.severity == severity && f.text.find(text) != std::string::npos) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no " << (severity == Severity::Damage ? "damage" : "harmless")
                                         << " finding with \"" << text << "\" among:" << all;
}

// ---- flat tables ---------------------------------------------------------

// 2001/new.mti: fields Nr (AutoInc, the primary key), Titel, Text (memo);
// 30 records of 92 bytes; version-2 index nodes of 4096 bytes.
struct FlatTable {
    std::string dir;
    flattable::TTableDef def;
    std::string File(const std::string& ext) const { return dir + "/new" + ext; }
    // Byte offset of record n in the data file: record 4 starts at 4 * 92 = 368.
    size_t Rec(int n) const { return static_cast<size_t>(n) * static_cast<size_t>(def.recordLength); }
    // Reads the 4-byte value of the third field, Text, in record n; the cases use it as the offset
    // of the memo's first block in the .blb file.
    int32_t MemoOf(int n) const {
        const std::vector<uint8_t> d = Load(File(".MTD"));
        return Get32(d, Rec(n) + static_cast<size_t>(def.fields[2].offset));
    }
};

struct FlatCase {
    const char* what;
    std::function<void(const FlatTable&)> damage;
    Severity severity;
    const char* finding;
};

// Each case damages one copied file. Offsets 4096 and 8192 in .ma1 are the starts of its second
// and third 4096-byte nodes. The 10-byte cut leaves 2750 of the 2760 data bytes, which is not a
// multiple of 92.
const FlatCase kFlatCases[] = {
    {"4 bytes inserted into the index leaf file",
     [](const FlatTable& t) {
         // Inserting at byte 5000 shifts every later byte by 4, so the nodes after it no longer
         // start on their 4096-byte boundaries.
         Edit(t.File(".ma1"), [](std::vector<uint8_t>& b) { b.insert(b.begin() + 5000, 4, 0); });
     },
     Severity::Damage, "says it holds 0 entries"},
    {"an index node that lost its last entry",
     [](const FlatTable& t) { Edit(t.File(".ma1"), [](std::vector<uint8_t>& b) { Put32(b, 8192, Get32(b, 8192) - 1); }); },
     Severity::Damage, "lists 29 of the 30 entries"},
    {"two index entries swapped",
     [](const FlatTable& t) {
         Edit(t.File(".ma1"), [](std::vector<uint8_t>& b) {
             // Swaps the words at 8200 and 8204 of the third node, so one entry comes before
             // another whose key it should follow.
             const int32_t a = Get32(b, 8192 + 8), c = Get32(b, 8192 + 12);
             Put32(b, 8192 + 8, c);
             Put32(b, 8192 + 12, a);
         });
     },
     Severity::Damage, "though its key sorts after it"},
    {"a node directory entry with a wrong first record",
     [](const FlatTable& t) { Edit(t.File(".ma2"), [](std::vector<uint8_t>& b) { Put32(b, 4096 + 4, 17); }); },
     Severity::Damage, "as the first of node 2"},
    {"a data file cut in the middle of a record",
     [](const FlatTable& t) { Edit(t.File(".MTD"), [](std::vector<uint8_t>& b) { b.resize(b.size() - 10); }); },
     Severity::Damage, "not a whole number of records"},
    {"a record whose presence flag is 7",
     [](const FlatTable& t) { Edit(t.File(".MTD"), [&](std::vector<uint8_t>& b) { b[t.Rec(4) + 1] = 7; }); },
     Severity::Damage, "Record 4 is neither a live record nor a free one"},
    {"a free-record chain that leads to a live record",
     [](const FlatTable& t) {
         Edit(t.File(".ma1"), [](std::vector<uint8_t>& b) {
             // The first two words of the second node become 1 and 5, which makes the free-record
             // chain lead to record 5, a live record.
             Put32(b, 4096, 1);
             Put32(b, 4096 + 4, 5);
         });
     },
     Severity::Damage, "leads to record 5, which is not free"},
    {"an AutoInc counter behind the records",
     [](const FlatTable& t) { Edit(t.File(".ma1"), [](std::vector<uint8_t>& b) { Put32(b, 4096 + 8, 3); }); },
     Severity::Damage, "a new entry would repeat a number"},
    {"a memo whose first block names another owner",
     [](const FlatTable& t) {
         const int32_t o = t.MemoOf(3);
         // The word 12 bytes into the memo's first block becomes 9, so the block names record 9
         // instead of record 3 as its owner.
         Edit(t.File(".blb"), [o](std::vector<uint8_t>& b) { Put32(b, static_cast<size_t>(o) + 12, 9); });
     },
     Severity::Damage, "names record 9 as its owner"},
    {"a memo whose length word is wrong",
     [](const FlatTable& t) {
         const int32_t o = t.MemoOf(3);
         // Follows each block's first word, the offset of the next block, until it reaches -1, and
         // adds 1 to the word 16 bytes into each block.
         Edit(t.File(".blb"), [o](std::vector<uint8_t>& b) {
             // Every block of the chain carries the total: change them all.
             for (int32_t p = o; p != -1; p = Get32(b, static_cast<size_t>(p)))
                 Put32(b, static_cast<size_t>(p) + 16, Get32(b, static_cast<size_t>(p) + 16) + 1);
         });
     },
     Severity::Damage, "its length says"},
    {"a memo block that is also in the free chain",
     [](const FlatTable& t) {
         const int32_t o = t.MemoOf(3);
         Edit(t.File(".blb"), [o](std::vector<uint8_t>& b) {
             // The head of the free chain becomes a used block that also looks free.
             Put32(b, 4, o);
             // With the words at 8 and 16 set to -1, the block is reachable both from record 3 and
             // from the free-chain head.
             Put32(b, static_cast<size_t>(o) + 8, -1);
             Put32(b, static_cast<size_t>(o) + 16, -1);
         });
     },
     Severity::Damage, "is also in the free chain"},
    {"a memo file that is missing",
     [](const FlatTable& t) { fs::remove(t.File(".blb")); },
     Severity::Damage, "The memo file is missing"},
    {"a definition that counts 77 fields",
     [](const FlatTable& t) { Edit(t.File(".mti"), [](std::vector<uint8_t>& b) { Put32(b, 320, 77); }); },
     Severity::Damage, "cannot be read as a table structure"},
    {"a memo block neither used nor free",
     [](const FlatTable& t) {
         // The 512 appended zero bytes form one block that neither chain reaches; this case and
         // the next are the only harmless ones here.
         Edit(t.File(".blb"), [](std::vector<uint8_t>& b) { b.resize(b.size() + 512, 0); });
     },
     Severity::Harmless, "1 blocks of the memo file are neither used nor free"},
    {"an index node neither used nor free",
     [](const FlatTable& t) { Edit(t.File(".ma1"), [](std::vector<uint8_t>& b) { b.resize(b.size() + 4096, 0); }); },
     Severity::Harmless, "neither used nor free"},
};

class FlatCheckTest : public ::testing::TestWithParam<FlatCase> {};

// Copies the five sample files, requires 92-byte records and no finding at all before the damage,
// then requires HasDamage exactly for Damage cases, so a harmless case must bring no damage
// finding with it.
TEST_P(FlatCheckTest, FindsTheDamage) {
    const FlatCase& c = GetParam();
    Scratch dir;
    for (const char* ext : {".mti", ".MTD", ".ma1", ".ma2", ".blb"})
        fs::copy_file(Samples() + "2001/new" + ext, dir / (std::string("new") + ext));
    // The definition is parsed before the damage, so cases that wreck the .mti still get sound
    // field offsets from t.
    FlatTable t{dir.path(), flattable::ParseDefinition(Load(dir / "new.mti"))};
    ASSERT_EQ(t.def.recordLength, 92);
    ASSERT_TRUE(check::CheckPath(t.File(".mti")).empty());
    c.damage(t);
    const std::vector<check::Finding> findings = check::CheckPath(t.File(".mti"));
    EXPECT_TRUE(Finds(findings, c.severity, c.finding)) << c.what;
    EXPECT_EQ(check::HasDamage(findings), c.severity == Severity::Damage) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Corruptions, FlatCheckTest, ::testing::ValuesIn(kFlatCases));

// ---- containers ----------------------------------------------------------

// The sample base 2009: pages of 4096 bytes after the 280-byte part header;
// page 1 is the first PFS page, 2 the GAM page; tables cheat, walk, konsole
// and update.
constexpr int64_t kPart = 280;
constexpr int64_t kPage = 4096;

// Page 2 starts at 280 + 2 * 4096 = 8472.
int64_t PageAt(int32_t page) { return kPart + page * kPage; }

// Changes the data of an unencrypted page and sets its check value again.
void EditPage(const std::string& edb, int32_t page, const std::function<void(uint8_t* data)>& change) {
    // Page data begins 32 bytes into the page; its check is the XOR32 of the remaining 4064 bytes,
    // stored 4 bytes in, so an edited page still passes its own check and only the intended
    // inconsistency is found.
    Edit(edb, [&](std::vector<uint8_t>& b) {
        uint8_t* data = b.data() + PageAt(page) + 32;
        change(data);
        Put32(b, static_cast<size_t>(PageAt(page)) + 4, static_cast<int32_t>(vault::crypto::XOR32(data, kPage - 32)));
    });
}

// Changes the header fields and sets the header check again.
void EditHeader(const std::string& edb, const std::function<void(std::vector<uint8_t>&)>& change) {
    Edit(edb, [&](std::vector<uint8_t>& b) {
        change(b);
        // The header check, at offset 8 of the header, covers the 244 bytes from offset 12.
        Put32(b, kPart + 8, static_cast<int32_t>(vault::crypto::XOR32(b.data() + kPart + 12, 244)));
    });
}

// Rewrites an inner file through the engine (pages, encryption and checks as they should be).
void EditInner(const std::string& edb, const std::string& name, const std::function<void(std::vector<uint8_t>&)>& change) {
    vault::TVSingleFileSystem fs(platform::Env::Default(), edb, -1, 8, 4096, false, kPassword,
                                 vault::TPageFileManager::kOpenReadWrite);
    const int h = fs.FileOpen(name, 2);
    ASSERT_GT(h, 0) << name;
    // The whole inner file is read, edited in memory and written back, so a change may grow or
    // shrink it.
    std::vector<uint8_t> b(static_cast<size_t>(fs.FileSize(h)));
    ASSERT_EQ(fs.FileRead(h, b.data(), static_cast<int64_t>(b.size())), static_cast<int64_t>(b.size()));
    change(b);
    // Setting the size first drops old bytes past a shortened image; the seek goes back to the
    // start, because the read has moved the position to the end.
    ASSERT_GE(fs.FileSetSize(h, static_cast<int64_t>(b.size())), 0);
    fs.FileSeek(h, 0, 0);
    ASSERT_EQ(fs.FileWrite(h, b.data(), static_cast<int64_t>(b.size())), static_cast<int64_t>(b.size()));
    fs.FileClose(h);
}

struct ContainerFacts {
    int32_t firstDirPage = 0;
    int32_t freePage = 0;  // a page the PFS marks free, 0 when none
    int32_t dataPage = 0;  // a data page of cheat.bdf
};

// Opens the container read-only and records the first directory page, the lowest page from 1 up
// that the free-space map calls free, and the first data page of cheat.bdf; a field stays 0 when
// nothing is found.
ContainerFacts Facts(const std::string& edb) {
    vault::TVSingleFileSystem fs(platform::Env::Default(), edb, -1, 8, 4096, false, kPassword,
                                 vault::TPageFileManager::kOpenReadOnly);
    ContainerFacts f;
    f.firstDirPage = fs.PageFile().Header().firstDirPage;
    for (int32_t p = 1; p < fs.PageFile().TotalPageCount() && f.freePage == 0; ++p)
        if (fs.FreeSpace().PageIsFree(p)) f.freePage = p;
    for (int32_t i = 0; i < fs.ItemCount(); ++i)
        if (fs.Item(i).name == "cheat.bdf") f.dataPage = fs.DataPagesOf(i).at(0);
    return f;
}

// Record count and change counter of a ".dat" image (current layout).
int32_t DatCounter(const std::vector<uint8_t>& dat) { return Get32(dat, 280); }

struct ContainerCase {
    const char* what;
    std::function<void(const std::string& edb, const ContainerFacts&)> damage;
    Severity severity;
    const char* finding;
};

const ContainerCase kContainerCases[] = {
    {"the PFS marks the directory page free",
     [](const std::string& edb, const ContainerFacts& f) {
         // In the PFS page, the bit of page p is bit (p - 1) % 8 of byte (p - 1) / 8, so page 9 is
         // bit 0 of byte 1; setting the bit marks the directory page free.
         EditPage(edb, 1, [&](uint8_t* d) { d[(f.firstDirPage - 1) / 8] |= uint8_t(1u << ((f.firstDirPage - 1) % 8)); });
     },
     Severity::Damage, "but the allocation map marks it free"},
    {"the GAM marks extent 0 wholly free",
     [](const std::string& edb, const ContainerFacts&) { EditPage(edb, 2, [](uint8_t* d) { d[0] |= 1; }); },
     Severity::Damage, "Extent 0 (pages 1 to 8) is marked wholly free"},
    {"a data page whose bytes changed",
     [](const std::string& edb, const ContainerFacts& f) {
         // Plain Edit flips a bit 100 bytes into the page without resealing it, so the stored
         // check value no longer matches.
         Edit(edb, [&](std::vector<uint8_t>& b) { b[static_cast<size_t>(PageAt(f.dataPage)) + 100] ^= 0x20; });
     },
     Severity::Damage, "its check value does not match its contents"},
    {"a file cut below pages in use",
     [](const std::string& edb, const ContainerFacts&) {
         // Cutting the file at the start of page 60 leaves pages that are still in use past its
         // end.
         Edit(edb, [](std::vector<uint8_t>& b) { b.resize(static_cast<size_t>(PageAt(60))); });
     },
     Severity::Damage, "lies beyond the end of the file"},
    {"a header that counts more directory items than its pages hold",
     [](const std::string& edb, const ContainerFacts&) {
         // The word 44 bytes into the header is raised by 100 and the header is resealed, so the
         // header stays valid while its count exceeds what the directory pages hold.
         EditHeader(edb, [](std::vector<uint8_t>& b) { Put32(b, kPart + 44, Get32(b, kPart + 44) + 100); });
     },
     Severity::Damage, "which cannot hold them"},
    {"a wrong password",
     [](const std::string&, const ContainerFacts&) {},
     Severity::Damage, "The password given does not open the container"},
    {"a \".dat\" whose header counts one record too many",
     [](const std::string& edb, const ContainerFacts&) {
         // The edit goes through the engine, so only the table's own count at 264 disagrees with
         // its records.
         EditInner(edb, "cheat.dat", [](std::vector<uint8_t>& b) { Put32(b, 264, Get32(b, 264) + 1); });
     },
     Severity::Damage, "The table \"cheat\" does not open: the header counts"},
    {"two records with one record ID",
     [](const std::string& edb, const ContainerFacts&) {
         EditInner(edb, "walk.dat", [](std::vector<uint8_t>& b) {
             // walk: Nr (the record ID), Titel (81), Text (memo), ADate, UDate, AponDate, UponDate, Flag
             const int32_t n = Get32(b, 260);
             // Field entries of 267 bytes start at 284, and their count is at 260. h is where the
             // records start, dataSize sums each entry's size at 259, and r is one record's
             // length. With 8 fields, h = 284 + 8 * 267 = 2420 and r = dataSize + max(1 + 17, 32)
             // = dataSize + 32. The 4 bytes at offset dataSize of the first record are copied to
             // the same place in the second record.
             const int64_t h = 284 + 267 * int64_t{n};
             int64_t dataSize = 0;
             for (int32_t i = 0; i < n; ++i) dataSize += Get32(b, static_cast<size_t>(284 + 267 * i + 259));
             const int64_t r = dataSize + std::max<int64_t>((n + 7) / 8 + 17, 32);
             Put32(b, static_cast<size_t>(h + r + dataSize), Get32(b, static_cast<size_t>(h + dataSize)));
         });
     },
     Severity::Damage, "carry the record ID"},
    {"an index file marked current whose list is out of order",
     [](const std::string& edb, const ContainerFacts&) {
         // The konsole.dat counter is read with an EditInner that changes nothing, then written to
         // word 0 of konsole.idx, so the index counts as current and its lists are checked;
         // swapping its last two entries breaks their order.
         int32_t counter = 0;
         EditInner(edb, "konsole.dat", [&](std::vector<uint8_t>& b) { counter = DatCounter(b); });
         EditInner(edb, "konsole.idx", [&](std::vector<uint8_t>& b) {
             Put32(b, 0, counter);
             // The last two entries of the last list change places.
             const size_t end = b.size();
             const int32_t a = Get32(b, end - 8), c = Get32(b, end - 4);
             Put32(b, end - 8, c);
             Put32(b, end - 4, a);
         });
     },
     Severity::Damage, "is out of order at position"},
    {"a BLOB block whose bytes changed",
     [](const std::string& edb, const ContainerFacts&) {
         // The byte changes through the engine, so the page checks still match and the finding
         // must come from the BLOB data itself.
         EditInner(edb, "cheat.bdf", [](std::vector<uint8_t>& b) { b[7] ^= 0x55; });
     },
     Severity::Damage, "value of record"},
    {"an index file from an older state",
     [](const std::string& edb, const ContainerFacts&) {
         // A word 0 that differs from the .dat counter marks the index as stale, which counts as
         // harmless because the lists are rebuilt.
         EditInner(edb, "walk.idx", [](std::vector<uint8_t>& b) { Put32(b, 0, 12345); });
     },
     Severity::Harmless, "is out of date; its lists are built again"},
    {"bytes after the last record of \".dat\"",
     [](const std::string& edb, const ContainerFacts&) {
         EditInner(edb, "update.dat", [](std::vector<uint8_t>& b) { b.resize(b.size() + 50, 0); });
     },
     Severity::Harmless, "50 bytes after its last record"},
    {"a page neither used nor free",
     [](const std::string& edb, const ContainerFacts& f) {
         // Clearing a free page's bit leaves that page neither used nor free; the ASSERT relies on
         // the free pages the spare file leaves behind.
         ASSERT_NE(f.freePage, 0);
         EditPage(edb, 1, [&](uint8_t* d) { d[(f.freePage - 1) / 8] &= uint8_t(~(1u << ((f.freePage - 1) % 8))); });
     },
     Severity::Harmless, "1 pages are neither used nor free"},
};

class ContainerCheckTest : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerCheckTest, FindsTheDamage) {
    const ContainerCase& c = GetParam();
    Scratch dir;
    const std::string edb = dir / "tipstrove.edb";
    fs::copy_file(Samples() + "2009/tipstrove.edb", edb);
    // Room to spare: one more inner file, deleted again, leaves free pages.
    {
        // Writing and then deleting 5 * 4064 bytes, five pages of page data, leaves free pages for
        // the last case.
        vault::TVSingleFileSystem store(platform::Env::Default(), edb, -1, 8, 4096, false, kPassword,
                                        vault::TPageFileManager::kOpenReadWrite);
        const int h = store.FileOpen("spare", vault::TVSingleFileSystem::kOpenCreate);
        std::vector<uint8_t> bytes(5 * 4064, 1);
        store.FileWrite(h, bytes.data(), static_cast<int64_t>(bytes.size()));
        store.FileClose(h);
        store.DeleteFile("spare");
    }
    // Harmless findings are allowed here, since the sample bases carry stale index files.
    ASSERT_FALSE(check::HasDamage(check::CheckPath(edb, kPassword)));
    c.damage(edb, Facts(edb));
    // The wrong-password case is recognised by its description, so renaming that text would run it
    // with the right password.
    const std::string password = std::string(c.what) == "a wrong password" ? "wrong" : kPassword;
    const std::vector<check::Finding> findings = check::CheckPath(edb, password);
    EXPECT_TRUE(Finds(findings, c.severity, c.finding)) << c.what;
    EXPECT_EQ(check::HasDamage(findings), c.severity == Severity::Damage) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Corruptions, ContainerCheckTest, ::testing::ValuesIn(kContainerCases));

// ---- the samples and the tool --------------------------------------------

TEST(CheckSamples, TheSampleBasesHaveNoDamage) {
    // Each sample folder may give only harmless findings, and only the stale-index kind; the issue
    // folder must give none at all.
    for (const char* folder : {"2001", "2002v1", "2002v2", "2004", "2009"}) {
        const std::vector<check::Finding> findings = check::CheckPath(Samples() + folder, kPassword);
        for (const check::Finding& f : findings) {
            EXPECT_EQ(f.severity, Severity::Harmless) << check::Describe(f);
            // What the container bases carry by design: ".idx" files kept stale.
            EXPECT_NE(f.text.find("marked out of date on purpose"), std::string::npos) << check::Describe(f);
        }
    }
    EXPECT_TRUE(check::CheckPath(std::string(TIP_BINARY_DIR) + "/issue").empty());
}

// Exit status of the tipcheck run, -1 when it could not be started or did not exit normally, and
// its output.
struct ToolRun {
    int status;
    std::string out;
};

ToolRun Tool(const std::string& args) {
    // The arguments go into the shell command unquoted, so "" gives no argument and "a b" gives
    // two; 2>&1 merges error output into out.
    const std::string cmd = std::string(TIP_BINARY_DIR) + "/tools/tipcheck/tipcheck " + args + " 2>&1";
    ToolRun r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Exit status is 0 for no findings or only harmless ones, 1 for damage or a missing path, and 2
// for no argument or two; the damage line gives 2750 bytes, the 2760 of the data file less the 10
// cut off.
TEST(TipcheckTool, ExitStatusAndLines) {
    Scratch dir;
    for (const char* ext : {".mti", ".MTD", ".ma1", ".ma2", ".blb"})
        fs::copy_file(Samples() + "2001/new" + ext, dir / (std::string("new") + ext));
    const ToolRun clean = Tool(dir / "new.mti");
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.out, dir / "new.mti" + ": no findings\n");

    // The folder and the option are joined into one string, so the tool gets the 2004 folder plus
    // --password and its value.
    const ToolRun harmless = Tool(Samples() + "2004 --password " + kPassword);
    EXPECT_EQ(harmless.status, 0) << harmless.out;
    EXPECT_EQ(harmless.out.rfind("harmless: ", 0), 0u) << harmless.out;

    Edit(dir / "new.MTD", [](std::vector<uint8_t>& b) { b.resize(b.size() - 10); });
    const ToolRun damage = Tool(dir.path());
    EXPECT_EQ(damage.status, 1);
    EXPECT_NE(damage.out.find("damage: " + dir / "new.MTD" + ": The data file is 2750 bytes long"), std::string::npos)
        << damage.out;

    EXPECT_EQ(Tool("").status, 2);
    EXPECT_EQ(Tool("a b").status, 2);
    const ToolRun none = Tool(dir / "nothing.mti");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("There is no such file or folder."), std::string::npos);
}

}  // namespace
