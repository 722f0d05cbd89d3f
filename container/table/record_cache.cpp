/*
 * Keeps table records in fixed-size pages of decrypted bytes. Each loaded page is mapped from its
 * page number to a slot through slotOfPage_, and back through pageNoOfSlot_; the two are kept in
 * step. TvtRecordsArray turns record r into page r / P, loads that page whole through the loader
 * on a miss and hands out pointers into the page's buffer. Slots are reused in a set order: a
 * never-used slot, an empty page, a new slot while below the largest count, then the least
 * recently used unlocked page. Callers pass the table's current record count with each call, since
 * the cache does not keep it.
 */
#include "container/table/record_cache.h"

#include "container/store/store_error.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vault {

// ---- TRecordsPage ----

void TRecordsPage::SetMaxRecordCount(int32_t n) {
    if (n < 0) throw EVaultError("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
    try {
        // Only capacity changes here, and the buffer's size stays as it was.
        data_.reserve(static_cast<size_t>(n) * static_cast<size_t>(recordSize_));
    } catch (const std::bad_alloc&) {
        throw EVaultError("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
    } catch (const std::length_error&) {
        throw EVaultError("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
    }
    maxRecords_ = n;
    if (count_ > n) count_ = n;
}

void TRecordsPage::ReadRecords(int32_t first, int32_t count,
                               const std::function<void(int32_t, int32_t, uint8_t*)>& read) {
    if (count < 0 || count > maxRecords_) throw EVaultError("TRecordsPage.ReadRecords - Cannot read so many records.");
    first_ = first;
    // count_ is zeroed first, so a failing resize or a throwing read leaves the page holding no
    // records rather than stale ones.
    count_ = 0;
    try {
        data_.resize(static_cast<size_t>(count) * static_cast<size_t>(recordSize_));
    } catch (const std::bad_alloc&) {
        throw EVaultError("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
    }
    if (count > 0) read(first, count, data_.data());
    count_ = count;
}

uint8_t* TRecordsPage::GetRecordPtr(int32_t r) {
    if (!Holds(r)) throw EVaultError("TRecordsPage.GetRecordPtr - Cannot find record");
    return data_.data() + static_cast<size_t>(r - first_) * static_cast<size_t>(recordSize_);
}

void TRecordsPage::AppendRecord(const uint8_t* record) {
    if (count_ >= maxRecords_) throw EVaultError("TRecordsPage.AppendRecord - Page overflow.");
    // data_ holds exactly count_ records, so this inserts at the end of the buffer.
    data_.insert(data_.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(count_) * recordSize_), record,
                 record + recordSize_);
    ++count_;
}

void TRecordsPage::DeleteLastRecord() {
    if (count_ == 0) throw EVaultError("TRecordsPage.DeleteLastRecord - Page is already empty.");
    --count_;
    data_.resize(static_cast<size_t>(count_) * static_cast<size_t>(recordSize_));
}

void TRecordsPage::Clear() {
    count_ = 0;
    first_ = 0;
    data_.clear();
    // Clearing also drops the lock, so a cleared page is free for any later load.
    locked = false;
}

// ---- TvtRecordsArray ----

TvtRecordsArray::TvtRecordsArray(int32_t recordSize, int32_t pageRecords, int32_t pageCount, int32_t maxPageCount,
                                 Loader loader)
    : recordSize_(recordSize), pageRecords_(pageRecords < 1 ? 1 : pageRecords),
      maxPages_(static_cast<size_t>(std::max(pageCount, maxPageCount))), loader_(std::move(loader)) {
    if (pageCount < 1) pageCount = 1;
    if (maxPages_ < 1) maxPages_ = 1;
    pages_.assign(static_cast<size_t>(pageCount), TRecordsPage(recordSize_));
    pageNoOfSlot_.assign(static_cast<size_t>(pageCount), -1);
}

TRecordsPage* TvtRecordsArray::Loaded(int32_t pageNo) {
    auto it = slotOfPage_.find(pageNo);
    if (it == slotOfPage_.end()) return nullptr;
    TRecordsPage& page = pages_[static_cast<size_t>(it->second)];
    // Every lookup counts as a use for the eviction order, including those made by updates and
    // locks.
    page.lastUse = ++useClock_;
    return &page;
}

int TvtRecordsArray::GetPageToUse() {
    int best = -1;
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (pageNoOfSlot_[i] < 0) return static_cast<int>(i);
        if (pages_[i].locked) continue;
        if (pages_[i].Count() == 0) return static_cast<int>(i);
        // Example: with slots at lastUse 5, 3 (locked) and 7, the scan keeps slot 0. A never-used
        // or empty slot ends the scan at once.
        if (best < 0 || pages_[i].lastUse < pages_[static_cast<size_t>(best)].lastUse) best = static_cast<int>(i);
    }
    // A new slot is added before any loaded page is given up. Only at the largest size is best
    // evicted, and best stays -1 when every slot is locked.
    if (pages_.size() < maxPages_) {
        pages_.emplace_back(recordSize_);
        pageNoOfSlot_.push_back(-1);
        return static_cast<int>(pages_.size() - 1);
    }
    if (best < 0) throw EVaultError("TvtRecordsArray.GetPageToUse - There are no free pages.");
    return best;
}

TRecordsPage& TvtRecordsArray::LoadPage(int32_t pageNo, int32_t recordCount) {
    if (TRecordsPage* page = Loaded(pageNo)) return *page;
    const int slot = GetPageToUse();
    TRecordsPage& page = pages_[static_cast<size_t>(slot)];
    // The old mapping is removed and the slot marked empty before reading, so a throwing loader
    // leaves no page number pointing at half-read data.
    if (pageNoOfSlot_[static_cast<size_t>(slot)] >= 0) slotOfPage_.erase(pageNoOfSlot_[static_cast<size_t>(slot)]);
    pageNoOfSlot_[static_cast<size_t>(slot)] = -1;
    page.Clear();
    // Example: P = 100 and 250 records give page 2 the records 200 to 249 (count 50) and page 3
    // none. The 64-bit arithmetic keeps pageNo * P from overflowing.
    const int64_t first = static_cast<int64_t>(pageNo) * pageRecords_;
    int64_t count = static_cast<int64_t>(recordCount) - first;
    if (count > pageRecords_) count = pageRecords_;
    if (count < 0) count = 0;
    if (page.MaxRecordCount() != pageRecords_) page.SetMaxRecordCount(pageRecords_);
    page.ReadRecords(static_cast<int32_t>(first), static_cast<int32_t>(count), loader_);
    pageNoOfSlot_[static_cast<size_t>(slot)] = pageNo;
    slotOfPage_[pageNo] = slot;
    page.lastUse = ++useClock_;
    return page;
}

uint8_t* TvtRecordsArray::GetRecord(int32_t r, int32_t recordCount) {
    if (r < 0 || r >= recordCount) throw EVaultError("TRecordsPage.GetRecordPtr - Cannot find record");
    return LoadPage(PageNo(r), recordCount).GetRecordPtr(r);
}

void TvtRecordsArray::AppendRecord(int32_t r, const uint8_t* record, int32_t recordCount) {
    // Only the record just past the end may be appended. Its page is loaded with the old count, so
    // a record that starts a new page lands in an empty page.
    if (r != recordCount) throw EVaultError("TRecordsPage.AppendRecord - Page overflow.");
    LoadPage(PageNo(r), recordCount).AppendRecord(record);
}

void TvtRecordsArray::UpdateRecord(int32_t r, const uint8_t* record) {
    TRecordsPage* page = Loaded(PageNo(r));
    // A page not in the cache is left alone, and its next load reads the new bytes through the
    // loader.
    if (page && page->Holds(r)) std::memcpy(page->GetRecordPtr(r), record, static_cast<size_t>(recordSize_));
}

void TvtRecordsArray::DeleteLastRecord(int32_t last) {
    TRecordsPage* page = Loaded(PageNo(last));
    // When the page is not loaded there is nothing to shrink, and a later load uses the smaller
    // record count.
    if (page == nullptr) return;
    if (!page->Holds(last) || last != page->FirstRecNo() + page->Count() - 1)
        throw EVaultError("TRecordsPage.GetRecordPtr - Cannot find record");
    page->DeleteLastRecord();
}

void TvtRecordsArray::LockRecordPage(int32_t r) {
    TRecordsPage* page = Loaded(PageNo(r));
    if (page == nullptr) throw EVaultError("TvtRecordsArray.LockRecordPage - Page is already unloaded.");
    // GetPageToUse skips a locked page, so pointers into it stay valid until UnlockRecordPage.
    page->locked = true;
}

void TvtRecordsArray::UnlockRecordPage(int32_t r) {
    TRecordsPage* page = Loaded(PageNo(r));
    if (page == nullptr) throw EVaultError("TvtRecordsArray.UnlockRecordPage - Page is already unloaded.");
    page->locked = false;
}

void TvtRecordsArray::Clear() {
    for (auto& p : pages_) p.Clear();
    // Slots stay allocated but empty, so the next loads reuse them before any new slot is added.
    std::fill(pageNoOfSlot_.begin(), pageNoOfSlot_.end(), -1);
    slotOfPage_.clear();
}

}  // namespace vault
