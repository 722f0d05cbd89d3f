// The memo file of a flat table: equal-sized blocks, each value a doubly
// linked chain of blocks, unused blocks in a free list kept in ascending
// order both in memory and on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flattable/readcache.h"

namespace platform {
class Env;
class File;
}  // namespace platform

namespace flattable {

class TBlobFile {
public:
    // Called by the compaction at close when a first block moves: the data
    // record recno must hold newOffset in field.
    using OwnerFixer = std::function<void(int32_t recno, int32_t field, int32_t newOffset)>;

    TBlobFile();
    ~TBlobFile();
    TBlobFile(const TBlobFile&) = delete;
    TBlobFile& operator=(const TBlobFile&) = delete;

    // Opens the file, loads the free list and, when writable, makes sure it
    // holds at least 5 blocks. Raises EBlobError; false when the file cannot
    // be opened at all.
    bool Open(platform::Env* env, const std::string& path, bool writable, bool cached = true);
    // Compacts (writable, more than 10 free blocks) and closes.
    void Close(const OwnerFixer& fixer);
    // Closes without touching the file.
    void Abandon();
    bool IsOpen() const { return file_ != nullptr; }

    int32_t BlockSize() const { return blockSize_; }
    int32_t Payload() const { return blockSize_ - 24; }
    const std::vector<int32_t>& FreeList() const { return freeList_; }

    // Loads the chain starting at offset; its owner word must be recno.
    void ReadValue(int32_t offset, int32_t recno, std::string* out);
    // Writes a new chain of n > 0 bytes; returns the first block's offset.
    int32_t WriteNew(const uint8_t* data, size_t n, int32_t recno, int32_t field);
    // Replaces the content of an existing chain with n > 0 bytes; the first
    // block stays where it is.
    void Rewrite(int32_t offset, const uint8_t* data, size_t n);
    // Returns the whole chain to the free list.
    void FreeValue(int32_t offset);
    // Rewrites the owner word of a first block.
    void SetOwner(int32_t offset, int32_t recno);
    // Resets the file to its header block.
    void Empty();

private:
    struct Header {
        int32_t w[6];
    };
    int64_t FileLength();
    Header ReadHeader(int32_t offset);
    void WriteHeader(int32_t offset, const Header& h);
    void WriteFreeBlock(int32_t offset, int32_t next);
    void WriteFileFreeHead();
    void ExtendFreeList();
    void TopUp();
    int32_t WriteChain(const uint8_t* data, size_t n, size_t total, int32_t prev, int32_t owner, int32_t field);
    void Compact(const OwnerFixer& fixer);
    [[noreturn]] static void Fail();

    std::unique_ptr<platform::File> file_;
    TReadCache cache_;
    bool writable_ = false;
    int32_t blockSize_ = 0;
    std::vector<int32_t> freeList_;
    std::vector<uint8_t> block_;
    std::vector<uint8_t> readBuf_;  // a whole chain read in one go
    int64_t length_ = 0;            // file length, kept as the file grows and shrinks
};

// The in-memory copy of one memo field of the current record.
struct TBlob {
    enum State { NotLoaded = 0, Loaded = 1, Changed = 2 };
    int field = -1;
    int32_t recno = -1;
    std::string data;
    State state = NotLoaded;
    void Reset() {
        recno = -1;
        data.clear();
        state = NotLoaded;
    }
};

}  // namespace flattable
