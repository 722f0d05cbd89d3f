// The record cache of an open container table: pages of consecutive records
// as they are after decryption, read from ".dat" (or from the write log for
// records with a pending write) on demand.
//
// Page k holds the records k * P up to the end of the table or P of them,
// all of them: a page is loaded whole, grows by appends at the table's end
// and shrinks when the table's last record goes. A page that an operation
// is using is locked and never given up for other records. New pages get
// new slots while the cache is below its largest size; after that the
// least recently used page makes room.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace vault {

class TRecordsPage {
public:
    explicit TRecordsPage(int32_t recordSize) : recordSize_(recordSize) {}

    // Room for n records; the records held stay.
    void SetMaxRecordCount(int32_t n);
    int32_t MaxRecordCount() const { return maxRecords_; }
    int32_t FirstRecNo() const { return first_; }
    int32_t Count() const { return count_; }
    bool Holds(int32_t r) const { return r >= first_ && r - first_ < count_; }

    // Makes the page hold count records from first on, filled by read
    // (which receives first, count and the page's buffer).
    void ReadRecords(int32_t first, int32_t count,
                     const std::function<void(int32_t, int32_t, uint8_t*)>& read);
    uint8_t* GetRecordPtr(int32_t r);
    void AppendRecord(const uint8_t* record);
    void DeleteLastRecord();
    void Clear();

    bool locked = false;
    uint64_t lastUse = 0;

private:
    int32_t recordSize_;
    int32_t maxRecords_ = 0;
    int32_t first_ = 0;
    int32_t count_ = 0;
    std::vector<uint8_t> data_;
};

class TvtRecordsArray {
public:
    // Reads count plain records from record first on into out.
    using Loader = std::function<void(int32_t first, int32_t count, uint8_t* out)>;

    // Starts with pageCount page slots and adds slots, up to maxPageCount,
    // before it gives up a loaded page.
    TvtRecordsArray(int32_t recordSize, int32_t pageRecords, int32_t pageCount, int32_t maxPageCount, Loader loader);

    int32_t PageRecords() const { return pageRecords_; }
    int32_t PageCount() const { return static_cast<int32_t>(pages_.size()); }

    // Record r of a table of recordCount records, its page loaded when needed.
    uint8_t* GetRecord(int32_t r, int32_t recordCount);
    // Record r (== recordCount before the append) joins the table.
    void AppendRecord(int32_t r, const uint8_t* record, int32_t recordCount);
    // A loaded record r gets new bytes (a record not loaded is read again later).
    void UpdateRecord(int32_t r, const uint8_t* record);
    // The table's last record (number last) leaves.
    void DeleteLastRecord(int32_t last);
    void LockRecordPage(int32_t r);
    void UnlockRecordPage(int32_t r);
    // Drops every page.
    void Clear();

private:
    int32_t PageNo(int32_t r) const { return r / pageRecords_; }
    TRecordsPage* Loaded(int32_t pageNo);
    TRecordsPage& LoadPage(int32_t pageNo, int32_t recordCount);
    int GetPageToUse();

    int32_t recordSize_;
    int32_t pageRecords_;
    size_t maxPages_;
    Loader loader_;
    std::vector<TRecordsPage> pages_;
    std::vector<int32_t> pageNoOfSlot_;             // -1 when the slot is empty
    std::unordered_map<int32_t, int> slotOfPage_;  // page number -> slot
    uint64_t useClock_ = 0;
};

// Locks the page of a record for the life of the guard.
class TRecordPageLock {
public:
    TRecordPageLock(TvtRecordsArray& cache, int32_t r) : cache_(cache), r_(r) { cache_.LockRecordPage(r_); }
    ~TRecordPageLock() {
        try {
            cache_.UnlockRecordPage(r_);
        } catch (...) {
        }
    }
    TRecordPageLock(const TRecordPageLock&) = delete;
    TRecordPageLock& operator=(const TRecordPageLock&) = delete;

private:
    TvtRecordsArray& cache_;
    int32_t r_;
};

}  // namespace vault
