/*
 * Builds containers and reads the raw file back to check their byte layout and free-space
 * bookkeeping. A 280-byte part lies before page 0, which holds the container header; each page
 * starts with a 32-byte header, and pages 1, 2 and 3 are the first PFS, GAM and SGAM pages.
 * TFreeSpaceManager hands out pages with GetPages and takes them back with FreePages, keeping
 * these maps and the header counts in step, while TPageFileManager reads and writes single pages
 * and reports failures through LastError codes or thrown messages. Several tests damage bytes with
 * WriteAll and check which error or message each kind of damage gives.
 */
#include "container/store/free_space.h"
#include "container/store/page_file.h"
#include "container/store/store_error.h"
#include "container/store/vsfs.h"
#include "platform/env.h"
#include "store_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using storetest::I32;
using storetest::ReadAll;
using storetest::TempDir;
using storetest::U32;
using vault::EVSFSError;
using vault::TFreeSpaceManager;
using vault::TPageFileManager;
using vault::TVSingleFileSystem;

// Bytes in the file before page 0; page n starts at kPart + n * pageSize.
constexpr size_t kPart = 280;

// Byte offset of a page in the file, e.g. PageAt(6) = 280 + 6 * 4096 = 24856.
size_t PageAt(int page, size_t pageSize = 4096) { return kPart + page * pageSize; }

// Creates a container file with normal geometry by default (4096-byte pages, 8 pages per extent),
// on disk and without a password unless one is given.
std::unique_ptr<TVSingleFileSystem> NewContainer(const std::string& path, int pageSize = 4096, int extent = 8,
                                                 const std::string& password = "") {
    return std::make_unique<TVSingleFileSystem>(platform::Env::Default(), path, -1, extent, pageSize, false, password,
                                                TVSingleFileSystem::kOpenCreate);
}

// Each PFS page holds one bit per page over its data bytes and each GAM page one bit per extent,
// with 32 header bytes per page: 544 gives 512 * 8 = 4096 extents per GAM and 4096 / 2 = 2048 per
// PFS; 4096 gives 4064 * 8 = 32512 and 32512 / 8 = 4064; 8192 gives 8160 * 8 = 65280 and 65280 /
// 16 = 4080.
TEST(PageFile, GeometryOfTheFileModes) {
    struct Case {
        vault::TDatabaseFileMode mode;
        int pageSize, extent, x, g;
    } cases[] = {
        {vault::TDatabaseFileMode::dfmCompact, 544, 2, 2048, 4096},
        {vault::TDatabaseFileMode::dfmNormal, 4096, 8, 4064, 32512},
        {vault::TDatabaseFileMode::dfmLarge, 8192, 16, 4080, 65280},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const auto g = vault::GeometryOf(c.mode);
        EXPECT_EQ(g.pageSize, c.pageSize);
        EXPECT_EQ(g.extentSize, c.extent);
        // The same file is created again for each mode, using the geometry GeometryOf returned.
        TPageFileManager pf(platform::Env::Default(), dir.File("g.edb"), -1, g.extentSize, g.pageSize, false, "",
                            TPageFileManager::kOpenCreate);
        TFreeSpaceManager fsm(pf);
        EXPECT_EQ(fsm.ExtentsPerPfs(), c.x) << c.pageSize;
        EXPECT_EQ(fsm.ExtentsPerGam(), c.g) << c.pageSize;
    }
}

// A new 4096/8 container with one inner file of one byte, byte by byte.
TEST(PageFile, OneByteFileMakesNinePages) {
    TempDir dir;
    const std::string path = dir.File("one.edb");
    {
        auto fs = NewContainer(path);
        const int h = fs->FileOpen("a.dat", TVSingleFileSystem::kOpenCreate);
        ASSERT_GT(h, 0);
        ASSERT_EQ(fs->FileWrite(h, "Z", 1), 1);
        fs->FileClose(h);
    }
    const auto b = ReadAll(path);
    // One extent of 8 pages plus page 0: 280 + 9 * 4096 = 37144 bytes.
    ASSERT_EQ(b.size(), 37144u);
    // Container header.
    EXPECT_EQ(std::string(b.begin() + kPart, b.begin() + kPart + 8), "AASFSSGN");
    // The check value at +8 is the XOR of the 32-bit words in the 244 bytes from +12 to the end of
    // the 256-byte header.
    EXPECT_EQ(U32(b, kPart + 8), storetest::Xor32(b, kPart + 12, 244));
    EXPECT_EQ(U32(b, kPart + 12), 0x40266666u);
    // Nine 32-bit header fields from +16; the first two are the page size and extent size, the
    // last the total page count of 9, and the field at +32 the PFS page count.
    const int32_t expected[] = {4096, 8, 1, 1, 1, 1, 4, 1, 9};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(I32(b, kPart + 16 + 4 * i), expected[i]) << "field at " << 16 + 4 * i;
    // The header is zero from the end of these fields up to byte 256.
    for (size_t i = kPart + 52; i < kPart + 256; ++i) ASSERT_EQ(b[i], 0) << i;

    struct PageCase {
        int page;
        uint8_t type;
        size_t dataLength;
    } pages[] = {{1, 4, 4064}, {2, 2, 4064}, {3, 3, 4064}, {4, 1, 7 * 512}, {5, 5, 4064}, {6, 6, 4064}};
    for (const auto& p : pages) {
        const size_t at = PageAt(p.page);
        EXPECT_EQ(I32(b, at), -1) << p.page;
        // Byte 8 of a page header is the page type; byte 9 is the encryption flag, 0 without a
        // password.
        EXPECT_EQ(b[at + 8], p.type) << p.page;
        EXPECT_EQ(b[at + 9], 0) << p.page;
        EXPECT_EQ(b[at + 10], 0) << p.page;
        // Each page's check value at +4 is the XOR of the words of its checked data length, read
        // from +32.
        EXPECT_EQ(U32(b, at + 4), storetest::Xor32(b, at + 32, p.dataLength)) << p.page;
    }
    // PFS: pages 1..6 taken, 7 and 8 free. GAM: extent 0 not free. SGAM: extent 0 mixed.
    EXPECT_EQ(b[PageAt(1) + 32], 0xC0);
    // Pages past the only extent are marked free in the PFS up to its last byte.
    EXPECT_EQ(b[PageAt(1) + 33], 0xFF);
    EXPECT_EQ(b[PageAt(1) + 32 + 4063], 0xFF);
    // GAM bit 0 cleared: extent 0 is not wholly free; the other extents are.
    EXPECT_EQ(b[PageAt(2) + 32], 0xFE);
    EXPECT_EQ(b[PageAt(2) + 33], 0xFF);
    // SGAM bit 0 set: extent 0 is mixed, holding both taken and free pages.
    EXPECT_EQ(b[PageAt(3) + 32], 0x01);
    EXPECT_EQ(b[PageAt(3) + 33], 0x00);
    // Directory item 0.
    const size_t item = PageAt(4) + 32;
    // The first field of directory item 0 names page 5, the file's first map page, and the 64-bit
    // value after it is the one-byte size.
    EXPECT_EQ(I32(b, item), 5);
    EXPECT_EQ(storetest::I64(b, item + 4), 1);
    EXPECT_EQ(I32(b, item + 36), 0);
    EXPECT_EQ(I32(b, item + 40), -1);
    // The name is stored zero-terminated at item offset 224.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[item + 224])), "a.dat");
    EXPECT_EQ(b[item + 220], 0);
    EXPECT_EQ(b[item + 221], 0);
    EXPECT_NE(storetest::I64(b, item + 20), 0);
    // Map page lists data page 6, which holds the byte.
    EXPECT_EQ(I32(b, PageAt(5) + 32), 6);
    EXPECT_EQ(b[PageAt(6) + 32], 'Z');
    EXPECT_EQ(b[PageAt(6) + 33], 0);
}

TEST(PageFile, NewContainerIsHeaderOnlyUntilFirstAllocation) {
    TempDir dir;
    const std::string path = dir.File("empty.edb");
    // The temporary container is destroyed at once; until a page is allocated the file is only the
    // 280-byte part and the 256-byte header.
    NewContainer(path);
    EXPECT_EQ(ReadAll(path).size(), 280u + 256u);
    // The 1/544 geometry passed here is not what the page file uses, since TotalPageCount comes
    // back as 1 from the stored header.
    TPageFileManager pf(platform::Env::Default(), path, -1, 1, 544, false, "", TPageFileManager::kOpenReadWrite);
    EXPECT_EQ(pf.TotalPageCount(), 1);
    TFreeSpaceManager fsm(pf);
    std::vector<int32_t> got;
    ASSERT_TRUE(fsm.GetPages(1, 1, false, &got));
    // Pages 1..3 go to the PFS, GAM and SGAM pages, so the first page handed out is 4, and the
    // whole first extent is then written.
    EXPECT_EQ(got, std::vector<int32_t>{4});
    EXPECT_EQ(pf.TotalPageCount(), 9);
    EXPECT_FALSE(fsm.ExtentGam(0));
    EXPECT_TRUE(fsm.ExtentSgam(0));
    EXPECT_EQ(fsm.MixedExtentCount(), 1);
    // The file has grown to a whole extent: 280 + 9 * 4096 bytes.
    EXPECT_EQ(ReadAll(path).size(), 37144u);
}

TEST(PageFile, FreedTailPagesShortenTheFileAndComeBackWithTheSameNumbers) {
    TempDir dir;
    const std::string path = dir.File("tail.edb");
    TPageFileManager pf(platform::Env::Default(), path, -1, 8, 4096, false, "", TPageFileManager::kOpenCreate);
    TFreeSpaceManager fsm(pf);
    std::vector<int32_t> first, tail;
    ASSERT_TRUE(fsm.GetPages(1, 1, false, &first));
    // With these arguments the eight pages come back as the whole of extent 1, pages 9..16.
    ASSERT_TRUE(fsm.GetPages(8, 9, true, &tail));
    EXPECT_EQ(tail, (std::vector<int32_t>{9, 10, 11, 12, 13, 14, 15, 16}));
    // The stream size counts pages only, without the 280-byte part: 17 * 4096.
    EXPECT_EQ(pf.Stream().Size(), 17 * 4096);

    fsm.FreePages(tail);
    // Freeing the extent at the end of the file cuts the stream back to 9 pages.
    EXPECT_EQ(pf.Stream().Size(), 9 * 4096);
    EXPECT_EQ(ReadAll(path).size(), 280u + 9 * 4096);
    // The header's page count stays 17 while the file is shorter, so later pages may lie past the
    // end until they are written.
    EXPECT_EQ(pf.TotalPageCount(), 17);  // the header keeps its count
    EXPECT_TRUE(fsm.ExtentGam(1));

    std::vector<int32_t> again;
    ASSERT_TRUE(fsm.GetPages(8, 9, true, &again));
    // The freed extent is handed out again with the same page numbers.
    EXPECT_EQ(again, tail);
    std::vector<uint8_t> data(4064, 0x5A);
    for (int32_t p : again) {
        vault::PageHeader h;
        h.type = vault::kPageData;
        ASSERT_TRUE(pf.WritePage(p, h, data.data(), -1, nullptr));
    }
    // Writing the pages grows the file back to all 17 pages.
    EXPECT_EQ(ReadAll(path).size(), 280u + 17 * 4096);
    std::vector<uint8_t> back(4064);
    ASSERT_TRUE(pf.ReadPage(16, nullptr, back.data(), -1, false, nullptr));
    EXPECT_EQ(back, data);
}

TEST(PageFile, SecondPfsPageAtItsBoundary) {
    TempDir dir;
    const std::string path = dir.File("pfs.edb");
    // Compact geometry: 512 data bytes map 4096 pages per PFS page, so the second PFS page falls
    // at 1 + 4096 = 4097.
    TPageFileManager pf(platform::Env::Default(), path, -1, 2, 544, false, "", TPageFileManager::kOpenCreate);
    {
        TFreeSpaceManager fsm(pf);
        std::vector<int32_t> got;
        ASSERT_TRUE(fsm.GetPages(4100, 1, true, &got));
        EXPECT_EQ(fsm.PfsPages(), (std::vector<int32_t>{1, 4097}));
        EXPECT_EQ(fsm.GamPages(), (std::vector<int32_t>{2}));
        // A system page is never handed out as an ordinary page.
        EXPECT_EQ(std::count(got.begin(), got.end(), 4097), 0);
        // Extent 2048 holds pages 4097 and 4098: the PFS page is taken and 4098 stays free, so the
        // extent is mixed.
        EXPECT_TRUE(fsm.ExtentSgam(2048));  // the PFS page's extent keeps one free page
    }
    EXPECT_EQ(pf.Header().pfsPageCount, 2);
    const auto b = ReadAll(path);
    EXPECT_EQ(b[PageAt(4097, 544) + 8], 4);
    // Bit 0 is the PFS page itself, taken; bit 1 is page 4098, free; the other pages were all
    // handed out.
    EXPECT_EQ(b[PageAt(4097, 544) + 32], 0x02);  // PFS page taken, 4098 free, the rest taken
    // The maps load again as they were written.
    TFreeSpaceManager again(pf);
    // A new manager on the same page file reads the maps back from the written pages.
    EXPECT_FALSE(again.PageIsFree(4097));
    EXPECT_TRUE(again.PageIsFree(4098));
}

TEST(PageFile, SecondGamPairFallsOnAPfsBoundary) {
    TempDir dir;
    const std::string path = dir.File("gam.edb");
    // A compact GAM page covers 4096 extents, that is 8192 pages, so the next GAM starts at extent
    // 4096, page 8193, which is also where the third PFS page falls; the GAM and SGAM move up to
    // 8194 and 8195.
    TPageFileManager pf(platform::Env::Default(), path, -1, 2, 544, false, "", TPageFileManager::kOpenCreate);
    {
        TFreeSpaceManager fsm(pf);
        std::vector<int32_t> got;
        ASSERT_TRUE(fsm.GetPages(8300, 1, true, &got));
        EXPECT_EQ(fsm.PfsPages(), (std::vector<int32_t>{1, 4097, 8193}));
        EXPECT_EQ(fsm.GamPages(), (std::vector<int32_t>{2, 8194}));
        for (int32_t system : {8193, 8194, 8195}) EXPECT_EQ(std::count(got.begin(), got.end(), system), 0);
        // Extent 4096 holds the PFS and GAM pages, extent 4097 the SGAM page and one free page.
        EXPECT_FALSE(fsm.ExtentGam(4096));
        // Extent 4096 (pages 8193 and 8194) holds only system pages, so it is neither free nor
        // mixed.
        EXPECT_FALSE(fsm.ExtentSgam(4096));
        EXPECT_TRUE(fsm.ExtentSgam(4097));
    }
    EXPECT_EQ(pf.Header().gamPageCount, 2);
    EXPECT_EQ(pf.Header().pfsPageCount, 3);
    const auto b = ReadAll(path);
    EXPECT_EQ(b[PageAt(8194, 544) + 8], 2);
    EXPECT_EQ(b[PageAt(8195, 544) + 8], 3);
    // The second GAM starts at extent 4096; none of its extents is wholly free.
    EXPECT_EQ(b[PageAt(8194, 544) + 32], 0x00);  // extents 4096.. none wholly free
    // Bit 1 of the second SGAM is extent 4097 (pages 8195 and 8196): the SGAM page plus one free
    // page.
    EXPECT_EQ(b[PageAt(8195, 544) + 32], 0x02);  // extent 4097 mixed
    TFreeSpaceManager again(pf);
    // Each extent that holds a map page next to a free page counts as mixed: extents 1, 2048 and
    // 4097.
    EXPECT_EQ(again.MixedExtentCount(), 3);  // extents 1, 2048 and 4097
}

TEST(PageFile, ReadErrorsReportTheirCodes) {
    TempDir dir;
    const std::string path = dir.File("err.edb");
    {
        // With a password the data pages are written encrypted, so the flipped byte lands in
        // ciphertext.
        auto fs = NewContainer(path, 4096, 8, "pw");
        const int h = fs->FileOpen("x", TVSingleFileSystem::kOpenCreate);
        std::vector<uint8_t> data(100, 'q');
        ASSERT_EQ(fs->FileWrite(h, data.data(), 100), 100);
        fs->FileClose(h);
    }
    auto bytes = ReadAll(path);
    const size_t data6 = PageAt(6) + 32;
    EXPECT_EQ(bytes[PageAt(6) + 9], 1);  // encrypted
    // Stored encrypted (a single byte may match by chance under a random data key).
    EXPECT_NE(0, std::memcmp(&bytes[data6], std::string(100, 'q').data(), 100));
    // One bit of stored data is flipped; the page's check value no longer matches.
    bytes[data6 + 10] ^= 0x01;
    storetest::WriteAll(path, bytes);

    auto fs = std::make_unique<TVSingleFileSystem>(platform::Env::Default(), path, -1, 8, 4096, false, "pw",
                                                   TPageFileManager::kOpenReadOnly);
    std::vector<uint8_t> page(4064);
    // The check fails before any decryption is tried (no key given: that would be -12).
    EXPECT_FALSE(fs->PageFile().ReadPage(6, nullptr, page.data(), -1, false, nullptr));
    EXPECT_EQ(fs->PageFile().LastError(), vault::kPageCheckMismatch);
    // On a check mismatch the buffer still gets the stored bytes as they are on disk, not
    // decrypted.
    EXPECT_EQ(0, std::memcmp(page.data(), &bytes[data6], 4064));

    const int h = fs->FileOpen("x", TPageFileManager::kOpenReadOnly);
    std::vector<uint8_t> out(100);
    // FileRead passes the page error up: no bytes and the same LastError code.
    EXPECT_EQ(fs->FileRead(h, out.data(), 100), 0);
    EXPECT_EQ(fs->LastError(), vault::kPageCheckMismatch);

    // Page 20 lies past the end of the 9-page file, so even its header cannot be read.
    EXPECT_FALSE(fs->PageFile().ReadPage(20, nullptr, page.data(), -1, false, nullptr));
    EXPECT_EQ(fs->PageFile().LastError(), vault::kPageHeaderRead);
    // Page 8 is cut 100 bytes in: its 32-byte header reads but its data does not.
    std::filesystem::resize_file(path, PageAt(8) + 100);
    EXPECT_FALSE(fs->PageFile().ReadPage(8, nullptr, page.data(), -1, false, nullptr));
    EXPECT_EQ(fs->PageFile().LastError(), vault::kPageDataRead);
    // A null data buffer throws instead of setting an error code.
    EXPECT_THROW(fs->PageFile().ReadPage(6, nullptr, nullptr, -1, false, nullptr), EVSFSError);
}

TEST(PageFile, CreationAndOpeningMessages) {
    TempDir dir;
    const std::string path = dir.File("m.edb");
    // Runs f and returns the message of any exception it throws, or "(none)" if it throws nothing.
    auto message = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("(none)");
    };
    // The checks run while the container is being created, so the constructor throws.
    EXPECT_EQ(message([&] { NewContainer(path, 543, 8); }), "TPageFileManager.Create - page size should be >= 544bytes .");
    EXPECT_EQ(message([&] { NewContainer(path, 4096, 0); }),
              "TPageFileManager.Create - extent page count should be >= 1 Page.");
    EXPECT_EQ(message([&] { NewContainer(path, 4096, 8, std::string(33, 'p')); }),
              "Password length should be shorter then 32");
    {
        auto fs = NewContainer(path);
        fs->FileCreate("a");
    }
    auto good = ReadAll(path);
    auto open = [&] {
        TVSingleFileSystem fs(platform::Env::Default(), path, -1, 8, 4096, false, "", TPageFileManager::kOpenReadOnly);
    };
    auto bad = good;
    // A bit flipped inside the header makes the check value at +8 wrong.
    bad[kPart + 40] ^= 1;  // the check value no longer fits
    storetest::WriteAll(path, bad);
    EXPECT_EQ(message(open), "TVSingleFileSystem.LoadHeader - Invalid VSFS file, header is corrupted.");

    // One PFS page too few for the extents that the page count implies.
    bad = good;
    // The PFS page count is set to 0 and the check value recomputed, so the header passes its own
    // check and only the free-space manager finds the fault.
    bad[kPart + 32] = 0;
    uint32_t check = storetest::Xor32(bad, kPart + 12, 244);
    std::memcpy(&bad[kPart + 8], &check, 4);
    storetest::WriteAll(path, bad);
    EXPECT_EQ(message(open), "TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!");

    // A PFS page cut off the end.
    bad = good;
    // The file ends 100 bytes into page 1, the first PFS page.
    bad.resize(PageAt(1) + 100);
    storetest::WriteAll(path, bad);
    EXPECT_EQ(message(open), "TFreeSpaceManager.LoadPFS - can not load page, pageNo = 1");
}

}  // namespace

TEST(PageFile, WholePagesReadStopAtTheFirstDamagedPage) {
    // Pages read whole go straight to the caller's buffer; a damaged one in
    // the middle still ends the read after the good pages before it.
    TempDir dir;
    const std::string path = dir.File("mid.edb");
    const size_t d = 4064;
    std::vector<uint8_t> data(3 * d);
    // Adding i / 4064 makes each page's bytes differ from the others'.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 4064);
    {
        auto fs = NewContainer(path, 4096, 8, "pw");
        const int h = fs->FileOpen("x", TVSingleFileSystem::kOpenCreate);
        ASSERT_EQ(fs->FileWrite(h, data.data(), static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()));
        fs->FileClose(h);
    }
    auto bytes = ReadAll(path);
    std::vector<size_t> dataPages;
    // Data pages are found by their type byte 6, looking only at pages that end within the file.
    for (int page = 1; PageAt(page + 1) <= bytes.size(); ++page) {
        if (bytes[PageAt(page) + 8] == 6) dataPages.push_back(PageAt(page));
    }
    ASSERT_EQ(dataPages.size(), 3u);
    // The middle data page is damaged, leaving the first and third whole.
    bytes[dataPages[1] + 32 + 100] ^= 0x40;
    storetest::WriteAll(path, bytes);

    TVSingleFileSystem fs(platform::Env::Default(), path, -1, 8, 4096, false, "pw", TPageFileManager::kOpenReadOnly);
    const int h = fs.FileOpen("x", TPageFileManager::kOpenReadOnly);
    std::vector<uint8_t> out(data.size(), 0);
    // The read returns only the first page's 4064 bytes and stops at the damaged one with its
    // error.
    EXPECT_EQ(fs.FileRead(h, out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(d));
    EXPECT_EQ(fs.LastError(), vault::kPageCheckMismatch);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(d), out.begin()));
    // The third page is still readable on its own, whole and in part.
    ASSERT_EQ(fs.FileSeek(h, static_cast<int64_t>(2 * d), 0), static_cast<int64_t>(2 * d));
    std::vector<uint8_t> last(d);
    EXPECT_EQ(fs.FileRead(h, last.data(), static_cast<int64_t>(d)), static_cast<int64_t>(d));
    EXPECT_TRUE(std::equal(last.begin(), last.end(), data.begin() + static_cast<std::ptrdiff_t>(2 * d)));
    ASSERT_EQ(fs.FileSeek(h, static_cast<int64_t>(2 * d + 10), 0), static_cast<int64_t>(2 * d + 10));
    EXPECT_EQ(fs.FileRead(h, last.data(), 20), 20);
    EXPECT_TRUE(std::equal(last.begin(), last.begin() + 20, data.begin() + static_cast<std::ptrdiff_t>(2 * d + 10)));
}
