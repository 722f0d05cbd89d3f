// The data file of a flat table: fixed-length records addressed by number,
// read and written through a small pool of record slots, and the list of
// free records that are chained through the file.
#pragma once

#include "flattable/fields.h"
#include "flattable/readcache.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Env;
class File;
}  // namespace platform

namespace flattable {

class TmtbRecMgr : public TRecordReader {
public:
    TmtbRecMgr();
    ~TmtbRecMgr() override;
    TmtbRecMgr(const TmtbRecMgr&) = delete;
    TmtbRecMgr& operator=(const TmtbRecMgr&) = delete;

    // Opens the data file; false when it is missing or cannot be opened.
    // With cached, reads are served from memory once read (nobody else can
    // write an open table); without, every read goes to the file.
    bool OpenDataFile(platform::Env* env, const std::string& path, bool writable, int recordLength,
                      bool cached = true);
    void CloseDataFile();
    bool DataFileOpen() const { return file_ != nullptr; }
    bool Writable() const { return writable_; }
    int RecordLength() const { return recLen_; }

    // Number of records in the file, live and free.
    int32_t RecordsInFile() const { return records_; }
    int32_t LiveRecordCount() const { return records_ - static_cast<int32_t>(freeList_.size()); }

    // Reads live record n; raises EMiniTbRecMgrError "I/O error on mtd file%d/%d"
    // when n is out of bounds, the read is short or the record is free.
    void ReadRecord(int32_t n, uint8_t* buf);
    void ReadRecordInto(int32_t recno, uint8_t* buf) override { ReadRecord(recno, buf); }
    // Reads record n whatever it holds (free or live); false on a short read.
    bool ReadRaw(int32_t n, uint8_t* buf);
    // Reads the whole data file in one go for a pass over many records
    // (a scan in index order); false when it is too large for that.
    bool ReadAll(std::vector<uint8_t>* all);
    // Writes record n through its pool slot.
    void StoreRecord(int32_t n, const uint8_t* buf);

    // Takes the first free record, growing the file by 10 free records when
    // the list is empty.
    int32_t AllocateRecord();
    // Turns record n into a free record and appends it to the list.
    void ReleaseRecord(int32_t n);
    // Removes every record.
    void Truncate();
    // Shortens the file to n records (compaction).
    void TruncateTo(int32_t n);

    // Free record list as kept in memory.
    const std::vector<int32_t>& FreeList() const { return freeList_; }
    std::vector<int32_t>& MutableFreeList() { return freeList_; }
    // Follows the chain on disk from first; raises EMiniTbRecMgrError on a
    // record that is not free or appears twice.
    void LoadFreeChain(int32_t count, int32_t first);
    // Rebuilds the list from a pass over the whole file (ascending).
    void ScanFreeRecords();
    // Sorts the list and rewrites the chain on disk in ascending order.
    void SortFreeList();
    void WriteFreeChain();
    // Writes record n as a free record pointing to next.
    void WriteFreeRecord(int32_t n, int32_t next);

    // Forgets what the pool holds (after truncation).
    void ResetPool();
    int PoolSlots() const { return static_cast<int>(slots_.size()); }

private:
    struct Slot {
        int pins = 0;
        int32_t recno = -1;
        std::vector<uint8_t> data;  // R + 7 bytes
    };
    Slot& PinSlot(int32_t n);
    void Unpin(Slot& s, int32_t n);
    [[noreturn]] void IoError(int32_t n) const;

    std::unique_ptr<platform::File> file_;
    TReadCache cache_;
    bool writable_ = false;
    int recLen_ = 0;
    int32_t records_ = 0;
    std::vector<Slot> slots_;
    std::vector<int32_t> freeList_;
};

}  // namespace flattable
