/*
 * Manages fixed-length records in a data file through a TReadCache; record n occupies bytes
 * n*recLen up to (n+1)*recLen. A record whose first byte is 0xFF is free, and when recLen is at
 * least 8, bytes 4..7 hold the next free record as a little-endian int32. freeList_ starts empty
 * at open and is filled by LoadFreeChain or ScanFreeRecords. A pool of slots, chosen by the record
 * number modulo the pool size, stages ReadRecord and StoreRecord, and pin counts raise an error on
 * a slot claimed for another record.
 */
#include "flattable/recmgr.h"

#include "flattable/errors.h"
#include "platform/env.h"
#include "platform/file.h"

#include <algorithm>
#include <new>
#include <unordered_set>

namespace flattable {

TmtbRecMgr::TmtbRecMgr() = default;
TmtbRecMgr::~TmtbRecMgr() = default;

bool TmtbRecMgr::OpenDataFile(platform::Env* env, const std::string& path, bool writable, int recordLength,
                              bool cached) {
    CloseDataFile();
    if (recordLength <= 0 || recordLength > kMaxRecordLength) return false;
    platform::Status st;
    auto f = env->OpenFile(path, writable ? platform::Access::ReadWrite : platform::Access::Read,
                           platform::ShareMode::DenyNone, platform::Disposition::OpenExisting, &st);
    if (!f || !st.ok()) return false;
    int64_t size = f->Size();
    // Record numbers are int32: a longer file is none of ours.
    if (size < 0 || size / recordLength > INT32_MAX) return false;
    file_ = std::move(f);
    // With caching on, the cache keeps at most 256 chunks of 64 KiB, which is 16 MiB.
    cache_.Attach(file_.get(), cached ? 256 : 0);
    writable_ = writable;
    recLen_ = recordLength;
    records_ = static_cast<int32_t>(size / recordLength);
    // Pool: 32 slots of R + 7 bytes, halved while the total passes 65,534 bytes.
    size_t count = 32;
    while (count > 1 && count * static_cast<size_t>(recordLength + 7) > 65534) count /= 2;
    // On allocation failure the count halves and the pool is retried; failure even at one slot
    // raises the record cache error.
    for (;;) {
        try {
            slots_.assign(count, Slot{});
            for (auto& s : slots_) s.data.assign(static_cast<size_t>(recordLength + 7), 0);
            break;
        } catch (const std::bad_alloc&) {
            slots_.clear();
            if (count == 1) throw EMiniTbRecMgrError(kMsgRecordCache);
            count /= 2;
        }
    }
    // The list stays empty until the caller loads the chain or scans the file.
    freeList_.clear();
    return true;
}

void TmtbRecMgr::CloseDataFile() {
    cache_.Detach();
    file_.reset();
    slots_.clear();
    freeList_.clear();
    records_ = 0;
}

void TmtbRecMgr::IoError(int32_t n) const {
    throw EMiniTbRecMgrError(std::string(kMsgMtdIo) + std::to_string(n) + "/" + std::to_string(records_));
}

TmtbRecMgr::Slot& TmtbRecMgr::PinSlot(int32_t n) {
    if (slots_.empty()) throw EMiniTbRecMgrError(kMsgRecordCache);
    // For example, with 16 slots, records 3 and 19 share a slot, and pinning one while the other
    // holds it raises the error.
    Slot& s = slots_[static_cast<size_t>(n) % slots_.size()];
    if (s.pins > 0 && s.recno != n) throw EMiniTbRecMgrError(kMsgRecordCache);
    ++s.pins;
    s.recno = n;
    return s;
}

void TmtbRecMgr::Unpin(Slot& s, int32_t n) {
    if (s.recno != n || s.pins <= 0) throw EMiniTbRecMgrError(kMsgRecordCache);
    --s.pins;
}

bool TmtbRecMgr::ReadRaw(int32_t n, uint8_t* buf) {
    if (!file_ || n < 0 || n >= records_) return false;
    return cache_.Read(int64_t(n) * recLen_, buf, recLen_) == recLen_;
}

void TmtbRecMgr::ReadRecord(int32_t n, uint8_t* buf) {
    if (!file_ || n < 0 || n >= records_) IoError(n);
    Slot& s = PinSlot(n);
    // A pinned read always goes to the file, even when the slot holds n.
    int64_t got = cache_.Read(int64_t(n) * recLen_, s.data.data(), recLen_);
    // A free record, marked by 0xFF, is reported with the same I/O error as a short read.
    bool bad = got != recLen_ || s.data[0] == 0xFF;
    if (!bad) std::memcpy(buf, s.data.data(), static_cast<size_t>(recLen_));
    Unpin(s, n);
    if (bad) {
        // Forgetting the record number keeps the slot from claiming to hold n after a failure.
        s.recno = -1;
        IoError(n);
    }
}

bool TmtbRecMgr::ReadAll(std::vector<uint8_t>* all) {
    const int64_t bytes = int64_t(records_) * recLen_;
    // Files over 64 MiB are refused, so the caller reads record by record instead.
    if (!file_ || bytes > (int64_t(64) << 20)) return false;
    all->resize(static_cast<size_t>(bytes));
    return cache_.Read(0, all->data(), bytes) == bytes;
}

void TmtbRecMgr::StoreRecord(int32_t n, const uint8_t* buf) {
    if (!file_ || n < 0 || n >= records_) IoError(n);
    // A read-only file raises the same message as an out-of-range record number.
    if (!writable_) throw EMiniTbRecMgrError(std::string(kMsgMtdIo) + std::to_string(n) + "/" +
                                             std::to_string(records_));
    Slot& s = PinSlot(n);
    std::memcpy(s.data.data(), buf, static_cast<size_t>(recLen_));
    bool ok = cache_.Write(int64_t(n) * recLen_, s.data.data(), recLen_);
    Unpin(s, n);
    if (!ok) {
        s.recno = -1;
        IoError(n);
    }
}

void TmtbRecMgr::WriteFreeRecord(int32_t n, int32_t next) {
    std::vector<uint8_t> rec(static_cast<size_t>(recLen_), 0);
    rec[0] = 0xFF;
    // Records shorter than 8 bytes have no room for a link, and LoadFreeChain treats their next
    // link as -1.
    if (recLen_ >= 8) PutLE32(rec.data() + 4, next);
    if (!cache_.Write(int64_t(n) * recLen_, rec.data(), recLen_)) IoError(n);
    Slot& s = slots_[static_cast<size_t>(n) % slots_.size()];
    // An unpinned slot that held n forgets it, because the record is now free.
    if (s.recno == n && s.pins == 0) s.recno = -1;
}

int32_t TmtbRecMgr::AllocateRecord() {
    if (!writable_) IoError(-1);
    if (freeList_.empty()) {
        int32_t first = records_;
        // Write the new records from the last one back so that the file
        // grows once; each points to the following one, the last to -1.
        std::vector<uint8_t> block(static_cast<size_t>(recLen_) * 10, 0);
        for (int i = 0; i < 10; ++i) {
            uint8_t* r = block.data() + static_cast<size_t>(i) * recLen_;
            r[0] = 0xFF;
            // For example, with records_ at 50, records 50..59 are written in one write at
            // 50*recLen. Record 50 points to 51, and so on, and 59 points to -1.
            if (recLen_ >= 8) PutLE32(r + 4, i == 9 ? -1 : first + i + 1);
        }
        if (!cache_.Write(int64_t(first) * recLen_, block.data(), int64_t(block.size()))) IoError(first);
        records_ += 10;
        for (int i = 0; i < 10; ++i) freeList_.push_back(first + i);
    }
    // The record taken is the front of the list; after a sort, that is the lowest free record.
    int32_t n = freeList_.front();
    freeList_.erase(freeList_.begin());
    return n;
}

void TmtbRecMgr::ReleaseRecord(int32_t n) {
    if (n < 0 || n >= records_) IoError(n);
    WriteFreeRecord(n, freeList_.empty() ? -1 : freeList_.front());
    freeList_.push_back(n);
}

void TmtbRecMgr::Truncate() {
    TruncateTo(0);
    freeList_.clear();
}

void TmtbRecMgr::TruncateTo(int32_t n) {
    // Resizing through the cache drops the cache's mapping and chunks. A failure raises an error
    // carrying n.
    if (!cache_.SetSize(int64_t(n) * recLen_)) IoError(n);
    records_ = n;
    // Pool slots may name records past the new end, so the pool is forgotten.
    ResetPool();
}

void TmtbRecMgr::ResetPool() {
    for (auto& s : slots_) {
        s.pins = 0;
        s.recno = -1;
    }
}

void TmtbRecMgr::LoadFreeChain(int32_t count, int32_t first) {
    freeList_.clear();
    std::unordered_set<int32_t> seen;
    std::vector<uint8_t> rec(static_cast<size_t>(recLen_));
    int32_t n = first;
    // The walk stops after count records, at a negative link, or at a number past the file. The
    // seen set catches cycles: for example, in 4 → 7 → 4, the second 4 raises an error.
    while (static_cast<int32_t>(freeList_.size()) < count && n >= 0 && n < records_) {
        if (!ReadRaw(n, rec.data()) || rec[0] != 0xFF || !seen.insert(n).second)
            throw EMiniTbRecMgrError(kMsgMtdIo);
        freeList_.push_back(n);
        n = recLen_ >= 8 ? GetLE32(rec.data() + 4) : -1;
    }
}

void TmtbRecMgr::ScanFreeRecords() {
    freeList_.clear();
    // Read in large pieces: this runs over the whole file.
    const int32_t chunk = std::max<int32_t>(1, (1 << 20) / recLen_);
    std::vector<uint8_t> buf(static_cast<size_t>(chunk) * recLen_);
    for (int32_t at = 0; at < records_; at += chunk) {
        int32_t n = std::min(chunk, records_ - at);
        int64_t want = int64_t(n) * recLen_;
        // A short read raises an error with the first record number of that piece.
        if (cache_.Read(int64_t(at) * recLen_, buf.data(), want) != want) IoError(at);
        for (int32_t i = 0; i < n; ++i)
            if (buf[static_cast<size_t>(i) * recLen_] == 0xFF) freeList_.push_back(at + i);
    }
}

void TmtbRecMgr::SortFreeList() { std::sort(freeList_.begin(), freeList_.end()); }

void TmtbRecMgr::WriteFreeChain() {
    for (size_t i = 0; i < freeList_.size(); ++i)
        WriteFreeRecord(freeList_[i], i + 1 < freeList_.size() ? freeList_[i + 1] : -1);
}

}  // namespace flattable
