#include "container/crypto/cipher.h"

#include <crypto++/aes.h>
#include <crypto++/ripemd.h>

#include <cstring>
#include <string>

namespace vault::crypto {

namespace {

using CryptoPP::BlockTransformation;

inline void XorBlock(uint8_t* dst, const uint8_t* src) {
    uint64_t a[2], b[2];
    std::memcpy(a, dst, 16);
    std::memcpy(b, src, 16);
    a[0] ^= b[0];
    a[1] ^= b[1];
    std::memcpy(dst, a, 16);
}

// Masks for the decryption are built in chunks of this many blocks on the
// stack; a 4064-byte page needs one chunk.
constexpr size_t kChunkBlocks = 256;

}  // namespace

CipherKey DeriveCipherKey(std::string_view keyString) {
    CipherKey key{};
    CryptoPP::RIPEMD256 hash;
    hash.CalculateDigest(key.data(), reinterpret_cast<const CryptoPP::byte*>(keyString.data()), keyString.size());
    return key;
}

struct Cipher::Impl {
    CipherKey key;
    CryptoPP::AES::Encryption enc;
    CryptoPP::AES::Decryption dec;
    alignas(16) uint8_t f0[kBlockSize];

    explicit Impl(const CipherKey& k) : key(k), enc(key.data(), key.size()), dec(key.data(), key.size()) {
        uint8_t ones[kBlockSize];
        std::memset(ones, 0xFF, sizeof ones);
        enc.ProcessBlock(ones, f0);
    }

    // Final part of n < 16 bytes: XOR with E(F).
    void Tail(const uint8_t* f, uint8_t* p, size_t n) const {
        alignas(16) uint8_t k[kBlockSize];
        enc.ProcessBlock(f, k);
        for (size_t i = 0; i < n; ++i) p[i] ^= k[i];
    }
};

Cipher::Cipher(std::string_view keyString) : impl_(std::make_unique<Impl>(DeriveCipherKey(keyString))) {}
Cipher::Cipher(const CipherKey& key) : impl_(std::make_unique<Impl>(key)) {}
Cipher::~Cipher() = default;

const CipherKey& Cipher::key() const { return impl_->key; }

void Cipher::EncryptBlock(const uint8_t* in, uint8_t* out) const { impl_->enc.ProcessBlock(in, out); }
void Cipher::DecryptBlock(const uint8_t* in, uint8_t* out) const { impl_->dec.ProcessBlock(in, out); }

void Cipher::Encrypt(void* buffer, size_t length) const {
    if (length == 0) return;
    auto* p = static_cast<uint8_t*>(buffer);
    alignas(16) uint8_t f[kBlockSize];
    std::memcpy(f, impl_->f0, kBlockSize);
    const size_t full = length / kBlockSize;
    // Each block depends on the one before, so blocks go through the cipher
    // one at a time; AdvancedProcessBlocks takes the hardware path and folds
    // the XOR with F into the same call: C = E(P xor F).
    for (size_t i = 0; i < full; ++i, p += kBlockSize) {
        impl_->enc.AdvancedProcessBlocks(p, f, p, kBlockSize, BlockTransformation::BT_XorInput);
        XorBlock(f, p);  // F = C xor F
    }
    if (size_t n = length % kBlockSize) impl_->Tail(f, p, n);
}

void Cipher::Decrypt(void* buffer, size_t length) const {
    if (length == 0) return;
    auto* p = static_cast<uint8_t*>(buffer);
    alignas(16) uint8_t f[kBlockSize];
    std::memcpy(f, impl_->f0, kBlockSize);
    size_t full = length / kBlockSize;
    // The chaining values depend on the ciphertext only: F(i) = F(i-1) xor C(i).
    // Build the mask of every block first, then decrypt the whole run in one
    // call, which works on several blocks at once and XORs the masks in.
    alignas(16) uint8_t masks[kChunkBlocks * kBlockSize];
    while (full > 0) {
        const size_t n = full < kChunkBlocks ? full : kChunkBlocks;
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(masks + i * kBlockSize, f, kBlockSize);
            XorBlock(f, p + i * kBlockSize);
        }
        impl_->dec.AdvancedProcessBlocks(p, masks, p, n * kBlockSize, BlockTransformation::BT_AllowParallel);
        p += n * kBlockSize;
        full -= n;
    }
    if (size_t n = length % kBlockSize) impl_->Tail(f, p, n);
}

namespace {

// Expanded keys of the last few key strings used on this thread.
struct CacheEntry {
    std::string keyString;
    std::unique_ptr<Cipher> cipher;
};
constexpr size_t kCacheSize = 4;

const Cipher& CachedCipher(std::string_view keyString) {
    thread_local CacheEntry cache[kCacheSize];
    thread_local size_t next = 0;
    for (auto& e : cache) {
        if (e.cipher && e.keyString == keyString) return *e.cipher;
    }
    CacheEntry& e = cache[next];
    next = (next + 1) % kCacheSize;
    e.cipher = std::make_unique<Cipher>(keyString);
    e.keyString.assign(keyString);
    return *e.cipher;
}

}  // namespace

bool Encrypt(std::string_view keyString, void* buffer, size_t length) {
    if (length > 0 && buffer == nullptr) return false;
    CachedCipher(keyString).Encrypt(buffer, length);
    return true;
}

bool Decrypt(std::string_view keyString, void* buffer, size_t length) {
    if (length > 0 && buffer == nullptr) return false;
    CachedCipher(keyString).Decrypt(buffer, length);
    return true;
}

}  // namespace vault::crypto
