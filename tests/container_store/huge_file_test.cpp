/*
 * Tests TVSFSHugeFile, which spreads one logical file over a chain of part files named after the
 * first with "1", "2" and so on appended. Each part starts with a 280-byte header holding a
 * signature, the maximum part size at byte 8 and the next part's name from byte 16, followed by
 * data. The tests create files, write across part boundaries, reopen them, cut chains short,
 * shrink them and check the error messages.
 */
#include "container/store/huge_file.h"
#include "container/store/store_error.h"
#include "platform/env.h"
#include "store_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using storetest::ReadAll;
using storetest::TempDir;
using vault::EVSFSError;
using vault::TVSFSHugeFile;

// Reads the next part's name, NUL-terminated, from byte 16 of a header; empty marks the last part.
std::string NextName(const std::vector<uint8_t>& part, size_t at = 0) {
    return std::string(reinterpret_cast<const char*>(part.data() + at + 16));
}

// Parts of 380 bytes carry 100 logical bytes each.
constexpr int64_t kSmallPart = 380;

TEST(HugeFile, NewPartHasHeaderOnly) {
    TempDir dir;
    // Creating writes only the header: 280 bytes, zero after the part size because no next part
    // exists.
    TVSFSHugeFile f(platform::Env::Default(), dir.File("c.edb"), 1000, false, false, false);
    f.Create();
    f.Close();
    auto bytes = ReadAll(dir.File("c.edb"));
    ASSERT_EQ(bytes.size(), 280u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "AAMVHFSS");
    EXPECT_EQ(storetest::I64(bytes, 8), 1000);
    for (size_t i = 16; i < 280; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST(HugeFile, WritesAcrossPartBoundariesAndChainsParts) {
    TempDir dir;
    const std::string name = dir.File("c.edb");
    // 250 bytes at 100 per part need 3 parts holding 100, 100 and 50, so the last is 280 + 50 =
    // 330 bytes.
    auto data = storetest::Pattern(250, 1);
    {
        TVSFSHugeFile f(platform::Env::Default(), name, kSmallPart, false, false, false);
        f.Create();
        ASSERT_TRUE(f.WriteAt(0, data.data(), 250));
        EXPECT_EQ(f.Size(), 250);
        EXPECT_EQ(f.PartCount(), 3);
        std::vector<uint8_t> back(30);
        ASSERT_EQ(f.ReadAt(90, back.data(), 30), 30);
        EXPECT_EQ(0, std::memcmp(back.data(), data.data() + 90, 30));
    }
    auto p0 = ReadAll(name), p1 = ReadAll(name + "1"), p2 = ReadAll(name + "2");
    ASSERT_EQ(p0.size(), 380u);
    ASSERT_EQ(p1.size(), 380u);
    ASSERT_EQ(p2.size(), 330u);
    EXPECT_EQ(NextName(p0), "c.edb1");
    EXPECT_EQ(NextName(p1), "c.edb2");
    EXPECT_EQ(NextName(p2), "");
    EXPECT_EQ(0, std::memcmp(p0.data() + 280, data.data(), 100));
    EXPECT_EQ(0, std::memcmp(p1.data() + 280, data.data() + 100, 100));
    EXPECT_EQ(0, std::memcmp(p2.data() + 280, data.data() + 200, 50));
    // The last part stores the maximum part size too, not just the first.
    EXPECT_EQ(storetest::I64(p2, 8), kSmallPart);

    // Reopening honours the stored part size, not the one asked for.
    TVSFSHugeFile g(platform::Env::Default(), name, -1, false, false, true);
    // Asked with -1, the part size comes from the stored header.
    g.Open();
    EXPECT_EQ(g.MaxPartSize(), kSmallPart);
    EXPECT_EQ(g.Size(), 250);
    std::vector<uint8_t> all(250);
    // Reads from the position just after Open, the start.
    g.ReadBuffer(all.data(), 250);
    EXPECT_EQ(all, data);
}

TEST(HugeFile, ChainEndsAtMissingOrShortPart) {
    TempDir dir;
    const std::string name = dir.File("c.edb");
    {
        TVSFSHugeFile f(platform::Env::Default(), name, kSmallPart, false, false, false);
        f.Create();
        auto data = storetest::Pattern(250, 2);
        ASSERT_TRUE(f.WriteAt(0, data.data(), 250));
    }
    // Without part 2 the chain stops at part 1, leaving 200 bytes.
    std::filesystem::remove(name + "2");
    {
        TVSFSHugeFile f(platform::Env::Default(), name, -1, false, false, true);
        f.Open();
        EXPECT_EQ(f.PartCount(), 2);
        EXPECT_EQ(f.Size(), 200);
    }
    // A part shorter than the maximum ends the chain although it names another.
    std::filesystem::resize_file(name + "1", 330);
    // Part 2 exists again but part 1, now 330 bytes, holds only 50 bytes of data, so the size is
    // 100 + 50 = 150.
    storetest::WriteAll(name + "2", ReadAll(name + "1"));
    TVSFSHugeFile f(platform::Env::Default(), name, -1, false, false, true);
    f.Open();
    EXPECT_EQ(f.PartCount(), 2);
    EXPECT_EQ(f.Size(), 150);
}

TEST(HugeFile, ShrinkDeletesTrailingPartsAndGapReadsZero) {
    TempDir dir;
    const std::string name = dir.File("c.edb");
    TVSFSHugeFile f(platform::Env::Default(), name, kSmallPart, false, false, false);
    f.Create();
    const uint8_t one = 7;
    // One byte at 260 makes size 261 over three parts; the unwritten bytes before it read as zero.
    ASSERT_TRUE(f.WriteAt(260, &one, 1));
    EXPECT_EQ(f.Size(), 261);
    std::vector<uint8_t> gap(261, 1);
    ASSERT_EQ(f.ReadAt(0, gap.data(), 261), 261);
    for (int i = 0; i < 260; ++i) ASSERT_EQ(gap[i], 0) << i;
    EXPECT_EQ(gap[260], 7);
    // 120 bytes need two parts: part 1 keeps 20 data bytes (300 in all), part 2 is deleted and the
    // next name cleared.
    f.SetSize(120);
    EXPECT_EQ(f.PartCount(), 2);
    EXPECT_FALSE(std::filesystem::exists(name + "2"));
    auto p1 = ReadAll(name + "1");
    EXPECT_EQ(p1.size(), 300u);
    EXPECT_EQ(NextName(p1), "");
}

TEST(HugeFile, CreateReplacesOldChainAndSkipsForeignNames) {
    TempDir dir;
    const std::string name = dir.File("c.edb");
    {
        TVSFSHugeFile f(platform::Env::Default(), name, kSmallPart, false, false, false);
        f.Create();
        auto data = storetest::Pattern(250, 3);
        ASSERT_TRUE(f.WriteAt(0, data.data(), 250));
    }
    // A file that is not a part of the chain, with a name the chain would use next.
    storetest::WriteAll(name + "3", {1, 2, 3});
    TVSFSHugeFile f(platform::Env::Default(), name, kSmallPart, false, false, false);
    // Creating over an existing chain removes its old parts.
    f.Create();
    EXPECT_FALSE(std::filesystem::exists(name + "2"));
    auto data = storetest::Pattern(350, 4);
    ASSERT_TRUE(f.WriteAt(0, data.data(), 350));
    // 350 bytes need four parts; the name ending in 3 is taken, so the fourth part becomes name4.
    EXPECT_EQ(f.PartPaths(), (std::vector<std::string>{name, name + "1", name + "2", name + "4"}));
    EXPECT_EQ(ReadAll(name + "3"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(HugeFile, Messages) {
    TempDir dir;
    const std::string name = dir.File("c.edb");
    struct Case {
        std::function<void()> run;
        std::string message;
    };
    std::vector<Case> cases = {
        {[&] { TVSFSHugeFile(platform::Env::Default(), name, -1, false, false, true).Open(); },
         "File '" + name + "' not found"},
        {[&] { TVSFSHugeFile(platform::Env::Default(), name, 379, false, false, false).Create(); },
         "File part size is too small. Minimal part size is 380"},
        {[&] {
             // 300 bytes of 'x' are long enough for a header but lack the signature.
             storetest::WriteAll(name, std::vector<uint8_t>(300, 'x'));
             TVSFSHugeFile(platform::Env::Default(), name, -1, false, false, true).Open();
         },
         "File c.edb has corrupted header."},
        {[&] {
             TVSFSHugeFile f(platform::Env::Default(), name, 1000, false, false, false);
             f.Create();
             f.Seek(-1, TVSFSHugeFile::kFromBeginning);
         },
         "TVSFSHugeFile.Seek - Offset < 0 from file beginning."},
        {[&] {
             TVSFSHugeFile f(platform::Env::Default(), name, 1000, false, false, false);
             f.Create();
             // The file is empty, so a 1-byte read at offset 10 fails.
             f.Seek(10, TVSFSHugeFile::kFromBeginning);
             char c;
             f.Read(&c, 1);
         },
         "TVSFSHugeFile.Read - Stream read error."},
        {[&] {
             TVSFSHugeFile f(platform::Env::Default(), name, 1000, false, false, false);
             f.Create();
             // Open after Create on the same object is refused.
             f.Open();
         },
         "TVSFSHugeFile.InternalOpen - File is already open."},
    };
    for (const auto& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const EVSFSError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
