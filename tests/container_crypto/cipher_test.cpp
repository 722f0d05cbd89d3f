/*
 * Checks the page cipher against an independent reference: OpenSSL AES-256 supplies single blocks
 * and plain CBC, and ReferenceMode rebuilds the chaining mode from them one block at a time. Key
 * derivation is pinned to fixed digests and the raw block cipher to a fixed AES-256 vector, while
 * the mode cases run under both hardware settings through a parameterized fixture. The chain value
 * starts each call at F0, the encryption of sixteen 0xFF bytes, and absorbs every ciphertext block
 * by xor. A final piece shorter than a block is xored with the encryption of the current chain
 * value.
 */
#include "container/crypto/cipher.h"

#include "test_util.h"

#include <crypto++/cpu.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

namespace vault::crypto {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::Pattern;
using testing::ToHex;

// --- Independent reference built on OpenSSL ------------------------------

Bytes OpenSslAes(const CipherKey& key, const EVP_CIPHER* mode, bool encrypt, const Bytes& in, const uint8_t* iv = nullptr) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding is then switched off, so whole-block input comes back at the same length; the 16
    // spare bytes in out leave EVP room for block-sized writes.
    EVP_CipherInit_ex(ctx, mode, nullptr, key.data(), iv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

Bytes EcbBlock(const CipherKey& key, const uint8_t* block, bool encrypt = true) {
    return OpenSslAes(key, EVP_aes_256_ecb(), encrypt, Bytes(block, block + 16));
}

// The chaining mode written out from its definition, one block at a time.
Bytes ReferenceMode(const CipherKey& key, Bytes data, bool encrypt) {
    uint8_t ff[16];
    std::memset(ff, 0xFF, 16);
    // f starts as F0 = E(16 x 0xFF), the value every call of the mode starts from.
    Bytes f = EcbBlock(key, ff);
    size_t i = 0;
    for (; i + 16 <= data.size(); i += 16) {
        uint8_t blk[16];
        if (encrypt) {
            // Encryption: C = E(P xor F), then F becomes F xor C, so F gathers F0 and every
            // earlier ciphertext block.
            for (int k = 0; k < 16; ++k) blk[k] = data[i + k] ^ f[k];
            Bytes c = EcbBlock(key, blk);
            for (int k = 0; k < 16; ++k) {
                data[i + k] = c[k];
                f[k] ^= c[k];
            }
        } else {
            Bytes p = EcbBlock(key, &data[i], false);
            for (int k = 0; k < 16; ++k) {
                // The old F is kept because F must absorb the ciphertext byte before that byte is
                // overwritten by P = D(C) xor old F.
                const uint8_t old = f[k];
                f[k] ^= data[i + k];  // F = C xor F
                data[i + k] = p[k] ^ old;
            }
        }
    }
    if (i < data.size()) {
        // A tail shorter than a block is xored with E(F), using the chain value after the last
        // full block; there is no padding, so the length stays as given.
        Bytes k = EcbBlock(key, f.data());
        for (size_t j = 0; i + j < data.size(); ++j) data[i + j] ^= k[j];
    }
    return data;
}

// --- Published vectors ----------------------------------------------------

TEST(CipherKeyTest, IsTheRipemd256DigestOfTheKeyString) {
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
        {"a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
        {"abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
        {"message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
        {"abcdefghijklmnopqrstuvwxyz", "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
        {std::string(1000000, 'a'), "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978"},
    };
    for (const auto& c : cases) {
        // The key is the 32-byte digest of the whole string, and building a Cipher from the same
        // string must give the same key.
        CipherKey key = DeriveCipherKey(c.text);
        EXPECT_EQ(ToHex(key.data(), key.size()), c.digest) << "length " << c.text.size();
        EXPECT_EQ(Cipher(c.text).key(), key);
    }
}

TEST(CipherKeyTest, TakesEveryByteIncludingZeros) {
    // The explicit length keeps the trailing zero byte, so derivation must use the string's size
    // rather than stop at a zero.
    const std::string withZero("ab\0", 3);
    EXPECT_NE(DeriveCipherKey(withZero), DeriveCipherKey("ab"));
}

TEST(CipherTest, AesBlockMatchesFips197Aes256Vector) {
    Bytes k = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    CipherKey key;
    std::memcpy(key.data(), k.data(), 32);
    // Built from raw key bytes with no derivation, so EncryptBlock and DecryptBlock can be checked
    // as bare AES-256 blocks.
    Cipher cipher(key);
    Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    uint8_t out[16], back[16];
    cipher.EncryptBlock(plain.data(), out);
    EXPECT_EQ(ToHex(out, 16), "8ea2b7ca516745bfeafc49904b496089");
    cipher.DecryptBlock(out, back);
    EXPECT_EQ(ToHex(back, 16), "00112233445566778899aabbccddeeff");
}

// --- The chaining mode ----------------------------------------------------

// Every case runs on the hardware path (where the processor has it) and on
// the library-only path; both must give the same bytes.
class CipherModeTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { AllowHardwareCipher(GetParam()); }
    void TearDown() override { AllowHardwareCipher(true); }
};

INSTANTIATE_TEST_SUITE_P(Paths, CipherModeTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Hardware") : std::string("Library");
                         });

TEST_P(CipherModeTest, TakesThePathAsked) {
    Cipher cipher(std::string("k"));
    // Hardware is used only when allowed and the processor has AES-NI; allowed without AES-NI
    // falls back to the library path.
    EXPECT_EQ(cipher.UsesHardware(), GetParam() && CryptoPP::HasAESNI());
}

TEST_P(CipherModeTest, MatchesTheModeDefinitionForManyLengths) {
    Cipher cipher(std::string("470215836"));
    // Lengths cover empty input, tails of 1 to 15 bytes, exact block counts, and a multi-page
    // buffer with a 5-byte tail.
    for (size_t len : {0, 1, 15, 16, 17, 31, 32, 33, 48, 100, 127, 128, 129, 135, 136, 4064, 4096 * 2 + 5}) {
        Bytes plain = Pattern(len, uint32_t(len) + 7);
        Bytes data = plain;
        cipher.Encrypt(data.data(), data.size());
        // Both directions of the reference are compared, then the cipher's own Decrypt must undo
        // its Encrypt.
        ASSERT_EQ(data, ReferenceMode(cipher.key(), plain, true)) << "length " << len;
        ASSERT_EQ(ReferenceMode(cipher.key(), data, false), plain) << "length " << len;
        cipher.Decrypt(data.data(), data.size());
        ASSERT_EQ(data, plain) << "length " << len;
    }
}

TEST_P(CipherModeTest, ShortBuffersAreXoredWithTheEncryptedF0) {
    Cipher cipher(std::string("secret"));
    uint8_t ff[16], f0[16], k[16];
    std::memset(ff, 0xFF, 16);
    cipher.EncryptBlock(ff, f0);
    // k = E(F0): with no full block the chain never moves past F0, so a buffer of n < 16 bytes is
    // xored with the first n bytes of k; for n = 5, bytes 0 to 4 of k.
    cipher.EncryptBlock(f0, k);
    for (size_t n = 1; n <= 15; ++n) {
        Bytes plain = Pattern(n, uint32_t(n));
        Bytes data = plain;
        cipher.Encrypt(data.data(), n);
        ASSERT_EQ(data.size(), n);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(data[i], uint8_t(plain[i] ^ k[i])) << n << "/" << i;
        // Decrypting a tail is the same xor, so it restores the plain bytes.
        cipher.Decrypt(data.data(), n);
        EXPECT_EQ(data, plain);
    }
}

TEST_P(CipherModeTest, EveryCallStartsAtF0) {
    Cipher cipher(std::string("secret"));
    const Bytes plain = Pattern(32);
    Bytes once = plain, twice = plain;
    cipher.Encrypt(once.data(), 32);
    cipher.Encrypt(twice.data(), 16);
    cipher.Encrypt(twice.data() + 16, 16);
    // The first blocks match since both calls start at F0.
    EXPECT_TRUE(std::equal(once.begin(), once.begin() + 16, twice.begin()));
    // The second block differs: in one call it is chained from F0 xor C1, in the split call from
    // F0 again.
    EXPECT_FALSE(std::equal(once.begin() + 16, once.end(), twice.begin() + 16));
    // The second call's block is what a lone first block gives.
    Bytes second(plain.begin() + 16, plain.end());
    cipher.Encrypt(second.data(), 16);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), twice.begin() + 16));
}

TEST_P(CipherModeTest, DiffersFromPlainCbcFromTheSecondBlockOn) {
    Cipher cipher(std::string("secret"));
    uint8_t ff[16], f0[16];
    std::memset(ff, 0xFF, 16);
    cipher.EncryptBlock(ff, f0);
    const Bytes plain = Pattern(64);
    Bytes ours = plain;
    cipher.Encrypt(ours.data(), ours.size());
    // Plain CBC with IV F0 is what the mode would be if the chain value were only the previous
    // ciphertext block.
    Bytes cbc = OpenSslAes(cipher.key(), EVP_aes_256_cbc(), true, plain, f0);
    ASSERT_EQ(cbc.size(), 64u);
    // Block 1 agrees because both compute E(P1 xor F0); from block 2 on, CBC chains from C1 alone
    // while the mode chains from C1 xor F0.
    EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + 16, cbc.begin()));
    for (size_t b = 1; b < 4; ++b) {
        EXPECT_FALSE(std::equal(ours.begin() + 16 * b, ours.begin() + 16 * (b + 1), cbc.begin() + 16 * b)) << b;
    }
    // Block 2 is E(P2 xor C1 xor F0).
    uint8_t x[16], c2[16];
    for (int i = 0; i < 16; ++i) x[i] = plain[16 + i] ^ ours[i] ^ f0[i];
    cipher.EncryptBlock(x, c2);
    EXPECT_TRUE(std::equal(c2, c2 + 16, ours.begin() + 16));
}

TEST_P(CipherModeTest, OneShotFormsUseTheKeyStringAndKeepSeveralKeys) {
    // The last key has a zero byte inside, so the one-shot forms must keep its full length.
    const std::string keys[] = {"k1", "k2", "k3", "k4", "k5", "k6", std::string("\x01\x02\0\x03", 4)};
    const Bytes plain = Pattern(4064 + 9);
    // Three rounds over seven keys put each one-shot call right after a call with a different key,
    // so every call must use its own key.
    for (int round = 0; round < 3; ++round) {
        for (const auto& key : keys) {
            Bytes a = plain, b = plain;
            ASSERT_TRUE(Encrypt(key, a.data(), a.size()));
            Cipher(key).Encrypt(b.data(), b.size());
            ASSERT_EQ(a, b);
            ASSERT_TRUE(Decrypt(key, a.data(), a.size()));
            ASSERT_EQ(a, plain);
        }
    }
}

TEST_P(CipherModeTest, NullBufferIsACipherFailureAndEmptyIsFine) {
    // A null buffer with a non-zero length returns false instead of writing.
    EXPECT_FALSE(Encrypt("k", nullptr, 5));
    EXPECT_FALSE(Decrypt("k", nullptr, 5));
    // Zero length succeeds even with a null buffer, since there is nothing to touch.
    EXPECT_TRUE(Encrypt("k", nullptr, 0));
    EXPECT_TRUE(Decrypt("k", nullptr, 0));
}

TEST_P(CipherModeTest, WrongKeyDoesNotRestoreThePlainText) {
    Bytes data = Pattern(100);
    const Bytes plain = data;
    Encrypt("right", data.data(), data.size());
    EXPECT_NE(data, plain);
    Decrypt("wrong", data.data(), data.size());
    // Decrypting with another key gives other bytes, not the plain text.
    EXPECT_NE(data, plain);
}

}  // namespace
}  // namespace vault::crypto
