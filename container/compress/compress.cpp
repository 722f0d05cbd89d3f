/*
 * Compresses and decompresses whole buffers by mode: clNone copies, clFastest uses zlib deflate at
 * level 1, and the modes PpmdParamsForMode knows use block-wise PPMd coding. vtCompressBuffer and
 * vtDecompressBuffer pick the path and turn any failure or exception into false with an empty or
 * trimmed buffer. PPMd output is a chain of records, each a little-endian 32-bit length, a
 * parameter word and the coded block, and the length counts the word plus the coded bytes.
 * Decompression must be told the exact original size.
 */
#include "container/compress/compress.h"

#include "container/compress/ppmd.h"

#include <zlib.h>

#include <cstring>
#include <limits>

namespace vault {
namespace {

// Sits in bits 12 to 15 of the parameter word; the decoder rejects records carrying any other
// value there.
constexpr uint32_t kVariantG = 'G' - 'A';

uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

bool ZlibCompress(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    // zlib counts input in uInt, so a larger buffer cannot be described to it.
    if (n > std::numeric_limits<uInt>::max()) return false;
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // First guess rounded down to 256 bytes: for n = 1000, (100 + 1000 + 267) / 256 * 256 = 1280.
    size_t cap = (n / 10 + n + 267) / 256 * 256;
    out.resize(cap);
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = uInt(n);
    zs.next_out = out.data();
    zs.avail_out = uInt(cap);
    bool ok = false;
    for (;;) {
        const int r = deflate(&zs, Z_FINISH);
        if (r == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (r != Z_OK && r != Z_BUF_ERROR) break;
        // zlib stopped with output room left, so more room would not help.
        if (zs.avail_out != 0) break;  // no progress possible
        // Full: grow by 256 bytes and go on.
        const size_t done = cap;
        cap += 256;
        out.resize(cap);
        // Resizing may move the buffer, so the output pointer is rebuilt from the new data() at
        // the bytes already written.
        zs.next_out = out.data() + done;
        zs.avail_out = 256;
    }
    const size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (!ok) return false;
    out.resize(produced);
    return true;
}

bool ZlibDecompress(const uint8_t* in, size_t n, size_t expected, std::vector<uint8_t>& out) {
    // The extra byte of room must also fit in uInt, hence >= rather than >.
    if (n > std::numeric_limits<uInt>::max() || expected >= std::numeric_limits<uInt>::max()) return false;
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (inflateInit(&zs) != Z_OK) return false;
    // One byte of room past the expected size shows a stream that is too long.
    out.resize(expected + 1);
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = uInt(n);
    zs.next_out = out.data();
    zs.avail_out = uInt(expected + 1);
    int r;
    do {
        r = inflate(&zs, Z_NO_FLUSH);
    } while (r == Z_OK && zs.avail_out != 0 && zs.avail_in != 0);
    const size_t produced = zs.total_out;
    inflateEnd(&zs);
    // Success needs both a complete stream and exactly the expected size; anything past it was
    // only caught by the spare byte.
    out.resize(produced <= expected ? produced : expected);
    return r == Z_STREAM_END && produced == expected;
}

bool PpmdCompress(const uint8_t* in, size_t n, const PpmdBlockParams& prm, std::vector<uint8_t>& out) {
    // Fixed room of n plus 5% plus 50 bytes (1000 gives 1100); a block whose coding does not fit
    // fails the call instead of growing the buffer.
    const size_t cap = n + n / 20 + 50;
    out.resize(cap);
    size_t pos = 0;
    ppmd::ModelMemory memory;  // shared by the blocks, each starting a fresh model
    for (size_t off = 0; off < n; off += prm.blockSize) {
        const size_t len = (n - off < prm.blockSize) ? n - off : prm.blockSize;
        // Each record needs 8 header bytes: the length and the parameter word.
        if (cap - pos < 8) return false;
        WriteLE32(out.data() + pos + 4, prm.paramWord);
        size_t written = 0;
        const ppmd::Status st = ppmd::EncodeBlock(in + off, len, prm.order, prm.memoryMB << 20,
                                                  out.data() + pos + 8, cap - pos - 8, &written, &memory);
        if (st != ppmd::Status::Ok) return false;
        // The length is known only after coding, and it counts the 4-byte parameter word too.
        WriteLE32(out.data() + pos, uint32_t(written + 4));
        pos += 8 + written;
    }
    out.resize(pos);
    // Empty input writes no record and so counts as failure.
    return pos > 0;
}

// Decodes one block record body (parameter word and coded data) into
// out[0 .. capacity). Returns false when the block gives nothing.
bool PpmdDecodeRecord(const uint8_t* rec, size_t len, uint8_t* out, size_t capacity, size_t* produced,
                      ppmd::ModelMemory& memory) {
    *produced = 0;
    if (len < 4) return false;
    const uint32_t word = ReadLE32(rec);
    // Upper 16 bits must be zero; bits 0 to 3 hold order minus 1 and bits 4 to 11 memory in MB
    // minus 1.
    if ((word >> 16) != 0 || ((word >> 12) & 0xF) != kVariantG) return false;
    const int order = int(word & 0xF) + 1;
    const uint32_t memoryMB = ((word >> 4) & 0xFF) + 1;
    return ppmd::DecodeBlock(rec + 4, len - 4, order, memoryMB << 20, out, capacity, produced, &memory) ==
           ppmd::Status::Ok;
}

bool PpmdDecompress(const uint8_t* in, size_t n, size_t expected, std::vector<uint8_t>& out) {
    out.resize(expected);
    size_t produced = 0;
    bool ok = true;
    size_t pos = 0;
    ppmd::ModelMemory memory;
    while (pos < n) {
        if (n - pos < 4) {
            ok = false;
            break;
        }
        const int32_t len = int32_t(ReadLE32(in + pos));
        pos += 4;
        // A length below 4 cannot even hold the parameter word.
        if (len < 4 || size_t(len) > n - pos) {  // the record chain itself is broken
            ok = false;
            break;
        }
        size_t got = 0;
        // Each block may only fill what is left of the expected size, so a bad block cannot run
        // past the buffer.
        if (PpmdDecodeRecord(in + pos, size_t(len), out.data() + produced, expected - produced, &got, memory)) {
            produced += got;
        } else {
            ok = false;  // this block gives nothing; the next ones are still read
        }
        pos += size_t(len);
    }
    out.resize(produced);
    return ok && produced == expected;
}

}  // namespace

bool PpmdParamsForMode(int mode, PpmdBlockParams* params) {
    if (mode == clDefault) {
        *params = {5, 20, 819200, 0};
    } else if (mode == clMax) {
        *params = {16, 50, 1638400, 0};
    } else {
        return false;
    }
    // Order 5 and 20 MB would give 4 | 19 << 4 | 6 << 12 = 24884.
    params->paramWord = uint32_t(params->order - 1) | (params->memoryMB - 1) << 4 | kVariantG << 12;
    return true;
}

bool vtCompressBuffer(const uint8_t* inBuf, size_t inSize, int mode, std::vector<uint8_t>& outBuf) {
    // Thrown before the try block, so it reaches the caller instead of becoming false.
    if (inBuf == nullptr) throw ECompressError("vtCompressBuffer - inBuf = nil");
    outBuf.clear();
    try {
        bool ok = false;
        PpmdBlockParams prm;
        if (mode == clNone) {
            outBuf.assign(inBuf, inBuf + inSize);
            ok = true;
        } else if (mode == clFastest) {
            ok = ZlibCompress(inBuf, inSize, outBuf);
        } else if (PpmdParamsForMode(mode, &prm)) {
            ok = PpmdCompress(inBuf, inSize, prm, outBuf);
        }
        // Empty output is failure, so empty input fails in every mode.
        if (ok && !outBuf.empty()) return true;
    } catch (...) {
    }
    outBuf.clear();
    return false;
}

bool vtDecompressBuffer(const uint8_t* inBuf, size_t inSize, int mode, size_t expectedSize,
                        std::vector<uint8_t>& outBuf) {
    outBuf.clear();
    // A zero expected size is always refused, matching the compressor's refusal of empty input.
    if (expectedSize == 0) return false;
    if (inBuf == nullptr && inSize != 0) return false;
    try {
        if (mode == clNone) {
            // Stored data must be exactly as long as promised.
            if (inSize != expectedSize) return false;
            outBuf.assign(inBuf, inBuf + inSize);
            return true;
        }
        if (mode == clFastest) return ZlibDecompress(inBuf, inSize, expectedSize, outBuf);
        PpmdBlockParams prm;
        if (PpmdParamsForMode(mode, &prm)) return PpmdDecompress(inBuf, inSize, expectedSize, outBuf);
    } catch (...) {
    }
    return false;
}

}  // namespace vault
