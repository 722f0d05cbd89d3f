// BLOB storage of a container table: ".bdf" holds the values in blocks of S
// bytes, ".bif" the compressed BLOB index that says which blocks hold which
// value and which are free. (Both layouts are written at the top of
// blob_store.cpp.)
#pragma once

#include "container/index/record_layout.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vault {

class TAbstractFile;

struct TBlockRange {
    int32_t first = 0;
    int32_t count = 0;
};

// One BLOB header of the index (32 bytes on disk) with its block list.
struct TBlobHeader {
    int32_t partsCount = 0;  // 0: empty value
    int32_t storedSize = 0;  // bytes in the blocks (after compression and encryption)
    int32_t valueSize = 0;   // bytes of the value
    std::string check;       // record check string of the value (up to 15 characters)
    std::vector<TBlockRange> ranges;
};

// What the BLOB storage needs from its table.
class TBlobHost {
public:
    virtual ~TBlobHost() = default;
    virtual const std::string& TableName() = 0;
    virtual int CompressionMode() = 0;         // 0 none, 1 zlib, 2 and 3 PPMd
    virtual bool Encrypted() = 0;
    virtual const std::string& TablePassword() = 0;
    // Queues the stored bytes of a value (padded to whole blocks) for ".bdf":
    // range i goes to ranges[i].first * S. The table's write log keeps it in
    // order with the record writes.
    virtual void LogBlobEntry(std::vector<TBlockRange> ranges, std::vector<uint8_t> bytes) = 0;
    // Writes out the table's write log when it holds entries; true when it did.
    virtual bool WriteOutLog() = 0;
};

class TVaultBlobStore {
public:
    // The layout (field types and version) must outlive the store.
    TVaultBlobStore(const TRecordLayout& layout, TBlobHost& host);

    void Attach(TAbstractFile* bif, TAbstractFile* bdf);
    // An empty index: no rows, no free blocks, K recounted from the layout
    // (creation, and a table opened for repair).
    void Reset(int32_t blockSize);
    // LoadBLOBIndex; raises "Table is corrupted - blob headers cannot be
    // decompressed. TableName = ..." and the format refusals.
    void Load();
    // SaveBLOBIndex. Writes nothing when the index is as it was last saved
    // (the image would be the same bytes); after Attach, Reset and Load the
    // next save always writes.
    void Save();

    int32_t BlockSize() const;
    int32_t BlobFieldCount() const;  // K
    int32_t RowCount() const;
    int32_t BdfBlockCount() const;
    const std::vector<TBlockRange>& FreeList() const;
    // The header of a field's value in a row (field = position among all fields).
    const TBlobHeader& Header(int field, int32_t r) const;

    void AddBLOBRecord();
    void DeleteBLOBRecord(int32_t r);
    // Removes the last row (repair of a row count that exceeds the records).
    void RemoveLastRow();

    // The value of a field in row r (empty when it has none).
    std::vector<uint8_t> ReadBLOBValue(int field, int32_t r);
    // Stores a value; an empty one clears it. Returns false when the value is
    // now empty (the caller sets the field's null bit), true otherwise.
    bool WriteBLOBValue(int field, int32_t r, const uint8_t* data, size_t size);
    void DeleteBLOBValue(int field, int32_t r);

    // Forgets the ".bdf" bytes read ahead; called whenever ".bdf" is written.
    void DropReadAhead();

private:
    // The stored bytes [offset, offset + n) of ".bdf". Values read one after
    // the other in file order (a pass over the table) come from one larger
    // read of the container pages that follow; others are read on their own.
    void ReadStored(int64_t offset, uint8_t* out, int64_t n);
    // The slot index of a field's header in row r; raises op's messages for a
    // field that is not a BLOB field and for a row out of range.
    size_t SlotIndex(const char* op, int field, int32_t r) const;
    // Takes the file header, rows, block lists and free list of an image,
    // checking every count, offset and block number first.
    void ParseImage(const uint8_t* image, size_t size);
    [[noreturn]] void RaiseCorrupted() const;
    // Gives a header's ranges to the end of the free list and empties it.
    void FreeValue(TBlobHeader& header);
    // Takes blocks from the end of the free list backwards, the rest at the
    // end of ".bdf".
    std::vector<TBlockRange> Allocate(int32_t blocks);
    std::vector<uint8_t> BuildImage();

    const TRecordLayout& layout_;
    TBlobHost& host_;
    TAbstractFile* bif_ = nullptr;
    TAbstractFile* bdf_ = nullptr;
    int32_t blockSize_ = 512;
    int32_t blobFields_ = 0;
    int32_t bdfBlocks_ = 0;
    std::vector<TBlobHeader> slots_;  // rows x K, rows appended later at the end
    std::vector<int32_t> rowMap_;     // record number -> first slot of its row
    std::vector<TBlockRange> freeList_;
    int32_t rowCount_ = 0;             // BLOB rows in the file header
    std::vector<int32_t> spareRows_;   // first slots of deleted rows, taken again by AddBLOBRecord
    std::vector<uint8_t> ahead_;       // ".bdf" bytes from aheadFrom_ on, as read
    int64_t aheadFrom_ = 0;
    int64_t lastEnd_ = -1;             // end of the last range read
    bool dirty_ = true;                // changed since the last save (or never saved)
};

}  // namespace vault
