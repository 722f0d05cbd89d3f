// The write log of an open container table: record and BLOB writes waiting
// to reach ".dat" and ".bdf", kept in the order they were made.
//
// A record entry holds a record number and the R bytes as they go to disk
// (encrypted for an encrypted table); a BLOB entry holds block ranges and
// the stored bytes of a value padded to whole blocks, range i going to
// ranges[i].first * S. Writing out writes every entry in order (runs of
// record entries for consecutive records in one write) and empties the log.
#pragma once

#include "container/table/blob_store.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vault {

class TAbstractFile;

class TvtBufferLogArray {
public:
    // byteLimit: the log asks to be written out once it holds that many bytes.
    TvtBufferLogArray(int32_t recordSize, uint64_t byteLimit);

    void AddRecordEntry(int32_t r, const uint8_t* bytes, uint64_t tick);
    void AddBlobEntry(std::vector<TBlockRange> ranges, std::vector<uint8_t> bytes, uint64_t tick);

    // The bytes of the newest entry for record r, or null.
    const uint8_t* FindRecord(int32_t r) const;
    bool Empty() const { return entries_.empty(); }
    size_t EntryCount() const { return entries_.size(); }
    uint64_t ByteCount() const { return bytes_; }

    // At least one entry, and: the bytes reach the limit, 10 000 entries or
    // more, or the oldest entry is more than 1000 ms old at tick now.
    bool MustWriteOut(uint64_t now) const;

    // Writes every entry to its file and empties the log. Record entries go
    // to dat at headerSize + r * R; those of records that no longer exist
    // (r >= recordCount) are dropped. BLOB entries go to bdf in blocks of
    // blockSize bytes.
    void FlushBuffers(TAbstractFile& dat, int64_t headerSize, int32_t recordCount, TAbstractFile* bdf,
                      int32_t blockSize);
    void Clear();

private:
    struct Entry {
        int32_t record = -1;  // -1 for a BLOB entry
        size_t offset = 0;    // record bytes in recordBytes_, or the BLOB entry's index in blobs_
    };
    struct BlobEntry {
        std::vector<TBlockRange> ranges;
        std::vector<uint8_t> bytes;
    };

    int32_t recordSize_;
    uint64_t byteLimit_;
    std::vector<Entry> entries_;
    std::vector<uint8_t> recordBytes_;
    std::vector<BlobEntry> blobs_;
    std::unordered_map<int32_t, size_t> newest_;  // record -> offset in recordBytes_
    uint64_t bytes_ = 0;
    uint64_t oldestTick_ = 0;
};

}  // namespace vault
