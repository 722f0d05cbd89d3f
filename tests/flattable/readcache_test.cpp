// The write-through chunk cache must always read what the file holds.
#include "flat_support.h"

#include "flattable/readcache.h"
#include "platform/file.h"

#include <random>

namespace flattable::testing {
namespace {

TEST(FlatReadCache, ReadsMatchTheFileThroughWritesGrowthAndEviction) {
    ScratchDir dir;
    platform::Status st;
    auto file = platform::Env::Default()->OpenFile(dir.Path("c.bin"), platform::Access::ReadWrite,
                                                   platform::ShareMode::DenyNone, platform::Disposition::CreateAlways, &st);
    ASSERT_TRUE(file) << st.message;
    std::vector<uint8_t> init(size_t(TReadCache::kChunk) * 2 + 100);
    for (size_t i = 0; i < init.size(); ++i) init[i] = uint8_t(i * 7);
    ASSERT_TRUE(file->WriteAt(0, init.data(), int64_t(init.size())));
    TReadCache cache;
    cache.Attach(file.get(), 2);  // two chunks: eviction happens all the time
    std::vector<uint8_t> model = init;
    std::mt19937 rng(5);
    const int64_t K = TReadCache::kChunk;
    for (int step = 0; step < 400; ++step) {
        int op = int(rng() % 10);
        int64_t size = int64_t(model.size());
        if (op < 5) {  // read somewhere, also past the end
            int64_t at = int64_t(rng() % uint64_t(size + 200)), n = int64_t(rng() % 3000);
            std::vector<uint8_t> got(size_t(n), 0xEE);
            int64_t r = cache.Read(at, got.data(), n);
            int64_t want = std::max<int64_t>(0, std::min(n, size - at));
            ASSERT_EQ(r, want) << step;
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + r, model.begin() + std::min(at, size))) << step;
        } else if (op < 9) {  // write, sometimes past the end (the gap reads as zeros)
            int64_t at = int64_t(rng() % uint64_t(size + (op == 8 ? K : 10))), n = 1 + int64_t(rng() % 2000);
            std::vector<uint8_t> data(static_cast<size_t>(n), static_cast<uint8_t>(step));
            ASSERT_TRUE(cache.Write(at, data.data(), n));
            if (at + n > size) model.resize(size_t(at + n), 0);
            std::copy(data.begin(), data.end(), model.begin() + at);
        } else {  // shrink or grow
            int64_t n = int64_t(rng() % uint64_t(3 * K));
            ASSERT_TRUE(cache.SetSize(n));
            model.resize(size_t(n), 0);
        }
        ASSERT_EQ(cache.Size(), int64_t(model.size()));
    }
    std::vector<uint8_t> onDisk(model.size());
    ASSERT_EQ(file->ReadAt(0, onDisk.data(), int64_t(onDisk.size())), int64_t(onDisk.size()));
    EXPECT_EQ(onDisk, model);
    cache.Detach();
}

// What was present at attach is read in place; rewrites inside it, growth
// past it and reads across its end must all show the file's bytes.
TEST(FlatReadCache, ReadsAcrossThePartPresentAtAttach) {
    ScratchDir dir;
    platform::Status st;
    auto file = platform::Env::Default()->OpenFile(dir.Path("m.bin"), platform::Access::ReadWrite,
                                                   platform::ShareMode::DenyNone, platform::Disposition::CreateAlways, &st);
    ASSERT_TRUE(file) << st.message;
    std::vector<uint8_t> model(5000);
    for (size_t i = 0; i < model.size(); ++i) model[i] = uint8_t(i * 13 + 1);
    ASSERT_TRUE(file->WriteAt(0, model.data(), int64_t(model.size())));
    TReadCache cache;
    cache.Attach(file.get(), 4);
    auto check = [&](int64_t at, int64_t n) {
        std::vector<uint8_t> got(size_t(n), 0xEE);
        ASSERT_EQ(cache.Read(at, got.data(), n), n) << at;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), model.begin() + at)) << at;
    };
    check(0, 5000);
    const uint8_t inside[3] = {9, 8, 7};
    ASSERT_TRUE(cache.Write(4096, inside, 3));  // inside the attached part
    std::copy(inside, inside + 3, model.begin() + 4096);
    std::vector<uint8_t> tail(3000, 0x5A);
    ASSERT_TRUE(cache.Write(4990, tail.data(), int64_t(tail.size())));  // across its end
    model.resize(4990 + tail.size());
    std::copy(tail.begin(), tail.end(), model.begin() + 4990);
    check(4090, 10);
    check(4900, 200);
    check(0, int64_t(model.size()));
    ASSERT_TRUE(cache.SetSize(100));  // shrink below it, then grow with zeros
    ASSERT_TRUE(cache.SetSize(6000));
    model.resize(100);
    model.resize(6000, 0);
    check(0, 6000);
    std::vector<uint8_t> past(10);
    EXPECT_EQ(cache.Read(5995, past.data(), 10), 5);
    cache.Detach();
}

}  // namespace
}  // namespace flattable::testing
