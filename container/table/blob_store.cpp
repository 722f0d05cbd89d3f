// BLOB storage of a container table.
//
// ".bdf": an array of blocks of S bytes, block b at b * S; the block count
// is the file size div S. A value holds whole blocks (the tail of its last
// block is not significant).
//
// ".bif" (tables of version 2.199 and later; all integers little-endian):
//
//   0   4     i32 L, the length of the BLOB index image
//   4   rest  the image compressed with mode 1 (one zlib stream)
//
// Tables below version 1.249 hold the image uncompressed, without L; tables
// from 1.249 to below 2.199 are refused.
//
// BLOB index image (L bytes):
//
//   0           24          file header: i32 block size S, i32 number F of
//                           free ranges, i32 number K of BLOB fields, i32
//                           BLOB rows (the record count), f64 table version
//   24          rows*K*32   BLOB headers: the rows in record order, each with
//                           its K headers in BLOB-column order
//   ...         8 per part  the block lists, in the order of the headers
//   L - F*8     F*8         the free list, last in the image
//
// BLOB header (32 bytes):
//
//   0   4   i32 parts count: number of block ranges (0: empty value)
//   4   4   i32 offset of the header's block list in the image
//   8   4   i32 stored size: bytes in the blocks (after compression and
//           encryption)
//   12  4   i32 value size: bytes of the value
//   16  16  check slot: length byte and up to 15 characters of the record
//           check string of the value (8 are used)
//
// Block range (8 bytes): i32 first block, i32 number of blocks. A value's
// ranges, read in order, hold its stored bytes.
#include "container/table/blob_store.h"

#include "container/compress/compress.h"
#include "container/crypto/checks.h"
#include "container/crypto/table_cipher.h"
#include "container/store/le.h"
#include "container/store/plain_fs.h"
#include "container/store/store_error.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vault {

namespace {

constexpr int64_t kFileHeaderSize = 24;
constexpr int64_t kBlobHeaderSize = 32;
constexpr int64_t kRangeSize = 8;
constexpr size_t kCheckChars = 15;
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kMaxBlockSize = 1 << 24;
// Deflate cannot expand its input more than about 1032 to 1; a length that
// claims more than this for the bytes at hand is not believed.
constexpr int64_t kMaxDeflateRatio = 1040;
constexpr int64_t kDeflateSlack = 4096;
constexpr double kFirstCompressedIndex = 1.249;
constexpr double kCurrentIndexFormat = 2.199;
// Container pages of ".bdf" read at once while values are read in file order.
constexpr int64_t kReadAheadPages = 16;
constexpr char kContactAddress[] = "info@tipstrove.example";

constexpr char kRead[] = "Error in TVaultDataManager.vtReadBLOBValue - ";
constexpr char kWrite[] = "Error in TVaultDataManager.vtWriteBLOBValue - ";

[[noreturn]] void Raise(const std::string& text) { throw EVaultError(text); }

bool IsGraphicStream(const uint8_t* data, size_t size) {
    return size >= 10 && data[0] == 0x01 && data[1] == 0x00 && data[2] == 0x00 && data[3] == 0x01 &&
           data[8] == 'B' && data[9] == 'M';
}

// Whether stored bytes of a mode can decompress to valueSize bytes at all,
// so that a damaged header never sizes a huge buffer.
bool ValueSizePlausible(int mode, const std::vector<uint8_t>& stored, int64_t valueSize) {
    if (valueSize < 1) return false;
    const int64_t n = static_cast<int64_t>(stored.size());
    if (mode == clFastest) return valueSize <= n * kMaxDeflateRatio + kDeflateSlack;
    PpmdBlockParams prm;
    if (!PpmdParamsForMode(mode, &prm)) return false;
    // One record per input block: the record chain bounds the value.
    int64_t records = 0;
    int64_t pos = 0;
    while (pos < n) {
        if (n - pos < 4) return false;
        const int64_t len = le::I32(stored.data() + pos);
        pos += 4;
        if (len < 4 || len > n - pos) return false;
        pos += len;
        ++records;
    }
    return valueSize <= records * static_cast<int64_t>(prm.blockSize);
}

void WriteAt(TAbstractFile* file, int64_t offset, const void* data, int64_t size) {
    if (file->Seek(offset, 0) != offset) throw EVSFSError("TAbstractFile.WriteBuffer - Stream write error");
    file->WriteBuffer(data, size);
}

}  // namespace

TVaultBlobStore::TVaultBlobStore(const TRecordLayout& layout, TBlobHost& host)
    : layout_(layout), host_(host), blobFields_(layout.BlobFieldCount()) {}

void TVaultBlobStore::Attach(TAbstractFile* bif, TAbstractFile* bdf) {
    bif_ = bif;
    bdf_ = bdf;
    dirty_ = true;
    DropReadAhead();
    std::vector<uint8_t>().swap(ahead_);
}

void TVaultBlobStore::DropReadAhead() {
    ahead_.clear();
    aheadFrom_ = 0;
    lastEnd_ = -1;
}

void TVaultBlobStore::ReadStored(int64_t offset, uint8_t* out, int64_t n) {
    if (n <= 0) return;
    const int64_t aheadTo = aheadFrom_ + static_cast<int64_t>(ahead_.size());
    if (offset >= aheadFrom_ && offset + n <= aheadTo) {
        std::memcpy(out, ahead_.data() + (offset - aheadFrom_), static_cast<size_t>(n));
        lastEnd_ = offset + n;
        return;
    }
    // Whole container pages: a page is read and decrypted as a whole anyway.
    int64_t unit = bdf_->GrowthUnit();
    if (unit <= 0) unit = 4096;
    const bool sequential = lastEnd_ >= 0 && offset >= lastEnd_ - unit && offset <= lastEnd_ + unit;
    const int64_t from = offset / unit * unit;
    int64_t to = offset + n;
    if (sequential) to = std::max(to, from + kReadAheadPages * unit);
    to = (to + unit - 1) / unit * unit;
    to = std::min(to, bdf_->Size());
    if (to >= offset + n && to - from <= kReadAheadPages * unit) {
        try {
            ahead_.resize(static_cast<size_t>(to - from));
            if (bdf_->Seek(from, 0) == from && bdf_->Read(ahead_.data(), to - from) == to - from) {
                aheadFrom_ = from;
                std::memcpy(out, ahead_.data() + (offset - from), static_cast<size_t>(n));
                lastEnd_ = offset + n;
                return;
            }
        } catch (const std::exception&) {
            // A page around the value that cannot be read: the value's own
            // pages alone decide below.
        }
        ahead_.clear();
    }
    // The value alone, as large values and unreadable neighbours want.
    aheadFrom_ = 0;
    ahead_.clear();
    if (bdf_->Seek(offset, 0) != offset) throw EVSFSError("TAbstractFile.ReadBuffer - Stream read error");
    bdf_->ReadBuffer(out, n);
    lastEnd_ = offset + n;
}

void TVaultBlobStore::Reset(int32_t blockSize) {
    if (blockSize < 1 || blockSize > kMaxBlockSize)
        Raise("Error in TVaultDataManager.ResetBLOBIndex - invalid BLOB block size = " + std::to_string(blockSize));
    blockSize_ = blockSize;
    dirty_ = true;
    DropReadAhead();
    blobFields_ = layout_.BlobFieldCount();
    rowCount_ = 0;
    slots_.clear();
    rowMap_.clear();
    spareRows_.clear();
    freeList_.clear();
    bdfBlocks_ = bdf_ != nullptr ? static_cast<int32_t>(std::min(bdf_->Size() / blockSize_, kInt32Max)) : 0;
}

void TVaultBlobStore::RaiseCorrupted() const {
    Raise("Table is corrupted - blob headers cannot be decompressed. TableName = " + host_.TableName());
}

void TVaultBlobStore::Load() {
    // The file as read may have come from another writer: the first save
    // writes it in full again.
    dirty_ = true;
    DropReadAhead();
    if (bif_ == nullptr || bdf_ == nullptr) Raise("Error in TVaultDataManager.LoadBLOBIndex - BLOB files are not open.");
    const double version = layout_.version;
    if (version >= kFirstCompressedIndex && version < kCurrentIndexFormat)
        Raise(std::string("Unsupported table format. Contact us at ") + kContactAddress +
              " to convert this table to a new format.");
    const int64_t fileSize = bif_->Size();
    if (fileSize < 0 || fileSize > kInt32Max + 4) RaiseCorrupted();
    std::vector<uint8_t> raw(static_cast<size_t>(fileSize));
    if (fileSize > 0) {
        if (bif_->Seek(0, 0) != 0) RaiseCorrupted();
        bif_->ReadBuffer(raw.data(), fileSize);
    }
    if (version < kFirstCompressedIndex) {
        ParseImage(raw.data(), raw.size());
        return;
    }
    if (raw.size() < 4) RaiseCorrupted();
    const int64_t imageSize = le::I32(raw.data());
    const int64_t packed = fileSize - 4;
    if (imageSize < kFileHeaderSize || packed < 1 || imageSize > packed * kMaxDeflateRatio + kDeflateSlack)
        RaiseCorrupted();
    std::vector<uint8_t> image;
    bool ok = false;
    try {
        ok = vtDecompressBuffer(raw.data() + 4, static_cast<size_t>(packed), clFastest, static_cast<size_t>(imageSize),
                                image);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok || static_cast<int64_t>(image.size()) != imageSize) RaiseCorrupted();
    raw = std::vector<uint8_t>();
    ParseImage(image.data(), image.size());
}

void TVaultBlobStore::ParseImage(const uint8_t* image, size_t size) {
    const int64_t imageSize = static_cast<int64_t>(size);
    if (imageSize < kFileHeaderSize) RaiseCorrupted();
    const int32_t blockSize = le::I32(image);
    const int32_t freeCount = le::I32(image + 4);
    const int32_t fileFields = le::I32(image + 8);
    const int32_t rows = le::I32(image + 12);
    const int32_t fields = layout_.BlobFieldCount();
    if (blockSize < 1 || blockSize > kMaxBlockSize || freeCount < 0 || rows < 0) RaiseCorrupted();
    // A file header without rows may still carry a stale field count.
    if (rows > 0 && fileFields != fields) RaiseCorrupted();

    const int64_t headersEnd = kFileHeaderSize + int64_t{rows} * fields * kBlobHeaderSize;
    const int64_t freeStart = imageSize - int64_t{freeCount} * kRangeSize;
    if (headersEnd > freeStart) RaiseCorrupted();
    const int64_t blocks = std::min(bdf_->Size() / blockSize, kInt32Max);
    auto rangeFits = [blocks](const TBlockRange& range) {
        return range.first >= 0 && range.count >= 0 && int64_t{range.first} + range.count <= blocks;
    };

    // Room for an eighth more rows: rows appended later (an update adds
    // some to a large table) then find their place without every header
    // being moved to a larger array.
    const size_t slotCount = static_cast<size_t>(rows) * static_cast<size_t>(fields);
    std::vector<TBlobHeader> slots;
    slots.reserve(slotCount + slotCount / 8 + static_cast<size_t>(fields));
    slots.resize(slotCount);
    // The block lists may not overlap: together they fit between the headers
    // and the free list.
    const int64_t listRoom = freeStart - headersEnd;
    int64_t listBytes = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        const uint8_t* h = image + kFileHeaderSize + static_cast<int64_t>(i) * kBlobHeaderSize;
        const int32_t parts = le::I32(h);
        const int32_t listOffset = le::I32(h + 4);
        const int32_t stored = le::I32(h + 8);
        const int32_t valueSize = le::I32(h + 12);
        if (parts < 0) RaiseCorrupted();
        if (parts == 0) continue;
        if (listOffset < headersEnd || listOffset + int64_t{parts} * kRangeSize > freeStart) RaiseCorrupted();
        listBytes += int64_t{parts} * kRangeSize;
        if (listBytes > listRoom) RaiseCorrupted();
        TBlobHeader& header = slots[i];
        header.ranges.resize(static_cast<size_t>(parts));
        int64_t blockTotal = 0;
        for (int32_t k = 0; k < parts; ++k) {
            const uint8_t* e = image + listOffset + int64_t{k} * kRangeSize;
            TBlockRange& range = header.ranges[static_cast<size_t>(k)];
            range.first = le::I32(e);
            range.count = le::I32(e + 4);
            if (!rangeFits(range)) RaiseCorrupted();
            blockTotal += range.count;
        }
        if (stored > blockTotal * blockSize || valueSize < 0) RaiseCorrupted();
        if (stored <= 0) {
            // Saved as an empty value; its blocks are neither used nor free.
            header = TBlobHeader();
            continue;
        }
        header.partsCount = parts;
        header.storedSize = stored;
        header.valueSize = valueSize;
        const size_t checkLength = std::min<size_t>(h[16], kCheckChars);
        header.check.assign(reinterpret_cast<const char*>(h + 17), checkLength);
    }

    std::vector<TBlockRange> freeList(static_cast<size_t>(freeCount));
    for (int32_t k = 0; k < freeCount; ++k) {
        const uint8_t* e = image + freeStart + int64_t{k} * kRangeSize;
        TBlockRange& range = freeList[static_cast<size_t>(k)];
        range.first = le::I32(e);
        range.count = le::I32(e + 4);
        if (!rangeFits(range)) RaiseCorrupted();
    }

    blockSize_ = blockSize;
    blobFields_ = fields;
    rowCount_ = rows;
    slots_ = std::move(slots);
    rowMap_.resize(static_cast<size_t>(rows));
    for (int32_t r = 0; r < rows; ++r) rowMap_[static_cast<size_t>(r)] = r * fields;
    spareRows_.clear();
    freeList_ = std::move(freeList);
    bdfBlocks_ = static_cast<int32_t>(blocks);
}

std::vector<uint8_t> TVaultBlobStore::BuildImage() {
    const int64_t headersEnd = kFileHeaderSize + int64_t{rowCount_} * blobFields_ * kBlobHeaderSize;
    int64_t size = headersEnd + static_cast<int64_t>(freeList_.size()) * kRangeSize;
    for (int32_t r = 0; r < rowCount_; ++r) {
        for (int32_t c = 0; c < blobFields_; ++c) {
            TBlobHeader& h = slots_[static_cast<size_t>(rowMap_[static_cast<size_t>(r)] + c)];
            if (h.storedSize <= 0) h = TBlobHeader();
            size += int64_t{h.partsCount} * kRangeSize;
        }
    }
    if (size > kInt32Max) Raise("Error in TVaultDataManager.SaveBLOBIndex - the BLOB index is too large.");

    std::vector<uint8_t> image(static_cast<size_t>(size));
    uint8_t* p = image.data();
    le::PutI32(p, blockSize_);
    le::PutI32(p + 4, static_cast<int32_t>(freeList_.size()));
    le::PutI32(p + 8, blobFields_);
    le::PutI32(p + 12, rowCount_);
    double version = layout_.version;
    std::memcpy(p + 16, &version, 8);

    int64_t headerPos = kFileHeaderSize;
    int64_t listPos = headersEnd;
    for (int32_t r = 0; r < rowCount_; ++r) {
        for (int32_t c = 0; c < blobFields_; ++c, headerPos += kBlobHeaderSize) {
            const TBlobHeader& h = slots_[static_cast<size_t>(rowMap_[static_cast<size_t>(r)] + c)];
            uint8_t* e = p + headerPos;
            le::PutI32(e, h.partsCount);
            le::PutI32(e + 4, static_cast<int32_t>(listPos));
            le::PutI32(e + 8, h.storedSize);
            le::PutI32(e + 12, h.valueSize);
            const size_t checkLength = std::min(h.check.size(), kCheckChars);
            e[16] = static_cast<uint8_t>(checkLength);
            std::memcpy(e + 17, h.check.data(), checkLength);
            for (const TBlockRange& range : h.ranges) {
                le::PutI32(p + listPos, range.first);
                le::PutI32(p + listPos + 4, range.count);
                listPos += kRangeSize;
            }
        }
    }
    for (const TBlockRange& range : freeList_) {
        le::PutI32(p + listPos, range.first);
        le::PutI32(p + listPos + 4, range.count);
        listPos += kRangeSize;
    }
    return image;
}

void TVaultBlobStore::Save() {
    if (bif_ == nullptr || bdf_ == nullptr) Raise("Error in TVaultDataManager.SaveBLOBIndex - BLOB files are not open.");
    // Nothing changed since the last save: ".bif" holds this very image.
    if (!dirty_) return;
    if (rowCount_ == 0) {
        freeList_.clear();
        slots_.clear();
        rowMap_.clear();
        spareRows_.clear();
        bdfBlocks_ = 0;
        if (!bdf_->SetSize(0) || !bif_->SetSize(0))
            Raise("Error in TVaultDataManager.SaveBLOBIndex - the BLOB files cannot be cut.");
    }
    const std::vector<uint8_t> image = BuildImage();
    std::vector<uint8_t> packed;
    if (!vtCompressBuffer(image.data(), image.size(), clFastest, packed) || packed.size() > size_t(kInt32Max) - 4)
        Raise("Error in TVaultDataManager.SaveBLOBIndex - blob headers cannot be compressed.");
    const int64_t total = static_cast<int64_t>(packed.size()) + 4;
    if (!bif_->SetSize(total)) Raise("Error in TVaultDataManager.SaveBLOBIndex - the BLOB index file cannot be resized.");
    uint8_t length[4];
    le::PutI32(length, static_cast<int32_t>(image.size()));
    WriteAt(bif_, 0, length, 4);
    bif_->WriteBuffer(packed.data(), static_cast<int64_t>(packed.size()));
    dirty_ = false;
}

int32_t TVaultBlobStore::BlockSize() const { return blockSize_; }
int32_t TVaultBlobStore::BlobFieldCount() const { return blobFields_; }
int32_t TVaultBlobStore::RowCount() const { return rowCount_; }
int32_t TVaultBlobStore::BdfBlockCount() const { return bdfBlocks_; }
const std::vector<TBlockRange>& TVaultBlobStore::FreeList() const { return freeList_; }

size_t TVaultBlobStore::SlotIndex(const char* op, int field, int32_t r) const {
    const std::string prefix = std::string("Error in TVaultDataManager.") + op + " - ";
    if (field < 0 || field >= layout_.FieldCount() || !IsBlobType(layout_.fields[static_cast<size_t>(field)].type) ||
        layout_.BlobColumn(field) >= blobFields_)
        Raise(prefix + "0 pointer to pFieldHeader, fieldNum = ." + std::to_string(field));
    if (r < 0 || r >= rowCount_) Raise(prefix + "invalid record number, recNo = " + std::to_string(r));
    return static_cast<size_t>(rowMap_[static_cast<size_t>(r)]) + static_cast<size_t>(layout_.BlobColumn(field));
}

const TBlobHeader& TVaultBlobStore::Header(int field, int32_t r) const {
    return slots_[SlotIndex("ReadBLOBValue", field, r)];
}

void TVaultBlobStore::AddBLOBRecord() {
    if (static_cast<int64_t>(rowMap_.size()) != rowCount_)
        Raise("TVaultDataManager.vtAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount");
    int32_t first;
    if (!spareRows_.empty()) {
        first = spareRows_.back();
        spareRows_.pop_back();
    } else {
        if (static_cast<int64_t>(slots_.size()) + blobFields_ > kInt32Max || rowCount_ == kInt32Max)
            Raise("TVaultDataManager.vtAddBLOBRecord - too many BLOB rows.");
        first = static_cast<int32_t>(slots_.size());
        slots_.resize(slots_.size() + static_cast<size_t>(blobFields_));
    }
    rowMap_.push_back(first);
    ++rowCount_;
    dirty_ = true;
}

void TVaultBlobStore::DeleteBLOBRecord(int32_t r) {
    if (r < 0 || r >= rowCount_)
        Raise("Error in TVaultDataManager.DeleteBLOBRecord - invalid record number, recNo = " + std::to_string(r));
    dirty_ = true;
    const int32_t first = rowMap_[static_cast<size_t>(r)];
    for (int32_t c = 0; c < blobFields_; ++c) FreeValue(slots_[static_cast<size_t>(first + c)]);
    // The last row takes r's place in the map; its headers and blocks stay
    // where they are. The emptied slots serve the next appended row.
    rowMap_[static_cast<size_t>(r)] = rowMap_.back();
    rowMap_.pop_back();
    --rowCount_;
    spareRows_.push_back(first);
}

void TVaultBlobStore::RemoveLastRow() { DeleteBLOBRecord(rowCount_ - 1); }

void TVaultBlobStore::FreeValue(TBlobHeader& header) {
    dirty_ = true;
    if (header.partsCount > 0) freeList_.insert(freeList_.end(), header.ranges.begin(), header.ranges.end());
    header = TBlobHeader();
}

void TVaultBlobStore::DeleteBLOBValue(int field, int32_t r) { FreeValue(slots_[SlotIndex("DeleteBLOBValue", field, r)]); }

std::vector<TBlockRange> TVaultBlobStore::Allocate(int32_t blocks) {
    dirty_ = true;
    std::vector<TBlockRange> ranges;
    int32_t need = blocks;
    while (need > 0 && !freeList_.empty()) {
        TBlockRange& range = freeList_.back();
        if (range.count <= need) {
            if (range.count > 0) ranges.push_back(range);
            need -= range.count;
            freeList_.pop_back();
        } else {
            ranges.push_back({range.first, need});
            range.first += need;
            range.count -= need;
            need = 0;
        }
    }
    if (need > 0) {
        ranges.push_back({bdfBlocks_, need});
        bdfBlocks_ += need;
    }
    return ranges;
}

bool TVaultBlobStore::WriteBLOBValue(int field, int32_t r, const uint8_t* data, size_t size) {
    const size_t slot = SlotIndex("WriteBLOBValue", field, r);
    if (size == 0) {
        FreeValue(slots_[slot]);
        return false;
    }
    if (data == nullptr) Raise(std::string(kWrite) + "0 pointer to buffer.");
    if (IsGraphicStream(data, size)) {
        data += 8;
        size -= 8;
    }
    if (size > static_cast<size_t>(kInt32Max))
        Raise(std::string(kWrite) + "value too large, size = " + std::to_string(size));

    std::string check;
    try {
        check = crypto::RecordCheckString(data, size);
    } catch (const std::exception&) {
        Raise(std::string(kWrite) + "crc calc error");
    }
    if (check.empty() || check.size() > kCheckChars) Raise(std::string(kWrite) + "crc calc error");

    const int mode = host_.CompressionMode();
    std::vector<uint8_t> stored;
    if (mode != clNone) {
        bool ok = false;
        try {
            ok = vtCompressBuffer(data, size, mode, stored);
        } catch (const std::exception&) {
            Raise(std::string(kRead) + "decompressing error, mode=" + std::to_string(mode) + ".");
        }
        if (!ok || stored.empty() || stored.size() > static_cast<size_t>(kInt32Max))
            Raise(std::string(kWrite) + "vtCompress compressing error! mode = " + std::to_string(mode) +
                  ", tSize = " + std::to_string(size) + ", hSize = " + std::to_string(stored.size()));
    } else {
        stored.assign(data, data + size);
    }
    const int64_t storedSize = static_cast<int64_t>(stored.size());
    if (host_.Encrypted()) {
        try {
            crypto::EncryptBlobValue(host_.TablePassword(), stored.data(), stored.size());
        } catch (const crypto::TableCipherError& e) {
            Raise(e.what());
        }
    }

    const int64_t blocks = (storedSize + blockSize_ - 1) / blockSize_;
    if (bdfBlocks_ + blocks > kInt32Max) Raise(std::string(kWrite) + "the BLOB data file is full.");
    stored.resize(static_cast<size_t>(blocks * blockSize_), 0);

    TBlobHeader& header = slots_[slot];
    FreeValue(header);
    header.ranges = Allocate(static_cast<int32_t>(blocks));
    header.partsCount = static_cast<int32_t>(header.ranges.size());
    header.storedSize = static_cast<int32_t>(storedSize);
    header.valueSize = static_cast<int32_t>(size);
    header.check = std::move(check);
    // The host may put the blocks into ".bdf" at once.
    DropReadAhead();
    host_.LogBlobEntry(header.ranges, std::move(stored));
    return true;
}

std::vector<uint8_t> TVaultBlobStore::ReadBLOBValue(int field, int32_t r) {
    const size_t slot = SlotIndex("ReadBLOBValue", field, r);
    if (slots_[slot].partsCount <= 0 || slots_[slot].storedSize <= 0) return {};
    // The value's blocks may still wait in the write log.
    if (host_.WriteOutLog()) {
        DropReadAhead();
        Save();
    }
    const TBlobHeader& header = slots_[slot];
    const int64_t storedSize = header.storedSize;

    std::vector<uint8_t> stored(static_cast<size_t>(storedSize));
    int64_t got = 0;
    for (const TBlockRange& range : header.ranges) {
        if (got >= storedSize) break;
        const int64_t n = std::min(storedSize - got, int64_t{range.count} * blockSize_);
        ReadStored(int64_t{range.first} * blockSize_, stored.data() + got, n);
        got += n;
    }
    if (got < storedSize) RaiseCorrupted();

    if (host_.Encrypted()) {
        try {
            crypto::DecryptBlobValue(host_.TablePassword(), stored.data(), stored.size());
        } catch (const crypto::TableCipherError& e) {
            Raise(e.what());
        }
    }

    const int mode = host_.CompressionMode();
    const int64_t valueSize = header.valueSize;
    const auto sizes = [&] {
        return ", tSize = " + std::to_string(valueSize) + ", hSize = " + std::to_string(storedSize);
    };
    std::vector<uint8_t> value;
    if (mode != clNone) {
        if (mode == clFastest && layout_.version < kCurrentIndexFormat)
            Raise(std::string(kRead) + "table version too old. Try to open it by VaultTable version 2.20");
        if (!ValueSizePlausible(mode, stored, valueSize))
            Raise(std::string(kRead) + "vtDecompress decompressing error! mode = " + std::to_string(mode) +
                  ", k = 0" + sizes());
        bool ok = false;
        try {
            ok = vtDecompressBuffer(stored.data(), stored.size(), mode, static_cast<size_t>(valueSize), value);
        } catch (const std::exception&) {
            Raise(std::string(kRead) + "decompressing error, mode=" + std::to_string(mode) + ".");
        }
        if (!ok)
            Raise(std::string(kRead) + "vtDecompress decompressing error! mode = " + std::to_string(mode) +
                  ", k = " + std::to_string(value.size()) + sizes());
        if (static_cast<int64_t>(value.size()) != valueSize)
            Raise(std::string(kRead) + "decompressing error! mode = " + std::to_string(mode) + ", k = " +
                  std::to_string(value.size()) + sizes());
    } else {
        // Stored as it is: the value is the first value-size bytes.
        if (valueSize < 1 || valueSize > storedSize) Raise(std::string(kRead) + "crc error");
        stored.resize(static_cast<size_t>(valueSize));
        value = std::move(stored);
    }

    std::string check;
    try {
        check = crypto::RecordCheckString(value.data(), value.size());
    } catch (const std::exception&) {
        Raise(std::string(kRead) + "crc error");
    }
    if (header.check.size() < check.size() || header.check.compare(0, check.size(), check) != 0)
        Raise(std::string(kRead) + "crc error");
    return value;
}

}  // namespace vault
