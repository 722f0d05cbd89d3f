/*
 * Stores variable-length values in a file of fixed-size blocks. Block 0 holds the block size and
 * the head of the free chain. Every other block starts with a 24-byte header of six little-endian
 * words (next, previous, bytes used, owner record, total length, field), followed by payload. A
 * value is a chain of blocks linked both ways, and only its first block names the owner; free
 * blocks have -1 in the used word and link to the next free block through the fifth word. The
 * in-memory freeList_ mirrors the on-disk free chain in ascending offset order, and every
 * allocation, free and compaction updates both. Open must succeed before any other call, and
 * length_ must follow every change to the file's size.
 */
#include "flattable/blob.h"

#include "flattable/errors.h"
#include "flattable/fields.h"
#include "platform/env.h"
#include "platform/file.h"

#include <algorithm>
#include <unordered_map>

namespace flattable {

namespace {
// Open rejects a file whose free chain is longer than this, and Close compacts a writable file
// whose list has grown past it, so files left by Close stay openable.
constexpr int kMaxFreeAtOpen = 10;
// Writable files keep at least this many free blocks in reserve; ExtendFreeList adds exactly this
// many at a time, and Compact leaves exactly this many.
constexpr int kMinFree = 5;
}  // namespace

TBlobFile::TBlobFile() = default;
TBlobFile::~TBlobFile() = default;

// Every structural inconsistency or I/O failure below ends here, so callers see one EBlobError for
// any corrupt or unreadable blob file.
void TBlobFile::Fail() { throw EBlobError(kMsgBlobAccess); }

// Returns false only when the file cannot be opened; a file that opens but has a bad header block
// or free chain throws through Fail instead.
bool TBlobFile::Open(platform::Env* env, const std::string& path, bool writable, bool cached) {
    platform::Status st;
    auto f = env->OpenFile(path, writable ? platform::Access::ReadWrite : platform::Access::Read,
                           platform::ShareMode::DenyNone, platform::Disposition::OpenExisting, &st);
    if (!f || !st.ok()) return false;
    file_ = std::move(f);
    cache_.Attach(file_.get(), cached ? 256 : 0);
    writable_ = writable;
    freeList_.clear();
    uint8_t w[4];
    // The first word of block 0 is the block size; the second, read below, is the head of the free
    // chain.
    if (cache_.Read(0, w, 4) != 4) Fail();
    blockSize_ = GetLE32(w);
    // A block must hold its header and at least one payload byte, and the
    // header block must be in the file before a buffer of its size is made.
    if (blockSize_ <= 24 || blockSize_ > (1 << 24) || blockSize_ > cache_.Size()) Fail();
    block_.assign(static_cast<size_t>(blockSize_), 0);
    if (cache_.Read(0, block_.data(), blockSize_) != blockSize_) Fail();
    length_ = cache_.Size();
    if (length_ < 0) Fail();
    int64_t len = FileLength();
    int32_t at = GetLE32(block_.data() + 4);
    // A head of -1, or any offset at or past the file's end, ends the walk without error.
    while (at > 0 && at < len) {
        if (at % blockSize_ != 0) Fail();
        Header h = ReadHeader(at);
        if (h.w[2] >= 0) break;  // not a free block: the chain ends here
        if (std::find(freeList_.begin(), freeList_.end(), at) != freeList_.end()) Fail();  // loop
        freeList_.push_back(at);
        if (static_cast<int>(freeList_.size()) > kMaxFreeAtOpen) Fail();
        // Free blocks link onward through their fifth word, which live blocks use for the value's
        // total length.
        at = h.w[4];
    }
    // The chain on disk is kept in ascending order; a list that is not
    // sorted would corrupt the insertions of later frees.
    if (!std::is_sorted(freeList_.begin(), freeList_.end())) Fail();
    if (writable_ && freeList_.size() < static_cast<size_t>(kMinFree)) ExtendFreeList();
    return true;
}

void TBlobFile::Abandon() {
    cache_.Detach();
    cache_.Detach();
    file_.reset();
    freeList_.clear();
}

void TBlobFile::Close(const OwnerFixer& fixer) {
    if (!file_) return;
    // Compacting leaves exactly kMinFree free blocks, below the kMaxFreeAtOpen limit that Open
    // would otherwise reject on the next open.
    if (writable_ && freeList_.size() > static_cast<size_t>(kMaxFreeAtOpen)) Compact(fixer);
    cache_.Detach();
    file_.reset();
    freeList_.clear();
}

// length_ is taken from the cache at Open and changed only by ExtendFreeList, Empty and Compact,
// so each of them must keep it equal to the real file size.
int64_t TBlobFile::FileLength() { return length_; }

// Header words in order: next block, previous block, bytes used, owner record (first block only,
// else -1), total value length (next free block in free blocks), field.
TBlobFile::Header TBlobFile::ReadHeader(int32_t offset) {
    uint8_t b[24];
    if (cache_.Read(offset, b, 24) != 24) Fail();
    Header h;
    for (int i = 0; i < 6; ++i) h.w[i] = GetLE32(b + 4 * i);
    return h;
}

void TBlobFile::WriteHeader(int32_t offset, const Header& h) {
    uint8_t b[24];
    for (int i = 0; i < 6; ++i) PutLE32(b + 4 * i, h.w[i]);
    if (!cache_.Write(offset, b, 24)) Fail();
}

void TBlobFile::WriteFreeBlock(int32_t offset, int32_t next) {
    Header h{{-1, -1, -1, -1, next, -1}};
    WriteHeader(offset, h);
}

void TBlobFile::WriteFileFreeHead() {
    uint8_t w[4];
    PutLE32(w, freeList_.empty() ? -1 : freeList_.front());
    if (!cache_.Write(4, w, 4)) Fail();
}

// Example with B=512 and len=5000: first=4608, the 392 torn bytes are overwritten, and five free
// blocks 4608, 5120, 5632, 6144 and 6656 are written, each linking to the next through offset 16,
// the last keeping -1.
void TBlobFile::ExtendFreeList() {
    int64_t len = FileLength();
    // Keep whole blocks: a torn tail is overwritten.
    int64_t first64 = (len / blockSize_) * blockSize_;
    // A file holding only the header block gets its first free block at offset B.
    if (first64 < blockSize_) first64 = blockSize_;
    // Offsets are stored as 32-bit words, so the new blocks must end below INT32_MAX.
    if (first64 + int64_t(kMinFree) * blockSize_ > INT32_MAX) Fail();
    int32_t first = static_cast<int32_t>(first64);
    std::vector<uint8_t> blocks(static_cast<size_t>(blockSize_) * kMinFree, 0);
    for (int i = 0; i < kMinFree; ++i) {
        uint8_t* p = blocks.data() + static_cast<size_t>(i) * blockSize_;
        for (int w = 0; w < 6; ++w) PutLE32(p + 4 * w, -1);
        if (i + 1 < kMinFree) PutLE32(p + 16, first + (i + 1) * blockSize_);
    }
    if (!cache_.Write(first, blocks.data(), int64_t(blocks.size()))) Fail();
    length_ = std::max<int64_t>(length_, first + int64_t(blocks.size()));
    // The new run is chained after the current tail of the free list, or becomes the head in block
    // 0 when the list is empty.
    if (!freeList_.empty())
        WriteFreeBlock(freeList_.back(), first);
    else {
        uint8_t w[4];
        PutLE32(w, first);
        if (!cache_.Write(4, w, 4)) Fail();
    }
    for (int i = 0; i < kMinFree; ++i) freeList_.push_back(first + i * blockSize_);
}

void TBlobFile::TopUp() {
    if (freeList_.size() < static_cast<size_t>(kMinFree)) ExtendFreeList();
}

// The owner word of the first block must equal recno, so an offset that belongs to another record
// fails instead of returning that record's data.
void TBlobFile::ReadValue(int32_t offset, int32_t recno, std::string* out) {
    const int64_t len = FileLength();
    const int64_t B = blockSize_;
    if (offset < B || offset > len - B || offset % B != 0) Fail();
    // Chains written in one go are consecutive: read as many blocks as the
    // value needs (as far as the file goes) in one read, then follow the
    // chain, reading single blocks only where it leaves that run.
    const int32_t P = Payload();
    // Most values fit a block or two: read 1 KB at once, then the rest
    // of a longer run when the value needs it.
    int64_t run = std::min<int64_t>(std::max<int64_t>(1, 1024 / B), (len - offset) / B);
    readBuf_.resize(static_cast<size_t>(run * B));
    if (cache_.Read(offset, readBuf_.data(), run * B) != run * B) Fail();
    int32_t owner = GetLE32(readBuf_.data() + 12), used0 = GetLE32(readBuf_.data() + 8);
    int64_t total = GetLE32(readBuf_.data() + 16);
    if (owner != recno || used0 < 0 || total < 0 || total > len) Fail();
    // For example, total 100 with a payload of 40 per block needs 3 blocks; a zero-length total
    // still occupies one block.
    int64_t blocks = std::max<int64_t>(1, (total + P - 1) / P);
    int64_t want = std::min(blocks, (len - offset) / B);
    if (want > run) {
        readBuf_.resize(static_cast<size_t>(want * B));
        // If the extra read comes back short, run keeps its old value and the chain walk reads the
        // missing blocks one at a time.
        if (cache_.Read(offset + run * B, readBuf_.data() + run * B, (want - run) * B) == (want - run) * B)
            run = want;
    }
    out->assign(static_cast<size_t>(total), '\0');
    int64_t at = 0;
    int32_t cur = offset;
    int64_t steps = 0, maxSteps = len / B;
    for (;;) {
        if (cur < B || cur > len - B || cur % B != 0) Fail();
        // A well-formed chain visits each block at most once, so more steps than blocks in the
        // file means the links loop.
        if (++steps > maxSteps) Fail();  // a loop
        const uint8_t* blk;
        int64_t idx = (int64_t(cur) - offset) / B;
        // Both cur and offset are multiples of B, so idx is an exact block index into the
        // bulk-read run.
        if (cur >= offset && idx < run) {
            blk = readBuf_.data() + idx * B;
        } else {
            if (cache_.Read(cur, block_.data(), B) != B) Fail();
            blk = block_.data();
        }
        int32_t next = GetLE32(blk);
        int32_t used = GetLE32(blk + 8);
        if (used < 0 || used > P || at + used > total) Fail();
        std::memcpy(out->data() + at, blk + 24, static_cast<size_t>(used));
        at += used;
        if (next == -1) break;
        cur = next;
    }
    // Catches chains that end before they deliver the stated total length.
    if (at != total) Fail();
}

// Takes blocks from the front of the free list, lowest offsets first. total goes into every
// block's length word, prev into the first block's previous link, and owner only into the first
// block. Returns the first block's offset.
int32_t TBlobFile::WriteChain(const uint8_t* data, size_t n, size_t total, int32_t prev, int32_t owner,
                              int32_t field) {
    const size_t P = static_cast<size_t>(Payload());
    int32_t first = -1;
    size_t done = 0;
    while (done < n) {
        TopUp();
        int32_t cur = freeList_.front();
        freeList_.erase(freeList_.begin());
        size_t piece = std::min(P, n - done);
        bool last = done + piece == n;
        std::fill(block_.begin(), block_.end(), 0);
        // The next link is the block the following iteration takes: TopUp only appends, so the
        // front stays put until that iteration erases it.
        PutLE32(block_.data() + 0, last ? -1 : (TopUp(), freeList_.front()));
        PutLE32(block_.data() + 4, prev);
        PutLE32(block_.data() + 8, static_cast<int32_t>(piece));
        PutLE32(block_.data() + 12, first == -1 ? owner : -1);
        PutLE32(block_.data() + 16, static_cast<int32_t>(total));
        PutLE32(block_.data() + 20, field);
        std::memcpy(block_.data() + 24, data + done, piece);
        if (!cache_.Write(cur, block_.data(), blockSize_)) Fail();
        if (first == -1) first = cur;
        prev = cur;
        done += piece;
    }
    // Blocks were only taken from the front, so the head in block 0 is the one link left to
    // update; ExtendFreeList already linked any blocks it added.
    WriteFileFreeHead();
    return first;
}

int32_t TBlobFile::WriteNew(const uint8_t* data, size_t n, int32_t recno, int32_t field) {
    // An empty value has no chain, and n must fit the 32-bit length word.
    if (n == 0 || n > INT32_MAX) Fail();
    return WriteChain(data, n, n, -1, recno, field);
}

// Replaces the value in place and keeps its first block, so the owner's stored offset stays valid.
// Example with a payload of 40: old length 100 (3 blocks), new 50 (2 blocks); two blocks are
// rewritten, the second ends the chain, and the third, held in followAfter, is freed.
void TBlobFile::Rewrite(int32_t offset, const uint8_t* data, size_t n) {
    if (n == 0 || n > INT32_MAX) Fail();
    int64_t len = FileLength();
    if (offset < blockSize_ || offset > len - blockSize_) Fail();
    const int64_t P = Payload();
    Header first = ReadHeader(offset);
    // The first block must be live and carry an owner and a length; passing a continuation block
    // (owner -1) fails here.
    if (first.w[2] < 0 || first.w[3] < 0 || first.w[4] < 0) Fail();
    int64_t m = first.w[4];
    int64_t kOld = (m + P - 1) / P, kNew = (int64_t(n) + P - 1) / P;
    int64_t keep = std::min(kOld, kNew);
    int32_t cur = offset;
    int64_t done = 0;
    int32_t lastWritten = -1, followAfter = -1;
    for (int64_t i = 0; i < keep; ++i) {
        if (cur < blockSize_ || cur > len - blockSize_) Fail();
        Header h = ReadHeader(cur);
        if (h.w[2] < 0) Fail();  // a free block inside a chain
        int64_t piece = std::min<int64_t>(P, int64_t(n) - done);
        bool ends = done + piece == int64_t(n);
        followAfter = h.w[0];
        std::fill(block_.begin(), block_.end(), 0);
        PutLE32(block_.data() + 0, ends ? -1 : h.w[0]);
        PutLE32(block_.data() + 4, h.w[1]);
        PutLE32(block_.data() + 8, static_cast<int32_t>(piece));
        PutLE32(block_.data() + 12, h.w[3]);
        PutLE32(block_.data() + 16, static_cast<int32_t>(n));
        PutLE32(block_.data() + 20, h.w[5]);
        std::memcpy(block_.data() + 24, data + done, static_cast<size_t>(piece));
        if (!cache_.Write(cur, block_.data(), blockSize_)) Fail();
        done += piece;
        lastWritten = cur;
        if (i + 1 < keep) {
            if (h.w[0] == -1) Fail();  // chain shorter than its length says
            cur = h.w[0];
        }
    }
    // When the value grows, the last reused block was written full with the old chain's -1 next
    // link; the new blocks are chained after it, and then its next link and used word are patched.
    if (kNew > kOld) {
        Header last = ReadHeader(lastWritten);
        int32_t rest = WriteChain(data + done, n - static_cast<size_t>(done), n, lastWritten, -1, first.w[5]);
        last.w[0] = rest;
        last.w[2] = static_cast<int32_t>(P);
        WriteHeader(lastWritten, last);
    } else if (kNew < kOld) {
        // FreeValue follows the next links from followAfter to the old chain's end, freeing every
        // block past the kept ones.
        if (followAfter != -1) FreeValue(followAfter);
    }
    if (ReadHeader(offset).w[3] != first.w[3]) Fail();
}

// Each block is inserted into the sorted free list and linked on disk between its offset
// neighbours, keeping the on-disk chain ascending as Open requires; the next link comes from h,
// read before WriteFreeBlock overwrites the header.
void TBlobFile::FreeValue(int32_t offset) {
    int64_t len = FileLength();
    int32_t cur = offset;
    int64_t steps = 0, maxSteps = len / blockSize_;
    while (cur != -1) {
        if (cur < blockSize_ || cur > len - blockSize_ || cur % blockSize_ != 0) Fail();
        if (++steps > maxSteps) Fail();
        Header h = ReadHeader(cur);
        if (h.w[2] < 0) Fail();  // already free
        auto it = std::lower_bound(freeList_.begin(), freeList_.end(), cur);
        if (it != freeList_.end() && *it == cur) Fail();
        it = freeList_.insert(it, cur);
        size_t pos = static_cast<size_t>(it - freeList_.begin());
        WriteFreeBlock(cur, pos + 1 < freeList_.size() ? freeList_[pos + 1] : -1);
        if (pos == 0)
            WriteFileFreeHead();
        else
            WriteFreeBlock(freeList_[pos - 1], cur);
        cur = h.w[0];
    }
}

// Writes only the owner word of the block at offset, the word ReadValue checks in a chain's first
// block.
void TBlobFile::SetOwner(int32_t offset, int32_t recno) {
    int64_t len = FileLength();
    if (offset < blockSize_ || offset > len - blockSize_) Fail();
    uint8_t w[4];
    PutLE32(w, recno);
    if (!cache_.Write(int64_t(offset) + 12, w, 4)) Fail();
}

// Shrinks the file to the header block with an empty free chain; the free list stays empty until a
// write calls TopUp.
void TBlobFile::Empty() {
    std::fill(block_.begin(), block_.end(), 0);
    PutLE32(block_.data(), blockSize_);
    PutLE32(block_.data() + 4, -1);
    if (!cache_.Write(0, block_.data(), blockSize_)) Fail();
    if (!cache_.SetSize(blockSize_)) Fail();
    length_ = blockSize_;
    freeList_.clear();
}

void TBlobFile::Compact(const OwnerFixer& fixer) {
    const int64_t B = blockSize_;
    int64_t len = FileLength();
    if (len % B != 0) Fail();
    int64_t N = len / B;
    // Blocks that belong to no chain join the free list.
    for (int64_t at = B; at <= len - B; at += B) {
        int32_t off = static_cast<int32_t>(at);
        if (std::binary_search(freeList_.begin(), freeList_.end(), off)) continue;
        Header h = ReadHeader(off);
        // A block with no next, no previous and no owner belongs to no value, so it can be reused.
        if (h.w[0] == -1 && h.w[1] == -1 && h.w[3] == -1)
            freeList_.insert(std::lower_bound(freeList_.begin(), freeList_.end(), off), off);
    }
    // U counts live blocks, and K is the number of blocks to keep: header, U live, kMinFree free.
    // Example: N=20 with 12 free gives U=7 and K=13, so live blocks at indexes 13..19 move down
    // and the file shrinks to 13 blocks.
    int64_t U = N - static_cast<int64_t>(freeList_.size()) - 1;
    int64_t K = U + 6;
    if (K < N) {
        std::vector<uint8_t> buf(static_cast<size_t>(B));
        for (int64_t idx = K; idx < N; ++idx) {
            int32_t src = static_cast<int32_t>(idx * B);
            if (std::binary_search(freeList_.begin(), freeList_.end(), src)) continue;
            // A move must always go downward; a lowest free block at or above src means the counts
            // do not add up.
            if (freeList_.empty() || freeList_.front() >= src) Fail();
            int32_t dst = freeList_.front();
            freeList_.erase(freeList_.begin());
            if (cache_.Read(src, buf.data(), B) != B) Fail();
            if (!cache_.Write(dst, buf.data(), B)) Fail();
            int32_t next = GetLE32(buf.data()), prev = GetLE32(buf.data() + 4);
            int32_t owner = GetLE32(buf.data() + 12), field = GetLE32(buf.data() + 20);
            // A neighbour that moved earlier in this loop already sits at its new offset, because
            // its own neighbours' links were patched when it moved.
            if (next != -1) {
                if (next < B || next > len - B) Fail();
                Header h = ReadHeader(next);
                h.w[1] = dst;
                WriteHeader(next, h);
            }
            if (prev != -1) {
                if (prev < B || prev > len - B) Fail();
                Header h = ReadHeader(prev);
                h.w[0] = dst;
                WriteHeader(prev, h);
            }
            // The fixer receives the owner record, the field and the new offset of the moved first
            // block, since the stored old offset is gone.
            if (owner != -1 && fixer) fixer(owner, field, dst);
        }
        if (!cache_.SetSize(K * B)) Fail();
        length_ = K * B;
        freeList_.erase(std::lower_bound(freeList_.begin(), freeList_.end(), static_cast<int32_t>(K * B)),
                        freeList_.end());
    }
    // After the moves, blocks 1..K-1 hold the U live blocks and exactly kMinFree free ones; any
    // other count means the file was inconsistent.
    if (freeList_.size() != static_cast<size_t>(kMinFree)) Fail();
    // Rewrite the whole chain: the moves above consumed some of its links.
    for (size_t i = 0; i < freeList_.size(); ++i)
        WriteFreeBlock(freeList_[i], i + 1 < freeList_.size() ? freeList_[i + 1] : -1);
    WriteFileFreeHead();
}

}  // namespace flattable
