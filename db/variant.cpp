/*
 * Provides text parsing and formatting for numbers, dates and times under one process-wide
 * FormatSettings, byte-wise case folding and comparison, and the conversions of Variant. The
 * settings are built once from the platform's user date and time format and supply the date order,
 * the separators and the decimal separator. Variant's As* accessors call the same parsers as the
 * field code, so a text a field accepts is generally accepted by direct Variant conversion too.
 * Dates are day numbers from platform::EncodeDateTime, and times are fractions of a day.
 */
#include "db/variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace db {

namespace {

// Space, tab, CR and LF count as blank for Trim.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Reads up to maxDigits decimal digits from pos and advances pos past them; fails without a digit.
// "2024-05" with 4 gives 2024 and pos 4; signs are not accepted.
bool ParseUInt(const std::string& s, std::size_t& pos, int& out, int maxDigits) {
    std::size_t start = pos;
    int v = 0;
    while (pos < s.size() && pos - start < static_cast<std::size_t>(maxDigits) && s[pos] >= '0' &&
           s[pos] <= '9') {
        v = v * 10 + (s[pos] - '0');
        ++pos;
    }
    if (pos == start) return false;
    out = v;
    return true;
}

// Needs exactly three numbers with a separator between each pair and nothing after; a separator
// may be the configured one or . / -, and the two need not match. A four-digit first number forces
// year-month-day, otherwise dateOrder decides. Years of one or two digits map 0..49 to 2000s and
// 50..99 to 1900s: "3/4/07" in DMY order gives 3 April 2007.
bool ParseDatePart(const std::string& s, double& out) {
    const FormatSettings& fs = DefaultFormatSettings();
    int a = 0, b = 0, c = 0;
    std::size_t pos = 0;
    auto isSep = [&](char ch) { return ch == fs.dateSeparator || ch == '.' || ch == '/' || ch == '-'; };
    std::size_t aStart = pos;
    if (!ParseUInt(s, pos, a, 4)) return false;
    std::size_t aLen = pos - aStart;
    if (pos >= s.size() || !isSep(s[pos])) return false;
    ++pos;
    if (!ParseUInt(s, pos, b, 2)) return false;
    if (pos >= s.size() || !isSep(s[pos])) return false;
    ++pos;
    std::size_t cStart = pos;
    if (!ParseUInt(s, pos, c, 4)) return false;
    std::size_t cLen = pos - cStart;
    if (pos != s.size()) return false;
    int y, m, d;
    std::size_t yLen;
    if (aLen == 4 || fs.dateOrder == "YMD") {
        y = a, m = b, d = c, yLen = aLen;
    } else if (fs.dateOrder == "MDY") {
        m = a, d = b, y = c, yLen = cLen;
    } else {
        d = a, m = b, y = c, yLen = cLen;
    }
    if (yLen <= 2) y += y < 50 ? 2000 : 1900;
    return TryEncodeDate(y, m, d, out);
}

// Hours and minutes are required, seconds and a fraction optional. The fraction takes up to three
// digits scaled to milliseconds: ".5" gives 500 and ".05" gives 50. Ranges are checked after
// parsing; milliseconds cannot exceed 999.
bool ParseTimePart(const std::string& s, double& out) {
    const FormatSettings& fs = DefaultFormatSettings();
    std::size_t pos = 0;
    int h = 0, mi = 0, se = 0, ms = 0;
    if (!ParseUInt(s, pos, h, 2)) return false;
    if (pos >= s.size() || (s[pos] != fs.timeSeparator && s[pos] != ':')) return false;
    ++pos;
    if (!ParseUInt(s, pos, mi, 2)) return false;
    if (pos < s.size() && (s[pos] == fs.timeSeparator || s[pos] == ':')) {
        ++pos;
        if (!ParseUInt(s, pos, se, 2)) return false;
        if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
            ++pos;
            std::size_t st = pos;
            if (!ParseUInt(s, pos, ms, 3)) return false;
            for (std::size_t n = pos - st; n < 3; ++n) ms *= 10;
        }
    }
    if (pos != s.size() || h > 23 || mi > 59 || se > 59) return false;
    out = EncodeTime(h, mi, se, ms);
    return true;
}

}  // namespace

// Derives the order from strftime-style directives: %d or %e adds D, %m adds M, %y or %Y adds Y,
// and %D and %F add whole orders. Only an exact DMY, MDY or YMD replaces dateOrder, so "%d.%m.%Y"
// gives DMY and any other combination keeps the previous order. The first '.', '/' or '-' in the
// date format becomes the date separator and the first ':' or '.' in the time format the time
// separator; without one the earlier value stays.
void FormatSettings::SetDateTimeFormat(const platform::DateTimeFormat& format) {
    dateTime = format;
    std::string order;
    for (std::size_t i = 0; i + 1 < format.dateFormat.size(); ++i) {
        if (format.dateFormat[i] != '%') continue;
        char c = format.dateFormat[++i];
        if (c == 'd' || c == 'e') order += 'D';
        else if (c == 'm') order += 'M';
        else if (c == 'y' || c == 'Y') order += 'Y';
        else if (c == 'D') order += "MDY";  // %D is %m/%d/%y
        else if (c == 'F') order += "YMD";  // %F is %Y-%m-%d
    }
    if (order == "DMY" || order == "MDY" || order == "YMD") dateOrder = order;
    for (char c : format.dateFormat)
        if (c == '.' || c == '/' || c == '-') {
            dateSeparator = c;
            break;
        }
    for (char c : format.timeFormat)
        if (c == ':' || c == '.') {
            timeSeparator = c;
            break;
        }
}

// Built on first use from the user's format and shared by every caller; the reference is writable,
// so a change affects all later parsing and formatting.
FormatSettings& DefaultFormatSettings() {
    static FormatSettings settings = [] {
        FormatSettings fs;
        fs.SetDateTimeFormat(platform::UserDateTimeFormat());
        return fs;
    }();
    return settings;
}

// Returns false and leaves out untouched when platform::EncodeDateTime yields no value.
bool TryEncodeDate(int year, int month, int day, double& out) {
    platform::CivilTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    const std::optional<double> v = platform::EncodeDateTime(t);
    if (!v) return false;
    out = *v;
    return true;
}

double EncodeDate(int year, int month, int day) {
    double out;
    if (!TryEncodeDate(year, month, day, out)) throw EVariantError("Invalid argument to date encode");
    return out;
}

// Fraction of a day from milliseconds: 12:00:00 gives 43200000 / 86400000 = 0.5. The parts are not
// range-checked here.
double EncodeTime(int hour, int minute, int second, int msec) {
    return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / 86400000.0;
}

void DecodeDate(double dt, int& year, int& month, int& day) {
    const platform::CivilTime t = platform::DecodeDateTime(dt);
    year = t.year;
    month = t.month;
    day = t.day;
}

void DecodeTime(double dt, int& hour, int& minute, int& second, int& msec) {
    const platform::CivilTime t = platform::DecodeDateTime(dt);
    hour = t.hour;
    minute = t.minute;
    second = t.second;
    msec = t.millisecond;
}

std::string DateToStr(double dt) { return platform::DateToStr(dt, DefaultFormatSettings().dateTime); }

std::string DateTimeToStr(double dt) { return platform::DateTimeToStr(dt, DefaultFormatSettings().dateTime); }

namespace {
// Numeric dates in the user's order (two-digit years in 1950..2049), year-first
// dates, times, or a date and a time separated by blanks.
bool TryStrToDateTimeLoose(const std::string& s, double& out);
}  // namespace

// Blank text fails; the loose numeric forms are tried before the platform parser for the user's
// format.
bool TryStrToDateTime(const std::string& text, double& out) {
    std::string s = Trim(text);
    if (s.empty()) return false;
    if (TryStrToDateTimeLoose(s, out)) return true;
    if (auto v = platform::StrToDateTime(s, DefaultFormatSettings().dateTime)) {
        out = *v;
        return true;
    }
    return false;
}

namespace {

// A space splits date from time; the date must then parse, and the time after trimming. For
// negative day numbers the time is subtracted so the fraction moves away from zero with the day:
// -2 and 0.25 give -2.25. Without a space a date is tried before a time.
bool TryStrToDateTimeLoose(const std::string& s, double& out) {
    std::size_t blank = s.find(' ');
    if (blank != std::string::npos) {
        double d, t;
        if (!ParseDatePart(s.substr(0, blank), d)) return false;
        if (!ParseTimePart(Trim(s.substr(blank + 1)), t)) return false;
        out = d >= 0 ? d + t : d - t;
        return true;
    }
    if (ParseDatePart(s, out)) return true;
    return ParseTimePart(s, out);
}

}  // namespace

// %.15G keeps up to 15 significant digits and drops trailing zeros, so 0.1 gives "0.1". Exponent
// forms are tidied: 1.5e-7 prints "1.5E-07" and becomes "1.5E-7". The decimal point is swapped for
// the configured separator last.
std::string FloatToStr(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", v);
    std::string s = buf;
    // Exponent form: mantissa without trailing zeros, exponent without padding.
    std::size_t e = s.find('E');
    if (e != std::string::npos) {
        std::string mant = s.substr(0, e), ex = s.substr(e + 1);
        bool neg = !ex.empty() && ex[0] == '-';
        // Skips the sign, then leading zeros while keeping the last digit, so an all-zero exponent
        // still keeps one "0".
        std::size_t k = 0;
        while (k < ex.size() && (ex[k] == '+' || ex[k] == '-')) ++k;
        while (k + 1 < ex.size() && ex[k] == '0') ++k;
        s = mant + "E" + (neg ? "-" : "+") + ex.substr(k);
    }
    if (DefaultFormatSettings().decimalSeparator != '.')
        for (char& c : s)
            if (c == '.') c = DefaultFormatSettings().decimalSeparator;
    return s;
}

// Accepts only the configured decimal separator: with ',' configured, "1,5" gives 1.5 and "1.5" is
// refused. Only digits, signs, the point and e or E may remain, so words such as "inf" and hex
// forms are refused. strtod must consume everything, and ERANGE from overflow or underflow fails.
bool TryStrToFloat(const std::string& text, double& out) {
    std::string s = Trim(text);
    if (s.empty()) return false;
    const char dec = DefaultFormatSettings().decimalSeparator;
    for (char& c : s) {
        if (c == dec) c = '.';
        else if (c == '.' && dec != '.') return false;
    }
    if (s.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || errno == ERANGE) return false;
    out = v;
    return true;
}

// Optional sign, then decimal digits, or hex after '$' or '0x'. "-$FF" gives -255. The value is
// built unsigned with an overflow check before each step, then checked against int64:
// "-9223372036854775808" is accepted, the same without the minus refused.
bool TryStrToInt(const std::string& text, int64_t& out) {
    std::string s = Trim(text);
    if (s.empty()) return false;
    std::size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        i = 1;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        int dgt;
        char c = s[i];
        if (c >= '0' && c <= '9') dgt = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') dgt = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') dgt = c - 'A' + 10;
        else return false;
        if (v > (UINT64_MAX - static_cast<uint64_t>(dgt)) / static_cast<uint64_t>(base)) return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(dgt);
    }
    if (!neg && v > static_cast<uint64_t>(INT64_MAX)) return false;
    if (neg && v > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    // The negation is done in unsigned arithmetic, so the minimum value needs no signed overflow.
    out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

// Maps each byte on its own, so the result always has the input's length; bytes without an
// upper-case pair come back unchanged.
char UpperChar1252(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 32);
    switch (u) {
        case 0x9A: return static_cast<char>(0x8A);  // s caron
        case 0x9C: return static_cast<char>(0x8C);  // oe
        case 0x9E: return static_cast<char>(0x8E);  // z caron
        case 0xFF: return static_cast<char>(0x9F);  // y diaeresis
        default: return c;
    }
}

std::string Upper1252(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = UpperChar1252(c);
    return r;
}

// Orders by upper-cased byte values taken as unsigned; a proper prefix sorts first, so "ab" is
// before "ABC".
int CompareText1252(const std::string& a, const std::string& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(UpperChar1252(a[i]));
        unsigned char y = static_cast<unsigned char>(UpperChar1252(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Maps each kind to a variant type code; an array reports the array bit combined with varVariant.
int Variant::VarType() const {
    switch (kind_) {
        case VarKind::Null: return varNull;
        case VarKind::Integer: return varInt64;
        case VarKind::Float: return varDouble;
        case VarKind::String: return varString;
        case VarKind::DateTime: return varDate;
        case VarKind::Boolean: return varBoolean;
        case VarKind::Array: return varArray | varVariant;
    }
    return varNull;
}

// Null and arrays have no text form and raise EVariantError.
std::string Variant::AsString() const {
    switch (kind_) {
        case VarKind::String: return s_;
        case VarKind::Integer: return std::to_string(i_);
        case VarKind::Float: return FloatToStr(d_);
        case VarKind::DateTime: return DateTimeToStr(d_);
        case VarKind::Boolean: return i_ ? "True" : "False";
        default: throw EVariantError();
    }
}

// True gives -1 and false 0. Floats and dates are rounded to nearest and fail outside about
// +-9.2e18 or for NaN. Text tries an integer first, then a float that is rounded, so "2.6" gives
// 3.
int64_t Variant::AsInteger() const {
    switch (kind_) {
        case VarKind::Integer:
        case VarKind::Boolean: return kind_ == VarKind::Boolean ? (i_ ? -1 : 0) : i_;
        case VarKind::Float:
        case VarKind::DateTime: {
            double r = std::nearbyint(d_);
            if (!(r >= -9.2e18 && r <= 9.2e18)) throw EVariantError();
            return static_cast<int64_t>(r);
        }
        case VarKind::String: {
            int64_t v;
            if (TryStrToInt(s_, v)) return v;
            double d;
            if (TryStrToFloat(s_, d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<int64_t>(std::nearbyint(d));
            throw EVariantError();
        }
        default: throw EVariantError();
    }
}

// True gives -1.0, matching AsInteger; text uses the separator-aware TryStrToFloat, and null or
// arrays raise.
double Variant::AsFloat() const {
    switch (kind_) {
        case VarKind::Integer: return static_cast<double>(i_);
        case VarKind::Boolean: return i_ ? -1.0 : 0.0;
        case VarKind::Float:
        case VarKind::DateTime: return d_;
        case VarKind::String: {
            double d;
            if (TryStrToFloat(s_, d)) return d;
            throw EVariantError();
        }
        default: throw EVariantError();
    }
}

// Numbers are taken as day values directly; booleans, null and arrays raise.
double Variant::AsDateTime() const {
    switch (kind_) {
        case VarKind::Integer: return static_cast<double>(i_);
        case VarKind::Float:
        case VarKind::DateTime: return d_;
        case VarKind::String: {
            double d;
            if (TryStrToDateTime(s_, d)) return d;
            throw EVariantError();
        }
        default: throw EVariantError();
    }
}

// Any nonzero number is true. Text is trimmed and upper-cased, then must be TRUE, FALSE or an
// integer, so "-1" and "$10" are true while "T" or "YES" raise, unlike in TField::ToNative.
bool Variant::AsBoolean() const {
    switch (kind_) {
        case VarKind::Boolean:
        case VarKind::Integer: return i_ != 0;
        case VarKind::Float: return d_ != 0.0;
        case VarKind::String: {
            std::string u = Upper1252(Trim(s_));
            if (u == "TRUE") return true;
            if (u == "FALSE") return false;
            int64_t v;
            if (TryStrToInt(u, v)) return v != 0;
            throw EVariantError();
        }
        default: throw EVariantError();
    }
}

// A non-array behaves as a one-element array: index 0 returns the variant itself.
const Variant& Variant::At(std::size_t i) const {
    if (kind_ != VarKind::Array) {
        if (i == 0) return *this;
        throw EVariantError("Variant or safe array index out of bounds");
    }
    if (i >= a_.size()) throw EVariantError("Variant or safe array index out of bounds");
    return a_[i];
}

// Equal kinds compare by value, and all nulls are equal. Integer, Float and DateTime also compare
// across kinds as doubles, so Integer 2 equals Float 2.0; any other mix, such as string "2" with
// Integer 2, or Boolean with Integer, is unequal. A NaN float never equals itself.
bool Variant::operator==(const Variant& o) const {
    auto numeric = [](VarKind k) { return k == VarKind::Integer || k == VarKind::Float || k == VarKind::DateTime; };
    if (kind_ == o.kind_) {
        switch (kind_) {
            case VarKind::Null: return true;
            case VarKind::Integer:
            case VarKind::Boolean: return i_ == o.i_;
            case VarKind::Float:
            case VarKind::DateTime: return d_ == o.d_;
            case VarKind::String: return s_ == o.s_;
            case VarKind::Array: return a_ == o.a_;
        }
    }
    if (numeric(kind_) && numeric(o.kind_)) return AsFloat() == o.AsFloat();
    return false;
}

}  // namespace db
