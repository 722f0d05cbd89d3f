/*
 * Pins the stored password record: the master key encrypted under the password sits at the start,
 * a CRC-16 of the plain key follows at offset 64 as a little-endian 32-bit value, and all other
 * bytes are zero. CheckPassword decrypts with the given password, compares the check and, on a
 * match, hands back the data key string. MakePasswordRecord takes a given master key or makes a
 * fresh one. The remaining cases cover wrong and empty passwords, fields the reader ignores, and
 * the 32-character limit.
 */
#include "container/crypto/password.h"

#include "container/crypto/checks.h"
#include "container/crypto/cipher.h"
#include "platform/env.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace vault::crypto {
namespace {

uint32_t U32At(const PasswordRecord& r, size_t at) {
    // Reads four record bytes as a little-endian 32-bit value, the byte order the check is stored
    // in.
    return uint32_t(r[at]) | uint32_t(r[at + 1]) << 8 | uint32_t(r[at + 2]) << 16 | uint32_t(r[at + 3]) << 24;
}

MasterKey SampleKey() {
    MasterKey key;
    // Deterministic key bytes so the layout can be rebuilt here; i * 37 + 11 wraps modulo 256.
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 37 + 11);
    return key;
}

TEST(PasswordRecordTest, LayoutOfARecordWithAGivenMasterKey) {
    const MasterKey key = SampleKey();
    const PasswordRecord rec = MakePasswordRecord("470215836", key);
    MasterKey encrypted = key;
    // The record's first 32 bytes must equal the master key encrypted by a Cipher built from the
    // same password string.
    Cipher(std::string("470215836")).Encrypt(encrypted.data(), encrypted.size());
    EXPECT_TRUE(std::equal(encrypted.begin(), encrypted.end(), rec.begin()));
    EXPECT_EQ(U32At(rec, 64), uint32_t(CRC16(key.data(), key.size())));
    for (size_t i = 32; i < kPasswordRecordSize; ++i) {
        // Offsets 64 and 65 hold the CRC-16; 66 and 67 are its zero upper half and are checked
        // like every other zero byte.
        if (i >= 64 && i < 66) continue;
        EXPECT_EQ(rec[i], 0) << "offset " << i;
    }
}

TEST(PasswordRecordTest, RoundTripGivesTheDataKeyString) {
    const MasterKey key = SampleKey();
    const PasswordRecord rec = MakePasswordRecord("470215836", key);
    std::string dataKey;
    ASSERT_TRUE(CheckPassword(rec, "470215836", &dataKey));
    ASSERT_EQ(dataKey.size(), kDataKeyStringSize);
    // The data key string is the 32 key bytes followed by one zero byte, 33 bytes in all.
    EXPECT_EQ(dataKey, std::string(reinterpret_cast<const char*>(key.data()), 32) + std::string(1, '\0'));
    EXPECT_EQ(dataKey, DataKeyString(key));
}

TEST(PasswordRecordTest, WrongPasswordsAreRefusedByTheCheck) {
    const PasswordRecord rec = MakePasswordRecord("470215836");
    std::string dataKey = "untouched";
    for (const char* wrong : {"", "470215837", "47021583", "4702158360", " 470215836"}) {
        EXPECT_FALSE(CheckPassword(rec, wrong, &dataKey)) << '"' << wrong << '"';
    }
    // Failed checks leave the output string as it was.
    EXPECT_EQ(dataKey, "untouched");
    // The output pointer may be null when only the match is wanted.
    EXPECT_TRUE(CheckPassword(rec, "470215836", nullptr));
}

TEST(PasswordRecordTest, EmptyPasswordIsCheckedLikeAnyOther) {
    const PasswordRecord rec = MakePasswordRecord("");
    EXPECT_TRUE(CheckPassword(rec, "", nullptr));
    EXPECT_FALSE(CheckPassword(rec, "x", nullptr));
}

TEST(PasswordRecordTest, ComparesAllThirtyTwoBitsOfTheCheck) {
    PasswordRecord rec = MakePasswordRecord("pw", SampleKey());
    // A bit set in the upper half makes the 32-bit compare fail even though the low 16 bits still
    // match.
    rec[66] = 0x01;  // the stored value is a zero-extended CRC-16
    EXPECT_FALSE(CheckPassword(rec, "pw", nullptr));
}

TEST(PasswordRecordTest, RecoveryFieldsAreIgnoredOnRead) {
    PasswordRecord rec = MakePasswordRecord("pw", SampleKey());
    for (size_t i = 32; i < 64; ++i) rec[i] = uint8_t(i);
    // Bytes 32 to 63 and from 68 on are filled with other values; only the key and check bytes
    // decide the result.
    for (size_t i = 68; i < kPasswordRecordSize; ++i) rec[i] = uint8_t(0xA0 + i);
    std::string dataKey;
    ASSERT_TRUE(CheckPassword(rec, "pw", &dataKey));
    EXPECT_EQ(dataKey, DataKeyString(SampleKey()));
}

TEST(PasswordRecordTest, PasswordLengthLimit) {
    const std::string max(32, 'p');
    // Exactly 32 characters is accepted; 33 throws from both overloads.
    EXPECT_TRUE(CheckPassword(MakePasswordRecord(max), max, nullptr));
    try {
        MakePasswordRecord(std::string(33, 'p'));
        FAIL() << "a 33-character password was accepted";
    } catch (const PasswordError& e) {
        EXPECT_STREQ(e.what(), "Password length should be shorter then 32");
    }
    EXPECT_THROW(MakePasswordRecord(std::string(33, 'p'), SampleKey()), PasswordError);
}

TEST(PasswordRecordTest, EachRecordGetsAFreshMasterKey) {
    std::string a, b;
    ASSERT_TRUE(CheckPassword(MakePasswordRecord("same"), "same", &a));
    ASSERT_TRUE(CheckPassword(MakePasswordRecord("same"), "same", &b));
    // Two records for the same password give different data keys because each one-argument call
    // makes a new master key.
    EXPECT_NE(a, b);
    EXPECT_NE(NewMasterKey(), NewMasterKey());
}

}  // namespace
}  // namespace vault::crypto
