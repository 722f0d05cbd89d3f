// Several pages at once must give exactly the bytes of page-by-page calls.
#include "container/crypto/cipher.h"
#include "container/crypto/checks.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vault::crypto {
namespace {

using testing::Bytes;
using testing::Pattern;

// Runs each case once with the hardware cipher allowed and once with it refused; TearDown sets the
// permission back to allowed so later tests see the default.
class EncryptManyTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { AllowHardwareCipher(GetParam()); }
    void TearDown() override { AllowHardwareCipher(true); }
};

INSTANTIATE_TEST_SUITE_P(Paths, EncryptManyTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Hardware") : std::string("Library");
                         });

TEST_P(EncryptManyTest, GivesTheBytesOfOneCallPerBuffer) {
    Cipher cipher(std::string("470215836"));
    // Counts around the groups of 4 and 8 chains; lengths with and without a short final block.
    for (size_t count : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 17}) {
        for (size_t len : {1, 15, 16, 17, 33, 4064, 4064 + 7}) {
            std::vector<Bytes> one, many;
            std::vector<uint8_t*> ptrs;
            for (size_t i = 0; i < count; ++i) {
                // The seed mixes count, length and index so every buffer in a run holds different
                // bytes.
                one.push_back(Pattern(len, uint32_t(count * 1000 + len * 7 + i)));
                // many starts as a copy of one, so the batch call and the single calls see the
                // same plain bytes.
                many.push_back(one.back());
            }
            for (auto& b : many) ptrs.push_back(b.data());
            for (auto& b : one) cipher.Encrypt(b.data(), b.size());
            // In-place batch form: pointer array, buffer count, and one length shared by all
            // buffers.
            cipher.EncryptMany(ptrs.data(), ptrs.size(), len);
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(many[i], one[i]) << "count " << count << " length " << len << " buffer " << i;
            // From other buffers: the same bytes and checks, the sources untouched.
            std::vector<Bytes> sources(one.size()), outs(count, Bytes(len, 0x55));
            std::vector<const uint8_t*> from;
            std::vector<uint8_t*> to;
            std::vector<uint32_t> checks(count);
            for (size_t i = 0; i < count; ++i) {
                // Regenerated with the same seed formula as above, so each source holds the plain
                // text its matching one buffer had before encryption.
                sources[i] = Pattern(len, uint32_t(count * 1000 + len * 7 + i));
                from.push_back(sources[i].data());
                to.push_back(outs[i].data());
            }
            // Out-of-place form with one check per buffer; each check must be the XOR32 of that
            // buffer's ciphertext, not of its plain text.
            cipher.EncryptMany(from.data(), to.data(), count, len, checks.data());
            for (size_t i = 0; i < count; ++i) {
                ASSERT_EQ(outs[i], one[i]) << "count " << count << " length " << len << " buffer " << i;
                ASSERT_EQ(sources[i], Pattern(len, uint32_t(count * 1000 + len * 7 + i)));
                ASSERT_EQ(checks[i], XOR32(one[i].data(), len));
            }
            // Ordinary Decrypt on the batch output must restore the plain text, so batch
            // encryption is the exact inverse of the single-buffer path.
            for (auto& b : many) cipher.Decrypt(b.data(), b.size());
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(many[i], Pattern(len, uint32_t(count * 1000 + len * 7 + i))) << "count " << count;
        }
    }
}

TEST_P(EncryptManyTest, GivesTheXor32OfEveryEncryptedBuffer) {
    Cipher cipher(std::string("470215836"));
    for (size_t count : {1, 3, 4, 8, 11}) {
        for (size_t len : {0, 3, 4, 15, 16, 22, 4064, 4064 + 6}) {
            std::vector<Bytes> bufs;
            std::vector<uint8_t*> ptrs;
            for (size_t i = 0; i < count; ++i) bufs.push_back(Pattern(len, uint32_t(len * 31 + i)));
            for (auto& b : bufs) ptrs.push_back(b.data());
            // Checks start non-zero so lengths 0 and 3, whose XOR32 is zero, prove the call writes
            // the check rather than leaving it.
            std::vector<uint32_t> checks(count, 0xDEADBEEF);
            cipher.EncryptMany(ptrs.data(), count, len, checks.data());
            // bufs now hold ciphertext, so the expected check is taken over the encrypted bytes.
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(checks[i], XOR32(bufs[i].data(), len)) << "count " << count << " length " << len;
        }
    }
}

TEST_P(EncryptManyTest, DecryptCheckedGivesTheXor32OfTheEncryptedBytes) {
    Cipher cipher(std::string("470215836"));
    for (size_t len : {0, 1, 4, 15, 16, 17, 127, 128, 129, 4064, 4064 + 7}) {
        const Bytes plain = Pattern(len, uint32_t(len) + 9);
        Bytes enc = plain;
        cipher.Encrypt(enc.data(), enc.size());
        Bytes viaChecked = enc, viaPlain = enc;
        // The returned check covers the input ciphertext; the expected value is computed here from
        // enc, which is never decrypted.
        EXPECT_EQ(cipher.DecryptChecked(viaChecked.data(), len), XOR32(enc.data(), len)) << "length " << len;
        cipher.Decrypt(viaPlain.data(), len);
        EXPECT_EQ(viaChecked, viaPlain) << "length " << len;
        EXPECT_EQ(viaChecked, plain) << "length " << len;
    }
}

TEST_P(EncryptManyTest, SameBuffersGiveTheSameBytesInEveryLane) {
    // Identical plain pages: each starts again at F0, so all come out alike.
    Cipher cipher(std::string("key"));
    // Nine pages fill one group of eight and leave one lane over; every lane must still match a
    // single call.
    std::vector<Bytes> pages(9, Pattern(4064, 5));
    std::vector<uint8_t*> ptrs;
    for (auto& b : pages) ptrs.push_back(b.data());
    cipher.EncryptMany(ptrs.data(), ptrs.size(), 4064);
    Bytes single = Pattern(4064, 5);
    cipher.Encrypt(single.data(), single.size());
    for (auto& b : pages) EXPECT_EQ(b, single);
}

TEST_P(EncryptManyTest, NothingToDoLeavesBuffersAlone) {
    Cipher cipher(std::string("key"));
    // A null pointer array is accepted when the count is zero.
    cipher.EncryptMany(nullptr, 0, 4064);
    Bytes b = Pattern(32, 3);
    uint8_t* p = b.data();
    // A zero length leaves the one buffer exactly as it was.
    cipher.EncryptMany(&p, 1, 0);
    EXPECT_EQ(b, Pattern(32, 3));
}

}  // namespace
}  // namespace vault::crypto

namespace vault::crypto {
namespace {

TEST(DecryptPathsTest, EveryPathRestoresTheSameBytesAroundSixteenBlockGroups) {
    // Long buffers are decrypted in groups of blocks on the hardware path;
    // lengths around the group edges must come back as the library gives.
    AllowHardwareCipher(false);
    // Each cipher is built under a different hardware setting, so the two decryptors can take
    // different paths within one test; the setting ends up allowed again.
    Cipher library(std::string("470215836"));
    AllowHardwareCipher(true);
    Cipher fast(std::string("470215836"));
    // Lengths sit around 256 and 512 bytes, that is 16 and 32 blocks: 272 is one full group of 16
    // blocks plus one block, 273 adds a 1-byte tail, and 4064 is 254 blocks, fifteen groups with
    // 14 blocks over.
    for (size_t len : {255, 256, 257, 271, 272, 273, 511, 512, 528, 4064, 4064 + 9}) {
        const Bytes plain = Pattern(len, uint32_t(len) * 3 + 1);
        Bytes enc = plain;
        // Encrypting with the library cipher keeps the expected ciphertext independent of the path
        // under test.
        library.Encrypt(enc.data(), enc.size());
        Bytes a = enc, b = enc;
        library.Decrypt(a.data(), a.size());
        fast.Decrypt(b.data(), b.size());
        EXPECT_EQ(a, plain) << "length " << len;
        EXPECT_EQ(b, plain) << "length " << len;
        Bytes c = enc;
        EXPECT_EQ(fast.DecryptChecked(c.data(), c.size()), XOR32(enc.data(), enc.size())) << "length " << len;
        EXPECT_EQ(c, plain) << "length " << len;
        // Into another buffer: same bytes and check, the source untouched.
        for (const Cipher* cipher : {&library, &fast}) {
            const Bytes src = enc;
            // dst is prefilled with 0xAA so any byte left unwritten fails the comparison with
            // plain.
            Bytes dst(len, 0xAA);
            EXPECT_EQ(cipher->DecryptChecked(src.data(), dst.data(), len), XOR32(enc.data(), enc.size()));
            EXPECT_EQ(dst, plain) << "length " << len;
            EXPECT_EQ(src, enc) << "length " << len;
        }
    }
}

}  // namespace
}  // namespace vault::crypto
