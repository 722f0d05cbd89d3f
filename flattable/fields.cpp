/*
 * Converts between the table's stored byte formats and C++ values: the 6-byte real, the definition
 * file with its header, field and index blocks of kDefBlockSize bytes each, and field values
 * inside a raw record whose byte k flags field k. ReadDefinition reads the header, then the whole
 * image, and hands it to ParseDefinition, which checks the counts, lengths and offsets before any
 * caller sizes buffers from them. LayoutRecord and BuildDefinition go the other way for tools. The
 * Get/Set functions and SetFieldFromText read and write one field through its descriptor, and
 * CompareFieldValues orders two records on one field for the indexes.
 */
#include "flattable/fields.h"

#include "flattable/errors.h"
#include "platform/file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace flattable {

// ---- 6-byte real -----------------------------------------------------------

double Real48ToDouble(const uint8_t* p) {
    // An exponent byte of 0 means zero whatever the fraction bytes hold.
    int e = p[0];
    if (e == 0) return 0.0;
    uint64_t f = uint64_t(p[5] & 0x7F) << 32 | uint64_t(p[4]) << 24 | uint64_t(p[3]) << 16 |
                 uint64_t(p[2]) << 8 | uint64_t(p[1]);
    // Rebuilds (1 + f/2^39) * 2^(e-129): bytes 129,0,0,0,0,0 give 1.0, and 130 with fraction 2^38
    // gives 1.5 * 2 = 3.0.
    double v = std::ldexp(1.0 + std::ldexp(static_cast<double>(f), -39), e - 129);
    return (p[5] & 0x80) ? -v : v;
}

void DoubleToReal48(double value, uint8_t* p) {
    std::memset(p, 0, 6);
    if (value == 0.0) return;
    if (!std::isfinite(value)) throw EMTBError("Floating point overflow");
    bool neg = value < 0;
    int ex = 0;
    double m = std::frexp(std::fabs(value), &ex);  // m in [0.5, 1)
    // value = (2m) * 2^(ex-1), 2m in [1, 2)
    double frac = (2.0 * m - 1.0) * 549755813888.0;  // 2^39
    uint64_t f = static_cast<uint64_t>(std::llround(frac));
    int e = ex - 1 + 129;
    // A fraction that rounds up to 2^39 becomes 1.0 at the next exponent, so the 39-bit field
    // never carries into the sign bit.
    if (f >= (uint64_t(1) << 39)) {
        f = 0;
        ++e;
    }
    // Values below the smallest exponent are stored as the all-zero value that Real48ToDouble
    // reads as 0.
    if (e <= 0) return;  // too small: zero
    if (e > 255) throw EMTBError("Floating point overflow");
    p[0] = uint8_t(e);
    p[1] = uint8_t(f);
    p[2] = uint8_t(f >> 8);
    p[3] = uint8_t(f >> 16);
    p[4] = uint8_t(f >> 24);
    p[5] = uint8_t((f >> 32) & 0x7F) | (neg ? 0x80 : 0);
}

// ---- field types -----------------------------------------------------------

const std::vector<TmtFieldRecord>& FieldTypeTable() {
    // Built once on first use; index 0 is the "X" entry that FieldTypeInfo falls back to.
    static const std::vector<TmtFieldRecord> table = {
        {'X', "Unknown", 255, TFieldKind::Unknown},
        {'B', "Boolean", 2, TFieldKind::Boolean},
        {'C', "Currency", 8, TFieldKind::Currency},
        {'D', "DateTime", 8, TFieldKind::DateTime},
        {'F', "Float", 8, TFieldKind::Float},
        {'I', "Integer", 4, TFieldKind::Integer},
        {'R', "Real", 6, TFieldKind::Real},
        {'S', "String", 255, TFieldKind::String},
        {'A', "AutoInc", 4, TFieldKind::AutoInc},
        {'L', "Untyped blob", 4, TFieldKind::Blob},
        {'G', "Graphic", 4, TFieldKind::Graphic},
        {'M', "Memo", 4, TFieldKind::Memo},
        {'E', "Rich Memo", 4, TFieldKind::RichMemo},
    };
    return table;
}

const TmtFieldRecord& FieldTypeInfo(char code) {
    const auto& t = FieldTypeTable();
    for (const auto& r : t)
        if (r.code == code) return r;
    return t[0];
}

bool IsMemoType(char code) { return code == 'E' || code == 'G' || code == 'L' || code == 'M'; }

// ---- definition file ---------------------------------------------------------

namespace {

// Strips only space, tab, CR and LF.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

// Length-prefixed string of at most maxLen characters starting at p.
std::string ShortString(const uint8_t* p, int maxLen) {
    // Byte 0 is the length and the text follows; a length above maxLen is clamped so the read
    // stays inside the block.
    int n = p[0];
    if (n > maxLen) n = maxLen;
    return std::string(reinterpret_cast<const char*>(p + 1), static_cast<size_t>(n));
}

// The caller's block must have room for maxLen + 1 bytes; longer texts are cut to maxLen.
void PutShortString(uint8_t* p, const std::string& s, int maxLen) {
    int n = static_cast<int>(s.size());
    if (n > maxLen) n = maxLen;
    p[0] = uint8_t(n);
    std::memcpy(p + 1, s.data(), static_cast<size_t>(n));
}

[[noreturn]] void Corrupt(const char* what) { throw EMiniTbDBError(what); }

}  // namespace

// Only the stored name is trimmed, so a name with surrounding blanks never matches.
int TTableDef::FieldNumber(const std::string& name) const {
    for (size_t k = 0; k < fields.size(); ++k) {
        const std::string n = Trim(fields[k].name);
        if (n.size() != name.size()) continue;
        bool eq = true;
        for (size_t i = 0; i < n.size() && eq; ++i)
            eq = UpperCase1252(uint8_t(n[i])) == UpperCase1252(uint8_t(name[i]));
        if (eq) return static_cast<int>(k);
    }
    return -1;
}

TTableDef ParseDefinition(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < static_cast<size_t>(kDefBlockSize)) Corrupt("Unable to read table definition");
    const uint8_t* h = bytes.data();
    TTableDef def;
    // The header's field and index counts decide how many blocks follow it.
    int32_t fieldCount = GetLE32(h + 320);
    int32_t indexCount = GetLE32(h + 324);
    if (fieldCount > kMaxFields) Corrupt(kMsgTooManyFields);
    if (indexCount > kMaxIndexes) Corrupt(kMsgTooManyIndexes);
    // Negative counts are checked after the maximums, so a count above the maximum reports that
    // message first.
    if (fieldCount < 0 || indexCount < 0) Corrupt("Unable to read table definition");
    def.recordLength = GetLE32(h + 328);
    def.hasMemo = GetLE32(h + 332) != 0;
    def.version = Real48ToDouble(h + 418);
    // The tiny nudge away from zero keeps a product just below a whole number, as 2.0 read back as
    // 19.9999999999, from truncating to the wrong code.
    double code = std::trunc(def.version * 10.0 + 1e-9 * (def.version >= 0 ? 1 : -1));
    // Only the codes 20, 30 and 40 matter: far-out values keep their side of them.
    def.versionCode = static_cast<int>(std::clamp(code, -1e6, 1e6));
    // Cannot overflow: the checks above bound it to (1 + 76 + 26) blocks.
    size_t need = static_cast<size_t>(1 + fieldCount + indexCount) * kDefBlockSize;
    if (bytes.size() < need) Corrupt("Unable to read table definition");
    // Checked before anything is sized by it: the record pool, the work
    // buffers and the dataset's record buffers all are.
    if (def.recordLength < fieldCount || def.recordLength <= 0 || def.recordLength > kMaxRecordLength)
        Corrupt("Invalid record length in table definition");

    for (int k = 0; k < fieldCount; ++k) {
        const uint8_t* b = h + static_cast<size_t>(1 + k) * kDefBlockSize;
        TFieldDesc f;
        // The name is at most 64 bytes; the type code is the byte right after that area.
        f.name = Trim(ShortString(b, 64));
        f.type = static_cast<char>(b[65]);
        // Only the low 16 bits are kept, matching the record length limit of 65535.
        f.size = static_cast<int16_t>(GetLE32(b + 320) & 0xFFFF);
        f.offset = static_cast<int16_t>(GetLE32(b + 324) & 0xFFFF);
        f.reserved = GetLE32(b + 328);
        // Versions below 2.0 leave the attribute fields at their defaults.
        if (def.HasFieldAttributes()) {
            f.defaultText = ShortString(b + 128, 63);
            f.minText = ShortString(b + 192, 63);
            f.maxText = ShortString(b + 256, 63);
            f.required = GetLE32(b + 332) != 0;
            f.hasDefault = GetLE32(b + 336) != 0;
            f.hasMin = GetLE32(b + 340) != 0;
            f.hasMax = GetLE32(b + 344) != 0;
        }
        // A value must lie after the flag bytes and inside the record.
        if (f.size <= 0 || f.offset < fieldCount || f.offset + f.size > def.recordLength)
            Corrupt("Invalid field layout in table definition");
        // A later "A" field replaces an earlier one, so the last one wins.
        if (f.type == 'A') def.autoIncField = k;
        if (IsMemoType(f.type)) {
            // Memo fields hold a 4-byte offset into the memo file, read through GetInt32Value.
            if (f.size < 4) Corrupt("Invalid field layout in table definition");
            def.memoFields.push_back(k);
        }
        def.fields.push_back(std::move(f));
    }
    for (int j = 0; j < indexCount; ++j) {
        const uint8_t* b = h + static_cast<size_t>(1 + fieldCount + j) * kDefBlockSize;
        TIndexDesc ix;
        ix.name = ShortString(b, 255);
        int32_t n = GetLE32(b + 320);
        // Index blocks come after all field blocks, so field numbers here refer to fields already
        // parsed.
        if (n < 1 || n > kMaxKeyFields) Corrupt("Invalid index definition");
        for (int i = 0; i < n; ++i) {
            int32_t fn = GetLE32(b + 324 + 4 * i);
            if (fn < 0 || fn >= fieldCount) Corrupt("Invalid index definition");
            char t = def.fields[static_cast<size_t>(fn)].type;
            // Memo and unknown types cannot be keys because CompareFieldValues raises for them.
            if (IsMemoType(t) || FieldTypeInfo(t).kind == TFieldKind::Unknown)
                Corrupt("Invalid index definition");
            ix.fields.push_back(fn);
        }
        if (def.HasIndexOptions()) {
            double o = Real48ToDouble(b + 400);
            // The option bits are stored as a 6-byte real; a value outside the int range is
            // treated as no options.
            ix.options = (std::fabs(o) < 2147483647.0) ? static_cast<int>(std::trunc(o)) : 0;
        }
        // The first index is always marked primary, whatever its stored options say.
        if (j == 0) ix.options |= ixPrimary;
        def.indexes.push_back(std::move(ix));
    }
    return def;
}

TTableDef ReadDefinition(platform::File& file) {
    int64_t size = file.Size();
    // Checks the counts before allocating so a damaged header cannot request a huge buffer;
    // ParseDefinition repeats the same checks on the full image.
    if (size < kDefBlockSize) Corrupt("Unable to read table definition");
    // Read the header first to learn how many blocks follow.
    std::vector<uint8_t> head(kDefBlockSize);
    if (file.ReadAt(0, head.data(), kDefBlockSize) != kDefBlockSize) Corrupt("Unable to read table definition");
    int32_t f = GetLE32(head.data() + 320), i = GetLE32(head.data() + 324);
    if (f > kMaxFields) Corrupt(kMsgTooManyFields);
    if (i > kMaxIndexes) Corrupt(kMsgTooManyIndexes);
    if (f < 0 || i < 0) Corrupt("Unable to read table definition");
    int64_t need = int64_t(1 + f + i) * kDefBlockSize;
    if (size < need) Corrupt("Unable to read table definition");
    std::vector<uint8_t> all(static_cast<size_t>(need));
    // Reads from offset 0 again, so the image handed on includes the header.
    if (file.ReadAt(0, all.data(), need) != need) Corrupt("Unable to read table definition");
    return ParseDefinition(all);
}

// Example: fields "I" (size 0) and "S" (size 21) start after the 2 flag bytes: "I" takes the
// default size 4 at offset 2, "S" sits at offset 6, and recordLength becomes 27.
void LayoutRecord(TTableDef& def) {
    // Offsets start after the one flag byte per field.
    int off = static_cast<int>(def.fields.size());
    def.autoIncField = -1;
    def.memoFields.clear();
    for (size_t k = 0; k < def.fields.size(); ++k) {
        auto& f = def.fields[k];
        if (f.size <= 0) f.size = FieldTypeInfo(f.type).defaultSize;
        f.offset = off;
        off += f.size;
        if (f.type == 'A') def.autoIncField = static_cast<int>(k);
        if (IsMemoType(f.type)) def.memoFields.push_back(static_cast<int>(k));
    }
    def.recordLength = off;
}

std::vector<uint8_t> BuildDefinition(const TTableDef& def) {
    size_t F = def.fields.size(), I = def.indexes.size();
    // The vector is zero-filled, so unused bytes of every block stay zero.
    std::vector<uint8_t> out((1 + F + I) * kDefBlockSize, 0);
    uint8_t* h = out.data();
    PutLE32(h + 320, static_cast<int32_t>(F));
    PutLE32(h + 324, static_cast<int32_t>(I));
    PutLE32(h + 328, def.recordLength);
    PutLE32(h + 332, def.hasMemo ? 1 : 0);
    // Throws EMTBError if the version is not finite or too large for a 6-byte real.
    DoubleToReal48(def.version, h + 418);
    for (size_t k = 0; k < F; ++k) {
        uint8_t* b = h + (1 + k) * kDefBlockSize;
        const auto& f = def.fields[k];
        PutShortString(b, f.name, 64);
        b[65] = static_cast<uint8_t>(f.type);
        // The attribute texts and flags are written for every version; readers of versions below
        // 2.0 ignore them.
        PutShortString(b + 128, f.defaultText, 63);
        PutShortString(b + 192, f.minText, 63);
        PutShortString(b + 256, f.maxText, 63);
        PutLE32(b + 320, f.size);
        PutLE32(b + 324, f.offset);
        PutLE32(b + 328, f.reserved);
        PutLE32(b + 332, f.required ? 1 : 0);
        PutLE32(b + 336, f.hasDefault ? 1 : 0);
        PutLE32(b + 340, f.hasMin ? 1 : 0);
        PutLE32(b + 344, f.hasMax ? 1 : 0);
    }
    for (size_t j = 0; j < I; ++j) {
        uint8_t* b = h + (1 + F + j) * kDefBlockSize;
        const auto& ix = def.indexes[j];
        PutShortString(b, ix.name, 255);
        PutLE32(b + 320, static_cast<int32_t>(ix.fields.size()));
        for (size_t i = 0; i < ix.fields.size() && i < kMaxKeyFields; ++i)
            PutLE32(b + 324 + 4 * i, ix.fields[i]);
        // Options are stored as a 6-byte real, the form ParseDefinition reads back for version 4.0
        // and above.
        DoubleToReal48(static_cast<double>(ix.options), b + 400);
    }
    return out;
}

// ---- record access -----------------------------------------------------------

void ClearField(uint8_t* rec, const TFieldDesc& f, int k) {
    // Zeroing the value bytes as well keeps the comparisons and string reads from seeing leftover
    // data.
    rec[k] = 0;
    std::memset(rec + f.offset, 0, static_cast<size_t>(f.size));
}

bool GetStringValue(const uint8_t* rec, const TFieldDesc& f, int k, std::string* out) {
    if (rec[k] != 1) return false;
    const uint8_t* p = rec + f.offset;
    // An "S" value keeps its last byte for a terminator; other types may fill all size bytes.
    int max = f.type == 'S' ? f.size - 1 : f.size;
    int n = 0;
    while (n < max && p[n] != 0) ++n;
    out->assign(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    return true;
}

bool GetInt32Value(const uint8_t* rec, const TFieldDesc& f, int k, int32_t* out) {
    if (rec[k] != 1 || f.size < 4) return false;
    *out = GetLE32(rec + f.offset);
    return true;
}

bool GetDoubleValue(const uint8_t* rec, const TFieldDesc& f, int k, double* out) {
    if (rec[k] != 1) return false;
    const uint8_t* p = rec + f.offset;
    switch (f.type) {
        case 'C': case 'D': case 'F':
            if (f.size < 8) return false;
            *out = GetLEDouble(p);
            return true;
        case 'R':
            if (f.size < 6) return false;
            *out = Real48ToDouble(p);
            return true;
        case 'I': case 'A':
            if (f.size < 4) return false;
            *out = GetLE32(p);
            return true;
        case 'B':
            *out = (p[0] | (f.size > 1 ? p[1] : 0)) ? 1.0 : 0.0;
            return true;
        default:
            return false;
    }
}

bool GetBoolValue(const uint8_t* rec, const TFieldDesc& f, int k, bool* out) {
    if (rec[k] != 1) return false;
    const uint8_t* p = rec + f.offset;
    bool v = false;
    for (int i = 0; i < f.size && i < 2; ++i) v = v || p[i] != 0;
    *out = v;
    return true;
}

void SetStringValue(uint8_t* rec, const TFieldDesc& f, int k, const std::string& text) {
    ClearField(rec, f, k);
    // Stop at an embedded terminator: what follows it could never be read.
    size_t n = ::strnlen(text.data(), text.size());
    // The field was just cleared, so an empty text leaves it empty with flag 0.
    if (n == 0) return;
    size_t max = static_cast<size_t>(f.type == 'S' ? f.size - 1 : f.size);
    if (n > max) n = max;
    std::memcpy(rec + f.offset, text.data(), n);
    rec[k] = 1;
}

void SetInt32Value(uint8_t* rec, const TFieldDesc& f, int k, int32_t v) {
    // Floating and Boolean codes store a converted form rather than four raw bytes.
    if (f.type == 'C' || f.type == 'D' || f.type == 'F' || f.type == 'R' || f.type == 'B') {
        SetDoubleValue(rec, f, k, v);
        return;
    }
    ClearField(rec, f, k);
    // A field smaller than 4 bytes stays cleared, with flag 0.
    if (f.size < 4) return;
    PutLE32(rec + f.offset, v);
    rec[k] = 1;
}

void SetDoubleValue(uint8_t* rec, const TFieldDesc& f, int k, double v) {
    switch (f.type) {
        case 'C': case 'D': case 'F':
            // A field too small for its type falls through to the invalid type error at the end.
            if (f.size < 8) break;
            ClearField(rec, f, k);
            PutLEDouble(rec + f.offset, v);
            rec[k] = 1;
            return;
        case 'R': {
            if (f.size < 6) break;
            uint8_t r[6];
            // Converted before the field is cleared, so an overflow exception leaves the record as
            // it was.
            DoubleToReal48(v, r);
            ClearField(rec, f, k);
            std::memcpy(rec + f.offset, r, 6);
            rec[k] = 1;
            return;
        }
        case 'I': case 'A': {
            // Rounds with the current rounding mode, which is to nearest, ties to even, by
            // default: 2.5 becomes 2.
            double r = std::nearbyint(v);
            // Written as a negated range test so NaN fails as well.
            if (!(r >= -2147483648.0 && r <= 2147483647.0)) throw EMTBError("Integer value out of range");
            ClearField(rec, f, k);
            PutLE32(rec + f.offset, static_cast<int32_t>(r));
            rec[k] = 1;
            return;
        }
        case 'B':
            SetBoolValue(rec, f, k, v != 0.0);
            return;
        default:
            break;
    }
    throw EMTBError("Invalid field type for field " + f.name);
}

void SetBoolValue(uint8_t* rec, const TFieldDesc& f, int k, bool v) {
    ClearField(rec, f, k);
    // Only the first value byte is written; the other bytes stay zero from ClearField.
    rec[f.offset] = v ? 1 : 0;
    rec[k] = 1;
}

bool ParseFloatText(const std::string& text, double* value) {
    std::string t = Trim(text);
    if (t.empty()) return false;
    // Every comma becomes a dot, so "1,5" reads as 1.5, but "1,234.5" becomes "1.234.5" and fails.
    for (char& c : t)
        if (c == ',') c = '.';
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // Rejects input with no digits or with anything left after the number.
    if (end == t.c_str() || *end != 0) return false;
    *value = v;
    return true;
}

namespace {

// Days since 1899-12-30 for a proleptic Gregorian date.
bool DateToDays(int y, int m, int d, double* days) {
    // Example: 1899-12-30 gives era 4, yoe 299, doy 304 and unixDays -25569, so the result is 0;
    // 1970-01-01 gives 25569.
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int dim = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
    if (d > dim) return false;
    // Civil-from-days algorithm (days since 1970-01-01), shifted to 1899-12-30.
    int yy = y - (m <= 2 ? 1 : 0);
    int era = (yy >= 0 ? yy : yy - 399) / 400;
    int yoe = yy - era * 400;
    int mp = (m + 9) % 12;
    int doy = (153 * mp + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long unixDays = long(era) * 146097 + doe - 719468;
    *days = static_cast<double>(unixDays + 25569);
    return true;
}

}  // namespace

bool ParseDateText(const std::string& text, double* days) {
    std::string t = Trim(text);
    int a = 0, b = 0, c = 0, hh = 0, mm = 0, ss = 0, used = 0;
    double base = 0;
    bool ok = false;
    // The dash form is taken only when the first number exceeds 31, so "2024-03-05" is year first
    // and "05-03-2024" matches no form.
    if (std::sscanf(t.c_str(), "%d-%d-%d%n", &a, &b, &c, &used) == 3 && a > 31)
        ok = DateToDays(a, b, c, &base);
    else if (std::sscanf(t.c_str(), "%d.%d.%d%n", &a, &b, &c, &used) == 3)
        ok = DateToDays(c < 100 ? c + (c < 50 ? 2000 : 1900) : c, b, a, &base);
    else if (std::sscanf(t.c_str(), "%d/%d/%d%n", &a, &b, &c, &used) == 3)
        ok = DateToDays(c < 100 ? c + (c < 50 ? 2000 : 1900) : c, a, b, &base);
    if (!ok) return false;
    std::string rest = Trim(t.substr(static_cast<size_t>(used)));
    if (!rest.empty()) {
        // The two %n both store into n, so n ends after the seconds when they are present and
        // after the minutes otherwise.
        int n = 0, got = std::sscanf(rest.c_str(), "%d:%d%n:%d%n", &hh, &mm, &n, &ss, &n);
        // Anything left after the time, such as "12:00pm", rejects the whole text.
        if (got < 2 || static_cast<size_t>(n) != rest.size() || hh < 0 || hh > 23 || mm < 0 || mm > 59 ||
            ss < 0 || ss > 59)
            return false;
    }
    *days = base + (hh * 3600 + mm * 60 + ss) / 86400.0;
    return true;
}

void SetFieldFromText(uint8_t* rec, const TFieldDesc& f, int k, const std::string& text) {
    // Checked before any trimming, so a text of blanks only is still parsed and fails for numeric
    // types.
    if (text.empty()) {
        ClearField(rec, f, k);
        return;
    }
    auto invalid = [&]() -> EMTBError { return EMTBError(" is not a valid data value " + text); };
    switch (f.type) {
        case 'A': case 'I': {
            std::string t = Trim(text);
            char* end = nullptr;
            long long v = std::strtoll(t.c_str(), &end, 10);
            // Values outside 32 bits are rejected here rather than wrapped.
            if (t.empty() || *end != 0 || v < INT32_MIN || v > INT32_MAX) throw invalid();
            SetInt32Value(rec, f, k, static_cast<int32_t>(v));
            return;
        }
        case 'B': {
            std::string u;
            // The text is not trimmed, so " TRUE" is rejected.
            for (char ch : text) u += static_cast<char>(UpperCase1252(uint8_t(ch)));
            if (u == "TRUE") SetBoolValue(rec, f, k, true);
            else if (u == "FALSE") SetBoolValue(rec, f, k, false);
            else throw invalid();
            return;
        }
        case 'C': {
            std::string t = text;
            // Only the first "$" is removed: "$12.50" stores 12.5.
            size_t p = t.find('$');
            if (p != std::string::npos) t.erase(p, 1);
            double v;
            if (!ParseFloatText(t, &v)) throw invalid();
            SetDoubleValue(rec, f, k, v);
            return;
        }
        case 'D': {
            double v;
            if (!ParseDateText(text, &v)) throw invalid();
            SetDoubleValue(rec, f, k, v);
            return;
        }
        case 'F': case 'R': {
            double v;
            if (!ParseFloatText(text, &v)) throw invalid();
            SetDoubleValue(rec, f, k, v);
            return;
        }
        // The text is stored as given, without trimming.
        case 'S':
            SetStringValue(rec, f, k, text);
            return;
        // Memo codes "E", "G", "L", "M" and "X" cannot be set from text.
        default:
            throw EMTBError("Invalid field type for field " + f.name);
    }
}

// ---- comparison ------------------------------------------------------------

uint8_t UpperCase1252(uint8_t c) {
    if (c >= 'a' && c <= 'z') return uint8_t(c - 32);
    // The range 0xE0 to 0xFE holds the accented small letters one row above their capitals; 0xF7
    // is a sign, not a letter, and is left alone.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return uint8_t(c - 32);
    switch (c) {
        case 0x9A: return 0x8A;  // s caron
        case 0x9C: return 0x8C;  // oe
        case 0x9E: return 0x8E;  // z caron
        case 0xFF: return 0x9F;  // y diaeresis
        default: return c;
    }
}

// Stops at the first zero byte common to both texts, so bytes after a terminator never affect the
// order.
int CompareText(const uint8_t* a, const uint8_t* b, int maxLen, bool caseInsensitive) {
    for (int i = 0; i < maxLen; ++i) {
        uint8_t ca = a[i], cb = b[i];
        if (caseInsensitive) {
            ca = UpperCase1252(ca);
            cb = UpperCase1252(cb);
        }
        // Bytes compare unsigned, so accented letters sort after ASCII letters.
        if (ca != cb) return int(ca) - int(cb);
        if (ca == 0) return 0;
    }
    return 0;
}

int CompareFieldValues(const TFieldDesc& f, int k, const uint8_t* a, const uint8_t* b,
                       bool caseInsensitive, int partialLen) {
    // An empty field (flag 0) sorts before any value, and flag 2 sorts after every value, as a
    // search key sentinel.
    if (a[k] != 1 || b[k] != 1) return int(a[k]) - int(b[k]);
    const uint8_t* pa = a + f.offset;
    const uint8_t* pb = b + f.offset;
    switch (f.type) {
        case 'B':
            // Compares only the first byte, the one SetBoolValue writes.
            return int(pa[0]) - int(pb[0]);
        case 'C': case 'D': case 'F': {
            double x = GetLEDouble(pa), y = GetLEDouble(pb);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case 'R': {
            double x = Real48ToDouble(pa), y = Real48ToDouble(pb);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case 'A': case 'I': {
            int32_t x = GetLE32(pa), y = GetLE32(pb);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case 'S': {
            int n = f.size - 1;
            // A shorter partialLen compares only that prefix; a partialLen of 0 makes every pair
            // equal.
            if (partialLen >= 0 && partialLen < n) n = partialLen;
            return CompareText(pa, pb, n, caseInsensitive);
        }
        default:
            throw EMiniTbDBError(kMsgTableOps);
    }
}

}  // namespace flattable
