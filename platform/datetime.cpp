/*
 * Converts between day numbers (whole days from 1899-12-30 plus the time of day as a fraction),
 * civil dates and times, Unix seconds, 64-bit file times of 100-nanosecond ticks, and text.
 * EncodeDateTime and DecodeDateTime go through day counts from 1970-01-01, shifted by
 * kUnixDaysAtDay0; the local-time conversions go through std::tm and the C library. Text is
 * written and read with strftime-style directives by Format and Parse, with names from a
 * DateTimeFormat; UserDateTimeFormat loads one from the LC_TIME locale on first use and keeps it.
 */
#include "platform/datetime.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <locale.h>

namespace platform {
namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kUnixDaysAtDay0 = -25569;  // 1899-12-30 counted from 1970-01-01
// File-time ticks between the file-time epoch and 1970-01-01. UnixTimeToFileTime adds it;
// FileTimeToUnixTime takes it off.
constexpr uint64_t kFileTimeAt1970 = 116444736000000000ULL;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls last in its year. Worked: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe
    // 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Floors the division for negative years, so each era is a whole 400-year cycle of 146097
    // days.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    // The inverse of DaysFromCivil: it moves the count to the March-first start of era 0, finds
    // the year of the era, then the March-based month and day. z 0 comes back as 1970-01-01.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Months 1 and 2 lie in the calendar year after the March-based year yy.
    y = static_cast<int>(yy + (m <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12. EncodeDateTime checks the month before it calls this.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Splits a day number into whole days and milliseconds of the day. Values
// outside the years 1 to 9999 (a damaged field may hold any double) are
// taken as day 0, as values that are no number are.
void SplitDayNumber(double dt, int64_t& days, int64_t& ms) {
    if (!std::isfinite(dt) || dt <= -693594.0 || dt >= 2958466.0) {
        days = 0;
        ms = 0;
        return;
    }
    // For a negative value, the whole part is truncated toward zero and the fraction's size is the
    // time: -1.25 gives days -1 and ms 21600000 (06:00).
    days = static_cast<int64_t>(std::trunc(dt));
    // For example, 1.9999999999 rounds to 86400000 ms, which the next step turns into day 2 at
    // 00:00.
    ms = std::llround(std::fabs(dt - static_cast<double>(days)) * kMsPerDay);
    if (ms >= kMsPerDay) {  // rounding reached the next midnight
        ms -= kMsPerDay;
        days += 1;
    }
}

double Combine(int64_t days, int64_t ms) {
    const double t = static_cast<double>(ms) / kMsPerDay;
    // The time is added away from zero on either side, the reverse of SplitDayNumber: Combine(-1,
    // 21600000) is -1.25.
    return days >= 0 ? static_cast<double>(days) + t : static_cast<double>(days) - t;
}

// Gives 0.0 when the tm holds no date EncodeDateTime accepts, such as a year beyond 9999.
double FromTm(const std::tm& tm, int ms) {
    CivilTime c;
    c.year = tm.tm_year + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second counts as :59
    c.millisecond = ms;
    return EncodeDateTime(c).value_or(0.0);
}

const char* const kEnAbbrevMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kEnMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kEnAbbrevDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kEnDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// An empty locale name falls back to the English one, so output still shows a name where the
// locale has none.
std::string NameOr(const std::string& s, const char* fallback) { return s.empty() ? fallback : s; }

// Pads the magnitude, then adds the sign: Num(-5, 2, '0') gives "-05" and Num(7, 2, ' ') gives "
// 7".
std::string Num(int v, int width, char pad) {
    std::string s = std::to_string(v < 0 ? -v : v);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), pad);
    if (v < 0) s.insert(s.begin(), '-');
    return s;
}

// Appends strftime-style text to out. A directive may carry a flag and an E or O modifier; depth
// bounds the nesting of the composite directives %D, %F, %T, %R and %r.
void Format(const std::string& f, const CivilTime& t, const DateTimeFormat& fmt, std::string& out, int depth = 0) {
    for (size_t i = 0; i < f.size(); ++i) {
        // A % as the last character is copied as it stands.
        if (f[i] != '%' || i + 1 >= f.size()) {
            out += f[i];
            continue;
        }
        ++i;
        char pad = 0;  // 0: the directive's own padding
        // '-' drops padding, while '_' and '0' set the pad character; '^' and '#' are skipped and
        // have no effect. A flag or modifier at the very end stops the output there.
        if (f[i] == '-' || f[i] == '_' || f[i] == '0' || f[i] == '^' || f[i] == '#') {
            if (f[i] == '-') pad = '-';
            if (f[i] == '_') pad = ' ';
            if (f[i] == '0') pad = '0';
            if (++i >= f.size()) break;
        }
        if (f[i] == 'E' || f[i] == 'O') {
            if (++i >= f.size()) break;
        }
        // Day 5: %d writes "05", %e " 5", %-d "5" and %_d " 5".
        auto num = [&](int v, int width, char defPad) {
            if (pad == '-') out += std::to_string(v);
            else out += Num(v, width, pad ? pad : defPad);
        };
        // Hours 0 and 12 show as 12, and 13 shows as 1.
        const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
        switch (f[i]) {
            case 'd': num(t.day, 2, '0'); break;
            case 'e': num(t.day, 2, ' '); break;
            case 'm': num(t.month, 2, '0'); break;
            case 'y': num(t.year % 100, 2, '0'); break;
            // Width 1 means no padding: year 800 is written "800".
            case 'Y': num(t.year, 1, '0'); break;
            case 'C': num(t.year / 100, 2, '0'); break;
            case 'H': num(t.hour, 2, '0'); break;
            case 'k': num(t.hour, 2, ' '); break;
            case 'I': num(hour12, 2, '0'); break;
            case 'l': num(hour12, 2, ' '); break;
            case 'M': num(t.minute, 2, '0'); break;
            case 'S': num(t.second, 2, '0'); break;
            case 'p': out += t.hour < 12 ? fmt.am : fmt.pm; break;
            case 'P': {
                std::string s = t.hour < 12 ? fmt.am : fmt.pm;
                for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                out += s;
                break;
            }
            case 'b':
            // t.month and t.dayOfWeek index the name arrays directly. DecodeDateTime keeps them
            // within 1 to 12 and 0 to 6.
            case 'h': out += NameOr(fmt.abbrevMonths[t.month - 1], kEnAbbrevMonths[t.month - 1]); break;
            case 'B': out += NameOr(fmt.fullMonths[t.month - 1], kEnMonths[t.month - 1]); break;
            case 'a': out += NameOr(fmt.abbrevDays[t.dayOfWeek], kEnAbbrevDays[t.dayOfWeek]); break;
            case 'A': out += NameOr(fmt.fullDays[t.dayOfWeek], kEnDays[t.dayOfWeek]); break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '%': out += '%'; break;
            case 'D': if (depth < 2) Format("%m/%d/%y", t, fmt, out, depth + 1); break;
            case 'F': if (depth < 2) Format("%Y-%m-%d", t, fmt, out, depth + 1); break;
            case 'T': if (depth < 2) Format("%H:%M:%S", t, fmt, out, depth + 1); break;
            case 'R': if (depth < 2) Format("%H:%M", t, fmt, out, depth + 1); break;
            case 'r': if (depth < 2) Format("%I:%M:%S %p", t, fmt, out, depth + 1); break;
            // An unknown directive is copied with its percent sign, so %Q stays "%Q"; flags read
            // before it are not copied.
            default:
                out += '%';
                out += f[i];
        }
    }
}

// Values Parse fills in. Fields the formats never set keep day 0 (1899-12-30) at midnight; century
// and year2 stay -1 until %C or %y is read.
struct ParseState {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
    int century = -1, year2 = -1;
    int pm = -1;  // -1 no %p seen, 0 am, 1 pm
    bool hour12 = false;
};

// False for an empty word, so an empty am or pm string never matches.
bool StartsWithIgnoreCase(const std::string& s, size_t pos, const std::string& word) {
    if (word.empty() || pos + word.size() > s.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(s[pos + k])) != std::tolower(static_cast<unsigned char>(word[k])))
            return false;
    }
    return true;
}

// Longest of the names (locale's, else English) at s[pos]; returns the index or -1.
int MatchName(const std::string& s, size_t& pos, const std::string* names, const char* const* fallback, int n) {
    // Keeps the longest name that matches; a tie goes to the earlier index. With no match, bestLen
    // stays 0 and pos does not move.
    int best = -1;
    size_t bestLen = 0;
    for (int k = 0; k < n; ++k) {
        const std::string name = NameOr(names[k], fallback[k]);
        if (name.size() > bestLen && StartsWithIgnoreCase(s, pos, name)) {
            best = k;
            bestLen = name.size();
        }
    }
    pos += bestLen;
    return best;
}

// Reads s from pos according to f into st and moves pos past what was read; it returns false at
// the first mismatch. Values are only collected here, and EncodeDateTime checks their ranges.
bool Parse(const std::string& f, const std::string& s, size_t& pos, const DateTimeFormat& fmt, ParseState& st,
           int depth = 0) {
    auto skipSpace = [&] {
        while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    };
    // Reads at most maxDigits digits after any spaces and fails on none. "2009-3-5" reads under
    // %Y-%m-%d, and "20091" under %Y stops after 2009.
    auto number = [&](int maxDigits, int& v) {
        skipSpace();
        size_t start = pos;
        v = 0;
        while (pos < s.size() && pos - start < static_cast<size_t>(maxDigits) &&
               std::isdigit(static_cast<unsigned char>(s[pos]))) {
            v = v * 10 + (s[pos] - '0');
            ++pos;
        }
        return pos > start;
    };
    for (size_t i = 0; i < f.size(); ++i) {
        const char c = f[i];
        // Whitespace in the format matches any run of whitespace in the text, including none.
        if (std::isspace(static_cast<unsigned char>(c))) {
            skipSpace();
            continue;
        }
        // Other format characters, and a lone trailing %, must appear in the text exactly.
        if (c != '%' || i + 1 >= f.size()) {
            if (pos >= s.size() || s[pos] != c) return false;
            ++pos;
            continue;
        }
        ++i;
        if (f[i] == '-' || f[i] == '_' || f[i] == '0' || f[i] == '^' || f[i] == '#') {
            if (++i >= f.size()) return false;
        }
        if (f[i] == 'E' || f[i] == 'O') {
            if (++i >= f.size()) return false;
        }
        switch (f[i]) {
            case 'd':
            case 'e':
                if (!number(2, st.day)) return false;
                break;
            case 'm':
                if (!number(2, st.month)) return false;
                break;
            case 'y':
                if (!number(2, st.year2)) return false;
                break;
            case 'Y':
                if (!number(4, st.year)) return false;
                // A four-digit year overrides a two-digit one read earlier.
                st.year2 = -1;
                break;
            case 'C':
                if (!number(2, st.century)) return false;
                break;
            case 'H':
            case 'k':
                if (!number(2, st.hour)) return false;
                break;
            case 'I':
            case 'l':
                if (!number(2, st.hour)) return false;
                st.hour12 = true;
                break;
            case 'M':
                if (!number(2, st.minute)) return false;
                break;
            case 'S':
                if (!number(2, st.second)) return false;
                break;
            case 'p':
            case 'P':
                skipSpace();
                if (StartsWithIgnoreCase(s, pos, fmt.am)) {
                    st.pm = 0;
                    pos += fmt.am.size();
                } else if (StartsWithIgnoreCase(s, pos, fmt.pm)) {
                    st.pm = 1;
                    pos += fmt.pm.size();
                } else {
                    return false;
                }
                break;
            case 'b':
            case 'h':
            case 'B': {
                skipSpace();
                size_t p2 = pos;
                int a = MatchName(s, p2, fmt.fullMonths, kEnMonths, 12);
                size_t p3 = pos;
                int b = MatchName(s, p3, fmt.abbrevMonths, kEnAbbrevMonths, 12);
                if (a < 0 && b < 0) return false;
                // The full name wins when it reaches at least as far as the abbreviation:
                // "September" takes the full match, while "Sep" only matches the abbreviation.
                if (a >= 0 && p2 >= p3) {
                    st.month = a + 1;
                    pos = p2;
                } else {
                    st.month = b + 1;
                    pos = p3;
                }
                break;
            }
            case 'a':
            case 'A': {
                skipSpace();
                size_t p2 = pos;
                int a = MatchName(s, p2, fmt.fullDays, kEnDays, 7);
                size_t p3 = pos;
                int b = MatchName(s, p3, fmt.abbrevDays, kEnAbbrevDays, 7);
                if (a < 0 && b < 0) return false;
                // Day names are checked and skipped; the date comes from the other fields.
                pos = std::max(p2, p3);
                break;
            }
            case 'n':
            case 't':
                skipSpace();
                break;
            case '%':
                if (pos >= s.size() || s[pos] != '%') return false;
                ++pos;
                break;
            case 'D':
                // Composite directives parse their fixed expansion into the same state, with the
                // same depth limit as Format.
                if (depth >= 2 || !Parse("%m/%d/%y", s, pos, fmt, st, depth + 1)) return false;
                break;
            case 'F':
                if (depth >= 2 || !Parse("%Y-%m-%d", s, pos, fmt, st, depth + 1)) return false;
                break;
            case 'T':
                if (depth >= 2 || !Parse("%H:%M:%S", s, pos, fmt, st, depth + 1)) return false;
                break;
            case 'R':
                if (depth >= 2 || !Parse("%H:%M", s, pos, fmt, st, depth + 1)) return false;
                break;
            case 'r':
                if (depth >= 2 || !Parse("%I:%M:%S %p", s, pos, fmt, st, depth + 1)) return false;
                break;
            default:
                return false;
        }
    }
    return true;
}

DateTimeFormat LoadUserFormat() {
    DateTimeFormat f;
    // The empty name takes LC_TIME from the environment. If that locale cannot be made, f keeps
    // its defaults.
    locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) return f;
    auto get = [&](nl_item item) -> std::string {
        const char* s = nl_langinfo_l(item, loc);
        return s != nullptr ? std::string(s) : std::string();
    };
    const std::string d = get(D_FMT);
    std::string t = get(T_FMT);
    // A time format that is empty or just %r is replaced by the full am/pm format, so Format and
    // Parse see its parts.
    if (t.empty() || t == "%r") {
        const std::string ampm = get(T_FMT_AMPM);
        if (!ampm.empty()) t = ampm;
    }
    if (!d.empty()) f.dateFormat = d;
    if (!t.empty()) f.timeFormat = t;
    const std::string am = get(AM_STR), pm = get(PM_STR);
    // am and pm are taken only as a pair, never one side alone.
    if (!am.empty() && !pm.empty()) {
        f.am = am;
        f.pm = pm;
    }
    for (int k = 0; k < 12; ++k) {
        f.abbrevMonths[k] = get(static_cast<nl_item>(ABMON_1 + k));
        f.fullMonths[k] = get(static_cast<nl_item>(MON_1 + k));
    }
    for (int k = 0; k < 7; ++k) {
        f.abbrevDays[k] = get(static_cast<nl_item>(ABDAY_1 + k));
        f.fullDays[k] = get(static_cast<nl_item>(DAY_1 + k));
    }
    // Every string was copied before this, since the pointers nl_langinfo_l returns belong to the
    // locale freed here.
    freelocale(loc);
    return f;
}

}  // namespace

// Rejects any field out of range, including 29 February outside leap years. Worked: 1900-01-01
// 12:00 gives DaysFromCivil -25567, days 2, ms 43200000, result 2.5.
std::optional<double> EncodeDateTime(const CivilTime& t) {
    if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > DaysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
        t.second < 0 || t.second > 59 || t.millisecond < 0 || t.millisecond > 999) {
        return std::nullopt;
    }
    const int64_t days = DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) -
                         kUnixDaysAtDay0;
    const int64_t ms = ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000 + t.millisecond;
    return Combine(days, ms);
}

// Out-of-range input decodes as day 0, 1899-12-30 00:00. dayOfWeek counts Sunday as 0, and unix
// day 0 was a Thursday, hence the +4; the second modulo keeps earlier days in 0 to 6.
CivilTime DecodeDateTime(double dayNumber) {
    int64_t days, ms;
    SplitDayNumber(dayNumber, days, ms);
    CivilTime c;
    const int64_t unixDays = days + kUnixDaysAtDay0;
    CivilFromDays(unixDays, c.year, c.month, c.day);
    c.hour = static_cast<int>(ms / 3600000);
    c.minute = static_cast<int>(ms / 60000 % 60);
    c.second = static_cast<int>(ms / 1000 % 60);
    c.millisecond = static_cast<int>(ms % 1000);
    c.dayOfWeek = static_cast<int>(((unixDays + 4) % 7 + 7) % 7);
    return c;
}

// Drops the time, truncating toward zero: 2.75 gives 2.0 and -1.25 gives -1.0.
double DateOf(double dayNumber) {
    int64_t days, ms;
    SplitDayNumber(dayNumber, days, ms);
    return static_cast<double>(days);
}

// Local wall-clock time from the real-time clock, to the millisecond.
double NowDayNumber() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    const time_t secs = ts.tv_sec;
    localtime_r(&secs, &tm);
    return FromTm(tm, static_cast<int>(ts.tv_nsec / 1000000));
}

double TodayDayNumber() { return DateOf(NowDayNumber()); }

uint64_t FileTimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return UnixTimeToFileTime(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec));
}

// Parts of a nanosecond count below 100 ns are truncated.
uint64_t UnixTimeToFileTime(int64_t seconds, uint32_t nanoseconds) {
    const int64_t ticks = seconds * 10000000 + nanoseconds / 100;
    return static_cast<uint64_t>(ticks + static_cast<int64_t>(kFileTimeAt1970));
}

int64_t FileTimeToUnixTime(uint64_t filetime, uint32_t* nanoseconds) {
    // Every 64-bit file time has its second (file times come from files):
    // the distance to 1970 is taken without a sign, so that it cannot overflow.
    const bool after = filetime >= kFileTimeAt1970;
    const uint64_t distance = after ? filetime - kFileTimeAt1970 : kFileTimeAt1970 - filetime;
    int64_t secs = static_cast<int64_t>(distance / 10000000);
    int64_t rest = static_cast<int64_t>(distance % 10000000);
    if (!after) {
        secs = -secs;
        rest = -rest;
    }
    // Floors toward the earlier second so that the nanoseconds are never negative: one tick before
    // 1970 gives -1 s and 999999900 ns.
    if (rest < 0) {
        rest += 10000000;
        secs -= 1;
    }
    if (nanoseconds != nullptr) *nanoseconds = static_cast<uint32_t>(rest * 100);
    return secs;
}

double FileTimeToLocalDayNumber(uint64_t filetime) {
    uint32_t ns = 0;
    const time_t secs = static_cast<time_t>(FileTimeToUnixTime(filetime, &ns));
    std::tm tm{};
    // A time localtime_r cannot convert gives day 0.
    if (localtime_r(&secs, &tm) == nullptr) return 0.0;
    return FromTm(tm, static_cast<int>(ns / 1000000));
}

uint64_t LocalDayNumberToFileTime(double dayNumber) {
    const CivilTime c = DecodeDateTime(dayNumber);
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    // -1 lets mktime decide whether daylight saving applies at that local time.
    tm.tm_isdst = -1;
    const time_t secs = mktime(&tm);
    return UnixTimeToFileTime(secs, static_cast<uint32_t>(c.millisecond) * 1000000u);
}

// Monotonic milliseconds, unaffected when the wall clock is set.
uint64_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

uint64_t PerformanceCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

// Nanoseconds per second, the unit of PerformanceCounter.
uint64_t PerformanceFrequency() { return 1000000000ULL; }

const DateTimeFormat& UserDateTimeFormat() {
    // Loaded on first call only, so later changes to the locale environment are not seen.
    static const DateTimeFormat f = LoadUserFormat();
    return f;
}

std::string DateToStr(double dayNumber, const DateTimeFormat& fmt) {
    std::string out;
    Format(fmt.dateFormat, DecodeDateTime(dayNumber), fmt, out);
    return out;
}

std::string TimeToStr(double dayNumber, const DateTimeFormat& fmt) {
    std::string out;
    Format(fmt.timeFormat, DecodeDateTime(dayNumber), fmt, out);
    return out;
}

std::string DateTimeToStr(double dayNumber, const DateTimeFormat& fmt) {
    const CivilTime t = DecodeDateTime(dayNumber);
    std::string out;
    Format(fmt.dateFormat, t, fmt, out);
    // A time of exactly midnight is left out: 2.0 shows only its date, while 2.5 adds 12:00.
    if (t.hour != 0 || t.minute != 0 || t.second != 0 || t.millisecond != 0) {
        out += ' ';
        Format(fmt.timeFormat, t, fmt, out);
    }
    return out;
}

std::string DateTimeToStr(double dayNumber) { return DateTimeToStr(dayNumber, UserDateTimeFormat()); }

std::optional<double> StrToDateTime(const std::string& text, const DateTimeFormat& fmt) {
    ParseState st;
    size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    // The date format must match first. Any non-blank text after it must match the time format,
    // and only whitespace may follow that.
    if (!Parse(fmt.dateFormat, text, pos, fmt, st)) return std::nullopt;
    size_t after = pos;
    while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after]))) ++after;
    if (after < text.size()) {
        pos = after;
        if (!Parse(fmt.timeFormat, text, pos, fmt, st)) return std::nullopt;
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        if (pos != text.size()) return std::nullopt;
    }
    CivilTime c;
    if (st.year2 >= 0) {
        // Two-digit years without a century fall in 1969 to 2068: "68" gives 2068 and "69" gives
        // 1969.
        c.year = st.century >= 0 ? st.century * 100 + st.year2 : (st.year2 < 69 ? 2000 + st.year2 : 1900 + st.year2);
    } else {
        c.year = st.year;
    }
    c.month = st.month;
    c.day = st.day;
    c.hour = st.hour;
    if (st.hour12 || st.pm >= 0) {
        if (st.hour < 1 || st.hour > 12) {
            if (st.hour12) return std::nullopt;
        } else {
            c.hour = st.hour % 12 + (st.pm == 1 ? 12 : 0);
        }
    }
    c.minute = st.minute;
    c.second = st.second;
    // Values that no date holds, such as month 13 or 31 April, end here as nullopt.
    return EncodeDateTime(c);
}

std::optional<double> StrToDateTime(const std::string& text) { return StrToDateTime(text, UserDateTimeFormat()); }

}  // namespace platform
