// The container engine's cipher: AES-256 under the RIPEMD-256 digest of a
// key string, in the engine's own chaining mode.
//
// The mode (F is the chaining value, E/D the AES block functions):
//   F = F0 = E(16 bytes 0xFF)
//   full block:     C = E(P xor F);  F = C xor F      (decrypt: P = D(C) xor F)
//   final n < 16:   K = E(F);  out = in xor K[0..n);  F = F xor K
// Every call starts again at F0; nothing chains from one call to the next.
// Output is exactly as long as the input, no padding. Existing files are
// readable only with exactly this mode (it is not CBC from block 2 on).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vault::crypto {

inline constexpr size_t kBlockSize = 16;
inline constexpr size_t kKeySize = 32;
using CipherKey = std::array<uint8_t, kKeySize>;

// The cipher key of a key string: RIPEMD-256 over its bytes as they are.
CipherKey DeriveCipherKey(std::string_view keyString);

// A key string made ready for use: the AES key schedules of both directions
// and F0 are computed once. Keep one per key (a container's data key, a
// table password) to avoid re-keying on every page or record. An object is
// used by one thread at a time.
class Cipher {
public:
    explicit Cipher(std::string_view keyString);
    // From a cipher key already derived.
    explicit Cipher(const CipherKey& key);
    ~Cipher();
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

    // In place, any length (0 included). buffer may be null only when length is 0.
    void Encrypt(void* buffer, size_t length) const;
    void Decrypt(void* buffer, size_t length) const;

    // count independent buffers of the same length, each exactly as one
    // Encrypt call would do it (every buffer starts at F0). The chains of
    // several buffers run interleaved, which hides the latency of the serial
    // chaining. A null list is allowed when count is 0; no buffer may be null
    // unless length is 0.
    // With xor32 set, xor32[i] receives the XOR-32 check value (as
    // crypto::XOR32) of buffer i as encrypted, taken from the chaining
    // values on the way instead of another pass over the bytes.
    void EncryptMany(uint8_t* const* buffers, size_t count, size_t length, uint32_t* xor32 = nullptr) const;
    // The same from from[i] into to[i] (each pair the same buffer or not
    // overlapping); the sources are left as they were.
    void EncryptMany(const uint8_t* const* from, uint8_t* const* to, size_t count, size_t length,
                     uint32_t* xor32 = nullptr) const;
    // Decrypt that also returns the XOR-32 check value of the bytes as they
    // were before (the encrypted bytes), in the same pass.
    uint32_t DecryptChecked(void* buffer, size_t length) const;
    // The same from one buffer into another (they must not overlap); from is
    // left as it was.
    uint32_t DecryptChecked(const void* from, void* to, size_t length) const;

    // The bare AES-256 block functions under the cipher key (16 bytes each).
    void EncryptBlock(const uint8_t* in, uint8_t* out) const;
    void DecryptBlock(const uint8_t* in, uint8_t* out) const;

    const CipherKey& key() const;

    // True when this object runs the chaining loops on the processor's AES
    // instructions with the round keys Crypto++ expanded (checked against
    // the library when the object is made); otherwise every block goes
    // through the library's block interface.
    bool UsesHardware() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether Cipher objects made from now on may take the hardware path
// (default true). Both paths give the same bytes; tests and measurements
// switch it off to exercise the library-only path.
void AllowHardwareCipher(bool allow);

// One-shot forms taking the key string itself. The expanded key of the last
// few key strings is cached per thread. Return false (buffer untouched) when
// the buffer is null with a positive length; this is the "cipher failure" the
// callers report.
bool Encrypt(std::string_view keyString, void* buffer, size_t length);
bool Decrypt(std::string_view keyString, void* buffer, size_t length);

}  // namespace vault::crypto
