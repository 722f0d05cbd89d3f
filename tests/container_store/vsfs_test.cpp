/*
 * Exercises TVSingleFileSystem containers through their own API and through the raw bytes they
 * leave on disk. The helpers create or open a container, move a whole inner file through the
 * handle calls FileOpen, FileWrite, FileRead and FileClose, and collect names with FindFirst,
 * FindNext and FindClose. Byte checks read fixed offsets counted from the end of the 280-byte
 * prefix (kPart), with 4096-byte pages by default. Many tests close the container by leaving a
 * scope, so its data is on disk before the bytes are read or the container is opened again.
 */
#include "container/store/page_file.h"
#include "container/store/store_error.h"
#include "container/store/vsfs.h"
#include "platform/env.h"
#include "store_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using storetest::I32;
using storetest::ReadAll;
using storetest::TempDir;
using vault::TPageFileManager;
using vault::TVSingleFileSystem;

// Bytes before page 0, so page n starts at kPart + n * pageSize. For example, DIR page 4 starts at
// 280 + 4 * 4096.
constexpr size_t kPart = 280;

// The constructor takes maxPart, extent and pageSize in a different order from this helper's
// parameters. A positive maxPart splits the container into numbered part files, as
// MissingPartOpensWithThePartsBeforeIt shows.
std::unique_ptr<TVSingleFileSystem> Create(const std::string& path, int pageSize = 4096, int extent = 8,
                                           const std::string& password = "", int64_t maxPart = -1) {
    return std::make_unique<TVSingleFileSystem>(platform::Env::Default(), path, maxPart, extent, pageSize, false,
                                                password, TVSingleFileSystem::kOpenCreate);
}

// The geometry arguments here are fixed. An existing container keeps its own geometry: c.edb, made
// with 544-byte pages, still reads correctly through this helper.
std::unique_ptr<TVSingleFileSystem> Open(const std::string& path, const std::string& password = "",
                                         int mode = TPageFileManager::kOpenReadWrite) {
    return std::make_unique<TVSingleFileSystem>(platform::Env::Default(), path, -1, 8, 4096, false, password, mode);
}

// The ASSERTs return only from this void helper, and the calling test carries on after a failure.
void Put(TVSingleFileSystem& fs, const std::string& name, const std::vector<uint8_t>& data) {
    const int h = fs.FileOpen(name, TVSingleFileSystem::kOpenCreate);
    ASSERT_GT(h, 0) << name;
    ASSERT_EQ(fs.FileWrite(h, data.data(), static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()));
    fs.FileClose(h);
}

// A missing file gives an empty vector, the same result as an empty file, so tests that need to
// tell them apart use FileExists.
std::vector<uint8_t> Get(TVSingleFileSystem& fs, const std::string& name) {
    const int h = fs.FileOpen(name, TPageFileManager::kOpenReadOnly);
    if (h < 0) return {};
    std::vector<uint8_t> out(static_cast<size_t>(fs.FileSize(h)));
    EXPECT_EQ(fs.FileRead(h, out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(out.size()));
    fs.FileClose(h);
    return out;
}

// Collects names while FindFirst or FindNext return 0, and calls FindClose even when nothing
// matched. With attributes 0 folders are left out; FoldersAndSearch lists t2 only with
// kAttrDirectory.
std::vector<std::string> Names(TVSingleFileSystem& fs, const std::string& pattern, int attributes = 0) {
    std::vector<std::string> out;
    vault::TVSFSSearchRec rec;
    for (int r = fs.FindFirst(pattern, attributes, rec); r == 0; r = fs.FindNext(rec)) out.push_back(rec.name);
    fs.FindClose(rec);
    return out;
}

TEST(Container, FilesRoundTripThroughReopen) {
    TempDir dir;
    const std::string path = dir.File("rt.edb");
    const auto small = storetest::Pattern(10, 1), big = storetest::Pattern(100000, 2);
    {
        auto fs = Create(path);
        Put(*fs, "small.dat", small);
        Put(*fs, "big.dat", big);
        Put(*fs, "empty.dat", {});
    }
    auto fs = Open(path);
    // Lookup ignores case, so "SMALL.DAT" finds small.dat.
    EXPECT_EQ(Get(*fs, "SMALL.DAT"), small);
    EXPECT_EQ(Get(*fs, "big.dat"), big);
    EXPECT_TRUE(fs->FileExists("empty.dat"));
    EXPECT_TRUE(Get(*fs, "empty.dat").empty());
    EXPECT_EQ(Names(*fs, "*.*"), (std::vector<std::string>{"big.dat", "empty.dat", "small.dat"}));
}

TEST(Container, LargeFileTakesWholeExtentsForItsData) {
    TempDir dir;
    auto fs = Create(dir.File("u.edb"));
    // 4064 * 30 + 7 bytes fill 30 data pages of 4064 bytes each (4096 less a 32-byte page header)
    // plus 7 bytes on one more page, so 31 pages in all.
    const auto data = storetest::Pattern(4064 * 30 + 7, 3);
    Put(*fs, "u", data);
    auto pages = fs->DataPagesOf(0);
    ASSERT_EQ(pages.size(), 31u);
    // The hint extent's free pages first, then whole free extents only.
    EXPECT_EQ(pages[0], 6);
    EXPECT_EQ(pages[2], 8);
    // (p - 1) % 8 == 0 means pages[3] opens a fresh 8-page extent, and the pages after it follow
    // on without gaps.
    EXPECT_EQ((pages[3] - 1) % 8, 0);
    for (size_t i = 4; i < pages.size(); ++i) EXPECT_EQ(pages[i], pages[i - 1] + 1) << i;
    EXPECT_EQ(fs->MapPagesOf(0), std::vector<int32_t>{5});
    EXPECT_EQ(Get(*fs, "u"), data);
}

TEST(Container, MapPagesChainInCompactMode) {
    TempDir dir;
    const std::string path = dir.File("c.edb");
    // A page size of 544 leaves 512 data bytes per page, so 300 pages need ceil(300 / 128) = 3 map
    // pages.
    const auto data = storetest::Pattern(512 * 300, 4);  // 300 data pages, 128 per map page
    {
        auto fs = Create(path, 544, 2);
        Put(*fs, "c", data);
        EXPECT_EQ(fs->MapPagesOf(0).size(), 3u);
    }
    auto fs = Open(path);
    EXPECT_EQ(Get(*fs, "c"), data);
    // Shrinking gives back map and data pages; growing again reads zeros past the old end.
    const int h = fs->FileOpen("c", TPageFileManager::kOpenReadWrite);
    // 700 bytes need 2 data pages (512 + 188) and one map page, so the extra pages are released.
    EXPECT_EQ(fs->FileSetSize(h, 700), 700);
    EXPECT_EQ(fs->MapPagesOf(0).size(), 1u);
    EXPECT_EQ(fs->DataPagesOf(0).size(), 2u);
    EXPECT_EQ(fs->FileSetSize(h, 2000), 2000);
    std::vector<uint8_t> back(2000);
    fs->FileSeek(h, 0, 0);
    ASSERT_EQ(fs->FileRead(h, back.data(), 2000), 2000);
    // Only the first 700 original bytes survive the shrink, and the regrown tail reads as zeros.
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 700, data.begin()));
    EXPECT_TRUE(std::all_of(back.begin() + 700, back.end(), [](uint8_t c) { return c == 0; }));
    fs->FileClose(h);
}

TEST(Container, WritesInsideAndPastTheEnd) {
    TempDir dir;
    auto fs = Create(dir.File("w.edb"));
    const int h = fs->FileOpen("w", TVSingleFileSystem::kOpenCreate);
    std::vector<uint8_t> expect(10000, 0);
    auto a = storetest::Pattern(5000, 5);
    ASSERT_EQ(fs->FileWrite(h, a.data(), 5000), 5000);
    std::copy(a.begin(), a.end(), expect.begin());
    // A write after a seek inside the file overwrites bytes in place. A write at 9990 extends the
    // file to 10000, and the untouched gap between 5000 and 9990 reads as zeros.
    EXPECT_EQ(fs->FileSeek(h, 4000, 0), 4000);
    auto b = storetest::Pattern(300, 6);
    ASSERT_EQ(fs->FileWrite(h, b.data(), 300), 300);
    std::copy(b.begin(), b.end(), expect.begin() + 4000);
    EXPECT_EQ(fs->FileSeek(h, 9990, 0), 9990);
    ASSERT_EQ(fs->FileWrite(h, b.data(), 10), 10);
    std::copy(b.begin(), b.begin() + 10, expect.begin() + 9990);
    EXPECT_EQ(fs->FileSize(h), 10000);
    // Origin 0 counts from the start and origin 2 from the end, so -10 from the end of 10000 bytes
    // is 9990.
    EXPECT_EQ(fs->FileSeek(h, -10, 2), 9990);
    fs->FileClose(h);
    EXPECT_EQ(Get(*fs, "w"), expect);
}

TEST(Container, LowestDeletedItemIsReused) {
    TempDir dir;
    const std::string path = dir.File("r.edb");
    {
        auto fs = Create(path);
        // The four names take item slots 0 to 3. Deleting c (slot 2) and then b (slot 1) leaves
        // slot 1 as the lowest free slot, so e gets slot 1.
        for (const char* n : {"a", "b", "c", "d"}) ASSERT_GE(fs->FileCreate(n), 0);
        ASSERT_TRUE(fs->DeleteFile("c"));
        ASSERT_TRUE(fs->DeleteFile("b"));
        EXPECT_EQ(fs->FileCreate("e"), 1);
        // ItemCount counts slots, including the still-deleted c, so it stays at 4.
        EXPECT_EQ(fs->ItemCount(), 4);
    }
    const auto b = ReadAll(path);
    EXPECT_EQ(I32(b, kPart + 44), 4);  // item count in the header
    // Item data starts 32 bytes into DIR page 4, with 512 bytes per item. Slot 1 is at +512 and
    // slot 2 at +1024; byte 221 of an item is its deleted flag and byte 224 starts its
    // NUL-terminated name.
    const size_t dirData = kPart + 4 * 4096 + 32;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[dirData + 512 + 224])), "e");
    EXPECT_EQ(b[dirData + 512 + 221], 0);
    EXPECT_EQ(b[dirData + 1024 + 221], 1);  // "c" stays deleted
    auto fs = Open(path);
    EXPECT_EQ(Names(*fs, "*"), (std::vector<std::string>{"a", "d", "e"}));
}

TEST(Container, DirPagesChainWhenFull) {
    TempDir dir;
    const std::string path = dir.File("d.edb");
    {
        auto fs = Create(path);
        // (4096 - 32) / 512 leaves room for 7 items per DIR page, so 15 items need 7 + 7 + 1, that
        // is 3 pages.
        for (int i = 0; i < 15; ++i) ASSERT_GE(fs->FileCreate(std::string("f").append(std::to_string(i))), 0);
    }
    const auto b = ReadAll(path);
    EXPECT_EQ(I32(b, kPart + 36), 3);  // DIR pages
    EXPECT_EQ(I32(b, kPart + 40), 4);  // the first one
    // The first int32 of DIR page 4 gives the page number of the next DIR page in the chain.
    const int second = I32(b, kPart + 4 * 4096);
    EXPECT_GT(second, 4);
    EXPECT_EQ(b[kPart + second * 4096 + 8], 1);
    auto fs = Open(path);
    EXPECT_EQ(Names(*fs, "f1*").size(), 6u);  // f1, f10..f14
    EXPECT_TRUE(fs->FileExists("F14"));
}

TEST(Container, LongNamesAreCutTo259) {
    TempDir dir;
    auto fs = Create(dir.File("n.edb"));
    const std::string name(260, 'n');
    ASSERT_GE(fs->FileCreate(name), 0);
    // 260 characters are stored as 259. Lookup with the full name still finds the item, because
    // the lookup cuts the name the same way.
    EXPECT_EQ(fs->Item(0).name, name.substr(0, 259));
    EXPECT_TRUE(fs->FileExists(name));
    EXPECT_TRUE(fs->FileExists(name.substr(0, 259)));
    EXPECT_EQ(Names(*fs, "*"), std::vector<std::string>{name.substr(0, 259)});
}

TEST(Container, OpenFilesCannotBeDeletedRenamedOrReplaced) {
    TempDir dir;
    const std::string path = dir.File("o.edb");
    auto fs = Create(path);
    Put(*fs, "a", storetest::Pattern(5000, 7));
    Put(*fs, "b", {1});
    const int h = fs->FileOpen("a", TPageFileManager::kOpenReadWrite);
    ASSERT_GT(h, 0);
    // OpenCount is indexed by item slot; "a" is slot 0.
    EXPECT_EQ(fs->OpenCount(0), 1);
    fs->Flush();
    const auto before = ReadAll(path);
    EXPECT_FALSE(fs->DeleteFile("a"));
    EXPECT_FALSE(fs->RenameFile("a", "z"));
    EXPECT_EQ(fs->FileCreate("a"), vault::kVsfsFileIsOpen);
    fs->Flush();
    // Comparing the bytes after both Flush calls shows that the three refused operations wrote
    // nothing.
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_TRUE(fs->FileExists("a"));
    EXPECT_FALSE(fs->FileExists("z"));
    fs->FileClose(h);
    EXPECT_EQ(fs->OpenCount(0), 0);
    EXPECT_TRUE(fs->DeleteFile("a"));
    EXPECT_FALSE(fs->FileExists("a"));
}

TEST(Container, RenameRules) {
    TempDir dir;
    auto fs = Create(dir.File("rn.edb"));
    Put(*fs, "a", {1, 2, 3});
    Put(*fs, "b", {4});
    // A rename that only changes case is allowed, but renaming onto another existing name or from
    // a missing one is refused.
    EXPECT_TRUE(fs->RenameFile("a", "A"));
    EXPECT_EQ(Names(*fs, "*"), (std::vector<std::string>{"A", "b"}));
    EXPECT_FALSE(fs->RenameFile("A", "b"));
    EXPECT_FALSE(fs->RenameFile("missing", "c"));
    EXPECT_TRUE(fs->RenameFile("A", "sub\\deeper\\c"));
    EXPECT_TRUE(fs->DirectoryExists("sub\\deeper"));
    EXPECT_EQ(Get(*fs, "/sub/deeper/c"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(Get(*fs, "sub\\deeper\\..\\deeper\\c"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(fs->FileExists("a"));
}

TEST(Container, FoldersAndSearch) {
    TempDir dir;
    auto fs = Create(dir.File("s.edb"));
    // Creating a file in a folder that does not exist fails. ForceDirectories creates the whole
    // chain at once.
    EXPECT_LT(fs->FileCreate("nofolder\\x"), 0);
    ASSERT_TRUE(fs->ForceDirectories("\\t1\\t2"));
    ASSERT_GE(fs->FileCreate("t1\\x.dat"), 0);
    ASSERT_GE(fs->FileCreate("t1\\y.idx"), 0);
    ASSERT_GE(fs->FileCreate("top.dat"), 0);
    EXPECT_EQ(Names(*fs, "t1\\*.dat"), std::vector<std::string>{"x.dat"});
    // ? matches exactly one character, so both one-letter names match.
    EXPECT_EQ(Names(*fs, "t1\\?.*"), (std::vector<std::string>{"x.dat", "y.idx"}));
    EXPECT_EQ(Names(*fs, "t1\\*", TVSingleFileSystem::kAttrDirectory), (std::vector<std::string>{"t2", "x.dat", "y.idx"}));
    // At the root, * with attributes 0 skips the folder t1 and returns only top.dat.
    EXPECT_EQ(Names(*fs, "*"), std::vector<std::string>{"top.dat"});
    EXPECT_FALSE(fs->DeleteFile("t1"));  // not empty
    vault::TVSFSSearchRec rec;
    ASSERT_EQ(fs->FindFirst("TOP.DAT", 0, rec), 0);
    EXPECT_EQ(rec.size, 0);
    EXPECT_NE(rec.time, 0);
    // The write time is stored in units where 20000000 make two seconds, so it is always a whole
    // multiple of that.
    EXPECT_EQ(rec.lastWriteTime % 20000000u, 0u);  // two-second resolution
}

TEST(Container, EncryptedContainer) {
    TempDir dir;
    const std::string path = dir.File("e.edb");
    const auto data = storetest::Pattern(9000, 8);
    {
        auto fs = Create(path, 4096, 8, "470215836");
        EXPECT_TRUE(fs->Encrypted());
        Put(*fs, "cheat.dat", data);
    }
    const auto b = ReadAll(path);
    // Byte 224 of the header marks the container as encrypted. Byte 9 of each page shows which
    // pages are encrypted: DIR and data pages are, PFS and map pages are not.
    EXPECT_EQ(b[kPart + 224], 1);
    EXPECT_EQ(b[kPart + 4 * 4096 + 9], 1);  // DIR page
    EXPECT_EQ(b[kPart + 1 * 4096 + 9], 0);  // PFS page
    EXPECT_EQ(b[kPart + 5 * 4096 + 9], 0);  // map page
    EXPECT_EQ(b[kPart + 6 * 4096 + 9], 1);  // data page
    // The first 64 bytes of the plain data must appear nowhere in the file.
    EXPECT_EQ(std::search(b.begin(), b.end(), data.begin(), data.begin() + 64), b.end());
    EXPECT_TRUE(TVSingleFileSystem::IsEncrypted(platform::Env::Default(), path));

    auto fs = Open(path, "470215836", TPageFileManager::kOpenReadOnly);
    EXPECT_EQ(Get(*fs, "cheat.dat"), data);
    for (const std::string wrong : {"", "470215837"}) {
        try {
            // The returned object is discarded; reaching ADD_FAILURE means the constructor
            // accepted a wrong password.
            Open(path, wrong);
            ADD_FAILURE() << "opened with " << wrong;
        } catch (const vault::EVSFSError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "TVSingleFileSystem.Create - invalid password specified, file name = \"" + path + "\"");
        }
    }
}

TEST(Container, InnerFileWithItsOwnPassword) {
    TempDir dir;
    auto fs = Create(dir.File("p.edb"));
    const int h = fs->FileOpen("secret", TVSingleFileSystem::kOpenCreate, "inner");
    ASSERT_GT(h, 0);
    ASSERT_EQ(fs->FileWrite(h, "abcdef", 6), 6);
    fs->FileClose(h);
    // With no onPassword set, a wrong inner password makes FileOpen return -1.
    EXPECT_EQ(fs->FileOpen("secret", TPageFileManager::kOpenReadOnly, "wrong"), -1);
    int asked = 0;
    // The callback receives the item name and writes a password to try. Here it answers wrongly
    // the first time and correctly the second, so FileOpen must ask twice before it succeeds.
    fs->onPassword = [&](const std::string& name, std::string* pw) {
        EXPECT_EQ(name, "secret");
        *pw = ++asked < 2 ? "still wrong" : "inner";
        return true;
    };
    const int h2 = fs->FileOpen("secret", TPageFileManager::kOpenReadOnly);
    ASSERT_GT(h2, 0);
    EXPECT_EQ(asked, 2);
    char buf[6];
    ASSERT_EQ(fs->FileRead(h2, buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    fs->FileClose(h2);
}

TEST(Container, EmbeddedInALargerFile) {
    TempDir dir;
    const std::string inner = dir.File("inner.edb"), outer = dir.File("outer.bin");
    const auto data = storetest::Pattern(6000, 9);
    {
        auto fs = Create(inner);
        Put(*fs, "x", data);
    }
    auto prefix = storetest::Pattern(70000, 10);
    const char decoy[] = "AAMVHFSS";  // a signature without the container header after it
    // The decoy signature at offset 100 is not followed by a container header. Opening must skip
    // it and find the real container at offset 70000.
    std::copy(decoy, decoy + 8, prefix.begin() + 100);
    auto all = prefix;
    const auto c = ReadAll(inner);
    all.insert(all.end(), c.begin(), c.end());
    storetest::WriteAll(outer, all);
    auto fs = Open(outer, "", TPageFileManager::kOpenReadOnly);
    EXPECT_EQ(fs->PageFile().Stream().EmbeddedOffset(), 70000);
    EXPECT_EQ(Get(*fs, "x"), data);
}

TEST(Container, MissingPartOpensWithThePartsBeforeIt) {
    TempDir dir;
    const std::string path = dir.File("parts.edb");
    // Each part holds the 280-byte prefix plus eight 4096-byte pages.
    const int64_t partSize = 280 + 8 * 4096;  // eight pages per part
    const auto first = storetest::Pattern(100, 11);
    {
        auto fs = Create(path, 4096, 8, "", partSize);
        Put(*fs, "first", first);
        Put(*fs, "second", storetest::Pattern(4064 * 20, 12));
        EXPECT_GE(fs->PageFile().Stream().PartCount(), 4);
    }
    std::vector<std::string> parts;
    // Part files are named path1, path2 and so on. The loop stops at the first missing number.
    for (int i = 1; std::filesystem::exists(path + std::to_string(i)); ++i) parts.push_back(path + std::to_string(i));
    std::filesystem::remove(parts.back());
    // With the last part removed, the container still opens with the parts before it, and data
    // held in those parts stays readable.
    auto fs = Open(path, "", TPageFileManager::kOpenReadOnly);
    EXPECT_EQ(fs->PageFile().Stream().PartCount(), static_cast<int>(parts.size()));
    EXPECT_EQ(Get(*fs, "first"), first);
    EXPECT_TRUE(fs->FileExists("second"));
}

TEST(Container, ReadOnlyContainerRefusesChanges) {
    TempDir dir;
    const std::string path = dir.File("ro.edb");
    {
        auto fs = Create(path);
        Put(*fs, "a", {1});
    }
    const auto before = ReadAll(path);
    auto fs = Open(path, "", TPageFileManager::kOpenReadOnly);
    // Every change is refused on a read-only container, and writing through a read-only handle
    // returns 0 bytes. The file bytes stay as they were.
    EXPECT_LT(fs->FileCreate("b"), 0);
    EXPECT_LT(fs->FileOpen("a", TPageFileManager::kOpenReadWrite), 0);
    EXPECT_FALSE(fs->DeleteFile("a"));
    const int h = fs->FileOpen("a", TPageFileManager::kOpenReadOnly);
    EXPECT_EQ(fs->FileWrite(h, "x", 1), 0);
    fs->FileClose(h);
    EXPECT_EQ(ReadAll(path), before);
}

}  // namespace
