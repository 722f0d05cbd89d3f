/*
 * Tests the four compression modes of vtCompressBuffer and vtDecompressBuffer and the PPMd block
 * coder beneath them. Mode 0 stores bytes unchanged, mode 1 writes a plain zlib stream, and modes
 * 2 and 3 cut the input into blocks, each a record of a length word, a parameter word and coded
 * bytes. Records walks that framing so tests can check record counts and parameters, and
 * DecodeRecord feeds one record straight to ppmd::DecodeBlock. Inputs come from seeded generators,
 * so every run compresses the same bytes. Further tests compare the output with zlib, python3, the
 * vaulttool binary and vector files from an independent PPMd coder, and skip when those are
 * absent.
 */
#include "container/compress/compress.h"
#include "container/compress/ppmd.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Deterministic cheat-like text: titles, codes and hints.
Bytes CheatText(size_t n, uint32_t seed = 7) {
    // Randomly drawn words give text as repetitive as cheat listings. CRLF, a number and a
    // Windows-1252 umlaut byte each fill one sixteenth of the gaps.
    static const char* const kWords[] = {
        "Press",  "during", "the",    "game",   "to",     "get",     "all",     "weapons", "Enter",
        "code",   "at",     "main",   "menu",   "God",    "mode",    "level",   "skip",    "ammo",
        "Health", "unlock", "secret", "cars",   "Tipp:",  "Cheat:",  "money",   "F12",     "SHIFT",
        "+",      "[",      "]",      "Sie",    "den",    "Code",    "ein",     "und",     "bekommen",
    };
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(n);
    while (out.size() < n) {
        const std::string w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
        out.insert(out.end(), w.begin(), w.end());
        const uint32_t r = rng() % 16;
        if (r == 0) {
            out.push_back('\r');
            out.push_back('\n');
        } else if (r == 1) {
            const std::string num = std::to_string(rng() % 100000);
            out.push_back(' ');
            out.insert(out.end(), num.begin(), num.end());
            out.push_back(' ');
        } else if (r == 2) {
            out.push_back(uint8_t(0xE4 + rng() % 3));  // Windows-1252 umlauts
            out.push_back(' ');
        } else {
            out.push_back(' ');
        }
    }
    // The last word can run past n, so the output is cut to exactly n bytes.
    out.resize(n);
    return out;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

// Reads a little-endian 32-bit word; at+3 must lie inside b.
uint32_t LE32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

struct Record {
    size_t offset;  // of the length field
    uint32_t length;
    uint32_t param;
};

// Walks the framing of modes 2 and 3: each record is a 4-byte length L followed by L bytes, the
// first four of them the parameter word, so the next record starts 4 + L bytes further on. A
// record head needs 8 bytes. A tail shorter than that, or a length running past the end, fails the
// exact-fill check.
std::vector<Record> Records(const Bytes& c) {
    std::vector<Record> recs;
    size_t pos = 0;
    while (pos + 8 <= c.size()) {
        Record r{pos, LE32(c, pos), LE32(c, pos + 4)};
        recs.push_back(r);
        pos += 4 + r.length;
    }
    EXPECT_EQ(pos, c.size()) << "records must fill the output exactly";
    return recs;
}

// Decodes one record on its own and returns the block's bytes.
Bytes DecodeRecord(const Bytes& c, const Record& r, int order, uint32_t mb) {
    // Skips the length and parameter words and hands the L - 4 coded bytes to DecodeBlock; mb is
    // given in megabytes and shifted into bytes. The 2 MB output room exceeds any block these
    // tests decode, whose largest is 1 638 400 bytes.
    Bytes out(2 * 1024 * 1024);
    size_t produced = 0;
    const auto st = vault::ppmd::DecodeBlock(c.data() + r.offset + 8, r.length - 4, order, mb << 20, out.data(),
                                             out.size(), &produced);
    EXPECT_EQ(st, vault::ppmd::Status::Ok);
    out.resize(produced);
    return out;
}

Bytes Compress(const Bytes& in, int mode) {
    Bytes out;
    EXPECT_TRUE(vault::vtCompressBuffer(in.data(), in.size(), mode, out)) << "mode " << mode << " size " << in.size();
    return out;
}

// Decompression is told the exact original length, which WrongExpectedLengthFails shows every mode
// requires.
void ExpectRoundTrip(const Bytes& in, int mode) {
    const Bytes c = Compress(in, mode);
    Bytes d;
    ASSERT_TRUE(vault::vtDecompressBuffer(c.data(), c.size(), mode, in.size(), d))
        << "mode " << mode << " size " << in.size();
    EXPECT_TRUE(d == in) << "mode " << mode << " size " << in.size();
}

TEST(CompressTest, RoundTripsRepetitiveAndRandomData) {
    const Bytes same(200000, 'A');
    Bytes pattern(200000);
    // Text that repeats with a period of 12 bytes.
    for (size_t i = 0; i < pattern.size(); i++) pattern[i] = uint8_t("IDDQD IDKFA "[i % 12]);
    const Bytes random = RandomBytes(30000, 99);
    for (int mode = 0; mode <= 3; mode++) {
        ExpectRoundTrip(same, mode);
        ExpectRoundTrip(pattern, mode);
        ExpectRoundTrip(random, mode);
    }
    // Repetitive data shrinks to almost nothing; random data may grow a little but fits the room.
    EXPECT_LT(Compress(same, 2).size(), 1000u);
    EXPECT_LT(Compress(pattern, 3).size(), 1000u);
    // The bound n + n/20 + 50 lets the 30000 random bytes take up to 31550 bytes.
    EXPECT_LE(Compress(random, 2).size(), random.size() + random.size() / 20 + 50);
}

TEST(CompressTest, RoundTripsAtBlockBoundaries) {
    const Bytes text = CheatText(819201);
    struct Case {
        int mode;
        size_t n;
        size_t records;
    };
    // Mode 2 blocks hold 819200 bytes, so 819200 bytes make one record and 819201 make two. Mode 3
    // keeps 819201 bytes in one record. Modes 0 and 1 have no records, so their cases only
    // round-trip.
    const Case cases[] = {
        {0, 1, 0},      {0, 819201, 0},      {1, 1, 0},      {1, 819199, 0}, {1, 819201, 0},
        {2, 1, 1},      {2, 819199, 1},      {2, 819200, 1}, {2, 819201, 2}, {3, 1, 1},
        {3, 819201, 1},  // one block: mode 3 blocks hold 1 638 400 bytes
    };
    for (const Case& c : cases) {
        const Bytes in(text.begin(), text.begin() + std::ptrdiff_t(c.n));
        const Bytes out = Compress(in, c.mode);
        Bytes d;
        ASSERT_TRUE(vault::vtDecompressBuffer(out.data(), out.size(), c.mode, in.size(), d))
            << "mode " << c.mode << " size " << c.n;
        EXPECT_TRUE(d == in) << "mode " << c.mode << " size " << c.n;
        if (c.mode < 2) continue;
        const auto recs = Records(out);
        ASSERT_EQ(recs.size(), c.records) << "mode " << c.mode << " n " << c.n;
        for (const auto& r : recs) {
            // 0x6134 and 0x631F are the parameter words the compressor writes for modes 2 and 3.
            EXPECT_EQ(r.param, c.mode == 2 ? 0x6134u : 0x631Fu);
            EXPECT_GE(r.length, 4u + 4u);  // parameter word and at least the coder flush
        }
        EXPECT_LE(out.size(), c.n + c.n / 20 + 50);
    }
    // The 1-byte value: one record, length field then 0x6134 little-endian.
    const Bytes one = Compress(Bytes{'X'}, 2);
    ASSERT_GE(one.size(), 12u);
    EXPECT_EQ(one[4], 0x34);
    EXPECT_EQ(one[5], 0x61);
    EXPECT_EQ(one[6], 0x00);
    EXPECT_EQ(one[7], 0x00);
    // The length word covers everything after itself.
    EXPECT_EQ(LE32(one, 0), one.size() - 4);
}

// A BLOB value of 2 000 000 bytes in mode 2, compressed once for the tests below.
class TwoMillionBytes : public ::testing::Test {
protected:
    // The two million bytes are compressed once per suite, and both tests share them; the static
    // pointers live from SetUpTestSuite to TearDownTestSuite.
    static void SetUpTestSuite() {
        in_ = new Bytes(CheatText(2000000, 11));
        c_ = new Bytes(Compress(*in_, 2));
    }
    static void TearDownTestSuite() {
        delete in_;
        delete c_;
    }
    static Bytes* in_;
    static Bytes* c_;
};
Bytes* TwoMillionBytes::in_ = nullptr;
Bytes* TwoMillionBytes::c_ = nullptr;

TEST_F(TwoMillionBytes, ModeTwoStoresThreeIndependentRecords) {
    const Bytes& in = *in_;
    const Bytes& c = *c_;
    const auto recs = Records(c);
    ASSERT_EQ(recs.size(), 3u);
    // 2 000 000 = 819200 + 819200 + 361600: two full blocks and the remainder.
    const size_t sizes[] = {819200, 819200, 361600};
    size_t at = 0;
    for (size_t i = 0; i < 3; i++) {
        // Each record decodes on its own with order 5 and 20 MB, so no block depends on model
        // state left by the one before.
        const Bytes block = DecodeRecord(c, recs[i], 5, 20);
        ASSERT_EQ(block.size(), sizes[i]);
        EXPECT_TRUE(std::equal(block.begin(), block.end(), in.begin() + std::ptrdiff_t(at)));
        at += sizes[i];
    }
    Bytes d;
    ASSERT_TRUE(vault::vtDecompressBuffer(c.data(), c.size(), 2, in.size(), d));
    EXPECT_TRUE(d == in);
}

TEST_F(TwoMillionBytes, DamagedBlockFailsWithoutHarmingLaterBlocks) {
    const Bytes& in = *in_;
    const Bytes& c = *c_;
    const auto recs = Records(c);
    ASSERT_EQ(recs.size(), 3u);
    // What the output must hold if block 2 gives nothing: block 1 followed by block 3.
    Bytes blocks13(in.begin(), in.begin() + 819200);
    blocks13.insert(blocks13.end(), in.begin() + 1638400, in.end());

    // A refused parameter word makes its block give nothing. Damaged coded
    // data, or a model other than the writer's, may still run into an end of
    // data within the record and give some wrong bytes; the total length
    // shows the failure either way.
    struct Damage {
        const char* what;
        size_t at;
        uint8_t value;
        bool blockGivesNothing;
    };
    // All damage hits record 1: offsets +4 to +7 are its parameter word and +8 on is its coded
    // data. 0x71 at +5 turns the top nibble from 6 to 7, 0x35 at +4 turns the low nibble from 4 to
    // 5, and 0x01 at +6 sets a bit above the low 16.
    const Damage damages[] = {
        {"coded data", recs[1].offset + 8 + recs[1].length / 2, 0, false},
        {"variant letter H", recs[1].offset + 5, 0x71, true},
        {"order 6", recs[1].offset + 4, 0x35, false},
        {"high bits set", recs[1].offset + 6, 0x01, true},
    };
    for (const Damage& dmg : damages) {
        Bytes bad = c;
        // A zero value means XOR with 0x5A, which changes the byte whatever it held.
        bad[dmg.at] = dmg.value ? dmg.value : uint8_t(bad[dmg.at] ^ 0x5A);
        Bytes d;
        EXPECT_FALSE(vault::vtDecompressBuffer(bad.data(), bad.size(), 2, in.size(), d)) << dmg.what;
        if (dmg.blockGivesNothing) {
            EXPECT_TRUE(d == blocks13) << dmg.what << ": blocks 1 and 3 must still be read, got " << d.size();
            continue;
        }
        // When the damaged block decodes part of the way, its wrong bytes sit between block 1 and
        // block 3, so only the two ends are compared.
        ASSERT_GE(d.size(), blocks13.size()) << dmg.what << ": blocks 1 and 3 must still be read";
        EXPECT_TRUE(std::equal(in.begin(), in.begin() + 819200, d.begin())) << dmg.what << ": block 1";
        EXPECT_TRUE(std::equal(in.begin() + 1638400, in.end(), d.end() - 361600)) << dmg.what << ": block 3";
    }
}

TEST(CompressTest, GarbageNeverCrashesTheDecoders) {
    std::mt19937 rng(5);
    for (int i = 0; i < 16; i++) {
        Bytes junk = RandomBytes(16 + rng() % 400, uint32_t(i));
        // Even rounds get a length word covering the whole buffer and the mode-2 parameter word,
        // so the framing parses and the coder itself must reject the junk. The buffer holds at
        // most 415 bytes, so len fits the two low bytes.
        if (i % 2 == 0) {  // a plausible record head in front of the junk
            const uint32_t len = uint32_t(junk.size() - 4);
            junk[0] = uint8_t(len);
            junk[1] = uint8_t(len >> 8);
            junk[2] = 0;
            junk[3] = 0;
            junk[4] = 0x34;
            junk[5] = 0x61;
            junk[6] = 0;
            junk[7] = 0;
        }
        for (int mode = 1; mode <= 3; mode++) {
            Bytes d;
            EXPECT_FALSE(vault::vtDecompressBuffer(junk.data(), junk.size(), mode, 100000, d));
        }
    }
}

TEST(CompressTest, WrongExpectedLengthFails) {
    const Bytes in = CheatText(5000);
    for (int mode = 0; mode <= 3; mode++) {
        const Bytes c = Compress(in, mode);
        // Lengths one short, one long and far short all fail, and the output never grows past the
        // length asked for.
        for (size_t expected : {in.size() - 1, in.size() + 1, size_t(1)}) {
            Bytes d;
            EXPECT_FALSE(vault::vtDecompressBuffer(c.data(), c.size(), mode, expected, d))
                << "mode " << mode << " expected " << expected;
            EXPECT_LE(d.size(), expected);
        }
        Bytes d;
        // Expecting zero bytes fails and leaves the output empty.
        EXPECT_FALSE(vault::vtDecompressBuffer(c.data(), c.size(), mode, 0, d)) << "mode " << mode;
        EXPECT_TRUE(d.empty());
    }
}

TEST(CompressTest, ModeOneIsAPlainZlibStream) {
    // The BLOB index image of a table without BLOB rows: 24 bytes.
    Bytes image(24, 0);
    image[0] = 24;
    image[8] = 1;
    const Bytes c = Compress(image, 1);
    ASSERT_GE(c.size(), 6u);
    EXPECT_EQ(c[0], 0x78);  // deflate, 32 KB window
    EXPECT_EQ(c[1], 0x01);  // level 1
    uLongf len = 100;
    Bytes back(len);
    // zlib's own uncompress reads the stream, so mode 1 adds no framing of its own.
    ASSERT_EQ(uncompress(back.data(), &len, c.data(), uLong(c.size())), Z_OK);
    back.resize(len);
    EXPECT_TRUE(back == image);

    // One byte: a complete stream of a few bytes.
    const Bytes one = Compress(Bytes{'Q'}, 1);
    EXPECT_LE(one.size(), 12u);
    Bytes d;
    ASSERT_TRUE(vault::vtDecompressBuffer(one.data(), one.size(), 1, 1, d));
    EXPECT_EQ(d, Bytes{'Q'});

    // Our bytes equal zlib's own with the same parameters in one finishing call.
    const Bytes text = CheatText(100000);
    Bytes ref(compressBound(uLong(text.size())));
    z_stream zs{};
    // Level 1, deflate, a 15-bit window, memory level 8 and the default strategy. One Z_FINISH
    // call with compressBound room must end the stream.
    ASSERT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    zs.next_in = const_cast<Bytef*>(text.data());
    zs.avail_in = uInt(text.size());
    zs.next_out = ref.data();
    zs.avail_out = uInt(ref.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    ref.resize(zs.total_out);
    deflateEnd(&zs);
    EXPECT_TRUE(Compress(text, 1) == ref);

    // A damaged stream fails.
    Bytes bad = Compress(text, 1);
    // A flipped byte in the middle and a stream cut in half must both fail.
    bad[bad.size() / 2] ^= 0xFF;
    EXPECT_FALSE(vault::vtDecompressBuffer(bad.data(), bad.size(), 1, text.size(), d));
    Bytes cut = Compress(text, 1);
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(vault::vtDecompressBuffer(cut.data(), cut.size(), 1, text.size(), d));
}

TEST(CompressTest, PythonZlibReadsModeOne) {
    // The test is skipped, not failed, where python3 or its zlib module is missing.
    if (std::system("python3 -c 'import zlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
    const Bytes text = CheatText(70000, 3);
    const Bytes c = Compress(text, 1);
    char tmpl[] = "/tmp/vault_zlib_XXXXXX";
    // mkstemp replaces the six X's with a unique name and creates the file. python3 decompresses
    // it into a second file named with ".out".
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.data(), c.size()), ssize_t(c.size()));
    close(fd);
    const std::string out = std::string(tmpl) + ".out";
    const std::string cmd = "python3 -c \"import sys,zlib; open(sys.argv[2],'wb').write(zlib.decompress(open(sys.argv[1],'rb').read()))\" " +
                            std::string(tmpl) + " " + out;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out, std::ios::binary);
    const Bytes back((std::istreambuf_iterator<char>(f)), {});
    EXPECT_TRUE(back == text);
    std::remove(tmpl);
    std::remove(out.c_str());
}

TEST(CompressTest, ModeZeroStoresUnchanged) {
    const Bytes in = CheatText(1000);
    EXPECT_TRUE(Compress(in, 0) == in);
    Bytes d;
    // In mode 0, decompressing is copying, so the stored bytes are their own compressed form.
    EXPECT_TRUE(vault::vtDecompressBuffer(in.data(), in.size(), 0, in.size(), d));
    EXPECT_TRUE(d == in);
}

TEST(CompressTest, OtherModesAndMissingInput) {
    const Bytes in = CheatText(100);
    // Modes outside 0 to 3 fail both ways.
    for (int mode : {-1, 4, 9}) {
        Bytes out;
        EXPECT_FALSE(vault::vtCompressBuffer(in.data(), in.size(), mode, out)) << mode;
        EXPECT_FALSE(vault::vtDecompressBuffer(in.data(), in.size(), mode, in.size(), out)) << mode;
    }
    Bytes out;
    try {
        // A null input throws ECompressError instead of returning false.
        vault::vtCompressBuffer(nullptr, 10, 1, out);
        FAIL() << "no exception";
    } catch (const vault::ECompressError& e) {
        EXPECT_STREQ(e.what(), "vtCompressBuffer - inBuf = nil");
    }
    // Nothing to compress gives no output, which is a failure in the stored and block modes.
    const uint8_t none = 0;
    EXPECT_FALSE(vault::vtCompressBuffer(&none, 0, 0, out));
    EXPECT_FALSE(vault::vtCompressBuffer(&none, 0, 2, out));
    // Mode 1 succeeds because zlib still writes a complete stream for empty input.
    EXPECT_TRUE(vault::vtCompressBuffer(&none, 0, 1, out));
}

TEST(CompressTest, BlockCoderStopsAtTheEndOfItsRoom) {
    const Bytes in = RandomBytes(5000, 17);
    // Only the first 1000 of 6000 bytes are offered; the 0xEE fill beyond them shows any write
    // past the room.
    Bytes room(6000, 0xEE);
    size_t written = 0;
    const size_t capacity = 1000;
    EXPECT_EQ(vault::ppmd::EncodeBlock(in.data(), in.size(), 5, 20u << 20, room.data(), capacity, &written),
              vault::ppmd::Status::OutputFull);
    // A block that does not fit reports nothing written.
    EXPECT_EQ(written, 0u);
    for (size_t i = capacity; i < room.size(); i++) ASSERT_EQ(room[i], 0xEE) << "written past the room at " << i;

    // A block can neither decode past its room nor past its bytes.
    const Bytes text = CheatText(3000);
    Bytes coded(4000);
    ASSERT_EQ(vault::ppmd::EncodeBlock(text.data(), text.size(), 5, 20u << 20, coded.data(), coded.size(), &written),
              vault::ppmd::Status::Ok);
    Bytes back(text.size());
    size_t produced = 0;
    // A room one byte shorter than the text stops the decoder with OutputFull.
    EXPECT_EQ(vault::ppmd::DecodeBlock(coded.data(), written, 5, 20u << 20, back.data(), text.size() - 1, &produced),
              vault::ppmd::Status::OutputFull);
    // The decoder stops once the end of data has come out, which can be up
    // to four bytes before the end of the flush; cutting more than that
    // leaves it short of bytes.
    for (size_t cut : {written - 5, written / 2, size_t(2)}) {
        EXPECT_EQ(vault::ppmd::DecodeBlock(coded.data(), cut, 5, 20u << 20, back.data(), back.size(), &produced),
                  vault::ppmd::Status::Damaged)
            << "cut to " << cut << " of " << written;
    }
    // The full coded length with full room decodes exactly.
    EXPECT_EQ(vault::ppmd::DecodeBlock(coded.data(), written, 5, 20u << 20, back.data(), back.size(), &produced),
              vault::ppmd::Status::Ok);
    EXPECT_TRUE(back == text);
}

TEST(CompressTest, ModelRestartsWhenMemoryRunsOut) {
    // 1 MB of model memory is far too little for 400 KB at order 16: the
    // model restarts several times inside the block, on both sides alike.
    const Bytes in = CheatText(400000, 21);
    // The room n + n/20 + 50 is the same bound the compressor's output is held to above.
    Bytes coded(in.size() + in.size() / 20 + 50);
    size_t written = 0;
    ASSERT_EQ(vault::ppmd::EncodeBlock(in.data(), in.size(), 16, 1u << 20, coded.data(), coded.size(), &written),
              vault::ppmd::Status::Ok);
    Bytes back(in.size());
    size_t produced = 0;
    ASSERT_EQ(vault::ppmd::DecodeBlock(coded.data(), written, 16, 1u << 20, back.data(), back.size(), &produced),
              vault::ppmd::Status::Ok);
    EXPECT_TRUE(back == in);
    // The same data with enough memory codes smaller.
    size_t roomy = 0;
    ASSERT_EQ(vault::ppmd::EncodeBlock(in.data(), in.size(), 16, 50u << 20, coded.data(), coded.size(), &roomy),
              vault::ppmd::Status::Ok);
    EXPECT_LT(roomy, written);
}

TEST(CompressTest, LeftoverModelMemoryDoesNotChangeTheBytes) {
    // Blocks of one value share the model memory; whatever an earlier block
    // left there must not leak into the next block's bytes.
    const Bytes in = CheatText(200000, 31);
    Bytes fresh(in.size() + 1000), reused(in.size() + 1000);
    size_t nFresh = 0, nReused = 0;
    ASSERT_EQ(vault::ppmd::EncodeBlock(in.data(), in.size(), 16, 1u << 20, fresh.data(), fresh.size(), &nFresh),
              vault::ppmd::Status::Ok);
    // One ModelMemory is reused for all three fills, as blocks of one value share it.
    vault::ppmd::ModelMemory memory;
    for (uint8_t fill : {0x00, 0xA5, 0xFF}) {
        // Get returns the heap the coder will use. Filling it with 0x00, 0xA5 and 0xFF in turn
        // must leave the coded bytes equal to those of the fresh run.
        uint8_t* heap = memory.Get((1u << 20) + 16);
        ASSERT_NE(heap, nullptr);
        std::memset(heap, fill, (1u << 20) + 16);
        ASSERT_EQ(vault::ppmd::EncodeBlock(in.data(), in.size(), 16, 1u << 20, reused.data(), reused.size(), &nReused,
                                           &memory),
                  vault::ppmd::Status::Ok);
        ASSERT_EQ(nReused, nFresh);
        EXPECT_TRUE(std::equal(fresh.begin(), fresh.begin() + std::ptrdiff_t(nFresh), reused.begin()))
            << "fill " << int(fill);
        // The heap is refilled before decoding, so the decoder is also checked against leftover
        // bytes.
        std::memset(heap, fill, (1u << 20) + 16);
        Bytes back(in.size());
        size_t produced = 0;
        ASSERT_EQ(vault::ppmd::DecodeBlock(fresh.data(), nFresh, 16, 1u << 20, back.data(), back.size(), &produced,
                                           &memory),
                  vault::ppmd::Status::Ok);
        EXPECT_TRUE(back == in) << "fill " << int(fill);
    }
}

TEST(CompressTest, VaulttoolRunsBothOperations) {
    // TIP_BINARY_DIR comes from the build. The test is skipped when no executable tool is found
    // there.
    const std::string tool = std::string(TIP_BINARY_DIR) + "/tools/vaulttool/vaulttool";
    if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "vaulttool not built";
    const Bytes text = CheatText(30000, 8);
    char tmpl[] = "/tmp/vault_tool_XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    const std::string in = tmpl, packed = in + ".c", back = in + ".d";
    for (int mode = 0; mode <= 3; mode++) {
        const std::string m = std::to_string(mode);
        // Each mode is one compress run and one decompress run with the true size, chained through
        // shell redirection; both must exit with 0.
        ASSERT_EQ(std::system((tool + " compress --mode " + m + " <" + in + " >" + packed).c_str()), 0);
        ASSERT_EQ(std::system((tool + " decompress --mode " + m + " --size " + std::to_string(text.size()) + " <" +
                               packed + " >" + back)
                                  .c_str()),
                  0);
        std::ifstream f(back, std::ios::binary);
        EXPECT_TRUE(Bytes((std::istreambuf_iterator<char>(f)), {}) == text) << "mode " << mode;
        // A wrong size makes the tool fail.
        EXPECT_NE(std::system((tool + " decompress --mode " + m + " --size 7 <" + packed + " >" + back + " 2>/dev/null")
                                  .c_str()),
                  0);
    }
    std::remove(in.c_str());
    std::remove(packed.c_str());
    std::remove(back.c_str());
}

// ---- Records written by an independent PPMd variant G coder ----
//
// NAME.in is the data, NAME.rec its records. Vectors with the parameter
// words of modes 2 and 3 must come out of our compressor byte for byte; the
// others use a small model memory (the model restarts inside the block) and
// are read only.

struct Vector {
    // name is the file stem shared by NAME.in and NAME.rec.
    std::string name;
    Bytes in;
    Bytes rec;
};

std::string VectorDir() { return std::string(TIP_SOURCE_DIR) + "/../shared/ppmd-g"; }

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), {});
}

std::vector<Vector> LoadVectors() {
    std::vector<Vector> out;
    std::error_code ec;
    // The error_code form turns a missing or unreadable directory into an empty list instead of an
    // exception. Only ".rec" files start a vector, and the ".in" file of the same stem supplies
    // its data.
    for (const auto& entry : std::filesystem::directory_iterator(VectorDir(), ec)) {
        if (entry.path().extension() != ".rec") continue;
        std::filesystem::path in = entry.path();
        in.replace_extension(".in");
        out.push_back({entry.path().stem().string(), ReadFile(in), ReadFile(entry.path())});
    }
    // Sorting by name makes the tests visit the vectors in the same order on every system.
    std::sort(out.begin(), out.end(), [](const Vector& a, const Vector& b) { return a.name < b.name; });
    return out;
}

// The mode whose model order the records name (the mode only picks PPMd;
// order and memory come from each record's parameter word).
int ModeOfRecords(const Bytes& rec) { return (rec.size() >= 8 && (rec[4] & 0x0F) == 15) ? 3 : 2; }

// True only when there is at least one record and every record carries param.
bool AllParams(const std::vector<Record>& recs, uint32_t param) {
    for (const auto& r : recs) {
        if (r.param != param) return false;
    }
    return !recs.empty();
}

class PpmdVectors : public ::testing::Test {
protected:
    void SetUp() override {
        // An absent directory skips the test, but a directory without vectors fails it.
        if (!std::filesystem::is_directory(VectorDir())) GTEST_SKIP() << "no vectors at " << VectorDir();
        vectors_ = LoadVectors();
        ASSERT_FALSE(vectors_.empty()) << VectorDir();
    }
    // A missing name adds a failure and returns a static empty Vector, so the caller's checks fail
    // without a dangling reference.
    const Vector& Named(const std::string& name) {
        for (const auto& v : vectors_) {
            if (v.name == name) return v;
        }
        ADD_FAILURE() << "vector " << name << " missing";
        static const Vector none;
        return none;
    }
    std::vector<Vector> vectors_;
};

TEST_F(PpmdVectors, EveryRecordDecodesToItsData) {
    size_t restartVectors = 0;
    for (const auto& v : vectors_) {
        ASSERT_FALSE(v.in.empty()) << v.name << ": no data file";
        const auto recs = Records(v.rec);
        ASSERT_FALSE(recs.empty()) << v.name;
        for (const auto& r : recs) {
            // param >> 12 is the variant nibble, 6 for G. ((param >> 4) & 0xFF) + 1 for 0x6134 is
            // 0x13 + 1 = 20, the 20 MB that DecodeRecord uses for mode-2 records. Any record below
            // 20 counts toward the vectors with a smaller model memory.
            EXPECT_EQ(r.param >> 12, 6u) << v.name << ": variant G";
            if (((r.param >> 4) & 0xFF) + 1 < 20) restartVectors++;
        }
        Bytes d;
        // ModeOfRecords looks only at the first record's low nibble: 15 picks mode 3, anything
        // else mode 2.
        EXPECT_TRUE(vault::vtDecompressBuffer(v.rec.data(), v.rec.size(), ModeOfRecords(v.rec), v.in.size(), d))
            << v.name;
        EXPECT_TRUE(d == v.in) << v.name << ": got " << d.size() << " bytes";
    }
    EXPECT_GE(restartVectors, 1u) << "a vector whose model restarts inside its block";
}

TEST_F(PpmdVectors, ModeTwoAndThreeDataCompressesToTheRecordsExactly) {
    size_t checked = 0;
    for (const auto& v : vectors_) {
        const auto recs = Records(v.rec);
        int mode = 0;
        // A vector counts only when all its records carry one mode's parameter word; vectors with
        // other words are only read in the test above.
        if (AllParams(recs, 0x6134)) mode = 2;
        if (AllParams(recs, 0x631F)) mode = 3;
        if (mode == 0) continue;
        const Bytes c = Compress(v.in, mode);
        // The sizes are compared first, so the three-argument mismatch below cannot read past
        // v.rec.
        ASSERT_EQ(c.size(), v.rec.size()) << v.name;
        const auto diff = std::mismatch(c.begin(), c.end(), v.rec.begin());
        EXPECT_TRUE(diff.first == c.end()) << v.name << ": first different byte at " << (diff.first - c.begin());
        checked++;
    }
    EXPECT_GE(checked, 2u);
}

TEST_F(PpmdVectors, OneByteRecordIsTheKnownBlock) {
    const Vector& v = Named("m2_one_byte");
    ASSERT_EQ(v.in, Bytes{'A'});
    // Fourteen bytes: a length word of 10 (14 - 4), the mode-2 parameter word, then the coded
    // bytes.
    const Bytes expected = {0x0A, 0x00, 0x00, 0x00, 0x34, 0x61, 0x00, 0x00, 0xA5, 0x2F, 0x16, 0x36, 0x00, 0x00};
    EXPECT_EQ(v.rec, expected);
    EXPECT_EQ(Compress(Bytes{'A'}, 2), expected);
}

// Another writer's flush may differ from ours: a block reads as soon as its
// data and the end of data have come out of its L bytes. Reading past L, a
// wrong total length or another variant letter still fail.
TEST_F(PpmdVectors, ReaderIsLiberalOnlyAboutTheBytesAfterTheEnd) {
    const Vector& v = Named("m2_text_100");
    ASSERT_EQ(v.rec.size(), size_t(LE32(v.rec, 0)) + 4);
    // Keeps the length word, the parameter word and the first bodyLen coded bytes, appends extra,
    // and rewrites the length word to the new size.
    auto withBody = [&](size_t bodyLen, std::initializer_list<uint8_t> extra) {
        Bytes r(v.rec.begin(), v.rec.begin() + std::ptrdiff_t(8 + bodyLen));
        r.insert(r.end(), extra);
        const uint32_t len = uint32_t(r.size() - 4);
        for (int i = 0; i < 4; i++) r[size_t(i)] = uint8_t(len >> (8 * i));
        return r;
    };
    // body is the coded part: the record minus its 8 head bytes.
    const size_t body = v.rec.size() - 8;
    struct Case {
        const char* what;
        Bytes rec;
        size_t expected;
        bool ok;
    };
    Bytes otherLetter = v.rec;
    otherLetter[5] = 0x71;  // variant H
    // Extra bytes after the flush, or a flush padded with zeros, still read. A record cut by five
    // bytes or to half its body, another variant letter, or a wrong expected length must fail.
    const Case cases[] = {
        {"as written", v.rec, v.in.size(), true},
        {"three more bytes after the flush", withBody(body, {0xDE, 0xAD, 0x55}), v.in.size(), true},
        {"a longer flush of zeros", withBody(body, {0, 0, 0, 0}), v.in.size(), true},
        {"cut by five bytes", withBody(body - 5, {}), v.in.size(), false},
        {"cut to half", withBody(body / 2, {}), v.in.size(), false},
        {"another variant letter", otherLetter, v.in.size(), false},
        {"one byte more expected", v.rec, v.in.size() + 1, false},
        {"one byte less expected", v.rec, v.in.size() - 1, false},
    };
    for (const Case& c : cases) {
        Bytes d;
        // d is compared only on success, since a failed read may leave partial output.
        EXPECT_EQ(vault::vtDecompressBuffer(c.rec.data(), c.rec.size(), 2, c.expected, d), c.ok) << c.what;
        if (c.ok) {
            EXPECT_TRUE(d == v.in) << c.what;
        }
    }
}

}  // namespace
