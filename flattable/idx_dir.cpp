// Node directories of the flat table indexes (".m?2" files).
#include "flattable/index.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace flattable {

namespace {

// Plain corruption: the general damaged-index message in the table's own exception type.
[[noreturn]] void DirCorrupt() { throw EMiniTbDBError(kMsgIndexCorrupt); }

// Directory block errors of version 2 carry their own code and the general
// exception type.
[[noreturn]] void BlockError(int block, int blocks) {
    char buf[64];
    // The message ends with the failing block number and the number of whole blocks in the file.
    std::snprintf(buf, sizeof buf, " idx L2 code %d %d", block, blocks);
    throw std::runtime_error(std::string(kMsgIndexCorrupt) + buf);
}

[[noreturn]] void EntryError(int entry) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " idx L2 code %d", entry);
    throw std::runtime_error(std::string(kMsgIndexCorrupt) + buf);
}

void WriteOrThrow(platform::File* f, int64_t offset, const void* p, int64_t n) {
    // A missing file is treated the same as a failed write.
    if (!f || !f->WriteAt(offset, p, n)) DirCorrupt();
}

}  // namespace

// ---- TSecondIndex ------------------------------------------------------------

const TDirEntry& TSecondIndex::At(int i) const {
    // Every accessor that takes an index rejects positions outside 0..Count()-1 with the version 2
    // entry error.
    if (i < 0 || i >= Count()) EntryError(i);
    return entries_[static_cast<size_t>(i)];
}

void TSecondIndex::Set(int i, const TDirEntry& e) {
    if (i < 0 || i >= Count()) EntryError(i);
    entries_[static_cast<size_t>(i)] = e;
    // Writes only the changed entry back through WriteOne.
    WriteOne(i);
}

// Changes the in-memory entry and the header but writes nothing, so it also works on a directory
// opened read-only; LoadCounts uses it that way.
void TSecondIndex::Patch(int i, const TDirEntry& e) {
    if (i < 0 || i >= Count()) EntryError(i);
    entries_[static_cast<size_t>(i)] = e;
    RefreshHeader();
}

void TSecondIndex::Insert(int i, const TDirEntry& e) {
    // i may equal Count(), which appends.
    if (i < 0 || i > Count()) EntryError(i);
    entries_.insert(entries_.begin() + i, e);
    // Every entry from i onward has moved by one, so all of them are rewritten from i.
    WriteFrom(i);
}

void TSecondIndex::Remove(int i) {
    if (i < 0 || i >= Count()) EntryError(i);
    entries_.erase(entries_.begin() + i);
    WriteFrom(i);
}

void TSecondIndex::Reset(const TDirEntry& e) {
    // The directory is left with exactly one entry, and the file is rewritten to match.
    entries_.assign(1, e);
    WriteFrom(0);
}

// ---- version 1 ---------------------------------------------------------------

void TIndex2V1::Open(std::unique_ptr<platform::File> file) {
    file_ = std::move(file);
    int64_t size = file_->Size();
    // A version 1 directory is a bare array of fixed-size entries; a file too short to hold one
    // entry cannot describe even the single leaf node every index needs.
    if (size < kIdxDirV1EntrySize) DirCorrupt();
    // Bytes after the last whole entry are ignored.
    int64_t n = size / kIdxDirV1EntrySize;
    // The entry count is capped before the buffer is allocated, so a huge file fails instead of
    // exhausting memory.
    if (n > (int64_t(1) << 26)) DirCorrupt();
    std::vector<uint8_t> bytes(static_cast<size_t>(n * kIdxDirV1EntrySize));
    if (file_->ReadAt(0, bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size())) DirCorrupt();
    entries_.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* p = bytes.data() + i * kIdxDirV1EntrySize;
        TDirEntry& e = entries_[static_cast<size_t>(i)];
        e.node = GetLE32(p);
        e.firstRec = GetLE32(p + 4);
        // Version 1 entries carry no key prefix, so the prefix is zeroed.
        e.prefix.fill(0);
    }
}

void TIndex2V1::Close() {
    file_.reset();
    entries_.clear();
}

void TIndex2V1::WriteFrom(int from) {
    // When from equals Count(), as after removing the last entry, the buffer is empty and only the
    // file length changes.
    std::vector<uint8_t> bytes(static_cast<size_t>(Count() - from) * kIdxDirV1EntrySize);
    for (int i = from; i < Count(); ++i) {
        uint8_t* p = bytes.data() + size_t(i - from) * kIdxDirV1EntrySize;
        PutLE32(p, entries_[size_t(i)].node);
        PutLE32(p + 4, entries_[size_t(i)].firstRec);
    }
    // An empty buffer skips the write but still reaches the SetSize below.
    if (!bytes.empty()) WriteOrThrow(file_.get(), int64_t(from) * kIdxDirV1EntrySize, bytes.data(), int64_t(bytes.size()));
    // The file is the array: its length is the entry count.
    if (!file_->SetSize(int64_t(Count()) * kIdxDirV1EntrySize)) DirCorrupt();
}

void TIndex2V1::WriteOne(int i) {
    uint8_t p[kIdxDirV1EntrySize];
    PutLE32(p, entries_[size_t(i)].node);
    PutLE32(p + 4, entries_[size_t(i)].firstRec);
    WriteOrThrow(file_.get(), int64_t(i) * kIdxDirV1EntrySize, p, sizeof p);
}

// ---- version 2 ---------------------------------------------------------------

void THeader::Rebuild(const std::vector<TDirEntry>& entries) {
    first_.clear();
    // first_ receives entries 0, P, 2P and so on, where P is kIdxDirV2EntriesPerBlock: the first
    // entry of each directory block. A directory of 2P+1 entries gives three of them.
    for (size_t i = 0; i < entries.size(); i += kIdxDirV2EntriesPerBlock) first_.push_back(entries[i]);
}

void TKeyBufSecondIndex::Open(std::unique_ptr<platform::File> file) {
    file_ = std::move(file);
    int64_t size = file_->Size();
    // The block count in the file is only for error messages. A negative size gives 0, and the
    // count is capped so that it fits an int.
    int blocksInFile = size < 0 ? 0 : static_cast<int>(std::min<int64_t>(size / kIdxDirV2BlockSize, 1 << 24));
    uint8_t head[4];
    // Block 0 holds the entry count in its first word. Entry blocks start at block 1, and block b
    // starts at b * kIdxDirV2BlockSize.
    if (file_->ReadAt(0, head, 4) != 4) BlockError(0, blocksInFile);
    int32_t count = GetLE32(head);
    if (count < 1) DirCorrupt();
    // Ceiling division: with P entries per block, a count of P+1 needs 2 blocks, and the last
    // block then holds lastEntries = 1.
    int64_t blocks = (int64_t(count) + kIdxDirV2EntriesPerBlock - 1) / kIdxDirV2EntriesPerBlock;
    // The last block needed must be present (at least up to its last entry)
    // before anything is allocated for the entries.
    int64_t lastEntries = int64_t(count) - (blocks - 1) * kIdxDirV2EntriesPerBlock;
    // The required end is the start of the last block, blocks * block size, plus the bytes of its
    // entries, so a file cut short inside the final block's unused tail still opens.
    if (blocks * kIdxDirV2BlockSize + lastEntries * kIdxDirV2EntrySize > size)
        BlockError(static_cast<int>(blocks), blocksInFile);
    // The allocation happens only after the size check, so a bogus count read from block 0 cannot
    // force a large allocation.
    entries_.resize(size_t(count));
    std::vector<uint8_t> block(kIdxDirV2BlockSize);
    for (int64_t b = 1; b <= blocks; ++b) {
        int first = static_cast<int>((b - 1) * kIdxDirV2EntriesPerBlock);
        int n = std::min(kIdxDirV2EntriesPerBlock, count - first);
        int64_t need = int64_t(n) * kIdxDirV2EntrySize;
        // Only the bytes of the n used entries are read, which allows the short final block
        // accepted above.
        if (file_->ReadAt(b * kIdxDirV2BlockSize, block.data(), need) != need)
            BlockError(static_cast<int>(b), blocksInFile);
        for (int i = 0; i < n; ++i) {
            const uint8_t* p = block.data() + i * kIdxDirV2EntrySize;
            TDirEntry& e = entries_[size_t(first + i)];
            e.node = GetLE32(p);
            e.firstRec = GetLE32(p + 4);
            std::copy(p + 8, p + 8 + kIdxPrefixSize, e.prefix.begin());
        }
    }
    // The header is derived from the loaded entries and must be rebuilt whenever they change.
    header_.Rebuild(entries_);
}

void TKeyBufSecondIndex::Close() {
    file_.reset();
    entries_.clear();
    // Rebuilding from the empty vector leaves the header empty as well.
    header_.Rebuild(entries_);
}

void TKeyBufSecondIndex::RefreshHeader() { header_.Rebuild(entries_); }

void TKeyBufSecondIndex::WriteCount() {
    uint8_t p[4];
    PutLE32(p, Count());
    WriteOrThrow(file_.get(), 0, p, 4);
}

void TKeyBufSecondIndex::WriteBlock(int b) {
    // Slots after the last entry are written as zeros, which wipes any entries that were removed
    // from this block.
    std::vector<uint8_t> block(kIdxDirV2BlockSize, 0);
    // Block b holds entries (b-1)*P onward; for the last block, n is the remainder.
    int first = (b - 1) * kIdxDirV2EntriesPerBlock;
    int n = std::min(kIdxDirV2EntriesPerBlock, Count() - first);
    for (int i = 0; i < n; ++i) {
        uint8_t* p = block.data() + i * kIdxDirV2EntrySize;
        const TDirEntry& e = entries_[size_t(first + i)];
        PutLE32(p, e.node);
        PutLE32(p + 4, e.firstRec);
        std::copy(e.prefix.begin(), e.prefix.end(), p + 8);
    }
    WriteOrThrow(file_.get(), int64_t(b) * kIdxDirV2BlockSize, block.data(), kIdxDirV2BlockSize);
}

void TKeyBufSecondIndex::WriteFrom(int from) {
    // The count in block 0 goes first, because it changes on every insert or remove.
    WriteCount();
    int blocks = (Count() + kIdxDirV2EntriesPerBlock - 1) / kIdxDirV2EntriesPerBlock;
    // An empty directory still keeps block 1, matching the two-block file that an empty index
    // starts with.
    if (blocks < 1) blocks = 1;
    // Blocks before the one holding entry `from` are unchanged and are skipped; for example, from
    // = P+3 starts at block 2.
    for (int b = 1 + from / kIdxDirV2EntriesPerBlock; b <= blocks; ++b) WriteBlock(b);
    // Blocks past the last entry carry nothing: cut them off.
    if (file_->Size() > int64_t(blocks + 1) * kIdxDirV2BlockSize &&
        !file_->SetSize(int64_t(blocks + 1) * kIdxDirV2BlockSize))
        DirCorrupt();
    header_.Rebuild(entries_);
}

void TKeyBufSecondIndex::WriteOne(int i) {
    WriteBlock(1 + i / kIdxDirV2EntriesPerBlock);
    // The header holds only the first entry of each block, so only an entry at a block boundary
    // changes it.
    if (i % kIdxDirV2EntriesPerBlock == 0) header_.Rebuild(entries_);
}

}  // namespace flattable
