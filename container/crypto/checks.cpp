/*
 * Computes the check values named in checks.h. CRC-16 runs a byte-at-a-time table built at compile
 * time, CRC-32 is delegated to zlib, and the record check string is CRC32's four bytes put through
 * a fixed Base64 layout. XOR32 reads words through memcpy, so the data needs no alignment.
 */
#include "container/crypto/checks.h"

#include <zlib.h>

#include <array>
#include <bit>
#include <cstring>

namespace vault::crypto {

namespace {

// Entry i is byte i run through eight reflected shift-and-XOR steps, so CRC16 consumes a whole
// byte per lookup; for i = 1 the steps end at 0xC0C1.
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
        t[i] = c;
    }
    return t;
}
constexpr auto kCrc16Table = MakeCrc16Table();

}  // namespace

uint32_t XOR32(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    const size_t words = length / 4;
    // Two 64-bit lanes fold to the same result as 32-bit words.
    uint64_t acc = 0;
    size_t i = 0;
    // Two words per 64-bit XOR: on little-endian the low and high halves of acc each gather
    // alternate words. Example: length 10 gives words 2, one pass, and bytes 8 and 9 are ignored.
    for (; i + 2 <= words; i += 2) {
        uint64_t w;
        std::memcpy(&w, p + i * 4, 8);
        acc ^= w;
    }
    uint32_t r;
    if constexpr (std::endian::native == std::endian::little) {
        r = static_cast<uint32_t>(acc) ^ static_cast<uint32_t>(acc >> 32);
        // An odd word count leaves one word the paired loop did not take.
        if (i < words) {
            uint32_t w;
            std::memcpy(&w, p + i * 4, 4);
            r ^= w;
        }
    } else {
        // Here each word is rebuilt from its bytes in little-endian order, independent of host
        // order.
        r = 0;
        for (size_t k = 0; k < words; ++k) {
            const uint8_t* q = p + k * 4;
            r ^= uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
        }
    }
    return r;
}

uint16_t CRC16(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ p[i]) & 0xFF]);
    return crc;
}

uint32_t CRC32(const void* data, size_t length) {
    uLong crc = crc32_z(0L, Z_NULL, 0);
    // Zero length keeps the zlib starting value, so the result is 0.
    if (length > 0) crc = crc32_z(crc, static_cast<const Bytef*>(data), length);
    return static_cast<uint32_t>(crc);
}

std::string RecordCheckString(const void* data, size_t length) {
    // Four bytes always give two full groups of which the second carries one
    // byte: 8 characters ending in "==". Written out here rather than set up
    // a general encoder for every record that is read or written.
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const uint32_t crc = CRC32(data, length);
    const uint8_t b[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
    std::string s(8, '=');
    s[0] = kAlphabet[b[0] >> 2];
    s[1] = kAlphabet[((b[0] & 0x03) << 4) | (b[1] >> 4)];
    s[2] = kAlphabet[((b[1] & 0x0F) << 2) | (b[2] >> 6)];
    s[3] = kAlphabet[b[2] & 0x3F];
    s[4] = kAlphabet[b[3] >> 2];
    // Only two bits of b[3] remain, padded with four zero bits; s[6] and s[7] keep their "=".
    s[5] = kAlphabet[(b[3] & 0x03) << 4];
    return s;
}

}  // namespace vault::crypto
