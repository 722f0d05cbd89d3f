// Dates and times as the program sees them.
//
// A date-time is a day number: whole days since 30 December 1899 (day 0),
// the fraction the time of day, in local time. Days before day 0 are
// negative with the time of day still counted forward, as Windows does it:
// -1.25 is 29 December 1899, 06:00.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct CivilTime {
    int year = 1899;
    int month = 12;  // 1..12
    int day = 30;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int dayOfWeek = 0;  // 0 Sunday .. 6 Saturday; filled by DecodeDateTime, ignored by EncodeDateTime
};

// Day number <-> broken-down time. No time zone is involved: both are local.
// EncodeDateTime returns nullopt for an impossible date or time.
std::optional<double> EncodeDateTime(const CivilTime& t);
CivilTime DecodeDateTime(double dayNumber);
// Whole days only (the date part, time of day dropped).
double DateOf(double dayNumber);

// The current local date and time as a day number (millisecond resolution).
double NowDayNumber();
// Today's local date, without time of day.
double TodayDayNumber();

// FILETIME: 100-nanosecond ticks since 1 January 1601, UTC.
uint64_t FileTimeNow();
uint64_t UnixTimeToFileTime(int64_t seconds, uint32_t nanoseconds = 0);
// Seconds since 1970 (rounded toward minus infinity); *nanoseconds gets the rest.
int64_t FileTimeToUnixTime(uint64_t filetime, uint32_t* nanoseconds = nullptr);
// FILETIME (UTC) <-> local day number, through the local time zone.
double FileTimeToLocalDayNumber(uint64_t filetime);
uint64_t LocalDayNumberToFileTime(double dayNumber);

// Milliseconds since an arbitrary fixed point (system start), never going back.
uint64_t TickCount();
// High-resolution counter and its ticks per second.
uint64_t PerformanceCounter();
uint64_t PerformanceFrequency();

// The user's short date and time format. The formats are strftime-like
// patterns as the C library gives them for LC_TIME (nl_langinfo D_FMT and
// T_FMT), e.g. "%d.%m.%Y" and "%H:%M:%S".
struct DateTimeFormat {
    std::string dateFormat = "%m/%d/%y";
    std::string timeFormat = "%H:%M:%S";
    std::string am = "AM";
    std::string pm = "PM";
    // Month names for %b/%B, in the order January..December; empty = English.
    std::string abbrevMonths[12];
    std::string fullMonths[12];
    std::string abbrevDays[7];  // Sunday first
    std::string fullDays[7];
};
// The formats of the user's locale (LC_TIME from the environment), read once.
const DateTimeFormat& UserDateTimeFormat();

// Text of a day number as Windows' DateTimeToStr makes it: the short date,
// then a blank and the time when the time of day is not exactly midnight.
// Texts are UTF-8 (the locale's own names); seconds are truncated.
std::string DateTimeToStr(double dayNumber, const DateTimeFormat& fmt);
std::string DateTimeToStr(double dayNumber);
std::string DateToStr(double dayNumber, const DateTimeFormat& fmt);
std::string TimeToStr(double dayNumber, const DateTimeFormat& fmt);
// The inverse: parses a text in the same format (the date alone, or date,
// blanks and time). Returns nullopt when the text does not fit the format.
std::optional<double> StrToDateTime(const std::string& text, const DateTimeFormat& fmt);
std::optional<double> StrToDateTime(const std::string& text);

}  // namespace platform
