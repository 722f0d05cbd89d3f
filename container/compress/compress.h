// Compression of BLOB values and of the BLOB index image.
//
// Mode 1 is one zlib stream; modes 2 and 3 cut the input into blocks, each
// a record of i32 length, parameter word and PPMd variant G coded data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vault {

enum TCompressionLevel : int {
    clNone = 0,     // stored unchanged
    clFastest = 1,  // zlib stream, deflate level 1
    clDefault = 2,  // PPMd G, order 5, 20 MB, blocks of 819 200 bytes
    clMax = 3,      // PPMd G, order 16, 50 MB, blocks of 1 638 400 bytes
};

// Raised only for a missing input buffer; every other problem is a false result.
class ECompressError : public std::runtime_error {
public:
    explicit ECompressError(const std::string& message) : std::runtime_error(message) {}
};

// PPMd block parameters of modes 2 and 3.
struct PpmdBlockParams {
    int order;
    uint32_t memoryMB;
    size_t blockSize;
    uint32_t paramWord;  // order-1 | (MB-1) << 4 | ('G'-'A') << 12
};
// The parameters of mode 2 or 3; false for any other mode.
bool PpmdParamsForMode(int mode, PpmdBlockParams* params);

// Compresses inSize bytes with the given mode. On success outBuf holds the
// compressed bytes (at least one). Modes 2 and 3 fail rather than produce
// more than n + n div 20 + 50 bytes. A null inBuf raises ECompressError
// "vtCompressBuffer - inBuf = nil".
bool vtCompressBuffer(const uint8_t* inBuf, size_t inSize, int mode, std::vector<uint8_t>& outBuf);

// Decompresses inSize bytes of the given mode, expecting expectedSize bytes.
// On success outBuf holds exactly expectedSize bytes. Fails at once for an
// expected size of 0, and fails when the data would decode to more or fewer
// bytes, or any block is damaged or cannot get its model memory. Blocks are
// independent: on failure outBuf still holds what the readable blocks gave.
bool vtDecompressBuffer(const uint8_t* inBuf, size_t inSize, int mode, size_t expectedSize,
                        std::vector<uint8_t>& outBuf);

}  // namespace vault
