// Structure of a flat table: the definition file (header, field and index
// blocks), the field type codes with their stored encodings, the layout of
// a data record, and the per-field comparison used by the indexes.
//
// Records are raw byte buffers of the table's record length: byte k is the
// presence flag of field k (0 empty, 1 value, 2 "above every value" in
// search keys only), the values lie at the offsets of the field blocks.
// Texts are Windows-1252 bytes and are never converted here.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform {
class File;
}

namespace flattable {

inline constexpr int kDefBlockSize = 520;
inline constexpr int kMaxFields = 76;
inline constexpr int kMaxIndexes = 26;
inline constexpr int kMaxKeyFields = 10;
// Field sizes and offsets are kept as 16 bits: no field reaches past this,
// and no sound definition file names a longer record.
inline constexpr int kMaxRecordLength = 65535;

// ---- 6-byte real -----------------------------------------------------------

// Byte 0: exponent biased by 129 (0 = value 0); bytes 1..5: 39-bit fraction,
// byte 5 most significant, bit 7 of byte 5 the sign.
double Real48ToDouble(const uint8_t* p);
// Rounds to the nearest representable value; values too small become 0;
// values too large (or NaN/infinite) raise EMTBError.
void DoubleToReal48(double value, uint8_t* p);

// ---- field types -----------------------------------------------------------

enum class TFieldKind {
    Unknown, Boolean, Currency, DateTime, Float, Integer, Real, String,
    AutoInc, Blob, Graphic, Memo, RichMemo
};

struct TmtFieldRecord {
    char code;         // type code letter as stored in the field block
    const char* name;  // "Boolean", "Memo", ...
    int defaultSize;   // size offered by tools; the field block's size counts
    TFieldKind kind;
};

// The engine's table of type codes ("X", "B", "C", "D", "F", "I", "R", "S",
// "A", "L", "G", "M", "E").
const std::vector<TmtFieldRecord>& FieldTypeTable();
// Entry for a code; any unknown letter gives the "X" entry.
const TmtFieldRecord& FieldTypeInfo(char code);
// Memo-like codes whose value lives in the memo file: "E", "G", "L", "M".
bool IsMemoType(char code);

// ---- descriptors -----------------------------------------------------------

struct TFieldDesc {
    std::string name;  // trimmed of surrounding blanks
    char type = 'X';
    int size = 0;      // stored size S in the record
    int offset = 0;    // offset of the value in the record
    int32_t reserved = 0;
    // Only meaningful for tables of version 2.0 and above; cleared otherwise.
    bool required = false;
    bool hasDefault = false, hasMin = false, hasMax = false;
    std::string defaultText, minText, maxText;
};

enum TIndexOption : int {
    ixPrimary = 1,
    ixDescending = 2,
    ixCaseInsensitive = 4,
};

struct TIndexDesc {
    std::string name;
    std::vector<int> fields;  // key field numbers, 1..10 of them
    int options = 0;          // TIndexOption bits; index 0 always has ixPrimary
    bool descending() const { return (options & ixDescending) != 0; }
    bool caseInsensitive() const { return (options & ixCaseInsensitive) != 0; }
};

struct TTableDef {
    double version = 0;   // V as stored
    int versionCode = 0;  // V * 10 truncated toward zero
    int recordLength = 0;
    bool hasMemo = false;
    std::vector<TFieldDesc> fields;
    std::vector<TIndexDesc> indexes;
    int autoIncField = -1;        // last field with code "A", -1 when none
    std::vector<int> memoFields;  // fields with codes "E", "G", "L", "M"

    bool HasFieldAttributes() const { return versionCode >= 20; }  // V >= 2.0
    bool IndexVersion2() const { return versionCode > 29; }          // V >= 3.0
    bool HasIndexOptions() const { return versionCode >= 40; }       // V >= 4.0
    int FieldNumber(const std::string& name) const;  // case-insensitive, -1 if none
};

// Parses a whole definition file image. Raises EMiniTbDBError for a short
// file, too many fields or indexes, a bad index field number or a field that
// lies outside the record.
TTableDef ParseDefinition(const std::vector<uint8_t>& bytes);
// Reads and parses the definition file (from offset 0).
TTableDef ReadDefinition(platform::File& file);

// Writing definition files is for tools; the engine itself never does it.
// Assigns offsets after the flag bytes in field order and sets recordLength.
void LayoutRecord(TTableDef& def);
// Builds the file image; bytes that carry no meaning are zero.
std::vector<uint8_t> BuildDefinition(const TTableDef& def);

// ---- record access -----------------------------------------------------------

inline uint8_t FieldFlag(const uint8_t* rec, int k) { return rec[k]; }
inline bool FieldHasValue(const uint8_t* rec, int k) { return rec[k] == 1; }
// Flag 0 and zeroed value bytes.
void ClearField(uint8_t* rec, const TFieldDesc& f, int k);

// Readers return false (and leave the output alone) for an empty field.
// "S": at most S - 1 bytes, up to the terminator.
bool GetStringValue(const uint8_t* rec, const TFieldDesc& f, int k, std::string* out);
// "I", "A", and the memo offsets of "E", "G", "L", "M".
bool GetInt32Value(const uint8_t* rec, const TFieldDesc& f, int k, int32_t* out);
// "C", "D", "F" as stored; "R" converted; "I"/"A" widened; "B" as 0/1.
bool GetDoubleValue(const uint8_t* rec, const TFieldDesc& f, int k, double* out);
bool GetBoolValue(const uint8_t* rec, const TFieldDesc& f, int k, bool* out);

// Writers set flag 1 and store the value; an empty text into "S" empties
// the field. "S" text longer than S - 1 bytes is cut; the rest is zeroed.
void SetStringValue(uint8_t* rec, const TFieldDesc& f, int k, const std::string& text);
void SetInt32Value(uint8_t* rec, const TFieldDesc& f, int k, int32_t v);
// Stores a double in "C", "D", "F" (as is), "R" (6-byte real), "I"/"A"
// (rounded), "B" (nonzero = True).
void SetDoubleValue(uint8_t* rec, const TFieldDesc& f, int k, double v);
void SetBoolValue(uint8_t* rec, const TFieldDesc& f, int k, bool v);

// Text to value conversion used for defaults and range keys: "A"/"I" integer,
// "B" TRUE/FALSE (any case), "C" float after removing the first "$", "D" date
// ("DD.MM.YYYY", "YYYY-MM-DD", optional " HH:MM[:SS]"), "F" float, "R" float
// as 6-byte real, "S" text; an empty text empties the field. Failures raise
// EMTBError (" is not a valid data value" / "Invalid field type for field ").
void SetFieldFromText(uint8_t* rec, const TFieldDesc& f, int k, const std::string& text);

// Date text in the short format to a day number; false when not a date.
bool ParseDateText(const std::string& text, double* days);
// Float text with '.' or ',' as decimal separator; false when not a number.
bool ParseFloatText(const std::string& text, double* value);

// ---- comparison ------------------------------------------------------------

// Windows-1252 letter case folding to upper case.
uint8_t UpperCase1252(uint8_t c);
// Compares two zero-terminated texts of at most maxLen bytes each; with
// caseInsensitive, letters are folded first. Returns <0, 0, >0.
int CompareText(const uint8_t* a, const uint8_t* b, int maxLen, bool caseInsensitive);

// Compares field k of two records: first by presence flag (flag(A) - flag(B)
// whenever one of them is not 1), then by value by type code. For "S" the
// texts are compared over S - 1 bytes, or over partialLen bytes when
// partialLen >= 0. Memo and unknown types raise EMiniTbDBError
// "Internal error in table operations". The result is not negated for
// descending indexes: that is the caller's business.
int CompareFieldValues(const TFieldDesc& f, int k, const uint8_t* a, const uint8_t* b,
                       bool caseInsensitive, int partialLen = -1);

// Record numbers are turned into records by whoever owns the data file; the
// indexes read the records they compare through this.
class TRecordReader {
public:
    virtual ~TRecordReader() = default;
    // Reads live record recno (record length bytes) into buf; raises on error.
    virtual void ReadRecordInto(int32_t recno, uint8_t* buf) = 0;
};

// Little-endian helpers for the file layouts.
inline int32_t GetLE32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
}
inline void PutLE32(uint8_t* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 24);
}
inline double GetLEDouble(const uint8_t* p) {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | p[i];
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}
inline void PutLEDouble(uint8_t* p, double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(u >> (8 * i));
}

}  // namespace flattable
