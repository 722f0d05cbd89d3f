/*
 * Tests MemoryEnv, an Env that holds its files in memory and is driven through the same OpenFile,
 * ResolvePath, ListDirectory and file calls as a disk-backed one. It covers case-insensitive
 * lookup, positioned reads and writes, share-mode conflicts, a byte capacity that fails writes
 * like a full disk, and rename and delete. SetFile seeds contents directly, FileBytes reads them
 * back without a handle, and BytesUsed reports the total counted against the capacity. Each test
 * builds its own MemoryEnv, so no state carries from one test to the next.
 */
#include "platform/memory_env.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Turns test text into the byte vector that SetFile takes.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Lets each call leave the disposition and status at their defaults.
std::unique_ptr<File> Open(MemoryEnv& env, const std::string& path, Access a, ShareMode s,
                           Disposition d = Disposition::OpenExisting, Status* st = nullptr) {
    return env.OpenFile(path, a, s, d, st);
}

TEST(MemoryEnv, NamesResolveWithoutRegardToCaseAndNewNamesKeepTheirSpelling) {
    MemoryEnv env;
    // SetFile also creates the folders on its path; the lookups below find /base/Issue without any
    // CreateDirectories call.
    ASSERT_TRUE(env.SetFile("/base/Issue/News.mti", Bytes("def")));
    EXPECT_EQ(env.ResolvePath("/BASE/issue/NEWS.MTI"), "/base/Issue/News.mti");
    // A missing file in an existing folder keeps the given spelling of its own name; only the
    // folder part takes the stored case.
    EXPECT_EQ(env.ResolvePath("/base/ISSUE/News.MTD"), "/base/Issue/News.MTD");
    EXPECT_TRUE(env.FileExists("/base/issue/news.mti"));
    EXPECT_TRUE(env.DirectoryExists("/Base/ISSUE"));
    EXPECT_FALSE(env.FileExists("/base/issue"));
    EXPECT_EQ(env.ListDirectory("/base/issue"), std::vector<std::string>{"News.mti"});

    auto f = Open(env, "/base/issue/news.mtd", Access::ReadWrite, ShareMode::DenyWrite, Disposition::CreateNew);
    ASSERT_TRUE(f);
    // The new file keeps the lower-case name it was given, placed under the stored Issue folder.
    EXPECT_EQ(f->Path(), "/base/Issue/news.mtd");
    // Entries are in byte order, so "News.mti" comes before "news.mtd".
    EXPECT_EQ(env.ListDirectory("/base/Issue"), (std::vector<std::string>{"News.mti", "news.mtd"}));
}

TEST(MemoryEnv, ReadsWritesAndSizesLikeAFile) {
    MemoryEnv env;
    Status st;
    auto f = Open(env, "a.bin", Access::ReadWrite, ShareMode::DenyNone, Disposition::OpenAlways, &st);
    ASSERT_TRUE(f) << st.message;
    // Writing at offset 4 of an empty file zero-fills bytes 0 to 3, which gives a size of 6.
    ASSERT_TRUE(f->WriteAt(4, "xy", 2));
    EXPECT_EQ(f->Size(), 6);
    // Filled with 9s, so any zeros read back must come from the file.
    uint8_t buf[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(f->ReadAt(0, buf, 8), 6);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), (std::vector<uint8_t>{0, 0, 0, 0, 'x', 'y'}));
    EXPECT_EQ(f->ReadAt(6, buf, 8), 0);
    EXPECT_TRUE(f->SetSize(2));
    // FileBytes finds the file under another letter case and shows the truncation to 2 bytes.
    EXPECT_EQ(*env.FileBytes("A.BIN"), (std::vector<uint8_t>{0, 0}));

    auto r = Open(env, "a.bin", Access::Read, ShareMode::DenyNone);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->WriteAt(0, "z", 1));
    EXPECT_FALSE(r->SetSize(0));

    Status missing;
    EXPECT_FALSE(Open(env, "b.bin", Access::Read, ShareMode::DenyNone, Disposition::OpenExisting, &missing));
    EXPECT_EQ(missing.error, FileError::NotFound);
    Status exists;
    EXPECT_FALSE(Open(env, "a.bin", Access::ReadWrite, ShareMode::DenyNone, Disposition::CreateNew, &exists));
    EXPECT_EQ(exists.error, FileError::AlreadyExists);
    Status noFolder;
    // CreateAlways does not create missing folders; the absent folder x gives NotFound.
    EXPECT_FALSE(Open(env, "x/b.bin", Access::ReadWrite, ShareMode::DenyNone, Disposition::CreateAlways, &noFolder));
    EXPECT_EQ(noFolder.error, FileError::NotFound);
}

TEST(MemoryEnv, ShareModesFollowTheWindowsRules) {
    struct Case {
        Access a1;
        ShareMode s1;
        Access a2;
        ShareMode s2;
        bool opens;
    };
    // Each row holds the first access and share, the second access and share, and whether the
    // second open succeeds while the first handle is held.
    const Case cases[] = {
        {Access::ReadWrite, ShareMode::DenyWrite, Access::ReadWrite, ShareMode::DenyWrite, false},
        {Access::ReadWrite, ShareMode::DenyWrite, Access::Read, ShareMode::DenyNone, true},
        {Access::ReadWrite, ShareMode::DenyWrite, Access::Read, ShareMode::DenyWrite, false},
        {Access::Read, ShareMode::DenyWrite, Access::Read, ShareMode::DenyWrite, true},
        {Access::Read, ShareMode::DenyWrite, Access::ReadWrite, ShareMode::DenyNone, false},
        {Access::Read, ShareMode::DenyNone, Access::ReadWrite, ShareMode::DenyWrite, true},
        {Access::Read, ShareMode::Exclusive, Access::Read, ShareMode::DenyNone, false},
        {Access::Read, ShareMode::DenyNone, Access::Read, ShareMode::Exclusive, false},
    };
    for (const Case& c : cases) {
        // A fresh env for each row, so no handle from an earlier row can interfere.
        MemoryEnv env;
        env.SetFile("t", Bytes("1"));
        auto first = Open(env, "t", c.a1, c.s1);
        ASSERT_TRUE(first);
        Status st;
        auto second = Open(env, "t", c.a2, c.s2, Disposition::OpenExisting, &st);
        EXPECT_EQ(second != nullptr, c.opens);
        if (!c.opens) {
            EXPECT_EQ(st.error, FileError::SharingViolation);
        }
        // Closing the first handle must drop its claim, so every refused mode can then open.
        first.reset();
        if (!c.opens) {
            EXPECT_TRUE(Open(env, "t", c.a2, c.s2));  // free once the first handle closes
        }
    }
}

TEST(MemoryEnv, CapacityFailsWritesAsAFullDisk) {
    // A capacity of 100 bytes.
    MemoryEnv env(100);
    EXPECT_TRUE(env.SetFile("a", std::vector<uint8_t>(60)));
    // 60 plus 41 is 101, one byte over the capacity, so the whole file is refused.
    EXPECT_FALSE(env.SetFile("b", std::vector<uint8_t>(41)));
    auto f = Open(env, "c", Access::ReadWrite, ShareMode::DenyNone, Disposition::CreateNew);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->WriteAt(0, std::vector<uint8_t>(40).data(), 40));
    // c holds 40 bytes and a holds 60, for a total of 100, so one more byte fails.
    EXPECT_FALSE(f->WriteAt(40, "x", 1));
    // Growing the file to 2^40 bytes is refused the same way.
    EXPECT_FALSE(f->SetSize(int64_t(1) << 40));
    EXPECT_EQ(env.BytesUsed(), 100);
    EXPECT_TRUE(env.DeleteFile("A").ok());
    // Deleting a, named here in another case, frees its 60 bytes and leaves c's 40.
    EXPECT_EQ(env.BytesUsed(), 40);
    EXPECT_TRUE(f->WriteAt(40, "x", 1));
}

TEST(MemoryEnv, RenameKeepsAnExistingTargetAndDeleteLeavesOpenHandlesTheirBytes) {
    MemoryEnv env;
    env.SetFile("d/a", Bytes("A"));
    env.SetFile("d/b", Bytes("B"));
    // d/B names the existing b in another case, so the rename is refused.
    EXPECT_EQ(env.RenameFile("d/a", "d/B").error, FileError::AlreadyExists);
    // Renaming a to A only changes the case of the same file, so it succeeds.
    EXPECT_TRUE(env.RenameFile("d/a", "d/A").ok());
    EXPECT_EQ(env.ListDirectory("d"), (std::vector<std::string>{"A", "b"}));
    auto f = Open(env, "d/b", Access::Read, ShareMode::DenyNone);
    ASSERT_TRUE(f);
    // Delete removes the name, but the open handle still reads the old bytes.
    EXPECT_TRUE(env.DeleteFile("d/b").ok());
    EXPECT_FALSE(env.FileExists("d/b"));
    char c = 0;
    EXPECT_EQ(f->ReadAt(0, &c, 1), 1);
    EXPECT_EQ(c, 'B');
    // CreateDirectories makes all three levels in one call.
    EXPECT_TRUE(env.CreateDirectories("e/f/g").ok());
    EXPECT_TRUE(env.DirectoryExists("E/F"));
}

}  // namespace
}  // namespace platform
