// Check values of the container engine: XOR-32, CRC-16 (ARC), CRC-32 and
// the record check string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vault::crypto {

// XOR of the data taken as little-endian u32 words, length div 4 of them
// (trailing bytes ignored), starting from 0. Container header check and page
// check kind 0.
uint32_t XOR32(const void* data, size_t length);

// CRC-16/ARC: reflected polynomial 0xA001, initial 0, no final XOR.
// "abc" -> 0x9738. Password record check and page check kind 1.
uint16_t CRC16(const void* data, size_t length);

// CRC-32 of IEEE 802.3 / zlib. "abc" -> 0x352441C2.
uint32_t CRC32(const void* data, size_t length);

// The 4 bytes of CRC32 little-endian, in Base64 with "=" padding: always
// 8 characters. "abc" -> "wkEkNQ==". Table record and BLOB checks.
std::string RecordCheckString(const void* data, size_t length);

inline uint32_t XOR32(std::string_view s) { return XOR32(s.data(), s.size()); }
inline uint16_t CRC16(std::string_view s) { return CRC16(s.data(), s.size()); }
inline uint32_t CRC32(std::string_view s) { return CRC32(s.data(), s.size()); }
inline std::string RecordCheckString(std::string_view s) { return RecordCheckString(s.data(), s.size()); }

}  // namespace vault::crypto
