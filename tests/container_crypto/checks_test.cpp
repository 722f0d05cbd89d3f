/*
 * Pins the checksum helpers to fixed results: CRC16 and CRC32 against known strings, XOR32 against
 * words built by hand, and RecordCheckString against base64 text. The XOR32 cases also sweep start
 * offsets and lengths over one pattern buffer, so unaligned reads and every word-count parity are
 * held to the same little-endian fold.
 */
#include "container/crypto/checks.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace vault::crypto {
namespace {

TEST(ChecksTest, Crc16IsTheArcCrc) {
    EXPECT_EQ(CRC16("abc"), 0x9738);
    EXPECT_EQ(CRC16("123456789"), 0xBB3D);  // the family's check value
    EXPECT_EQ(CRC16(""), 0);
    // A single zero byte still gives zero: with a zero start value and no final xor, zero input
    // bytes leave the register at zero.
    EXPECT_EQ(CRC16(std::string(1, '\0')), 0);
    EXPECT_EQ(CRC16("A"), 0x30C0);
}

TEST(ChecksTest, Crc32IsTheZlibCrc) {
    EXPECT_EQ(CRC32("abc"), 0x352441C2u);
    EXPECT_EQ(CRC32("123456789"), 0xCBF43926u);
    EXPECT_EQ(CRC32(""), 0u);
    EXPECT_EQ(CRC32(nullptr, 0), 0u);
}

TEST(ChecksTest, Xor32FoldsLittleEndianWordsAndIgnoresTheTail) {
    const uint8_t sample[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x10, 0x20, 0x30, 0x40, 0xAA, 0xBB};
    // 0x04030201 ^ 0x08070605 ^ 0x40302010; the last two bytes are not a word.
    EXPECT_EQ(XOR32(sample, sizeof sample), 0x04030201u ^ 0x08070605u ^ 0x40302010u);
    // Lengths 12 and 14 agree because the two bytes past the third whole word are dropped.
    EXPECT_EQ(XOR32(sample, 12), XOR32(sample, 15 - 1));
    EXPECT_EQ(XOR32(sample, 4), 0x04030201u);
    // Fewer than four bytes hold no whole word, so the fold stays at its start value of zero.
    EXPECT_EQ(XOR32(sample, 3), 0u);
    EXPECT_EQ(XOR32(nullptr, 0), 0u);
    // Odd and even word counts, any alignment.
    auto data = testing::Pattern(4064 + 3);
    // The pattern is three bytes longer than the largest length, so start 3 with length 4064 stays
    // inside it.
    for (size_t start : {0u, 1u, 3u}) {
        for (size_t len : {4u, 8u, 12u, 100u, 4064u}) {
            uint32_t expect = 0;
            for (size_t i = 0; i + 4 <= len; i += 4) {
                const uint8_t* q = data.data() + start + i;
                expect ^= uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
            }
            EXPECT_EQ(XOR32(data.data() + start, len), expect) << start << "/" << len;
        }
    }
}

TEST(ChecksTest, RecordCheckStringIsBase64OfTheLittleEndianCrc32) {
    struct Case {
        std::string data;
        const char* check;
    } cases[] = {
        {"abc", "wkEkNQ=="},         // C2 41 24 35
        {"", "AAAAAA=="},            // CRC-32 0
        {"123456789", "Jjn0yw=="},   // 26 39 F4 CB
    };
    for (const auto& c : cases) EXPECT_EQ(RecordCheckString(c.data), c.check) << c.data;
    // Four CRC bytes always encode to eight base64 characters, two of them padding, whatever the
    // input length.
    for (size_t n = 0; n < 40; ++n) EXPECT_EQ(RecordCheckString(testing::Pattern(n).data(), n).size(), 8u);
}

}  // namespace
}  // namespace vault::crypto
