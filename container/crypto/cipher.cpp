#include "container/crypto/cipher.h"

#include "container/crypto/checks.h"

#include <crypto++/aes.h>
#include <crypto++/cpu.h>
#include <crypto++/ripemd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VAULT_CRYPTO_X86 1
#endif

namespace vault::crypto {

namespace {

using CryptoPP::BlockTransformation;

constexpr unsigned kRounds = 14;  // AES-256
constexpr size_t kScheduleBytes = (kRounds + 1) * kBlockSize;

std::atomic<bool> g_allowHardware{true};

// The AES objects with read access to the round keys they expanded. When
// Crypto++ runs on AES-NI it keeps them as rounds + 1 consecutive 16-byte
// keys ready for the AES instructions (for decryption already reversed and
// transformed), which lets the serial chaining loop below run in registers.
class EncryptionSchedule : public CryptoPP::AES::Encryption {
public:
    using CryptoPP::AES::Encryption::Encryption;
    const uint8_t* RoundKeys() const { return reinterpret_cast<const uint8_t*>(m_key.data()); }
    size_t RoundKeyBytes() const { return m_key.size() * sizeof(m_key[0]); }
    unsigned Rounds() const { return m_rounds; }
};

class DecryptionSchedule : public CryptoPP::AES::Decryption {
public:
    using CryptoPP::AES::Decryption::Decryption;
    const uint8_t* RoundKeys() const { return reinterpret_cast<const uint8_t*>(m_key.data()); }
    size_t RoundKeyBytes() const { return m_key.size() * sizeof(m_key[0]); }
    unsigned Rounds() const { return m_rounds; }
};

inline void XorBlock(uint8_t* dst, const uint8_t* src) {
    uint64_t a[2], b[2];
    std::memcpy(a, dst, 16);
    std::memcpy(b, src, 16);
    a[0] ^= b[0];
    a[1] ^= b[1];
    std::memcpy(dst, a, 16);
}

inline void XorBlock(uint8_t* dst, const uint8_t* x, const uint8_t* y) {
    uint64_t a[2], b[2];
    std::memcpy(a, x, 16);
    std::memcpy(b, y, 16);
    a[0] ^= b[0];
    a[1] ^= b[1];
    std::memcpy(dst, a, 16);
}

// XOR-32 of a buffer whose full blocks XOR to fEnd xor fStart (the chaining
// value gathers every ciphertext block), followed by tail bytes. The full
// blocks end on a word boundary, so the two parts combine by XOR.
uint32_t CheckFromChain(const uint8_t* fEnd, const uint8_t* fStart, const uint8_t* tail, size_t tailLength) {
    uint8_t sum[kBlockSize];
    for (size_t i = 0; i < kBlockSize; ++i) sum[i] = uint8_t(fEnd[i] ^ fStart[i]);
    return XOR32(sum, kBlockSize) ^ XOR32(tail, tailLength);
}

// Masks for the decryption are built in chunks of this many blocks on the
// stack; a 4064-byte page needs one chunk.
constexpr size_t kChunkBlocks = 256;

#ifdef VAULT_CRYPTO_X86

// Encryption on the AES instructions. g is F on entry and on return.
// Block b: C = E(P xor F), F = F xor C. With X = P xor K0 xor F prepared
// while the previous block is still in flight, only one XOR sits between
// two blocks' rounds, as in CBC.
__attribute__((target("aes,sse2"))) void HwEncrypt(const uint8_t* rk, uint8_t* p, size_t blocks, uint8_t* gio) {
    __m128i k[kRounds + 1];
    for (unsigned r = 0; r <= kRounds; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 16 * r));
    const __m128i k0 = k[0];
    __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gio));
    __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), k0), g);
    for (size_t b = 0; b < blocks; ++b) {
        uint8_t* q = p + 16 * b;
        // Next block's input without the ciphertext of this one.
        __m128i next = _mm_setzero_si128();
        if (b + 1 < blocks) {
            next = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16)), k0), g);
        }
        for (unsigned r = 1; r < kRounds; ++r) x = _mm_aesenc_si128(x, k[r]);
        const __m128i c = _mm_aesenclast_si128(x, k[kRounds]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), c);
        g = _mm_xor_si128(g, c);
        x = _mm_xor_si128(next, c);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(gio), g);
}

// Decryption on the AES instructions, eight blocks at a time: the masks
// (chaining values) come from the ciphertext alone and are folded into the
// last round key, so no pass over memory is needed besides the blocks.
__attribute__((target("aes,sse2"))) void HwDecrypt(const uint8_t* rk, const uint8_t* src, uint8_t* dst, size_t blocks,
                                                  uint8_t* gio) {
    // rk is 16-byte aligned: the round keys are read as memory operands.
    const __m128i* k = reinterpret_cast<const __m128i*>(rk);
    __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gio));
    size_t b = 0;
    constexpr int W = 8;
    for (; b + W <= blocks; b += W) {
        const uint8_t* q = src + 16 * b;
        uint8_t* o = dst + 16 * b;
        alignas(16) __m128i last[W];  // mask xor last round key, per block
        __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 0));
        __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
        __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32));
        __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 48));
        __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 64));
        __m128i x5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 80));
        __m128i x6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 96));
        __m128i x7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 112));
        {
            const __m128i kl = _mm_load_si128(k + kRounds);
            __m128i m = g;
            last[0] = _mm_xor_si128(m, kl);
            m = _mm_xor_si128(m, x0);
            last[1] = _mm_xor_si128(m, kl);
            m = _mm_xor_si128(m, x1);
            last[2] = _mm_xor_si128(m, kl);
            m = _mm_xor_si128(m, x2);
            last[3] = _mm_xor_si128(m, kl);
            m = _mm_xor_si128(m, x3);
            last[4] = _mm_xor_si128(m, kl);
            m = _mm_xor_si128(m, x4);
            last[5] = _mm_xor_si128(m, kl);
            m = _mm_xor_si128(m, x5);
            last[6] = _mm_xor_si128(m, kl);
            m = _mm_xor_si128(m, x6);
            last[7] = _mm_xor_si128(m, kl);
            g = _mm_xor_si128(m, x7);
        }
        {
            const __m128i k0 = _mm_load_si128(k);
            x0 = _mm_xor_si128(x0, k0);
            x1 = _mm_xor_si128(x1, k0);
            x2 = _mm_xor_si128(x2, k0);
            x3 = _mm_xor_si128(x3, k0);
            x4 = _mm_xor_si128(x4, k0);
            x5 = _mm_xor_si128(x5, k0);
            x6 = _mm_xor_si128(x6, k0);
            x7 = _mm_xor_si128(x7, k0);
        }
        for (unsigned r = 1; r < kRounds; ++r) {
            const __m128i kr = _mm_load_si128(k + r);
            x0 = _mm_aesdec_si128(x0, kr);
            x1 = _mm_aesdec_si128(x1, kr);
            x2 = _mm_aesdec_si128(x2, kr);
            x3 = _mm_aesdec_si128(x3, kr);
            x4 = _mm_aesdec_si128(x4, kr);
            x5 = _mm_aesdec_si128(x5, kr);
            x6 = _mm_aesdec_si128(x6, kr);
            x7 = _mm_aesdec_si128(x7, kr);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 0), _mm_aesdeclast_si128(x0, last[0]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_aesdeclast_si128(x1, last[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_aesdeclast_si128(x2, last[2]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm_aesdeclast_si128(x3, last[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 64), _mm_aesdeclast_si128(x4, last[4]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 80), _mm_aesdeclast_si128(x5, last[5]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 96), _mm_aesdeclast_si128(x6, last[6]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 112), _mm_aesdeclast_si128(x7, last[7]));
    }
    for (; b < blocks; ++b) {
        const uint8_t* q = src + 16 * b;
        uint8_t* o = dst + 16 * b;
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        __m128i x = _mm_xor_si128(c, _mm_load_si128(k));
        for (unsigned r = 1; r < kRounds; ++r) x = _mm_aesdec_si128(x, _mm_load_si128(k + r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                         _mm_aesdeclast_si128(x, _mm_xor_si128(g, _mm_load_si128(k + kRounds))));
        g = _mm_xor_si128(g, c);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(gio), g);
}

// Decryption on the 512-bit AES instructions, sixteen blocks (four per
// register) at a time; the masks are built as in HwDecrypt. Returns the
// number of blocks done (a multiple of 16); g is F on entry and on return.
__attribute__((target("vaes,avx512f,aes,sse2"))) size_t HwDecryptWide(const uint8_t* rk, const uint8_t* src, uint8_t* dst,
                                                                     size_t blocks,
                                                                     uint8_t* gio) {
    const __m128i* k = reinterpret_cast<const __m128i*>(rk);
    __m512i kz[kRounds + 1];
    for (unsigned r = 0; r <= kRounds; ++r) kz[r] = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_load_si128(k + r));
    const __m128i kl = _mm_load_si128(k + kRounds);
    __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gio));
    size_t b = 0;
    for (; b + 16 <= blocks; b += 16) {
        const uint8_t* q = src + 16 * b;
        uint8_t* o = dst + 16 * b;
        alignas(64) __m128i last[16];  // mask xor last round key, per block
        for (int i = 0; i < 16; ++i) {
            last[i] = _mm_xor_si128(g, kl);
            g = _mm_xor_si128(g, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * i)));
        }
        __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(q), kz[0]);
        __m512i x1 = _mm512_xor_si512(_mm512_loadu_si512(q + 64), kz[0]);
        __m512i x2 = _mm512_xor_si512(_mm512_loadu_si512(q + 128), kz[0]);
        __m512i x3 = _mm512_xor_si512(_mm512_loadu_si512(q + 192), kz[0]);
        for (unsigned r = 1; r < kRounds; ++r) {
            x0 = _mm512_aesdec_epi128(x0, kz[r]);
            x1 = _mm512_aesdec_epi128(x1, kz[r]);
            x2 = _mm512_aesdec_epi128(x2, kz[r]);
            x3 = _mm512_aesdec_epi128(x3, kz[r]);
        }
        _mm512_storeu_si512(o, _mm512_aesdeclast_epi128(x0, _mm512_load_si512(last + 0)));
        _mm512_storeu_si512(o + 64, _mm512_aesdeclast_epi128(x1, _mm512_load_si512(last + 4)));
        _mm512_storeu_si512(o + 128, _mm512_aesdeclast_epi128(x2, _mm512_load_si512(last + 8)));
        _mm512_storeu_si512(o + 192, _mm512_aesdeclast_epi128(x3, _mm512_load_si512(last + 12)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(gio), g);
    return b;
}

bool HasWideAes() {
    __builtin_cpu_init();
    // VAES is CPUID leaf 7, ECX bit 9 (asked directly: not every compiler
    // knows the name); AVX-512F also tells that the system saves its state.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool vaes = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 9)) != 0;
    return vaes && __builtin_cpu_supports("avx512f");
}

// W independent chains in lock step: the rounds of W blocks are in flight
// together instead of one block waiting for the one before. f holds each
// chain's F on entry and on return.
template <int W>
__attribute__((target("aes,sse2"))) void HwEncryptLanes(const uint8_t* rk, const uint8_t* const* src,
                                                       uint8_t* const* dst, size_t blocks, uint8_t* f) {
    const __m128i* k = reinterpret_cast<const __m128i*>(rk);
    __m128i g[W];
#pragma GCC unroll 16
    for (int i = 0; i < W; ++i) g[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 16 * i));
    for (size_t b = 0; b < blocks; ++b) {
        __m128i x[W];
        const __m128i k0 = _mm_load_si128(k);
#pragma GCC unroll 16
        for (int i = 0; i < W; ++i)
            x[i] = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src[i] + 16 * b)), g[i]),
                                 k0);
        for (unsigned r = 1; r < kRounds; ++r) {
            const __m128i kr = _mm_load_si128(k + r);
#pragma GCC unroll 16
            for (int i = 0; i < W; ++i) x[i] = _mm_aesenc_si128(x[i], kr);
        }
        const __m128i kl = _mm_load_si128(k + kRounds);
#pragma GCC unroll 16
        for (int i = 0; i < W; ++i) {
            const __m128i c = _mm_aesenclast_si128(x[i], kl);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[i] + 16 * b), c);
            g[i] = _mm_xor_si128(g[i], c);
        }
    }
    for (int i = 0; i < W; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(f + 16 * i), g[i]);
}

#endif  // VAULT_CRYPTO_X86

}  // namespace

void AllowHardwareCipher(bool allow) { g_allowHardware.store(allow); }

CipherKey DeriveCipherKey(std::string_view keyString) {
    CipherKey key{};
    CryptoPP::RIPEMD256 hash;
    hash.CalculateDigest(key.data(), reinterpret_cast<const CryptoPP::byte*>(keyString.data()), keyString.size());
    return key;
}

struct Cipher::Impl {
    CipherKey key;
    EncryptionSchedule enc;
    DecryptionSchedule dec;
    alignas(16) uint8_t f0[kBlockSize];
    alignas(16) uint8_t encKeys[kScheduleBytes] = {};
    alignas(16) uint8_t decKeys[kScheduleBytes] = {};
    bool hardware = false;
    bool wide = false;  // 512-bit AES instructions for decryption

    explicit Impl(const CipherKey& k) : key(k), enc(key.data(), key.size()), dec(key.data(), key.size()) {
        uint8_t ones[kBlockSize];
        std::memset(ones, 0xFF, sizeof ones);
        enc.ProcessBlock(ones, f0);
        SetUpHardware();
    }

    ~Impl() {
        volatile uint8_t* wipe[] = {key.data(), f0, encKeys, decKeys};
        const size_t sizes[] = {key.size(), sizeof f0, sizeof encKeys, sizeof decKeys};
        for (size_t i = 0; i < 4; ++i) {
            for (size_t j = 0; j < sizes[i]; ++j) wipe[i][j] = 0;
        }
    }

    void SetUpHardware() {
#ifdef VAULT_CRYPTO_X86
        if (!g_allowHardware.load() || !CryptoPP::HasAESNI()) return;
        if (enc.Rounds() != kRounds || dec.Rounds() != kRounds || enc.RoundKeyBytes() < kScheduleBytes ||
            dec.RoundKeyBytes() < kScheduleBytes) {
            return;
        }
        std::memcpy(encKeys, enc.RoundKeys(), kScheduleBytes);
        std::memcpy(decKeys, dec.RoundKeys(), kScheduleBytes);
        // Use the round keys only when they give what the library gives.
        uint8_t sample[kBlockSize * 35];
        for (size_t i = 0; i < sizeof sample; ++i) sample[i] = uint8_t(i * 7 + 1);
        uint8_t viaLib[sizeof sample], viaHw[sizeof sample];
        std::memcpy(viaLib, sample, sizeof sample);
        std::memcpy(viaHw, sample, sizeof sample);
        PortableEncrypt(viaLib, sizeof sample);
        hardware = true;
        wide = HasWideAes();
        Encrypt(viaHw, sizeof sample);
        bool same = std::memcmp(viaLib, viaHw, sizeof sample) == 0;
        if (same) {
            PortableDecrypt(viaLib, sizeof sample);
            Decrypt(viaHw, sizeof sample);
            same = std::memcmp(viaLib, viaHw, sizeof sample) == 0 && std::memcmp(viaHw, sample, sizeof sample) == 0;
        }
        hardware = same;
#endif
    }

    // Final part of n < 16 bytes: XOR with E(F).
    void Tail(const uint8_t* f, uint8_t* p, size_t n) const {
        alignas(16) uint8_t k[kBlockSize];
        enc.ProcessBlock(f, k);
        for (size_t i = 0; i < n; ++i) p[i] ^= k[i];
    }

    void Encrypt(uint8_t* p, size_t length) const {
        if (!hardware) return PortableEncrypt(p, length);
#ifdef VAULT_CRYPTO_X86
        alignas(16) uint8_t f[kBlockSize];
        std::memcpy(f, f0, kBlockSize);
        const size_t full = length / kBlockSize;
        if (full > 0) HwEncrypt(encKeys, p, full, f);
        if (size_t n = length % kBlockSize) Tail(f, p + full * kBlockSize, n);
#endif
    }

    // Each src[i] and dst[i] are the same buffer or do not overlap.
    void EncryptMany(const uint8_t* const* src, uint8_t* const* dst, size_t count, size_t length,
                     uint32_t* xor32) const {
        size_t i = 0;
#ifdef VAULT_CRYPTO_X86
        if (hardware) {
            const size_t full = length / kBlockSize;
            const size_t tail = length % kBlockSize;
            alignas(16) uint8_t f[8 * kBlockSize];
            auto lanes = [&](size_t w) {
                for (size_t j = 0; j < w; ++j) std::memcpy(f + j * kBlockSize, f0, kBlockSize);
                if (full > 0) {
                    if (w == 8) HwEncryptLanes<8>(encKeys, src + i, dst + i, full, f);
                    else if (w == 4) HwEncryptLanes<4>(encKeys, src + i, dst + i, full, f);
                    else HwEncryptLanes<2>(encKeys, src + i, dst + i, full, f);
                }
                for (size_t j = 0; j < w; ++j) {
                    uint8_t* rest = dst[i + j] + full * kBlockSize;
                    if (tail) {
                        if (src[i + j] != dst[i + j]) std::memcpy(rest, src[i + j] + full * kBlockSize, tail);
                        Tail(f + j * kBlockSize, rest, tail);
                    }
                    if (xor32) xor32[i + j] = CheckFromChain(f + j * kBlockSize, f0, rest, tail);
                }
                i += w;
            };
            while (count - i >= 8) lanes(8);
            if (count - i >= 4) lanes(4);
            if (count - i >= 2) lanes(2);
        }
#endif
        for (; i < count; ++i) {
            if (src[i] != dst[i]) std::memcpy(dst[i], src[i], length);
            Encrypt(dst[i], length);
            if (xor32) xor32[i] = XOR32(dst[i], length);
        }
    }

#ifdef VAULT_CRYPTO_X86
    void HwDecryptAll(const uint8_t* src, uint8_t* dst, size_t blocks, uint8_t* f) const {
        const size_t done = wide ? HwDecryptWide(decKeys, src, dst, blocks, f) : 0;
        if (done < blocks) HwDecrypt(decKeys, src + done * kBlockSize, dst + done * kBlockSize, blocks - done, f);
    }
#endif

    // src and dst are the same buffer or do not overlap.
    uint32_t DecryptChecked(const uint8_t* src, uint8_t* dst, size_t length) const {
#ifdef VAULT_CRYPTO_X86
        if (hardware) {
            alignas(16) uint8_t f[kBlockSize];
            std::memcpy(f, f0, kBlockSize);
            const size_t full = length / kBlockSize;
            const size_t tail = length % kBlockSize;
            const uint32_t tailCheck = XOR32(src + full * kBlockSize, tail);
            if (full > 0) HwDecryptAll(src, dst, full, f);
            if (tail) {
                uint8_t* rest = dst + full * kBlockSize;
                if (src != dst) std::memcpy(rest, src + full * kBlockSize, tail);
                Tail(f, rest, tail);
            }
            return CheckFromChain(f, f0, dst, 0) ^ tailCheck;
        }
#endif
        const uint32_t check = XOR32(src, length);
        if (src != dst) std::memcpy(dst, src, length);
        Decrypt(dst, length);
        return check;
    }

    void Decrypt(uint8_t* p, size_t length) const {
        if (!hardware) return PortableDecrypt(p, length);
#ifdef VAULT_CRYPTO_X86
        alignas(16) uint8_t f[kBlockSize];
        std::memcpy(f, f0, kBlockSize);
        const size_t full = length / kBlockSize;
        if (full > 0) HwDecryptAll(p, p, full, f);
        if (size_t n = length % kBlockSize) Tail(f, p + full * kBlockSize, n);
#endif
    }

    // Through the library's block interface only.
    //
    // Written as CBC over a changed input: C(b) = E(P(b) xor G(b)) with
    // G(b) = C(b-1) xor G(b-1) is C(b) = E(X(b) xor C(b-1)) with
    // X(b) = P(b) xor G(b-1). X(b) needs the ciphertext of block b-2 only,
    // so each library call can take two blocks, CBC-style.
    void PortableEncrypt(uint8_t* p, size_t length) const {
        const size_t full = length / kBlockSize;
        alignas(16) uint8_t gPrev[kBlockSize] = {};  // G(b-1)
        alignas(16) uint8_t g[kBlockSize];      // G(b)
        std::memcpy(g, f0, kBlockSize);
        if (full > 0) {
            enc.AdvancedProcessBlocks(p, f0, p, kBlockSize, BlockTransformation::BT_XorInput);
            std::memcpy(gPrev, g, kBlockSize);
            XorBlock(g, p);
        }
        size_t b = 1;
        for (; b < full; b += 2) {
            uint8_t* q = p + b * kBlockSize;
            const size_t n = b + 1 < full ? 2 : 1;
            XorBlock(q, gPrev);
            if (n == 2) XorBlock(q + kBlockSize, g);
            enc.AdvancedProcessBlocks(q, q - kBlockSize, q, n * kBlockSize, BlockTransformation::BT_XorInput);
            // G(b+1) = C(b) xor G(b); G(b+2) = C(b+1) xor G(b+1).
            XorBlock(gPrev, g, q);
            if (n == 2) {
                XorBlock(g, gPrev, q + kBlockSize);
            } else {
                std::memcpy(g, gPrev, kBlockSize);
            }
        }
        if (size_t n = length % kBlockSize) Tail(g, p + full * kBlockSize, n);
    }

    // The chaining values depend on the ciphertext only: build the masks of
    // a run of blocks, then decrypt the run in one library call that works
    // on several blocks at once and XORs the masks in.
    void PortableDecrypt(uint8_t* p, size_t length) const {
        alignas(16) uint8_t f[kBlockSize];
        std::memcpy(f, f0, kBlockSize);
        size_t full = length / kBlockSize;
        alignas(16) uint8_t masks[kChunkBlocks * kBlockSize];
        while (full > 0) {
            const size_t n = full < kChunkBlocks ? full : kChunkBlocks;
            for (size_t i = 0; i < n; ++i) {
                std::memcpy(masks + i * kBlockSize, f, kBlockSize);
                XorBlock(f, p + i * kBlockSize);
            }
            dec.AdvancedProcessBlocks(p, masks, p, n * kBlockSize, BlockTransformation::BT_AllowParallel);
            p += n * kBlockSize;
            full -= n;
        }
        if (size_t n = length % kBlockSize) Tail(f, p, n);
    }
};

Cipher::Cipher(std::string_view keyString) : impl_(std::make_unique<Impl>(DeriveCipherKey(keyString))) {}
Cipher::Cipher(const CipherKey& key) : impl_(std::make_unique<Impl>(key)) {}
Cipher::~Cipher() = default;

const CipherKey& Cipher::key() const { return impl_->key; }
bool Cipher::UsesHardware() const { return impl_->hardware; }

void Cipher::EncryptBlock(const uint8_t* in, uint8_t* out) const { impl_->enc.ProcessBlock(in, out); }
void Cipher::DecryptBlock(const uint8_t* in, uint8_t* out) const { impl_->dec.ProcessBlock(in, out); }

void Cipher::Encrypt(void* buffer, size_t length) const {
    if (length == 0) return;
    impl_->Encrypt(static_cast<uint8_t*>(buffer), length);
}

void Cipher::EncryptMany(uint8_t* const* buffers, size_t count, size_t length, uint32_t* xor32) const {
    if (count == 0) return;
    if (length == 0) {
        if (xor32) std::fill(xor32, xor32 + count, 0u);
        return;
    }
    impl_->EncryptMany(buffers, buffers, count, length, xor32);
}

void Cipher::EncryptMany(const uint8_t* const* from, uint8_t* const* to, size_t count, size_t length,
                         uint32_t* xor32) const {
    if (count == 0) return;
    if (length == 0) {
        if (xor32) std::fill(xor32, xor32 + count, 0u);
        return;
    }
    impl_->EncryptMany(from, to, count, length, xor32);
}

uint32_t Cipher::DecryptChecked(void* buffer, size_t length) const {
    if (length == 0) return 0;
    return impl_->DecryptChecked(static_cast<const uint8_t*>(buffer), static_cast<uint8_t*>(buffer), length);
}

uint32_t Cipher::DecryptChecked(const void* from, void* to, size_t length) const {
    if (length == 0) return 0;
    return impl_->DecryptChecked(static_cast<const uint8_t*>(from), static_cast<uint8_t*>(to), length);
}

void Cipher::Decrypt(void* buffer, size_t length) const {
    if (length == 0) return;
    impl_->Decrypt(static_cast<uint8_t*>(buffer), length);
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
