// Field types and the record layout of a container table, shared by the
// table storage (".dat") and the index code that orders records.
//
// Record layout (the same on disk and in memory), n stored fields:
//
//   0          D   field data: the fields in header order, each at the sum
//                  of the sizes of the fields before it
//   D          4   i32 record ID
//   D+4        B   null flags: bit i (byte i div 8, bit i mod 8, least
//                  significant first) set when field i is null;
//                  B = ceil(n / 8), 8 in tables below version 1.24
//   D+4+B     13   check slot (record check string of an encrypted table)
//   D+17+B  rest   zero up to R
//
//   R = D + max(B + 17, 32)
//
// Field sizes in the record by type code:
//
//    1 string          declared size + 1, zero-terminated Windows-1252
//    2 small integer   2  i16
//    3 integer         4  i32
//    4 word            2  u16
//    5 boolean         2  0 false, other true
//    6 float           8  f64
//    7 currency        8  f64
//    8 BCD             8  copied unchanged
//    9 date            8  i32 day number (1 = 1 January of year 1) in the first 4
//   10 time            8  i32 milliseconds since midnight in the first 4
//   11 date-time       8  f64 milliseconds since day 0 of that numbering
//   12 bytes           declared size (> 0)
//   14 auto-increment  not stored: becomes the record ID
//   15-18 BLOB, memo, graphic, formatted memo   0 (kept in the BLOB files)
//   24 wide string     declared size + 2, zero-terminated UTF-16LE
//   25 large integer   8  i64
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vault {

enum TVaultFieldType : uint8_t {
    vftString = 1,
    vftSmallint = 2,
    vftInteger = 3,
    vftWord = 4,
    vftBoolean = 5,
    vftFloat = 6,
    vftCurrency = 7,
    vftBCD = 8,
    vftDate = 9,
    vftTime = 10,
    vftDateTime = 11,
    vftBytes = 12,
    vftAutoInc = 14,
    vftBlob = 15,
    vftMemo = 16,
    vftGraphic = 17,
    vftFmtMemo = 18,
    vftWideString = 24,
    vftLargeint = 25,
};

inline bool IsBlobType(int type) { return type >= vftBlob && type <= vftFmtMemo; }
inline bool IsStringType(int type) { return type == vftString || type == vftWideString; }

// 30 December 1899 in the day numbering of date fields (1 January of year 1 = day 1).
inline constexpr int32_t kDelphiDayZero = 693594;
inline constexpr double kMsPerDay = 86400000.0;

struct TVaultFieldHeader {
    std::string name;
    uint8_t type = 0;
    int32_t size = 0;      // bytes in the record (declared size + 1 for strings)
    bool required = false;
    int32_t offset = 0;    // position in the record, from the field sizes before it
};

// The computed layout of a table's records.
struct TRecordLayout {
    std::vector<TVaultFieldHeader> fields;  // stored fields in header order
    std::string recordIdName;               // name of the record-ID field
    double version = 4.5;
    int32_t dataSize = 0;    // D
    int32_t nullBytes = 0;   // B
    int32_t recordSize = 0;  // R

    // Sets every field's offset, D, B and R from the field sizes and the version.
    void Compute() {
        dataSize = 0;
        for (auto& f : fields) {
            f.offset = dataSize;
            dataSize += f.size;
        }
        const int32_t n = static_cast<int32_t>(fields.size());
        nullBytes = version < 1.24 ? 8 : (n + 7) / 8;
        recordSize = dataSize + (nullBytes + 17 > 32 ? nullBytes + 17 : 32);
    }
    int32_t FieldCount() const { return static_cast<int32_t>(fields.size()); }
    int32_t RecordIdOffset() const { return dataSize; }
    int32_t NullOffset() const { return dataSize + 4; }
    int32_t CheckSlotOffset() const { return dataSize + 4 + nullBytes; }

    int32_t RecordId(const uint8_t* rec) const {
        int32_t id;
        std::memcpy(&id, rec + dataSize, 4);
        return id;
    }
    void SetRecordId(uint8_t* rec, int32_t id) const { std::memcpy(rec + dataSize, &id, 4); }
    bool IsNull(const uint8_t* rec, int field) const {
        return (rec[NullOffset() + field / 8] >> (field % 8)) & 1;
    }
    void SetNull(uint8_t* rec, int field, bool isNull) const {
        uint8_t& b = rec[NullOffset() + field / 8];
        const uint8_t bit = static_cast<uint8_t>(1u << (field % 8));
        b = isNull ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
    }
    // Number of BLOB fields (types 15 to 18), and the BLOB column of a field
    // (the number of BLOB fields before it).
    int32_t BlobFieldCount() const {
        int32_t k = 0;
        for (const auto& f : fields) k += IsBlobType(f.type) ? 1 : 0;
        return k;
    }
    int32_t BlobColumn(int field) const {
        int32_t k = 0;
        for (int i = 0; i < field && i < FieldCount(); ++i) k += IsBlobType(fields[static_cast<size_t>(i)].type) ? 1 : 0;
        return k;
    }
};

}  // namespace vault
