// PPMd variant G block coder: a context-modelling compressor (PPM with
// information inheritance, secondary escape estimation and binary-context
// tables) over a carry-less range coder. One call codes one block with a
// freshly started model; the model memory lives only for that call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vault::ppmd {

constexpr int kMinOrder = 2;
constexpr int kMaxOrder = 16;

enum class Status {
    Ok,
    OutputFull,     // the coded (or decoded) bytes do not fit the room given
    NoMemory,       // the model memory could not be had
    BadParameters,  // order or memory outside what a parameter word can name
    Damaged,        // the coded data is not a valid stream for this model
};

// Model memory that the blocks of one operation may share, one after the
// other; every block still starts a fresh model in it. Released on
// destruction.
class ModelMemory {
public:
    ModelMemory() = default;
    ~ModelMemory() { delete[] data_; }
    ModelMemory(const ModelMemory&) = delete;
    ModelMemory& operator=(const ModelMemory&) = delete;
    // At least bytes of memory, or null when it cannot be had.
    uint8_t* Get(size_t bytes);

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Codes n bytes of input followed by the end-of-data symbol and the coder
// flush into out[0 .. capacity). On Ok, *written holds the coded length.
Status EncodeBlock(const uint8_t* in, size_t n, int order, uint32_t memoryBytes, uint8_t* out,
                   size_t capacity, size_t* written, ModelMemory* memory = nullptr);

// Decodes coded data in[0 .. n) until the end-of-data symbol, writing at
// most capacity bytes. On Ok, *produced holds the decoded length. Bytes
// after the point where the end of data came out are not looked at (other
// writers may flush differently); a stream that needs bytes beyond n, or
// would decode more than capacity, fails.
Status DecodeBlock(const uint8_t* in, size_t n, int order, uint32_t memoryBytes, uint8_t* out,
                   size_t capacity, size_t* produced, ModelMemory* memory = nullptr);

}  // namespace vault::ppmd
