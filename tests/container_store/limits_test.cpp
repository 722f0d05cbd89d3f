// The container when the disk runs full, and held wholly in memory.
#include "container/store/page_file.h"
#include "container/store/store_error.h"
#include "container/store/vsfs.h"
#include "platform/env.h"
#include "store_test_util.h"

#include <gtest/gtest.h>

namespace {

using storetest::TempDir;
using vault::TPageFileManager;
using vault::TVSingleFileSystem;

// Files that refuse to grow past a fixed size, as on a full disk.
class LimitedFile : public platform::File {
public:
    // Wraps another file and passes every call through, except that writes and resizes that would
    // reach past limit_ bytes are refused, as on a full disk.
    LimitedFile(std::unique_ptr<platform::File> inner, int64_t limit) : inner_(std::move(inner)), limit_(limit) {}
    int64_t ReadAt(int64_t o, void* b, int64_t n) override { return inner_->ReadAt(o, b, n); }
    // A write whose end o + n passes the limit fails whole before the inner file is touched, so no
    // partial write lands; a write ending exactly at the limit still goes through.
    bool WriteAt(int64_t o, const void* b, int64_t n) override { return o + n <= limit_ && inner_->WriteAt(o, b, n); }
    int64_t Size() override { return inner_->Size(); }
    // Shrinking always reaches the inner file; only growth past the limit is refused.
    bool SetSize(int64_t n) override { return n <= limit_ && inner_->SetSize(n); }
    bool Flush() override { return inner_->Flush(); }
    const std::string& Path() const override { return inner_->Path(); }
    platform::Access access() const override { return inner_->access(); }

private:
    std::unique_ptr<platform::File> inner_;
    int64_t limit_;
};

// Forwards every call to the default Env, but each file it opens comes back wrapped in a
// LimitedFile with the same limit.
class LimitedEnv : public platform::Env {
public:
    explicit LimitedEnv(int64_t limit) : base_(platform::Env::Default()), limit_(limit) {}
    std::string ResolvePath(const std::string& p) override { return base_->ResolvePath(p); }
    std::unique_ptr<platform::File> OpenFile(const std::string& path, platform::Access a, platform::ShareMode s,
                                             platform::Disposition d, platform::Status* st) override {
        auto f = base_->OpenFile(path, a, s, d, st);
        // A failed open is returned unwrapped, keeping whatever status the base Env set.
        if (!f) return f;
        return std::make_unique<LimitedFile>(std::move(f), limit_);
    }
    bool FileExists(const std::string& p) override { return base_->FileExists(p); }
    bool DirectoryExists(const std::string& p) override { return base_->DirectoryExists(p); }
    platform::Status DeleteFile(const std::string& p) override { return base_->DeleteFile(p); }
    platform::Status RenameFile(const std::string& a, const std::string& b) override { return base_->RenameFile(a, b); }
    platform::Status CreateDirectories(const std::string& p) override { return base_->CreateDirectories(p); }
    std::vector<std::string> ListDirectory(const std::string& p) override { return base_->ListDirectory(p); }
    double Now() override { return base_->Now(); }
    uint64_t TickCount() override { return base_->TickCount(); }

private:
    platform::Env* base_;
    int64_t limit_;
};

TEST(Limits, FullDiskFailsTheWriteWithNoRoomAndKeepsTheContainerWhole) {
    TempDir dir;
    const std::string path = dir.File("full.edb");
    // Room for the 280 bytes before page 0 and for pages 0..39 of 4096 bytes: 280 + 40 * 4096 =
    // 164120, so a 41st page would end past the limit.
    LimitedEnv env(280 + 40 * 4096);
    const auto small = storetest::Pattern(5000, 1);
    {
        TVSingleFileSystem fs(&env, path, -1, 8, 4096, false, "", TVSingleFileSystem::kOpenCreate);
        int full = 0;
        fs.onDiskFull = [&] { ++full; };
        const int h = fs.FileOpen("big", TVSingleFileSystem::kOpenCreate);
        // 60 pages' worth at 4064 data bytes per page, more than the 40 pages the limit allows.
        const auto big = storetest::Pattern(4064 * 60, 2);
        // The write fails whole: it reports 0 bytes written, sets the no-room error and runs the
        // disk-full callback exactly once.
        EXPECT_EQ(fs.FileWrite(h, big.data(), static_cast<int64_t>(big.size())), 0);
        EXPECT_EQ(fs.LastError(), vault::kVsfsNoRoom);
        EXPECT_EQ(full, 1);
        // The failed write leaves the inner file's length at 0.
        EXPECT_EQ(fs.FileSize(h), 0);
        // Asking for the same length through FileSetSize fails the same way and runs the callback
        // a second time.
        EXPECT_EQ(fs.FileSetSize(h, 4064 * 60), vault::kVsfsNoRoom);
        EXPECT_EQ(full, 2);
        // What fits still goes in.
        EXPECT_EQ(fs.FileWrite(h, small.data(), 5000), 5000);
        fs.FileClose(h);
    }
    // Opened again through the default Env and read only, so the check sees what actually reached
    // the disk.
    TVSingleFileSystem fs(platform::Env::Default(), path, -1, 8, 4096, false, "", TPageFileManager::kOpenReadOnly);
    const int h = fs.FileOpen("big", TPageFileManager::kOpenReadOnly);
    std::vector<uint8_t> back(5000);
    ASSERT_EQ(fs.FileRead(h, back.data(), 5000), 5000);
    EXPECT_EQ(back, small);
    // The page count is still a whole number of 8-page extents plus page 0, so the failed growth
    // left no partial extent counted.
    EXPECT_EQ(fs.FreeSpace().ExtentCount() * 8 + 1, fs.PageFile().TotalPageCount());
}

TEST(Limits, InMemoryContainerLeavesNoFile) {
    TempDir dir;
    const std::string path = dir.File("mem.edb");
    {
        // The true argument keeps the whole container in memory; data written through a handle
        // still reads back before it is closed.
        TVSingleFileSystem fs(platform::Env::Default(), path, -1, 8, 4096, true, "pw", TVSingleFileSystem::kOpenCreate);
        const int h = fs.FileOpen("a", TVSingleFileSystem::kOpenCreate);
        ASSERT_EQ(fs.FileWrite(h, "abc", 3), 3);
        fs.FileSeek(h, 0, 0);
        char buf[3];
        ASSERT_EQ(fs.FileRead(h, buf, 3), 3);
        EXPECT_EQ(std::string(buf, 3), "abc");
        fs.FileClose(h);
    }
    // Nothing is written to the path, not even on close.
    EXPECT_FALSE(std::filesystem::exists(path));
    try {
        // An in-memory container can only be created, so opening one at the same path throws.
        TVSingleFileSystem fs(platform::Env::Default(), path, -1, 8, 4096, true, "", TPageFileManager::kOpenReadOnly);
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "TVSFSMemoryFile.Open - File cannot be open, only creation is available.");
    }
}

TEST(Limits, CreateOfAnExistingFileOpensItWhenAsked) {
    TempDir dir;
    const std::string path = dir.File("keep.edb");
    {
        TVSingleFileSystem fs(platform::Env::Default(), path, -1, 8, 4096, false, "", TVSingleFileSystem::kOpenCreate);
        fs.FileCreate("kept");
    }
    // Create with the last argument true opens the existing container instead of replacing it; the
    // 2/544 geometry asked for is ignored and the stored 4096 page size is used, with write
    // access.
    TVSingleFileSystem fs(platform::Env::Default(), path, -1, 2, 544, false, "", TVSingleFileSystem::kOpenCreate, true);
    EXPECT_TRUE(fs.FileExists("kept"));
    EXPECT_EQ(fs.PageFile().PageSize(), 4096);
    EXPECT_FALSE(fs.ReadOnly());
}

}  // namespace
