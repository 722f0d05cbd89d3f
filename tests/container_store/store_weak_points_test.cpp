// Two places where the store used to leave a container that no longer opens:
// freeing the pages of a damaged page map that names a PFS page at the top
// of the file, and a directory item whose page write fails followed by a
// header save. Both must leave a container that opens with its files.
#include "container/store/page_file.h"
#include "container/store/store_error.h"
#include "container/store/vsfs.h"
#include "platform/fault_env.h"
#include "platform/memory_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace vault {
namespace {

const std::string kPath = "/c/t.edb";
constexpr int kCompactPage = 544;  // data size 512: one directory item per DIR page
constexpr int kCompactExtent = 2;

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
    return v;
}

std::vector<uint8_t> ReadInner(TVSingleFileSystem& fs, const std::string& name) {
    const int h = fs.FileOpen(name, TPageFileManager::kOpenReadOnly);
    if (h < 0) return {};
    std::vector<uint8_t> out(static_cast<size_t>(fs.FileSize(h)));
    EXPECT_EQ(fs.FileRead(h, out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(out.size()));
    fs.FileClose(h);
    return out;
}

std::vector<std::string> Listing(TVSingleFileSystem& fs) {
    std::vector<std::string> names;
    TVSFSSearchRec rec;
    for (int r = fs.FindFirst("*", TVSingleFileSystem::kAttrDirectory, rec); r == 0; r = fs.FindNext(rec))
        names.push_back(rec.name);
    fs.FindClose(rec);
    std::sort(names.begin(), names.end());
    return names;
}

int32_t ItemNumber(TVSingleFileSystem& fs, const std::string& name) {
    for (int32_t i = 0; i < fs.ItemCount(); ++i)
        if (!fs.Item(i).deleted && fs.Item(i).name == name) return i;
    return -1;
}

TEST(StoreWeakPoints, DeletingAFileWhoseMapNamesTheTopPfsPageKeepsThatPage) {
    // A compact PFS page covers 4096 pages: the second one is page 4097. A
    // file grows past it and is cut back below it, so that the PFS page is
    // the highest page in use; then its map is damaged to name the PFS page
    // instead of one of its own, and the file is deleted.
    platform::MemoryEnv env;
    env.CreateDirectories("/c");
    const std::vector<uint8_t> small = Bytes(700, 3);
    const std::vector<uint8_t> big = Bytes(4200 * 512, 7);
    const int32_t pfsPage = 4097;
    {
        TVSingleFileSystem fs(&env, kPath, -1, kCompactExtent, kCompactPage, false, "", TVSingleFileSystem::kOpenCreate);
        for (const auto& [name, data] : {std::pair<std::string, const std::vector<uint8_t>*>{"small.dat", &small},
                                         {"big.dat", &big}}) {
            const int h = fs.FileOpen(name, TVSingleFileSystem::kOpenCreate);
            ASSERT_GT(h, 0);
            ASSERT_EQ(fs.FileWrite(h, data->data(), static_cast<int64_t>(data->size())),
                      static_cast<int64_t>(data->size()));
            fs.FileClose(h);
        }
        const int32_t item = ItemNumber(fs, "big.dat");
        const std::vector<int32_t> pages = fs.DataPagesOf(item);
        const auto above = std::find_if(pages.begin(), pages.end(), [&](int32_t p) { return p > pfsPage; });
        ASSERT_NE(above, pages.end());
        const int h = fs.FileOpen("big.dat", TPageFileManager::kOpenReadWrite);
        ASSERT_GT(h, 0);
        fs.FileSetSize(h, (above - pages.begin()) * int64_t(512));
        fs.FileClose(h);
        // The file now ends right after the PFS page (and the page beside it,
        // which holds a map page): the pages in use end there.
        ASSERT_LE(fs.PageFile().Stream().Size(), int64_t(pfsPage + 2) * kCompactPage);
        for (int32_t p : fs.DataPagesOf(item)) ASSERT_LT(p, pfsPage);
        // The first map entry names the PFS page.
        TPageFileManager& pf = fs.PageFile();
        const int32_t map = fs.MapPagesOf(item).front();
        std::vector<uint8_t> data(static_cast<size_t>(pf.DataSize()));
        PageHeader ph;
        ASSERT_TRUE(pf.ReadPage(map, &ph, data.data(), -1, true, nullptr));
        for (int i = 0; i < 4; ++i) data[size_t(i)] = static_cast<uint8_t>(pfsPage >> (8 * i));
        ASSERT_TRUE(pf.WritePage(map, ph, data.data(), -1, nullptr));
        fs.Flush();
    }
    {
        TVSingleFileSystem fs(&env, kPath, -1, kCompactExtent, kCompactPage, false, "", TPageFileManager::kOpenReadWrite);
        EXPECT_TRUE(fs.DeleteFile("big.dat"));
        fs.Flush();
    }
    // The PFS page is still inside the file, and the container opens.
    const std::vector<uint8_t> after = *env.FileBytes(kPath);
    EXPECT_GE(static_cast<int64_t>(after.size()), TVSFSHugeFile::kPartHeaderSize + int64_t(pfsPage + 1) * kCompactPage);
    try {
        TVSingleFileSystem fs(&env, kPath, -1, kCompactExtent, kCompactPage, false, "", TPageFileManager::kOpenReadOnly);
        EXPECT_EQ(Listing(fs), std::vector<std::string>{"small.dat"});
        EXPECT_EQ(ReadInner(fs, "small.dat"), small);
    } catch (const EVSFSError& e) {
        ADD_FAILURE() << "the container does not open: " << e.what();
    }
}

TEST(StoreWeakPoints, AFailedWriteWhileAddingADirectoryItemLeavesAContainerThatOpens) {
    // A new container (no journal before its first close), in both page
    // sizes: compact (a new DIR page per item) and normal (eight per page).
    // While a second file is made and the first one grown, each file
    // operation in turn fails once; the program goes on and closes the
    // container. It must open with the first file whole and no item that
    // was never written.
    struct Case {
        int pageSize;
        int extent;
    };
    for (const Case c : {Case{kCompactPage, kCompactExtent}, Case{4096, 8}}) {
        const std::vector<uint8_t> first = Bytes(1500, 1);
        const std::vector<uint8_t> more = Bytes(3000, 9);
        // More than the deleted file freed: the container grows and saves its header.
        const std::vector<uint8_t> growth = Bytes(40000, 5);
        int tried = 0;
        for (uint64_t at = 1;; ++at) {
            SCOPED_TRACE("page size " + std::to_string(c.pageSize) + ", operation " + std::to_string(at) + " fails");
            platform::MemoryEnv env;
            env.CreateDirectories("/c");
            platform::FaultEnv faults(&env);
            bool fired = false;
            {
                TVSingleFileSystem fs(&faults, kPath, -1, c.extent, c.pageSize, false, "", TVSingleFileSystem::kOpenCreate);
                const int h = fs.FileOpen("first.dat", TVSingleFileSystem::kOpenCreate);
                ASSERT_GT(h, 0);
                ASSERT_EQ(fs.FileWrite(h, first.data(), static_cast<int64_t>(first.size())),
                          static_cast<int64_t>(first.size()));
                fs.FileClose(h);
                // A file made and deleted again: the container's end is cut
                // below its page count, so new pages may lie past the end
                // until they are written.
                const int g = fs.FileOpen("gone.dat", TVSingleFileSystem::kOpenCreate);
                ASSERT_GT(g, 0);
                ASSERT_EQ(fs.FileWrite(g, more.data(), static_cast<int64_t>(more.size())),
                          static_cast<int64_t>(more.size()));
                fs.FileClose(g);
                ASSERT_TRUE(fs.DeleteFile("gone.dat"));
                fs.Flush();
                faults.Reset();
                faults.FailAt(at, platform::FaultKind::IoError);
                for (const char* name : {"second.dat", "third.dat"}) {
                    try {
                        const int k = fs.FileOpen(name, TVSingleFileSystem::kOpenCreate);
                        if (k > 0) fs.FileClose(k);
                    } catch (const EVSFSError&) {
                    }
                }
                try {
                    const int k = fs.FileOpen("first.dat", TPageFileManager::kOpenReadWrite);
                    if (k > 0) {
                        fs.FileSeek(k, 0, 2);
                        fs.FileWrite(k, growth.data(), static_cast<int64_t>(growth.size()));
                        fs.FileClose(k);
                    }
                    fs.Flush();
                } catch (const EVSFSError&) {
                }
                fired = faults.FailedOperation() != 0;
            }
            if (!fired) break;
            ++tried;
            try {
                TVSingleFileSystem fs(&env, kPath, -1, c.extent, c.pageSize, false, "", TPageFileManager::kOpenReadOnly);
                // Every item that is not deleted is one of the files made here.
                for (int32_t i = 0; i < fs.ItemCount(); ++i) {
                    const TDirItem& item = fs.Item(i);
                    if (item.deleted) continue;
                    EXPECT_TRUE(item.name == "first.dat" || item.name == "second.dat" || item.name == "third.dat")
                        << "item " << i << " \"" << item.name << "\"";
                    EXPECT_EQ(item.parent, -1) << "item " << i;
                }
                for (const std::string& name : Listing(fs)) {
                    EXPECT_TRUE(name == "first.dat" || name == "second.dat" || name == "third.dat") << name;
                    if (name != "first.dat") {
                        EXPECT_TRUE(ReadInner(fs, name).empty()) << name;
                    }
                }
                const std::vector<uint8_t> got = ReadInner(fs, "first.dat");
                ASSERT_GE(got.size(), first.size());
                EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
            } catch (const EVSFSError& e) {
                ADD_FAILURE() << "the container does not open: " << e.what();
            }
            if (HasFailure()) return;
        }
        EXPECT_GT(tried, 10);
        std::printf("page size %d: %d fault positions\n", c.pageSize, tried);
    }
}

}  // namespace
}  // namespace vault
