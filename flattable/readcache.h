// A write-through cache of file chunks for the data and memo files of an
// open table. An open table holds its definition file so that nobody else
// can write the table, so what was read stays valid until we write it
// ourselves; every write goes to the file at once and into the cache.
//
// Where the platform can map the file, the part present at open (or at the
// last change of size) is read straight from the mapping: a first pass over
// a freshly opened table then neither copies the file into chunks nor
// touches fresh memory. Writes go to the file, which the mapping shows; only
// what lies beyond the mapped part goes through the chunks.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

namespace platform {
class File;
class FileView;
}  // namespace platform

namespace flattable {

class TReadCache {
public:
    static constexpr int64_t kChunk = 64 * 1024;
    // Files up to this size are mapped present at once.
    static constexpr int64_t kPrefaultLimit = int64_t(64) << 20;

    // maxChunks = 0 turns caching off (every read goes to the file).
    void Attach(platform::File* file, int maxChunks);
    void Detach();
    // Reads up to n bytes at offset; returns the count read, -1 on error.
    int64_t Read(int64_t offset, void* buf, int64_t n);
    bool Write(int64_t offset, const void* buf, int64_t n);
    bool SetSize(int64_t n);
    int64_t Size() const { return size_; }
    void Clear();

    TReadCache();
    ~TReadCache();
    TReadCache(const TReadCache&) = delete;
    TReadCache& operator=(const TReadCache&) = delete;

private:
    const std::vector<uint8_t>* Chunk(int64_t index);
    void Map();

    platform::File* file_ = nullptr;
    int maxChunks_ = 0;
    int64_t size_ = 0;
    std::unordered_map<int64_t, std::vector<uint8_t>> chunks_;
    std::deque<int64_t> order_;  // load order, for eviction
    std::unique_ptr<platform::FileView> view_;
    const uint8_t* mapped_ = nullptr;
    int64_t mappedSize_ = 0;
};

}  // namespace flattable
