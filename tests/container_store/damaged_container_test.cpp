// Containers with damaged numbers in places whose checks were recomputed, as
// a program that rewrites them would leave them: refused or read, never an
// overflow (these ran under UBSan).
#include "container/store/page_file.h"
#include "container/store/store_error.h"
#include "container/store/vsfs.h"
#include "platform/memory_env.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vault {
namespace {

const std::string kPath = "/c/t.edb";

// A container of one inner file, its bytes.
std::vector<uint8_t> MakeContainer() {
    platform::MemoryEnv env;
    env.CreateDirectories("/c");
    {
        TVSingleFileSystem fs(&env, kPath, -1, 8, 4096, false, "", TVSingleFileSystem::kOpenCreate);
        const int h = fs.FileOpen("a.txt", TVSingleFileSystem::kOpenCreate);
        EXPECT_GT(h, 0);
        EXPECT_EQ(fs.FileWrite(h, "hello", 5), 5);
        fs.FileClose(h);
        fs.Flush();
    }
    return *env.FileBytes(kPath);
}

TEST(DamagedContainer, PageSizesOutsideTheFormatAreRefusedBeforeAnythingIsComputedFromThem) {
    const std::vector<uint8_t> sound = MakeContainer();
    const int64_t header = TVSFSHugeFile::kPartHeaderSize;
    for (uint32_t pageSize : {0x80000000u, 0xFFFFFFFFu, 0u, 543u, (1u << 24) + 1}) {
        SCOPED_TRACE(pageSize);
        std::vector<uint8_t> bytes = sound;
        ContainerHeader h;
        ASSERT_TRUE(h.Load(bytes.data() + header));
        h.pageSize = static_cast<int32_t>(pageSize);
        h.Store(bytes.data() + header);  // the check value recomputed
        platform::MemoryEnv env;
        env.SetFile(kPath, bytes);
        try {
            TVSingleFileSystem fs(&env, kPath, -1, 8, 4096, false, "", TPageFileManager::kOpenReadOnly);
            ADD_FAILURE() << "opened";
        } catch (const EVSFSError& e) {
            EXPECT_STREQ(e.what(), "TVSingleFileSystem.LoadHeader - Invalid VSFS file, header is corrupted.");
        }
    }
}

TEST(DamagedContainer, DirectoryItemTimesOfAnyValueAreListed) {
    // Last write times with the high word 0x80000000 and all ones: the
    // listing gives the DOS time of a date outside 1980..2107 (1 January 1980).
    for (uint64_t time : {0x8000000000000000ULL, ~0ULL, 0ULL}) {
        SCOPED_TRACE(time);
        platform::MemoryEnv env;
        env.SetFile(kPath, MakeContainer());
        {
            TVSingleFileSystem fs(&env, kPath, -1, 8, 4096, false, "", TPageFileManager::kOpenReadWrite);
            TPageFileManager& pf = fs.PageFile();
            const int32_t dirPage = pf.Header().firstDirPage;
            std::vector<uint8_t> data(static_cast<size_t>(pf.DataSize()));
            PageHeader ph;
            ASSERT_TRUE(pf.ReadPage(dirPage, &ph, data.data(), -1, false, nullptr));
            // Item 0 is the file: its last write time at byte 20.
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(data.data() + 224)), "a.txt");
            for (int i = 0; i < 8; ++i) data[size_t(20 + i)] = uint8_t(time >> (8 * i));
            ASSERT_TRUE(pf.WritePage(dirPage, ph, data.data(), -1, nullptr));
            pf.Flush();
        }
        TVSingleFileSystem fs(&env, kPath, -1, 8, 4096, false, "", TPageFileManager::kOpenReadOnly);
        TVSFSSearchRec rec;
        ASSERT_EQ(fs.FindFirst("*", 0, rec), 0);
        EXPECT_EQ(rec.name, "a.txt");
        EXPECT_EQ(rec.lastWriteTime, time);
        if (time != 0) {
            EXPECT_EQ(rec.time, (1 << 5 | 1) << 16);
        }
        fs.FindClose(rec);
    }
}

}  // namespace
}  // namespace vault
