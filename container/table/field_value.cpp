// Field values of container table records: the stored forms of the field
// types (record_layout.h) to and from the values of the dataset layer.
//
// Date-times go through a time stamp as the dataset layer makes it: the
// day-number value v (days since 30 December 1899) gives ms = round(v *
// 86 400 000), the date = ms div 86 400 000 (rounded toward zero) + 693 594
// and the time = |ms| mod 86 400 000; a date-time field stores date *
// 86 400 000 + time as f64, a date field the date as i32, a time field the
// time as i32. Before day 0 the time still counts forward: -1.25 is stored
// as date 693 593 and time 06:00.
#include "container/store/store_error.h"
#include "container/table/data_manager.h"
#include "platform/text.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vault {

namespace {

const TVaultFieldHeader& FieldOf(const TRecordLayout& layout, int field, const char* op) {
    if (field < 0 || field >= layout.FieldCount())
        throw EVaultError(std::string("Error in TVaultDataManager.") + op + " - field number " + std::to_string(field) +
                          " out of range.");
    return layout.fields[static_cast<size_t>(field)];
}

template <typename T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void Store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Milliseconds since the start of day 0 of the day numbering (1 January of year 1 = day 1).
db::Variant FromStamp(double date, double time) {
    double v = date - kDelphiDayZero;
    v += v < 0 ? -time / kMsPerDay : time / kMsPerDay;
    return db::Variant::FromDateTime(v);
}

struct Stamp {
    double date;  // day number, 1 January of year 1 = 1
    double time;  // milliseconds of the day
};

Stamp ToStamp(double value, const std::string& fieldName) {
    const double ms = std::round(value * kMsPerDay);
    // Day numbers must fit an i32 (dates) and the millisecond count a double exactly.
    if (!std::isfinite(ms) || std::fabs(value) > 2.0e9)
        throw EVaultError("Error in TVaultDataManager.SetFieldValue - date value out of range for field \"" +
                          fieldName + "\".");
    const double days = std::trunc(ms / kMsPerDay);
    return {days + kDelphiDayZero, std::fabs(ms - days * kMsPerDay)};
}

[[noreturn]] void OutOfRange(const TVaultFieldHeader& f) {
    throw EVaultError("Error in TVaultDataManager.SetFieldValue - value out of range for field \"" + f.name + "\".");
}

int64_t IntegerIn(const db::Variant& value, const TVaultFieldHeader& f, int64_t lo, int64_t hi) {
    const int64_t v = value.AsInteger();
    if (v < lo || v > hi) OutOfRange(f);
    return v;
}

// UTF-16LE bytes of a wide string field up to its terminator.
std::string WideBytes(const uint8_t* p, int32_t size) {
    int32_t n = 0;
    while (n + 1 < size && (p[n] != 0 || p[n + 1] != 0)) n += 2;
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

}  // namespace

db::Variant GetFieldValue(const TRecordLayout& layout, const uint8_t* record, int field) {
    if (field == -1) return db::Variant(static_cast<int>(layout.RecordId(record)));
    const TVaultFieldHeader& f = FieldOf(layout, field, "GetFieldValue");
    if (layout.IsNull(record, field)) return db::Variant();
    const uint8_t* p = record + f.offset;
    switch (f.type) {
        case vftString: {
            const void* end = std::memchr(p, 0, static_cast<size_t>(f.size));
            const size_t n = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - p) : static_cast<size_t>(f.size);
            return db::Variant(std::string(reinterpret_cast<const char*>(p), n));
        }
        case vftSmallint: return db::Variant(static_cast<int>(Load<int16_t>(p)));
        case vftInteger: return db::Variant(static_cast<int>(Load<int32_t>(p)));
        case vftWord: return db::Variant(static_cast<int>(Load<uint16_t>(p)));
        case vftBoolean: return db::Variant(Load<uint16_t>(p) != 0);
        case vftFloat:
        case vftCurrency: return db::Variant(Load<double>(p));
        case vftBCD: return db::Variant(static_cast<double>(Load<int64_t>(p)) / 10000.0);
        case vftDate: {
            const int32_t day = Load<int32_t>(p);
            if (day <= 0) return db::Variant();
            return db::Variant::FromDateTime(static_cast<double>(day) - kDelphiDayZero);
        }
        case vftTime: return db::Variant::FromDateTime(Load<int32_t>(p) / kMsPerDay);
        case vftDateTime: {
            const double ms = Load<double>(p);
            if (!std::isfinite(ms)) return db::Variant();
            const double date = std::trunc(ms / kMsPerDay);
            if (date == 0) return db::Variant();
            return FromStamp(date, ms - date * kMsPerDay);
        }
        case vftBytes: return db::Variant(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(f.size)));
        case vftWideString: return db::Variant(platform::Utf16LeToUtf8(WideBytes(p, f.size)));
        case vftLargeint: return db::Variant(static_cast<long long>(Load<int64_t>(p)));
        default:
            throw EVaultError("Error in TVaultDataManager.GetFieldValue - field \"" + f.name +
                              "\" keeps its value in the BLOB files.");
    }
}

void SetFieldValue(const TRecordLayout& layout, uint8_t* record, int field, const db::Variant& value) {
    if (field == -1) {
        TVaultFieldHeader id;
        id.name = layout.recordIdName;
        const int64_t v = value.IsNull() ? 0
                                         : IntegerIn(value, id, std::numeric_limits<int32_t>::min(),
                                                     std::numeric_limits<int32_t>::max());
        layout.SetRecordId(record, static_cast<int32_t>(v));
        return;
    }
    const TVaultFieldHeader& f = FieldOf(layout, field, "SetFieldValue");
    uint8_t* p = record + f.offset;
    if (value.IsNull()) {
        std::memset(p, 0, static_cast<size_t>(f.size));
        layout.SetNull(record, field, true);
        return;
    }
    // Everything is converted before the record is touched.
    std::vector<uint8_t> out(static_cast<size_t>(f.size), 0);
    uint8_t* o = out.data();
    try {
        switch (f.type) {
            case vftString: {
                const std::string s = value.AsString();
                std::memcpy(o, s.data(), std::min(s.size(), static_cast<size_t>(f.size - 1)));
                break;
            }
            case vftSmallint: Store(o, static_cast<int16_t>(IntegerIn(value, f, -32768, 32767))); break;
            case vftInteger:
                Store(o, static_cast<int32_t>(IntegerIn(value, f, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max())));
                break;
            case vftWord: Store(o, static_cast<uint16_t>(IntegerIn(value, f, 0, 65535))); break;
            case vftBoolean: Store(o, static_cast<uint16_t>(value.AsBoolean() ? 0xFFFF : 0)); break;
            case vftFloat:
            case vftCurrency: Store(o, value.AsFloat()); break;
            case vftBCD: {
                const double scaled = std::round(value.AsFloat() * 10000.0);
                if (!(std::fabs(scaled) < 9.2e18)) OutOfRange(f);
                Store(o, static_cast<int64_t>(scaled));
                break;
            }
            case vftDate: Store(o, static_cast<int32_t>(ToStamp(value.AsDateTime(), f.name).date)); break;
            case vftTime: Store(o, static_cast<int32_t>(ToStamp(value.AsDateTime(), f.name).time)); break;
            case vftDateTime: {
                const Stamp s = ToStamp(value.AsDateTime(), f.name);
                Store(o, s.date * kMsPerDay + s.time);
                break;
            }
            case vftBytes: {
                const std::string s = value.AsString();
                std::memcpy(o, s.data(), std::min(s.size(), static_cast<size_t>(f.size)));
                break;
            }
            case vftWideString: {
                const std::string w = platform::Utf8ToUtf16Le(value.AsString());
                size_t n = std::min(w.size(), static_cast<size_t>(f.size - 2)) & ~size_t{1};
                // A cut between the two halves of a surrogate pair drops the first half too.
                if (n >= 2 && n < w.size() && (static_cast<uint8_t>(w[n - 1]) & 0xFC) == 0xD8) n -= 2;
                std::memcpy(o, w.data(), n);
                break;
            }
            case vftLargeint: Store(o, static_cast<int64_t>(value.AsInteger())); break;
            default:
                throw EVaultError("Error in TVaultDataManager.SetFieldValue - field \"" + f.name +
                                  "\" keeps its value in the BLOB files.");
        }
    } catch (const db::EVariantError&) {
        throw EVaultError("Error in TVaultDataManager.SetFieldValue - invalid value for field \"" + f.name + "\".");
    }
    std::memcpy(p, o, out.size());
    layout.SetNull(record, field, false);
}

}  // namespace vault
