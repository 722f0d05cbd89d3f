// A small variant value as the dataset layer exchanges it: null, integer,
// floating-point number, text (Windows-1252 bytes, never converted here),
// date-time, boolean, or an array of variants.
//
// Date-times are day numbers: whole days since 30 December 1899, the
// fraction being the time of day (0.5 = noon).
//
// Conversions that make no sense (a null read as text, a text that is no
// number read as a number, an array read as a scalar) throw EVariantError
// with the text "Invalid variant type conversion".
#pragma once

#include "platform/datetime.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace db {

class EVariantError : public std::runtime_error {
public:
    EVariantError() : std::runtime_error("Invalid variant type conversion") {}
    explicit EVariantError(const std::string& msg) : std::runtime_error(msg) {}
};

enum class VarKind { Null, Integer, Float, String, DateTime, Boolean, Array };

// Type numbers as the toolkit reports them in messages ("... variant type N").
constexpr int varNull = 1;
constexpr int varDouble = 5;
constexpr int varDate = 7;
constexpr int varBoolean = 11;
constexpr int varInt64 = 20;
constexpr int varString = 0x100;
constexpr int varArray = 0x2000;  // or'ed with varVariant (12) for arrays of variants
constexpr int varVariant = 12;

class Variant {
public:
    Variant() = default;  // null
    Variant(int v) : kind_(VarKind::Integer), i_(v) {}
    Variant(long v) : kind_(VarKind::Integer), i_(v) {}
    Variant(long long v) : kind_(VarKind::Integer), i_(v) {}
    Variant(unsigned v) : kind_(VarKind::Integer), i_(v) {}
    Variant(double v) : kind_(VarKind::Float), d_(v) {}
    Variant(bool v) : kind_(VarKind::Boolean), i_(v ? 1 : 0) {}
    Variant(const char* s) : kind_(VarKind::String), s_(s ? s : "") {}
    Variant(std::string s) : kind_(VarKind::String), s_(std::move(s)) {}
    Variant(std::vector<Variant> a) : kind_(VarKind::Array), a_(std::move(a)) {}
    Variant(std::initializer_list<Variant> a) : kind_(VarKind::Array), a_(a) {}

    static Variant Null() { return Variant(); }
    static Variant FromDateTime(double days) {
        Variant v;
        v.kind_ = VarKind::DateTime;
        v.d_ = days;
        return v;
    }
    static Variant Array(std::vector<Variant> items) { return Variant(std::move(items)); }

    VarKind Kind() const { return kind_; }
    bool IsNull() const { return kind_ == VarKind::Null; }
    bool IsArray() const { return kind_ == VarKind::Array; }
    // The toolkit's type number (varNull, varInt64, varDouble, varString ...).
    int VarType() const;

    // Strict conversions: null and impossible conversions throw EVariantError.
    std::string AsString() const;    // integers decimal, floats 15 significant digits, dates as text
    int64_t AsInteger() const;       // floats rounded to nearest, texts parsed
    double AsFloat() const;          // date-times as their day number
    double AsDateTime() const;       // texts parsed as dates
    bool AsBoolean() const;          // "true"/"false" in any case, numbers non-zero

    // Array access; a scalar counts as an array of one element for Count()/At(0).
    std::size_t Count() const { return kind_ == VarKind::Array ? a_.size() : 1; }
    const Variant& At(std::size_t i) const;
    const std::vector<Variant>& Items() const { return a_; }

    // Same kind and same value (arrays element-wise); integers and floats compare by value.
    bool operator==(const Variant& o) const;
    bool operator!=(const Variant& o) const { return !(*this == o); }

private:
    VarKind kind_ = VarKind::Null;
    int64_t i_ = 0;
    double d_ = 0;
    std::string s_;
    std::vector<Variant> a_;
};

// Display and parsing settings of the user's locale as the dataset layer uses them.
struct FormatSettings {
    char decimalSeparator = '.';
    // The user's short date and time formats; date-times become text in these
    // and text in these formats becomes a date-time again.
    platform::DateTimeFormat dateTime;
    // Derived from dateTime by SetDateTimeFormat: the separators and the order
    // of day, month and year ("DMY", "MDY" or "YMD") for the looser parser.
    char dateSeparator = '.';
    char timeSeparator = ':';
    std::string dateOrder = "DMY";

    void SetDateTimeFormat(const platform::DateTimeFormat& format);
};
// Starts out with the formats of the user's locale.
FormatSettings& DefaultFormatSettings();

// Date helpers on day numbers (days since 1899-12-30).
double EncodeDate(int year, int month, int day);                       // throws EVariantError on invalid date
double EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(double dt, int& year, int& month, int& day);
void DecodeTime(double dt, int& hour, int& minute, int& second, int& msec);
bool TryEncodeDate(int year, int month, int day, double& out);
// The short date in the user's format, plus a blank and the time when there is a time of day.
std::string DateTimeToStr(double dt);
std::string DateToStr(double dt);
// Parses a date, a time or both: first in the user's format, then in the looser
// forms (day, month and year in the user's order, or year first); false when the
// text is no date-time.
bool TryStrToDateTime(const std::string& text, double& out);
// Float as the toolkit formats it: up to 15 significant digits, no trailing zeros.
std::string FloatToStr(double v);
bool TryStrToFloat(const std::string& text, double& out);
bool TryStrToInt(const std::string& text, int64_t& out);

// Windows-1252 aware case folding (A-Z and the accented capitals of the code page).
char UpperChar1252(char c);
std::string Upper1252(const std::string& s);
// Byte-wise comparison without regard to letter case; <0, 0, >0.
int CompareText1252(const std::string& a, const std::string& b);

}  // namespace db
