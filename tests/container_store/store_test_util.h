// Helpers of the container store tests: a fresh folder per test and raw file access.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace storetest {

// Makes a folder named after the process id and the current test, cleared first in case an earlier
// run left it behind, and removes it with everything in it on destruction.
class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("tip-store-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file with the given bytes.
inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads four bytes as a little-endian word; the top byte is cast before its shift so that it
// cannot land in the sign bit of an int.
inline uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline int32_t I32(const std::vector<uint8_t>& b, size_t at) { return static_cast<int32_t>(U32(b, at)); }
inline int64_t I64(const std::vector<uint8_t>& b, size_t at) {
    // Low word first, then the high word: little-endian 64 bits.
    return static_cast<int64_t>(U32(b, at) | (static_cast<uint64_t>(U32(b, at + 4)) << 32));
}
// XOR of the whole 32-bit words in len bytes; trailing bytes short of a word are ignored, so 244
// bytes give 61 words.
inline uint32_t Xor32(const std::vector<uint8_t>& b, size_t at, size_t len) {
    uint32_t x = 0;
    for (size_t i = 0; i + 4 <= len; i += 4) x ^= U32(b, at + i);
    return x;
}

// Deterministic bytes from a linear congruential generator, keeping bits 16..23 of each state; the
// seed is mixed first so that neighbouring seeds give different runs.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t s = seed * 2654435761u + 1;
    for (auto& c : v) {
        s = s * 1103515245u + 12345u;
        c = static_cast<uint8_t>(s >> 16);
    }
    return v;
}

}  // namespace storetest
