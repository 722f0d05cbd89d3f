// BLOB decompression in every mode. Input: one byte whose low two bits are
// the mode (0 stored, 1 zlib, 2 and 3 PPMd variant G in blocks), the expected
// size as u32, then the compressed bytes. The bytes are also compressed in
// the same mode and must come back unchanged.
#include "container/compress/compress.h"
#include "fuzz/fuzz_input.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const int mode = tipfuzz::TakeU8(in) & 3;
    // The table storage checks a stored size against its value before it
    // asks for that much; sizes beyond 16 MB are not for the decoder.
    const size_t expected = tipfuzz::TakeU32(in) & 0xFFFFFF;
    const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
    std::vector<uint8_t> out;
    if (vault::vtDecompressBuffer(bytes, in.size(), mode, expected, out) && out.size() != expected) {
        std::fprintf(stderr, "decompressed %zu bytes, expected %zu\n", out.size(), expected);
        std::abort();
    }
    if (in.empty()) return 0;
    std::vector<uint8_t> packed, back;
    if (!vault::vtCompressBuffer(bytes, in.size(), mode, packed)) return 0;
    if (!vault::vtDecompressBuffer(packed.data(), packed.size(), mode, in.size(), back) ||
        back != std::vector<uint8_t>(bytes, bytes + in.size())) {
        std::fprintf(stderr, "mode %d: %zu bytes do not come back\n", mode, in.size());
        std::abort();
    }
    return 0;
}
