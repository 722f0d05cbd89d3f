// The write log reaches ".dat" and ".bdf" in position order, runs joined;
// the container it leaves must be byte for byte the one that writing every
// entry by itself in log order leaves (pages given out in the same order).
#include "container/store/plain_fs.h"
#include "container/store/vsfs.h"
#include "container/table/write_log.h"
#include "platform/memory_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using vault::TBlockRange;
using vault::TVSFSFile;
using vault::TVSingleFileSystem;

constexpr int32_t kRecordSize = 37;
constexpr int64_t kHeader = 101;
constexpr int32_t kBlock = 64;

struct Op {
    int32_t record = -1;  // -1: a BLOB entry
    std::vector<uint8_t> bytes;
    std::vector<TBlockRange> ranges;
};

struct Batch {
    std::vector<Op> ops;
    int32_t recordCount = 0;  // at write-out
    int64_t datSizeAfter = -1;  // the table's size set after the write-out, -1 none
};

// Writes the entries of a batch one by one in log order (consecutive records
// in one write), as the log did before it sorted anything.
void WriteInLogOrder(const Batch& b, vault::TAbstractFile& dat, vault::TAbstractFile& bdf) {
    size_t i = 0;
    while (i < b.ops.size()) {
        const Op& op = b.ops[i];
        if (op.record >= 0) {
            size_t j = i + 1;
            std::vector<uint8_t> run = op.bytes;
            while (j < b.ops.size() && b.ops[j].record == b.ops[j - 1].record + 1 && b.ops[j].record < b.recordCount) {
                run.insert(run.end(), b.ops[j].bytes.begin(), b.ops[j].bytes.end());
                ++j;
            }
            if (op.record < b.recordCount) {
                ASSERT_EQ(dat.Seek(kHeader + int64_t(op.record) * kRecordSize, 0), kHeader + int64_t(op.record) * kRecordSize);
                dat.WriteBuffer(run.data(), static_cast<int64_t>(run.size()));
            } else {
                j = i + 1;
            }
            i = j;
            continue;
        }
        size_t from = 0;
        for (const TBlockRange& r : op.ranges) {
            const size_t bc = size_t(r.count) * kBlock;
            ASSERT_EQ(bdf.Seek(int64_t(r.first) * kBlock, 0), int64_t(r.first) * kBlock);
            ASSERT_EQ(bdf.Write(op.bytes.data() + from, int64_t(bc)), int64_t(bc));
            from += bc;
        }
        ++i;
    }
}

// Batches of appends, rewrites and BLOB values (new blocks at the end and
// blocks written again), some records gone by the write-out.
std::vector<Batch> MakeBatches(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Batch> out;
    int32_t records = 0;
    int32_t blocks = 0;
    for (int n = 0; n < 12; ++n) {
        Batch b;
        const int count = 5 + int(rng() % 120);
        for (int k = 0; k < count; ++k) {
            Op op;
            const uint32_t kind = rng() % 10;
            if (kind < 6 || records == 0) {
                op.record = kind < 4 || records == 0 ? records++ : int32_t(rng() % uint32_t(records));
                op.bytes.resize(kRecordSize);
            } else {
                const int ranges = 1 + int(rng() % 3);
                for (int q = 0; q < ranges; ++q) {
                    TBlockRange r;
                    r.count = 1 + int32_t(rng() % 9);
                    if (rng() % 3 == 0 && blocks > r.count) {
                        r.first = int32_t(rng() % uint32_t(blocks - r.count));
                    } else {
                        r.first = blocks + int32_t(rng() % 2);
                        blocks = r.first + r.count;
                    }
                    op.ranges.push_back(r);
                    op.bytes.resize(op.bytes.size() + size_t(r.count) * kBlock);
                }
            }
            for (auto& c : op.bytes) c = static_cast<uint8_t>(rng());
            b.ops.push_back(std::move(op));
        }
        if (rng() % 4 == 0 && records > 3) records -= 1 + int32_t(rng() % 3);
        b.recordCount = records;
        if (rng() % 2 == 0) b.datSizeAfter = kHeader + int64_t(records) * kRecordSize;
        out.push_back(std::move(b));
    }
    return out;
}

// What a container holds after the batches: its bytes (an encrypted page is
// new ciphertext at every write, so they count only for a plain container),
// each inner file's bytes and the pages its data and maps lie in.
struct Image {
    std::vector<uint8_t> raw;
    std::vector<std::vector<uint8_t>> files;
    std::vector<std::vector<int32_t>> pages;

    bool operator==(const Image&) const = default;
};

Image RunContainer(const std::vector<Batch>& batches, bool viaLog, int pageSize, int extent,
                   const std::string& password) {
    platform::MemoryEnv env;
    Image image;
    {
        TVSingleFileSystem fs(&env, "t.vfs", -1, extent, pageSize, false, password, TVSingleFileSystem::kOpenCreate);
        const int hd = fs.FileOpen("t.dat", TVSingleFileSystem::kOpenCreate);
        const int hb = fs.FileOpen("t.bdf", TVSingleFileSystem::kOpenCreate);
        EXPECT_GE(hd, 0);
        EXPECT_GE(hb, 0);
        TVSFSFile dat("t.dat", fs, hd, false);
        TVSFSFile bdf("t.bdf", fs, hb, false);
        for (const Batch& b : batches) {
            if (viaLog) {
                vault::TvtBufferLogArray log(kRecordSize, 1u << 30);
                for (const Op& op : b.ops) {
                    if (op.record >= 0) log.AddRecordEntry(op.record, op.bytes.data(), 0);
                    else log.AddBlobEntry(op.ranges, op.bytes, 0);
                }
                log.FlushBuffers(dat, kHeader, b.recordCount, &bdf, kBlock);
                EXPECT_TRUE(log.Empty());
            } else {
                WriteInLogOrder(b, dat, bdf);
            }
            if (b.datSizeAfter >= 0) {
                EXPECT_TRUE(dat.SetSize(b.datSizeAfter));
            }
        }
        fs.Flush();
        for (vault::TAbstractFile* f : {static_cast<vault::TAbstractFile*>(&dat), static_cast<vault::TAbstractFile*>(&bdf)}) {
            std::vector<uint8_t> bytes(static_cast<size_t>(f->Size()));
            f->Seek(0, 0);
            f->ReadBuffer(bytes.data(), f->Size());
            image.files.push_back(std::move(bytes));
        }
        for (int32_t item = 0; item < fs.ItemCount(); ++item) {
            image.pages.push_back(fs.DataPagesOf(item));
            image.pages.push_back(fs.MapPagesOf(item));
        }
    }
    if (password.empty()) {
        auto bytes = env.FileBytes("t.vfs");
        EXPECT_TRUE(bytes.has_value());
        image.raw = bytes.value_or(std::vector<uint8_t>());
    }
    return image;
}

struct Case {
    int pageSize;
    int extent;
    const char* password;
    uint32_t seed;
};

TEST(WriteLogTest, ContainerBytesAsInLogOrder) {
    const Case cases[] = {
        {1024, 1, "", 1}, {1024, 8, "", 2}, {2048, 3, "secret", 3}, {4096, 8, "470215836", 4}, {1024, 2, "pw", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.pageSize) + " extent " + std::to_string(c.extent) + " seed " +
                     std::to_string(c.seed));
        const auto batches = MakeBatches(c.seed);
        const auto expected = RunContainer(batches, false, c.pageSize, c.extent, c.password);
        const auto got = RunContainer(batches, true, c.pageSize, c.extent, c.password);
        ASSERT_EQ(expected.files.size(), 2u);
        EXPECT_GT(expected.files[1].size(), 0u);
        EXPECT_EQ(got.raw.size(), expected.raw.size());
        EXPECT_TRUE(got == expected);
    }
}

// On a plain store, where growing one file does not bear on the other, the
// files hold the newest bytes of every place.
TEST(WriteLogTest, MemoryFilesHoldNewestBytes) {
    for (uint32_t seed = 10; seed < 14; ++seed) {
        const auto batches = MakeBatches(seed);
        vault::TMemoryPlainFileSystem a, b;
        vault::TAbstractFile* datA = a.OpenFile("t.dat", true, false, false);
        vault::TAbstractFile* bdfA = a.OpenFile("t.bdf", true, false, false);
        vault::TAbstractFile* datB = b.OpenFile("t.dat", true, false, false);
        vault::TAbstractFile* bdfB = b.OpenFile("t.bdf", true, false, false);
        for (const Batch& batch : batches) {
            vault::TvtBufferLogArray log(kRecordSize, 1u << 30);
            for (const Op& op : batch.ops) {
                if (op.record >= 0) log.AddRecordEntry(op.record, op.bytes.data(), 0);
                else log.AddBlobEntry(op.ranges, op.bytes, 0);
            }
            log.FlushBuffers(*datA, kHeader, batch.recordCount, bdfA, kBlock);
            WriteInLogOrder(batch, *datB, *bdfB);
        }
        for (auto [x, y] : {std::pair{datA, datB}, std::pair{bdfA, bdfB}}) {
            ASSERT_EQ(x->Size(), y->Size());
            std::vector<uint8_t> bx(size_t(x->Size())), by(size_t(y->Size()));
            x->Seek(0, 0);
            y->Seek(0, 0);
            x->ReadBuffer(bx.data(), x->Size());
            y->ReadBuffer(by.data(), y->Size());
            EXPECT_TRUE(bx == by) << "seed " << seed;
        }
    }
}

}  // namespace
