// The indexes of a container table.
//
// ".idx" file (little-endian; N = the table's record count):
//
//   header, 16 bytes
//     0   i32  change counter (see below)
//     4   i32  number of saved indexes I (indexes whose name begins with "$"
//              are not saved)
//     8   f64  table version
//   I definitions, in the table's index order
//          name: ShortString slot of 256 bytes (21 bytes in tables up to
//                version 4.499): length byte, characters, zeros
//          i32  key field count n (1 .. (fields + 1)^2 * 10)
//          n x i32 field positions among the stored fields, -1 = record ID
//          ceil(n/8) bytes ascending bits (bit i of byte i div 8, least
//                significant first: 1 = key field i ascending)
//          ceil(n/8) bytes case-insensitive bits
//          1 byte case-insensitive flag, 1 byte descending flag
//          1 byte options (primary 1, unique 2, descending 4,
//                case-insensitive 8); only in tables above version 2.199
//                (older tables are read without it, so it is not written
//                for them either)
//   lists (only when N > 0): for each saved index in the same order its N
//          record numbers as i32, in key order
//   nothing after the last list (the file is cut there)
//
// Change counter. The database product that owns the bases opens them with
// its own text order and trusts the lists of a file whose counter equals the
// table's. A list ordered by a text key depends on the order it was sorted
// with, so when a saved index has a string or wide-string key field (and the
// table holds more than one record) Save writes the table's counter with its
// top bit flipped (counter XOR 0x80000000): a value that the table's counter,
// which only counts up, reaches again only after 2^31 more changes, and that
// no older ".dat" (one flush behind) holds either. Whoever opens the table
// next takes the file as stale and rebuilds every list from the records. A
// file of numeric keys only is written with the table's counter: those
// comparisons are the same everywhere, and the order among equal keys is
// free. So the file is always either valid for its counter or stale.
// Load takes a file carrying the flipped counter of the table's current
// counter as written at this state by this engine; its lists, like any list
// read, are checked against the records before use.
//
// Key order (-1, 0, 1), key field by key field until one differs:
//   record ID      unsigned 32-bit, always ascending
//   null           before every value (also before the empty string); two
//                  nulls are equal
//   string         collation.h, up to the first zero byte; without case when
//                  the field's bit, the index flag or the caller says so;
//                  partial key: the first value is cut to the second's length
//   wide string    likewise on UTF-16LE code units
//   small integer, integer, large integer: signed; word: unsigned
//   boolean        first byte: 0 before non-zero, non-zero bytes equal
//   float, currency numeric (a NaN before every number)
//   date           i32 day number, values below 1 taken as 1
//   time           i32 milliseconds, signed
//   date-time      f64 milliseconds; less than 1e-8 day apart is equal
//   BCD            all values equal
//   descending (the field's ascending bit 0, or the index's descending flag)
//   reverses the field's result, nulls included.
// In the lists, records with equal keys are kept in ascending record number,
// so that every record is found by binary search on (key, number).
#include "container/index/index_set.h"

#include "container/store/plain_fs.h"
#include "container/store/store_error.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>

namespace vault {

namespace {

static_assert(std::endian::native == std::endian::little, "records and files are little-endian");

constexpr uint32_t kStaleFlip = 0x80000000u;

int32_t StaleCounter(int32_t counter) {
    return static_cast<int32_t>(static_cast<uint32_t>(counter) ^ kStaleFlip);
}

bool IndexableType(int type) { return (type >= vftString && type <= vftDateTime) || type == vftWideString || type == vftLargeint; }

template <class T>
T ReadAs(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
int Cmp(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int CmpDouble(double a, double b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
    return Cmp(a, b);
}

size_t TextLength(const uint8_t* p, int32_t size) {
    const void* z = std::memchr(p, 0, static_cast<size_t>(size));
    return z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - p) : static_cast<size_t>(size);
}

size_t WideLength(const uint8_t* p, int32_t size) {
    const size_t units = static_cast<size_t>(size) / 2;
    for (size_t i = 0; i < units; ++i) {
        if (p[2 * i] == 0 && p[2 * i + 1] == 0) return i;
    }
    return units;
}

// Compares two non-null values of one key field.
int CompareValues(uint8_t type, int32_t size, const uint8_t* a, const uint8_t* b, bool caseInsensitive,
                  bool partialKey) {
    switch (type) {
        case vftString: {
            size_t na = TextLength(a, size);
            const size_t nb = TextLength(b, size);
            if (partialKey && na > nb) na = nb;
            return CollateAnsi(a, na, b, nb, caseInsensitive);
        }
        case vftWideString: {
            size_t na = WideLength(a, size);
            const size_t nb = WideLength(b, size);
            if (partialKey && na > nb) na = nb;
            return CollateWideLE(a, na, b, nb, caseInsensitive);
        }
        case vftSmallint: return Cmp(ReadAs<int16_t>(a), ReadAs<int16_t>(b));
        case vftInteger: return Cmp(ReadAs<int32_t>(a), ReadAs<int32_t>(b));
        case vftWord: return Cmp(ReadAs<uint16_t>(a), ReadAs<uint16_t>(b));
        case vftBoolean: return Cmp(a[0] != 0, b[0] != 0);
        case vftFloat:
        case vftCurrency: return CmpDouble(ReadAs<double>(a), ReadAs<double>(b));
        case vftDate: return Cmp(std::max(ReadAs<int32_t>(a), 1), std::max(ReadAs<int32_t>(b), 1));
        case vftTime: return Cmp(ReadAs<int32_t>(a), ReadAs<int32_t>(b));
        case vftDateTime: {
            const double x = ReadAs<double>(a), y = ReadAs<double>(b);
            if (std::isnan(x) || std::isnan(y)) return CmpDouble(x, y);
            if (std::fabs(x - y) / kMsPerDay < 1e-8) return 0;
            return x < y ? -1 : 1;
        }
        case vftLargeint: return Cmp(ReadAs<int64_t>(a), ReadAs<int64_t>(b));
        default: return 0;  // BCD
    }
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

std::vector<std::string> SplitNames(const std::string& names) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(';', start);
        if (end == std::string::npos) end = names.size();
        std::string name = Trim(names.substr(start, end - start));
        if (!name.empty()) out.push_back(name);
        start = end + 1;
    }
    return out;
}

bool Among(const std::vector<std::string>& names, const std::string& name) {
    for (const auto& n : names) {
        if (platform::Cp1252EqualsIgnoreCase(n, name)) return true;
    }
    return false;
}

[[noreturn]] void Raise(const std::string& text) { throw EVaultError(text); }

// Reads ".idx" piece by piece, never past the file's size.
class Reader {
public:
    Reader(TAbstractFile& f, int64_t size) : f_(f), size_(size) {}
    int64_t Left() const { return size_ - pos_; }
    bool Get(void* out, int64_t n) {
        if (n < 0 || n > Left()) return false;
        if (f_.Seek(pos_, 0) != pos_ || f_.Read(out, n) != n) return false;
        pos_ += n;
        return true;
    }
    bool I32(int32_t& v) { return Get(&v, 4); }

private:
    TAbstractFile& f_;
    int64_t size_;
    int64_t pos_ = 0;
};

void PutI32(std::vector<uint8_t>& out, int32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + 4);
}

}  // namespace

// A key field's value is read either from a record buffer or from a key
// copied out of one.
struct TVaultIndexSet::View {
    const uint8_t* base;
    bool copied;
};

TVaultIndexSet::TVaultIndexSet(const TRecordLayout& layout, TIndexHost& host) : layout_(layout), host_(host) {}

int TVaultIndexSet::Count() const { return static_cast<int>(entries_.size()); }

const TVaultIndexSet::Entry& TVaultIndexSet::At(int index) const {
    if (index < 0 || index >= Count()) {
        Raise("Error in TVaultDataManager - index number " + std::to_string(index) + " out of range (" +
              std::to_string(Count()) + " indexes)");
    }
    return entries_[static_cast<size_t>(index)];
}

TVaultIndexSet::Entry& TVaultIndexSet::At(int index) {
    return const_cast<Entry&>(static_cast<const TVaultIndexSet*>(this)->At(index));
}

const TVaultIndexDef& TVaultIndexSet::Def(int index) const { return At(index).def; }

bool TVaultIndexSet::Built(int index) const { return At(index).built; }

void TVaultIndexSet::MarkUnbuilt(int index) {
    Entry& e = At(index);
    e.built = false;
    e.loaded = false;
    e.list.clear();
}

void TVaultIndexSet::MarkAllUnbuilt() {
    for (int i = 0; i < Count(); ++i) MarkUnbuilt(i);
}

int TVaultIndexSet::IndexNo(const std::string& name) const {
    for (int i = 0; i < Count(); ++i) {
        if (platform::Cp1252EqualsIgnoreCase(entries_[static_cast<size_t>(i)].def.name, name)) return i;
    }
    return -1;
}

const std::vector<int32_t>& TVaultIndexSet::List(int index) {
    BuildIndex(index);
    return At(index).list;
}

bool TVaultIndexSet::OldNameSlot() const { return layout_.version <= 4.499; }

int TVaultIndexSet::FieldPosition(const std::string& name) const {
    if (platform::Cp1252EqualsIgnoreCase(name, layout_.recordIdName)) return -1;
    for (int i = 0; i < layout_.FieldCount(); ++i) {
        if (platform::Cp1252EqualsIgnoreCase(layout_.fields[static_cast<size_t>(i)].name, name)) return i;
    }
    return -2;
}

TVaultIndexSet::KeyPlan TVaultIndexSet::MakePlan(const TVaultIndexDef& def) const {
    KeyPlan plan;
    for (size_t i = 0; i < def.fields.size(); ++i) {
        KeyPart p;
        p.field = def.fields[i];
        p.keyOffset = plan.keySize;
        if (p.field < 0) {
            p.offset = layout_.RecordIdOffset();
            p.size = 4;
            plan.keySize += 4;
        } else {
            const TVaultFieldHeader& f = layout_.fields[static_cast<size_t>(p.field)];
            p.type = f.type;
            p.offset = f.offset;
            p.size = f.size;
            p.descending = (i < def.ascending.size() && !def.ascending[i]) || def.descendingFlag;
            p.caseInsensitive = (i < def.caseInsensitive.size() && def.caseInsensitive[i]) || def.caseInsensitiveFlag;
            plan.keySize += 1 + f.size;
        }
        plan.parts.push_back(p);
    }
    return plan;
}

int TVaultIndexSet::Append(TVaultIndexDef def) {
    Entry e;
    e.plan = MakePlan(def);
    e.def = std::move(def);
    e.built = host_.RecordCount() <= 0;  // the list of an empty table is complete
    entries_.push_back(std::move(e));
    return Count() - 1;
}

void TVaultIndexSet::ExtractKey(const KeyPlan& plan, const uint8_t* rec, uint8_t* key) const {
    for (const KeyPart& p : plan.parts) {
        if (p.field < 0) {
            std::memcpy(key + p.keyOffset, rec + p.offset, 4);
        } else {
            key[p.keyOffset] = layout_.IsNull(rec, p.field) ? 1 : 0;
            std::memcpy(key + p.keyOffset + 1, rec + p.offset, static_cast<size_t>(p.size));
        }
    }
}

int TVaultIndexSet::CompareViews(const KeyPlan& plan, const View& x, const View& y, bool caseInsensitive,
                                 bool partialKey) const {
    for (const KeyPart& p : plan.parts) {
        if (p.field < 0) {
            const uint8_t* a = x.base + (x.copied ? p.keyOffset : p.offset);
            const uint8_t* b = y.base + (y.copied ? p.keyOffset : p.offset);
            const int c = Cmp(ReadAs<uint32_t>(a), ReadAs<uint32_t>(b));
            if (c) return c;
            continue;
        }
        const bool nx = x.copied ? x.base[p.keyOffset] != 0 : layout_.IsNull(x.base, p.field);
        const bool ny = y.copied ? y.base[p.keyOffset] != 0 : layout_.IsNull(y.base, p.field);
        int c;
        if (nx || ny) {
            c = nx == ny ? 0 : (nx ? -1 : 1);
        } else {
            const uint8_t* a = x.base + (x.copied ? p.keyOffset + 1 : p.offset);
            const uint8_t* b = y.base + (y.copied ? p.keyOffset + 1 : p.offset);
            c = CompareValues(p.type, p.size, a, b, p.caseInsensitive || caseInsensitive, partialKey);
        }
        if (c) return p.descending ? -c : c;
    }
    return 0;
}

int TVaultIndexSet::Compare(const uint8_t* x, const uint8_t* y, int index, bool caseInsensitive,
                            bool partialKey) const {
    return CompareViews(At(index).plan, View{x, false}, View{y, false}, caseInsensitive, partialKey);
}

const uint8_t* TVaultIndexSet::Rec(int32_t r, int32_t overR, const uint8_t* overRec) {
    return r == overR ? overRec : host_.RecordBuffer(r);
}

// ---------------------------------------------------------------- building

namespace {

// Quicksort: middle pivot, partition from both ends, the smaller part
// sorted first by recursion, the larger by the loop.
template <class Less3>
void QuickSort(int32_t* a, int64_t lo, int64_t hi, const Less3& cmp) {
    while (lo < hi) {
        const int32_t pivot = a[lo + (hi - lo) / 2];
        int64_t i = lo, j = hi;
        while (i <= j) {
            while (i <= hi && cmp(a[i], pivot) < 0) ++i;
            while (j >= lo && cmp(a[j], pivot) > 0) --j;
            if (i <= j) {
                std::swap(a[i], a[j]);
                ++i;
                --j;
            }
        }
        if (j >= hi || i <= lo) Raise("TVaultDataManager.BuildIndex - Sorting error");
        if (j - lo < hi - i) {
            QuickSort(a, lo, j, cmp);
            lo = i;
        } else {
            QuickSort(a, i, hi, cmp);
            hi = j;
        }
    }
}

// Sort keys: one byte string per record whose order (memcmp) is the key
// order of the index, so that a build compares bytes instead of weighing
// every character again. Each key field gives a segment that no other value
// of the field can extend (a byte string that is a proper prefix of another
// never occurs), so the segments of two records first differ inside the
// first field whose values differ:
//   null           1 byte 0; a value starts with 1
//   record ID      4 bytes big-endian
//   string         per character its primary weight + 1, then 0; then the
//                  secondary weights, then (with case) the tertiary ones;
//                  one byte each
//   wide string    likewise: primary + 1 in 3 bytes, then 3 zero bytes;
//                  secondary in 2 bytes, tertiary in 1
//   integers       big-endian with the sign bit flipped (word: unsigned);
//                  a date below 1 as 1; boolean 0 or 1
//   float, currency  0 for NaN (and 8 zero bytes), else 1 and the number's
//                  bits made to sort (-0 as 0)
//   BCD and the types compared as equal: nothing after the null byte
// A descending field has every byte of its segment inverted. Date-time keys
// (values within 1e-8 day of each other are equal, which is no order that
// bytes can hold) are compared field by field instead.
struct SortWeights {
    std::array<uint8_t, 256> primary{};  // primary weight + 1
    std::array<uint8_t, 256> secondary{};
    std::array<uint8_t, 256> tertiary{};
    bool fit = true;
};

const SortWeights& AnsiSortWeights() {
    static const SortWeights w = [] {
        SortWeights t;
        for (int b = 0; b < 256; ++b) {
            const TCollationWeights c = CollationWeightsAnsi(static_cast<uint8_t>(b));
            if (c.primary + 1 > 0xFF || c.secondary > 0xFF) t.fit = false;
            t.primary[static_cast<size_t>(b)] = static_cast<uint8_t>(c.primary + 1);
            t.secondary[static_cast<size_t>(b)] = static_cast<uint8_t>(c.secondary);
            t.tertiary[static_cast<size_t>(b)] = c.tertiary;
        }
        return t;
    }();
    return w;
}

template <class T>
void PutBigEndian(std::vector<uint8_t>& out, T v) {
    for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void AppendAnsiSortKey(std::vector<uint8_t>& out, const uint8_t* p, size_t n, bool caseInsensitive) {
    const SortWeights& w = AnsiSortWeights();
    const size_t at = out.size();
    out.resize(at + n * (caseInsensitive ? 2 : 3) + 1);
    uint8_t* o = out.data() + at;
    for (size_t i = 0; i < n; ++i) *o++ = w.primary[p[i]];
    *o++ = 0;
    for (size_t i = 0; i < n; ++i) *o++ = w.secondary[p[i]];
    if (!caseInsensitive)
        for (size_t i = 0; i < n; ++i) *o++ = w.tertiary[p[i]];
}

void AppendWideSortKey(std::vector<uint8_t>& out, const uint8_t* p, size_t n, bool caseInsensitive) {
    std::vector<TCollationWeights> units(n);
    for (size_t i = 0; i < n; ++i) units[i] = CollationWeightsWide(static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    for (const TCollationWeights& u : units) {
        const uint32_t v = u.primary + 1;
        out.push_back(static_cast<uint8_t>(v >> 16));
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }
    out.insert(out.end(), 3, 0);
    for (const TCollationWeights& u : units) PutBigEndian(out, u.secondary);
    if (!caseInsensitive)
        for (const TCollationWeights& u : units) out.push_back(u.tertiary);
}

uint64_t SortableDouble(double v) {
    if (v == 0) v = 0;  // -0 as 0
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    return (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
}

// Appends the segment of one non-null value (the null byte excluded).
void AppendValueSortKey(std::vector<uint8_t>& out, uint8_t type, int32_t size, const uint8_t* a,
                        bool caseInsensitive) {
    switch (type) {
        case vftString: AppendAnsiSortKey(out, a, TextLength(a, size), caseInsensitive); return;
        case vftWideString: AppendWideSortKey(out, a, WideLength(a, size), caseInsensitive); return;
        case vftSmallint:
            PutBigEndian(out, static_cast<uint16_t>(static_cast<uint16_t>(ReadAs<int16_t>(a)) ^ 0x8000u));
            return;
        case vftInteger: PutBigEndian(out, static_cast<uint32_t>(ReadAs<int32_t>(a)) ^ 0x80000000u); return;
        case vftWord: PutBigEndian(out, ReadAs<uint16_t>(a)); return;
        case vftBoolean: out.push_back(a[0] != 0 ? 1 : 0); return;
        case vftFloat:
        case vftCurrency: {
            const double v = ReadAs<double>(a);
            if (std::isnan(v)) {
                out.insert(out.end(), 9, 0);
            } else {
                out.push_back(1);
                PutBigEndian(out, SortableDouble(v));
            }
            return;
        }
        case vftDate:
            PutBigEndian(out, static_cast<uint32_t>(std::max(ReadAs<int32_t>(a), 1)) ^ 0x80000000u);
            return;
        case vftTime: PutBigEndian(out, static_cast<uint32_t>(ReadAs<int32_t>(a)) ^ 0x80000000u); return;
        case vftLargeint:
            PutBigEndian(out, static_cast<uint64_t>(ReadAs<int64_t>(a)) ^ (uint64_t{1} << 63));
            return;
        default: return;  // BCD and the rest: all values equal
    }
}

}  // namespace

bool TVaultIndexSet::HasSortKeys(const KeyPlan& plan) const {
    if (!AnsiSortWeights().fit) return false;
    for (const KeyPart& p : plan.parts) {
        if (p.field >= 0 && p.type == vftDateTime) return false;
    }
    return true;
}

void TVaultIndexSet::AppendSortKey(const KeyPlan& plan, const uint8_t* rec, std::vector<uint8_t>& out) const {
    for (const KeyPart& p : plan.parts) {
        const size_t from = out.size();
        if (p.field < 0) {
            PutBigEndian(out, ReadAs<uint32_t>(rec + p.offset));
        } else if (layout_.IsNull(rec, p.field)) {
            out.push_back(0);
        } else {
            out.push_back(1);
            AppendValueSortKey(out, p.type, p.size, rec + p.offset, p.caseInsensitive);
        }
        if (p.descending)
            for (size_t i = from; i < out.size(); ++i) out[i] = static_cast<uint8_t>(~out[i]);
    }
}

void TVaultIndexSet::Build(int index, bool report, int32_t overR, const uint8_t* overRec) {
    Entry& e = At(index);
    if (e.built) return;
    if (e.loaded && overR < 0 && CheckLoadedList(index)) return;
    e.loaded = false;
    const int32_t n = std::max(host_.RecordCount(), 0);
    std::vector<int32_t> list(static_cast<size_t>(n));
    if (n > 0) {
        if (report) host_.IndexProgress(0);
        const KeyPlan& plan = e.plan;
        std::iota(list.begin(), list.end(), 0);
        if (HasSortKeys(plan)) {
            // Sort keys first: the comparisons then only compare bytes.
            std::vector<uint8_t> keys;
            std::vector<size_t> starts(static_cast<size_t>(n) + 1);
            for (int32_t r = 0; r < n; ++r) {
                starts[static_cast<size_t>(r)] = keys.size();
                AppendSortKey(plan, Rec(r, overR, overRec), keys);
            }
            starts[static_cast<size_t>(n)] = keys.size();
            const uint8_t* base = keys.data();
            const size_t* at = starts.data();
            auto cmp = [base, at](int32_t a, int32_t b) {
                if (a == b) return 0;
                const size_t la = at[a + 1] - at[a], lb = at[b + 1] - at[b];
                const int c = std::memcmp(base + at[a], base + at[b], std::min(la, lb));
                if (c != 0) return c < 0 ? -1 : 1;
                if (la != lb) return la < lb ? -1 : 1;
                return a < b ? -1 : 1;
            };
            QuickSort(list.data(), 0, n - 1, cmp);
        } else {
            const size_t ks = static_cast<size_t>(plan.keySize);
            // Keys copied out of the records first: the comparisons then touch
            // no record buffer.
            std::vector<uint8_t> keys(ks * static_cast<size_t>(n));
            for (int32_t r = 0; r < n; ++r)
                ExtractKey(plan, Rec(r, overR, overRec), keys.data() + ks * static_cast<size_t>(r));
            const uint8_t* base = keys.data();
            auto cmp = [&](int32_t a, int32_t b) {
                if (a == b) return 0;
                const int c = CompareViews(plan, View{base + ks * static_cast<size_t>(a), true},
                                           View{base + ks * static_cast<size_t>(b), true}, false, false);
                return c ? c : (a < b ? -1 : 1);
            };
            QuickSort(list.data(), 0, n - 1, cmp);
        }
    }
    e.list = std::move(list);
    e.built = true;
    if (report && n > 0) host_.IndexProgress(100);
}

// A list read from ".idx" is used when it holds every record once, in key
// order with equal keys in ascending record number.
bool TVaultIndexSet::CheckLoadedList(int index) {
    Entry& e = At(index);
    e.loaded = false;
    const int32_t n = host_.RecordCount();
    if (static_cast<int64_t>(e.list.size()) != n) return false;
    std::vector<uint8_t> seen(static_cast<size_t>(n), 0);
    for (int32_t r : e.list) {
        if (r < 0 || r >= n || seen[static_cast<size_t>(r)]) return false;
        seen[static_cast<size_t>(r)] = 1;
    }
    // The keys copied out in record order first (the records are read one
    // after the other), then compared in list order.
    const KeyPlan& plan = e.plan;
    const size_t ks = static_cast<size_t>(plan.keySize);
    std::vector<uint8_t> keys(ks * static_cast<size_t>(n));
    for (int32_t r = 0; r < n; ++r) ExtractKey(plan, host_.RecordBuffer(r), keys.data() + ks * static_cast<size_t>(r));
    for (size_t k = 1; k < e.list.size(); ++k) {
        const int32_t p = e.list[k - 1], r = e.list[k];
        int c = CompareViews(plan, View{keys.data() + ks * static_cast<size_t>(p), true},
                             View{keys.data() + ks * static_cast<size_t>(r), true}, false, false);
        if (c == 0) c = p < r ? -1 : 1;
        if (c > 0) return false;
    }
    e.built = true;
    return true;
}

void TVaultIndexSet::BuildIndex(int index) { Build(index, true, -1, nullptr); }

void TVaultIndexSet::RebuildAll() {
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        MarkUnbuilt(i);
        Build(i, false, -1, nullptr);
        if (n >= 2) host_.IndexProgress((i + 1) * 100 / n);
    }
    host_.IndexProgress(100);
}

// ---------------------------------------------------------------- searching

// The position at which (key of rec, r) belongs among the first length
// entries: the first entry not before it.
int32_t TVaultIndexSet::Seek(int index, const uint8_t* rec, int32_t r, int32_t length, int32_t overR,
                             const uint8_t* overRec) {
    Entry& e = At(index);
    int32_t lo = 0, hi = std::clamp<int32_t>(length, 0, static_cast<int32_t>(e.list.size()));
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t m = e.list[static_cast<size_t>(mid)];
        int c = CompareViews(e.plan, View{Rec(m, overR, overRec), false}, View{rec, false}, false, false);
        if (c == 0) c = m < r ? -1 : (m > r ? 1 : 0);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

int32_t TVaultIndexSet::Find(int index, const uint8_t* rec, int32_t r, int32_t length, int32_t overR,
                             const uint8_t* overRec) {
    Entry& e = At(index);
    const int32_t len = std::clamp<int32_t>(length, 0, static_cast<int32_t>(e.list.size()));
    const int32_t p = Seek(index, rec, r, len, overR, overRec);
    if (p < len && e.list[static_cast<size_t>(p)] == r) return p;
    // Not where its key says (a date-time within 1e-8 day of two others can
    // upset the order): look at every entry.
    const auto it = std::find(e.list.begin(), e.list.begin() + len, r);
    return it == e.list.begin() + len ? -1 : static_cast<int32_t>(it - e.list.begin());
}

int32_t TVaultIndexSet::FindRecordPosition(int index, int32_t r, int32_t listLength) {
    BuildIndex(index);
    if (r < 0 || r >= host_.RecordCount()) return -1;
    const uint8_t* src = host_.RecordBuffer(r);
    std::vector<uint8_t> rec(src, src + layout_.recordSize);
    return Find(index, rec.data(), r, listLength, r, rec.data());
}

int32_t TVaultIndexSet::LowerBound(int index, const uint8_t* key, bool caseInsensitive, bool partialKey) {
    BuildIndex(index);
    const std::vector<uint8_t> k(key, key + layout_.recordSize);
    const Entry& e = At(index);
    int32_t lo = 0, hi = static_cast<int32_t>(e.list.size());
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const uint8_t* rec = host_.RecordBuffer(e.list[static_cast<size_t>(mid)]);
        if (CompareViews(e.plan, View{rec, false}, View{k.data(), false}, caseInsensitive, partialKey) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// ---------------------------------------------------------------- upkeep

int TVaultIndexSet::CheckCurrent(int currentIndex) const {
    if (currentIndex < 0) return -1;
    At(currentIndex);
    return currentIndex;
}

int32_t TVaultIndexSet::Insert(int32_t r, int currentIndex, bool maintainAll) {
    const int cur = CheckCurrent(currentIndex);
    if (r < 0 || r != host_.RecordCount() - 1) {
        Raise("Error in TVaultDataManager.AddRecord - invalid record number " + std::to_string(r) + ".");
    }
    const uint8_t* src = host_.RecordBuffer(r);
    const std::vector<uint8_t> rec(src, src + layout_.recordSize);
    int32_t result = -1;
    for (int i = 0; i < Count(); ++i) {
        Entry& e = entries_[static_cast<size_t>(i)];
        const bool maintained = maintainAll || i == cur;
        if (!maintained || !e.built || static_cast<int64_t>(e.list.size()) != r) {
            MarkUnbuilt(i);
            if (i == cur) {
                Build(i, true, -1, nullptr);
                result = Find(i, rec.data(), r, static_cast<int32_t>(e.list.size()), r, rec.data());
            }
            continue;
        }
        const int32_t p = Seek(i, rec.data(), r, r, r, rec.data());
        e.list.insert(e.list.begin() + p, r);
        if (i == cur) result = p;
    }
    return result;
}

int32_t TVaultIndexSet::Update(int32_t r, const uint8_t* oldRec, const uint8_t* newRec, int currentIndex,
                               bool maintainAll) {
    const int cur = CheckCurrent(currentIndex);
    const std::vector<uint8_t> oldCopy(oldRec, oldRec + layout_.recordSize);
    const std::vector<uint8_t> newCopy(newRec, newRec + layout_.recordSize);
    const int32_t n = host_.RecordCount();
    if (r < 0 || r >= n) Raise("Error in TVaultDataManager.UpdateRecord - invalid record number " + std::to_string(r) + ".");
    int32_t result = -1;
    for (int i = 0; i < Count(); ++i) {
        Entry& e = entries_[static_cast<size_t>(i)];
        const bool maintained = maintainAll || i == cur;
        if (!maintained || !e.built || static_cast<int64_t>(e.list.size()) != n) {
            MarkUnbuilt(i);
            if (i == cur) {
                Build(i, true, r, newCopy.data());
                result = Find(i, newCopy.data(), r, n, r, newCopy.data());
            }
            continue;
        }
        if (CompareViews(e.plan, View{oldCopy.data(), false}, View{newCopy.data(), false}, false, false) == 0) {
            // Same key: the record keeps its place.
            if (i == cur) result = Find(i, oldCopy.data(), r, n, r, oldCopy.data());
            continue;
        }
        const int32_t from = Find(i, oldCopy.data(), r, n, r, oldCopy.data());
        if (from < 0) {
            MarkUnbuilt(i);
            if (i == cur) {
                Build(i, true, r, newCopy.data());
                result = Find(i, newCopy.data(), r, n, r, newCopy.data());
            }
            continue;
        }
        e.list.erase(e.list.begin() + from);
        const int32_t to = Seek(i, newCopy.data(), r, n - 1, -1, nullptr);
        e.list.insert(e.list.begin() + to, r);
        if (i == cur) result = to;
    }
    return result;
}

int32_t TVaultIndexSet::Delete(int32_t r, int32_t last, int currentIndex, bool maintainAll) {
    const int cur = CheckCurrent(currentIndex);
    const int32_t n = host_.RecordCount();
    if (r < 0 || r >= n || r > last) {
        Raise("TVaultDataManager.vtDeleteRecord - invalid record Number, recPos = " + std::to_string(r));
    }
    if (last != n - 1) Raise("TVaultDataManager.vtDeleteRecord - invalid record Number, last = " + std::to_string(last));
    const uint8_t* src = host_.RecordBuffer(r);
    const std::vector<uint8_t> recR(src, src + layout_.recordSize);
    src = host_.RecordBuffer(last);
    const std::vector<uint8_t> recLast(src, src + layout_.recordSize);

    // First every position, so that a record not found changes nothing.
    struct Step {
        int index;
        int32_t posR;
        int32_t posLast;
    };
    std::vector<Step> steps;
    for (int i = 0; i < Count(); ++i) {
        Entry& e = entries_[static_cast<size_t>(i)];
        const bool maintained = maintainAll || i == cur;
        if (!maintained || !e.built || static_cast<int64_t>(e.list.size()) != n) {
            if (i != cur) continue;
            MarkUnbuilt(i);
            Build(i, true, -1, nullptr);
        }
        Step s{i, Find(i, recR.data(), r, n, -1, nullptr), -1};
        if (s.posR < 0) {
            Raise("TVaultDataManager.vtDeleteRecord - invalid record Number, recPos = " + std::to_string(r));
        }
        if (r < last) {
            s.posLast = Find(i, recLast.data(), last, n, -1, nullptr);
            if (s.posLast < 0) {
                Raise("TVaultDataManager.vtDeleteRecord - invalid record Number, last = " + std::to_string(last));
            }
        }
        steps.push_back(s);
    }
    int32_t result = -1;
    size_t k = 0;
    for (int i = 0; i < Count(); ++i) {
        if (k >= steps.size() || steps[k].index != i) {
            MarkUnbuilt(i);
            continue;
        }
        const Step& s = steps[k++];
        Entry& e = entries_[static_cast<size_t>(i)];
        if (i == cur) result = s.posR;
        if (r < last) {
            // Record last becomes record r: its entry leaves with its number
            // and comes back, as r, among its equal keys.
            const int32_t hi = std::max(s.posR, s.posLast), lo = std::min(s.posR, s.posLast);
            e.list.erase(e.list.begin() + hi);
            e.list.erase(e.list.begin() + lo);
            const int32_t to = Seek(i, recLast.data(), r, n - 2, -1, nullptr);
            e.list.insert(e.list.begin() + to, r);
        } else {
            e.list.erase(e.list.begin() + s.posR);
        }
    }
    return result;
}

// ---------------------------------------------------------------- definitions

void TVaultIndexSet::CreateAutomaticIndexes(bool perField) {
    auto add = [this](const std::string& name, int32_t field, bool ci, uint8_t options) {
        if (IndexExists(name)) return;
        TVaultIndexDef d;
        d.name = name;
        d.fields = {field};
        d.ascending = {1};
        d.caseInsensitive = {static_cast<uint8_t>(ci ? 1 : 0)};
        d.caseInsensitiveFlag = ci;
        d.options = options;
        Append(std::move(d));
    };
    add("@" + layout_.recordIdName, -1, false, ixUnique);
    if (!perField) return;
    for (int i = 0; i < layout_.FieldCount(); ++i) {
        const TVaultFieldHeader& f = layout_.fields[static_cast<size_t>(i)];
        if (!IndexableType(f.type)) continue;
        add("@" + f.name, i, false, 0);
        if (IsStringType(f.type)) add("@@" + f.name, i, true, ixCaseInsensitive);
    }
}

int TVaultIndexSet::AddIndex(const std::string& name, const std::string& fieldNames,
                             const std::string& caseInsensitiveNames, const std::string& descendingNames,
                             uint8_t options) {
    const std::string where = "Error in TVaultDataManager.InternalAddIndex - ";
    if (name.empty()) Raise(where + "name is empty.");
    if (name.size() > (OldNameSlot() ? 20u : 255u)) Raise(where + "name length > ." + std::to_string(253));
    const std::vector<std::string> names = SplitNames(fieldNames);
    if (names.empty()) Raise(where + "empty field name list");
    if (IndexExists(name)) Raise(where + "index \"" + name + "\" already exists!");
    const std::vector<std::string> ci = SplitNames(caseInsensitiveNames);
    const std::vector<std::string> desc = SplitNames(descendingNames);
    TVaultIndexDef d;
    d.name = name;
    d.options = options;
    d.caseInsensitiveFlag = (options & ixCaseInsensitive) != 0;
    d.descendingFlag = (options & ixDescending) != 0;
    for (const std::string& f : names) {
        const int pos = FieldPosition(f);
        if (pos == -2) throw ETblException(1067, "Cannot add index. Field '" + f + "' not found");
        if (pos >= 0 && !IndexableType(layout_.fields[static_cast<size_t>(pos)].type)) {
            Raise(where + "unsupported field type!");
        }
        d.fields.push_back(pos);
        d.ascending.push_back(d.descendingFlag || Among(desc, f) ? 0 : 1);
        d.caseInsensitive.push_back(d.caseInsensitiveFlag || Among(ci, f) ? 1 : 0);
    }
    const int index = Append(std::move(d));
    BuildIndex(index);
    return index;
}

std::string TVaultIndexSet::AddTemporaryIndex(const std::string& fieldNames, const std::string& caseInsensitiveNames,
                                              const std::string& descendingNames) {
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int32_t> number(0, 2147483646);
    std::string name;
    do {
        name = "$_IDX_" + std::to_string(number(random));
    } while (IndexExists(name));
    AddIndex(name, fieldNames, caseInsensitiveNames, descendingNames, 0);
    return name;
}

void TVaultIndexSet::DeleteIndex(const std::string& name) {
    if (name.empty()) Raise("Error in TVaultDataManager.DeleteIndex - name is empty.");
    const int index = IndexNo(name);
    if (index < 0) Raise("Error in TVaultDataManager.DeleteIndex - index \"" + name + "\" doesn't exist!");
    if (Count() == 1) Raise("TVaultDataManager.DeleteIndex - last index deleted!");
    entries_.erase(entries_.begin() + index);
}

void TVaultIndexSet::Clear() { entries_.clear(); }

// ---------------------------------------------------------------- ".idx"

int32_t TVaultIndexSet::FileChangeCounter() const { return fileChangeCounter_; }

bool TVaultIndexSet::Load(TAbstractFile& idx) {
    entries_.clear();
    const int32_t counter = host_.ChangeCounter();
    const int32_t n = std::max(host_.RecordCount(), 0);
    const bool mayWrite = !host_.ReadOnly();
    const int64_t size = idx.Size();
    Reader rd(idx, size);

    const bool oldSlot = OldNameSlot();
    const int64_t slot = oldSlot ? 21 : 256;
    const bool hasOptions = layout_.version > 2.199;
    const int64_t fieldCount = layout_.FieldCount();
    const int64_t maxKeyFields = (fieldCount + 1) * (fieldCount + 1) * 10;

    bool usable = size >= 16;
    int32_t fileCounter = 0, count = 0;
    int atNames = 0;
    std::vector<Entry> read;
    if (usable) {
        double version = 0;
        // A count beyond what the file can hold is found out by the first
        // definition that cannot be read (each read is checked).
        usable = rd.I32(fileCounter) && rd.I32(count) && rd.Get(&version, 8) && count > 0;
    }
    for (int32_t k = 0; usable && k < count; ++k) {
        TVaultIndexDef d;
        uint8_t nameSlot[256];
        if (!rd.Get(nameSlot, slot) || nameSlot[0] == 0 || nameSlot[0] > slot - 1) {
            usable = false;
            break;
        }
        d.name.assign(reinterpret_cast<const char*>(nameSlot + 1), nameSlot[0]);
        if (d.name[0] == '@') ++atNames;
        int32_t keyFields = 0;
        if (!rd.I32(keyFields) || keyFields <= 0 || keyFields > maxKeyFields ||
            int64_t{keyFields} * 4 + 2 * ((keyFields + 7) / 8) + 2 > rd.Left()) {
            usable = false;
            break;
        }
        d.fields.resize(static_cast<size_t>(keyFields));
        std::vector<uint8_t> asc(static_cast<size_t>((keyFields + 7) / 8)), ci(asc.size());
        uint8_t flags[3] = {0, 0, 0};
        if (!rd.Get(d.fields.data(), int64_t{keyFields} * 4) || !rd.Get(asc.data(), static_cast<int64_t>(asc.size())) ||
            !rd.Get(ci.data(), static_cast<int64_t>(ci.size())) || !rd.Get(flags, hasOptions ? 3 : 2)) {
            usable = false;
            break;
        }
        for (int32_t f : d.fields) {
            if (f < -1 || f >= fieldCount || (f >= 0 && !IndexableType(layout_.fields[static_cast<size_t>(f)].type))) {
                usable = false;
            }
        }
        for (const Entry& e : read) {
            if (platform::Cp1252EqualsIgnoreCase(e.def.name, d.name)) usable = false;
        }
        if (!usable) break;
        for (int32_t i = 0; i < keyFields; ++i) {
            d.ascending.push_back((asc[static_cast<size_t>(i / 8)] >> (i % 8)) & 1);
            d.caseInsensitive.push_back((ci[static_cast<size_t>(i / 8)] >> (i % 8)) & 1);
        }
        d.caseInsensitiveFlag = flags[0] != 0;
        d.descendingFlag = flags[1] != 0;
        d.options = hasOptions ? flags[2] : 0;
        Entry e;
        e.plan = MakePlan(d);
        e.def = std::move(d);
        read.push_back(std::move(e));
    }

    if (!usable) {
        // Start again from the automatic indexes; the per-field ones only
        // when the file had them.
        CreateAutomaticIndexes(atNames > 1);
        fileChangeCounter_ = ~counter;
        return mayWrite;
    }
    entries_ = std::move(read);
    if (fileCounter != counter && fileCounter != StaleCounter(counter)) {
        fileChangeCounter_ = fileCounter;  // stale: every list is built again
        return mayWrite;
    }
    fileChangeCounter_ = counter;
    if (n == 0) {
        for (Entry& e : entries_) e.built = true;
        return false;
    }
    if (rd.Left() / (int64_t{n} * 4) < count) {
        fileChangeCounter_ = ~counter;  // lists cut off
        return mayWrite;
    }
    bool damaged = false;
    std::vector<uint8_t> seen;
    for (Entry& e : entries_) {
        e.list.resize(static_cast<size_t>(n));
        if (!rd.Get(e.list.data(), int64_t{n} * 4)) {
            damaged = true;
            e.list.clear();
            continue;
        }
        seen.assign(static_cast<size_t>(n), 0);
        bool permutation = true;
        for (int32_t r : e.list) {
            if (r < 0 || r >= n || seen[static_cast<size_t>(r)]) {
                permutation = false;
                break;
            }
            seen[static_cast<size_t>(r)] = 1;
        }
        if (permutation) {
            e.loaded = true;
        } else {
            damaged = true;
            e.list.clear();
        }
    }
    if (damaged) {
        fileChangeCounter_ = ~counter;
        return mayWrite;
    }
    return false;
}

void TVaultIndexSet::Save(TAbstractFile& idx) {
    const int32_t counter = host_.ChangeCounter();
    const int32_t n = std::max(host_.RecordCount(), 0);
    const size_t slot = OldNameSlot() ? 21 : 256;
    const bool hasOptions = layout_.version > 2.199;

    std::vector<int> saved;
    bool textKeys = false;
    for (int i = 0; i < Count(); ++i) {
        Entry& e = entries_[static_cast<size_t>(i)];
        if (!e.def.name.empty() && e.def.name[0] == '$') continue;
        saved.push_back(i);
        if (e.built && static_cast<int64_t>(e.list.size()) != n) MarkUnbuilt(i);
        BuildIndex(i);
        for (const KeyPart& p : e.plan.parts) textKeys = textKeys || (p.field >= 0 && IsStringType(p.type));
    }

    std::vector<uint8_t> out;
    out.reserve(16 + saved.size() * (slot + 16) + saved.size() * static_cast<size_t>(n) * 4);
    PutI32(out, textKeys && n > 1 ? StaleCounter(counter) : counter);
    PutI32(out, static_cast<int32_t>(saved.size()));
    const double version = layout_.version;
    const auto* vp = reinterpret_cast<const uint8_t*>(&version);
    out.insert(out.end(), vp, vp + 8);
    for (int i : saved) {
        const TVaultIndexDef& d = entries_[static_cast<size_t>(i)].def;
        const size_t len = std::min(d.name.size(), slot - 1);
        const size_t at = out.size();
        out.resize(at + slot, 0);
        out[at] = static_cast<uint8_t>(len);
        std::memcpy(out.data() + at + 1, d.name.data(), len);
        const auto k = static_cast<int32_t>(d.fields.size());
        PutI32(out, k);
        for (int32_t f : d.fields) PutI32(out, f);
        const size_t bytes = static_cast<size_t>((k + 7) / 8);
        std::vector<uint8_t> asc(bytes, 0), ci(bytes, 0);
        for (int32_t j = 0; j < k; ++j) {
            const auto bit = static_cast<uint8_t>(1u << (j % 8));
            if (static_cast<size_t>(j) < d.ascending.size() && d.ascending[static_cast<size_t>(j)]) asc[static_cast<size_t>(j / 8)] |= bit;
            if (static_cast<size_t>(j) < d.caseInsensitive.size() && d.caseInsensitive[static_cast<size_t>(j)]) ci[static_cast<size_t>(j / 8)] |= bit;
        }
        out.insert(out.end(), asc.begin(), asc.end());
        out.insert(out.end(), ci.begin(), ci.end());
        out.push_back(d.caseInsensitiveFlag ? 1 : 0);
        out.push_back(d.descendingFlag ? 1 : 0);
        if (hasOptions) out.push_back(d.options);
    }
    if (n > 0) {
        for (int i : saved) {
            const std::vector<int32_t>& list = entries_[static_cast<size_t>(i)].list;
            const auto* p = reinterpret_cast<const uint8_t*>(list.data());
            out.insert(out.end(), p, p + list.size() * 4);
        }
    }
    idx.Seek(0, 0);
    idx.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    if (!idx.SetSize(static_cast<int64_t>(out.size()))) {
        Raise("Error in TVaultDataManager.SaveIndexes - cannot set the size of \"" + idx.Name() + "\"");
    }
    fileChangeCounter_ = counter;
}

}  // namespace vault
