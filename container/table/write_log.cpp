#include "container/table/write_log.h"

#include "container/store/plain_fs.h"
#include "container/store/store_error.h"

namespace vault {

TvtBufferLogArray::TvtBufferLogArray(int32_t recordSize, uint64_t byteLimit)
    : recordSize_(recordSize), byteLimit_(byteLimit == 0 ? 1 : byteLimit) {}

void TvtBufferLogArray::AddRecordEntry(int32_t r, const uint8_t* bytes, uint64_t tick) {
    if (entries_.empty()) oldestTick_ = tick;
    const size_t offset = recordBytes_.size();
    recordBytes_.insert(recordBytes_.end(), bytes, bytes + recordSize_);
    entries_.push_back({r, offset});
    newest_[r] = offset;
    bytes_ += static_cast<uint64_t>(recordSize_);
}

void TvtBufferLogArray::AddBlobEntry(std::vector<TBlockRange> ranges, std::vector<uint8_t> bytes, uint64_t tick) {
    if (entries_.empty()) oldestTick_ = tick;
    bytes_ += bytes.size();
    blobs_.push_back({std::move(ranges), std::move(bytes)});
    entries_.push_back({-1, blobs_.size() - 1});
}

const uint8_t* TvtBufferLogArray::FindRecord(int32_t r) const {
    auto it = newest_.find(r);
    return it == newest_.end() ? nullptr : recordBytes_.data() + it->second;
}

bool TvtBufferLogArray::MustWriteOut(uint64_t now) const {
    if (entries_.empty()) return false;
    return bytes_ >= byteLimit_ || entries_.size() >= 10000 || now - oldestTick_ > 1000;
}

void TvtBufferLogArray::FlushBuffers(TAbstractFile& dat, int64_t headerSize, int32_t recordCount, TAbstractFile* bdf,
                                     int32_t blockSize) {
    const size_t R = static_cast<size_t>(recordSize_);
    size_t i = 0;
    while (i < entries_.size()) {
        const Entry& e = entries_[i];
        if (e.record >= 0) {
            // A run of entries for consecutive records whose bytes follow each other in the log.
            size_t j = i + 1;
            while (j < entries_.size() && entries_[j].record == entries_[j - 1].record + 1 &&
                   entries_[j].record < recordCount && entries_[j].offset == entries_[j - 1].offset + R)
                ++j;
            if (e.record < recordCount) {
                const int64_t at = headerSize + static_cast<int64_t>(e.record) * recordSize_;
                if (dat.Seek(at, 0) != at)
                    throw EVaultError("TvtBufferLogArray.FlushBuffers - error writing data to table file.");
                dat.WriteBuffer(recordBytes_.data() + e.offset, static_cast<int64_t>((j - i) * R));
            } else {
                j = i + 1;
            }
            i = j;
            continue;
        }
        const BlobEntry& b = blobs_[e.offset];
        if (bdf == nullptr || blockSize <= 0)
            throw EVaultError("TvtBufferLogArray.FlushBuffers - error writing data to blob file, xx = 0, bc = " +
                              std::to_string(b.bytes.size()));
        size_t from = 0;
        for (const TBlockRange& range : b.ranges) {
            const size_t bc = static_cast<size_t>(range.count) * static_cast<size_t>(blockSize);
            int64_t xx = 0;
            if (range.count > 0 && from + bc <= b.bytes.size()) {
                const int64_t at = static_cast<int64_t>(range.first) * blockSize;
                if (bdf->Seek(at, 0) == at) xx = bdf->Write(b.bytes.data() + from, static_cast<int64_t>(bc));
            }
            if (xx != static_cast<int64_t>(bc))
                throw EVaultError("TvtBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
                                  std::to_string(xx) + ", bc = " + std::to_string(bc));
            from += bc;
        }
        ++i;
    }
    Clear();
}

void TvtBufferLogArray::Clear() {
    entries_.clear();
    recordBytes_.clear();
    blobs_.clear();
    newest_.clear();
    bytes_ = 0;
}

}  // namespace vault
