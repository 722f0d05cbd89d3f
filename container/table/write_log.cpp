#include "container/table/write_log.h"

#include "container/store/plain_fs.h"
#include "container/store/store_error.h"

#include <algorithm>
#include <cstring>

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

namespace {

// Bytes waiting for one file, written out in position order.
struct Piece {
    int64_t at;
    const uint8_t* data;
    size_t size;
    size_t seq;  // log order: of two pieces at one place the later one wins
};

// One file of the write-out: the pieces logged since its last write-out, and
// its size and room as the entries written in log order would leave them.
struct Target {
    TAbstractFile* file = nullptr;
    int64_t unit = 0;
    int64_t size = 0;
    int64_t room = 0;  // units
    std::vector<Piece> pending;

    void Open(TAbstractFile* f) {
        file = f;
        unit = f->GrowthUnit();
        size = f->Size();
        room = unit > 0 ? (size + unit - 1) / unit : 0;
    }

    // True when a write of [at, at + n) in log order would give the file room.
    bool Grows(int64_t at, int64_t n) {
        const int64_t end = at + n;
        if (end > size) size = end;
        if (unit <= 0) return false;
        const int64_t need = (size + unit - 1) / unit;
        if (need <= room) return false;
        room = need;
        return true;
    }
};

}  // namespace

// Entries are written per file in position order, runs of neighbouring
// records or blocks in one write, the newest entry for a place winning, so a
// container page is read, decrypted and written once per run instead of once
// per entry. The bytes that reach each file are those of writing the entries
// one by one in log order. Where the files share one store, a file's pending
// pieces are written out as soon as an entry in log order would have given it
// room, ending in that entry: its room is then taken in the same steps and in
// the same order as in log order, so every page lands where it would.
void TvtBufferLogArray::FlushBuffers(TAbstractFile& dat, int64_t headerSize, int32_t recordCount, TAbstractFile* bdf,
                                     int32_t blockSize) {
    const size_t R = static_cast<size_t>(recordSize_);
    Target datT, bdfT;
    datT.Open(&dat);
    if (bdf != nullptr) bdfT.Open(bdf);
    std::vector<uint8_t> joined;
    size_t seq = 0;

    auto writeOut = [&](Target& t, bool blob) {
        std::vector<Piece>& ps = t.pending;
        if (ps.empty()) return;
        std::sort(ps.begin(), ps.end(),
                  [](const Piece& a, const Piece& b) { return a.at != b.at ? a.at < b.at : a.seq < b.seq; });
        // Pieces of one file all have one size and sit on its multiples: the
        // last of those at one place is the one that counts.
        size_t kept = 0;
        for (size_t i = 0; i < ps.size(); ++i) {
            if (i + 1 < ps.size() && ps[i + 1].at == ps[i].at) continue;
            ps[kept++] = ps[i];
        }
        ps.resize(kept);
        size_t i = 0;
        while (i < ps.size()) {
            size_t j = i + 1;
            size_t n = ps[i].size;
            while (j < ps.size() && ps[j].at == ps[j - 1].at + static_cast<int64_t>(ps[j - 1].size)) {
                n += ps[j].size;
                ++j;
            }
            const uint8_t* bytes = ps[i].data;
            bool contiguous = true;
            for (size_t k = i + 1; k < j && contiguous; ++k)
                contiguous = ps[k].data == ps[k - 1].data + ps[k - 1].size;
            if (!contiguous) {
                joined.resize(n);
                size_t from = 0;
                for (size_t k = i; k < j; ++k) {
                    std::memcpy(joined.data() + from, ps[k].data, ps[k].size);
                    from += ps[k].size;
                }
                bytes = joined.data();
            }
            const int64_t at = ps[i].at;
            if (!blob) {
                if (t.file->Seek(at, 0) != at)
                    throw EVaultError("TvtBufferLogArray.FlushBuffers - error writing data to table file.");
                t.file->WriteBuffer(bytes, static_cast<int64_t>(n));
            } else {
                int64_t xx = 0;
                if (t.file->Seek(at, 0) == at) xx = t.file->Write(bytes, static_cast<int64_t>(n));
                if (xx != static_cast<int64_t>(n))
                    throw EVaultError("TvtBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
                                      std::to_string(xx) + ", bc = " + std::to_string(n));
            }
            i = j;
        }
        ps.clear();
    };

    size_t i = 0;
    while (i < entries_.size()) {
        const Entry& e = entries_[i];
        if (e.record >= 0) {
            // Records that no longer exist are dropped.
            if (e.record >= recordCount) {
                ++i;
                continue;
            }
            // In log order a run of entries for consecutive records whose bytes
            // follow each other in the log is one write, and grows its file in one step.
            size_t j = i + 1;
            while (j < entries_.size() && entries_[j].record == entries_[j - 1].record + 1 &&
                   entries_[j].record < recordCount && entries_[j].offset == entries_[j - 1].offset + R)
                ++j;
            const int64_t at = headerSize + static_cast<int64_t>(e.record) * recordSize_;
            for (size_t k = i; k < j; ++k)
                datT.pending.push_back({at + static_cast<int64_t>((k - i) * R), recordBytes_.data() + entries_[k].offset,
                                        R, seq++});
            if (datT.Grows(at, static_cast<int64_t>((j - i) * R))) writeOut(datT, false);
            i = j;
            continue;
        }
        const BlobEntry& b = blobs_[e.offset];
        if (bdf == nullptr || blockSize <= 0) {
            writeOut(datT, false);
            throw EVaultError("TvtBufferLogArray.FlushBuffers - error writing data to blob file, xx = 0, bc = " +
                              std::to_string(b.bytes.size()));
        }
        const size_t S = static_cast<size_t>(blockSize);
        size_t from = 0;
        for (const TBlockRange& range : b.ranges) {
            const size_t bc = static_cast<size_t>(range.count) * S;
            if (range.count == 0) continue;
            if (range.count < 0 || from + bc > b.bytes.size()) {
                // What came before in the log reaches the files first.
                writeOut(datT, false);
                writeOut(bdfT, true);
                throw EVaultError("TvtBufferLogArray.FlushBuffers - error writing data to blob file, xx = 0, bc = " +
                                  std::to_string(bc));
            }
            const int64_t first = static_cast<int64_t>(range.first) * blockSize;
            for (int32_t k = 0; k < range.count; ++k)
                bdfT.pending.push_back({first + static_cast<int64_t>(k) * blockSize,
                                        b.bytes.data() + from + static_cast<size_t>(k) * S, S, seq++});
            if (bdfT.Grows(first, static_cast<int64_t>(bc))) writeOut(bdfT, true);
            from += bc;
        }
        ++i;
    }
    writeOut(datT, false);
    if (bdf != nullptr) writeOut(bdfT, true);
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
