/*
 * Tests the day-number calendar arithmetic, where a double counts days from 30 December 1899 and
 * its fraction is the time of day. It also covers conversions between 100-nanosecond file times,
 * Unix seconds and local day numbers, the monotonic clocks, and printing and parsing with
 * strftime-style date and time formats. At builds the CivilTime inputs. The time-zone test changes
 * TZ through ScopedEnv and calls tzset so the C library rereads it.
 */
#include "platform/datetime.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <ctime>

namespace platform {
namespace {

using platform_test::ScopedEnv;

// All fields default to midnight, so a case names only the parts it needs.
CivilTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    CivilTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    t.millisecond = ms;
    return t;
}

TEST(DayNumber, KnownDates) {
    struct Case {
        CivilTime t;
        double day;
    } cases[] = {
        {At(1899, 12, 30), 0.0},
        {At(1899, 12, 31, 12), 1.5},
        {At(1900, 1, 1), 2.0},
        {At(1900, 3, 1), 61.0},
        {At(2009, 12, 1), 40148.0},
        {At(2009, 12, 1, 18), 40148.75},
        {At(1, 1, 1), -693593.0},
        {At(1899, 12, 29, 6), -1.25},  // negative days count the time forward
    };
    // Each case is checked both ways. The decode starts from the expected number, not from the
    // encoder's result, so one side cannot hide an error in the other.
    for (const Case& c : cases) {
        const auto d = EncodeDateTime(c.t);
        ASSERT_TRUE(d.has_value());
        EXPECT_DOUBLE_EQ(*d, c.day) << c.t.year << "-" << c.t.month << "-" << c.t.day;
        const CivilTime back = DecodeDateTime(c.day);
        EXPECT_EQ(back.year, c.t.year);
        EXPECT_EQ(back.month, c.t.month);
        EXPECT_EQ(back.day, c.t.day);
        EXPECT_EQ(back.hour, c.t.hour);
    }
    EXPECT_EQ(DecodeDateTime(40148.0).dayOfWeek, 2);  // 1 December 2009 was a Tuesday
    // DateOf drops the fraction, so 40148.99 becomes 40148.
    EXPECT_DOUBLE_EQ(DateOf(40148.99), 40148.0);
}

// 29 February holds only in leap years: 2008 is one, 2009 is not, and 1900 is not because it is a
// century year not divisible by 400. This is also why 1900-03-01 above is 2 + 31 + 28 = 61.
TEST(DayNumber, ImpossibleDatesAreRefused) {
    EXPECT_FALSE(EncodeDateTime(At(2009, 2, 29)).has_value());
    EXPECT_TRUE(EncodeDateTime(At(2008, 2, 29)).has_value());
    EXPECT_FALSE(EncodeDateTime(At(1900, 2, 29)).has_value());
    EXPECT_FALSE(EncodeDateTime(At(2009, 13, 1)).has_value());
    EXPECT_FALSE(EncodeDateTime(At(2009, 1, 1, 24)).has_value());
    EXPECT_FALSE(EncodeDateTime(At(0, 1, 1)).has_value());
}

TEST(DayNumber, ValuesOutsideTheYearsOneTo9999AreDayZero) {
    // A damaged date field may hold any double (-8.95553e47 came from a
    // damaged flat table): no overflow, 30 December 1899.
    for (double d : {-8.95553e47, 1e300, -1e20, 2958466.0, -693594.0}) {
        SCOPED_TRACE(d);
        const CivilTime t = DecodeDateTime(d);
        EXPECT_EQ(t.year, 1899);
        EXPECT_EQ(t.month, 12);
        EXPECT_EQ(t.day, 30);
        EXPECT_EQ(DateOf(d), 0.0);
    }
    EXPECT_EQ(DecodeDateTime(2958465.5).year, 9999);
    EXPECT_EQ(DecodeDateTime(-693593.0).year, 1);
}

TEST(DayNumber, MillisecondsSurviveAndRoundUpToTheNextDay) {
    const double d = *EncodeDateTime(At(2009, 12, 31, 23, 59, 59, 999));
    const CivilTime t = DecodeDateTime(d);
    EXPECT_EQ(t.second, 59);
    EXPECT_EQ(t.millisecond, 999);
    // A value 1e-10 of a day (about 8.6 microseconds) short of 40179 rounds up to midnight of the
    // next day rather than decoding as 23:59:59.999.
    const CivilTime next = DecodeDateTime(40179.0 - 1e-10);  // a hair before 1 January 2010
    EXPECT_EQ(next.year, 2010);
    EXPECT_EQ(next.hour, 0);
}

TEST(FileTime, UnixEpochAndRoundTrip) {
    // File times count 100 ns ticks from 1601, so 1970 is 11644473600 seconds × 10^7 ticks. A file
    // time of 0 therefore gives -11644473600 seconds.
    EXPECT_EQ(UnixTimeToFileTime(0), 116444736000000000ULL);
    uint32_t ns = 0;
    // 123456700 ns is a whole number of 100 ns ticks, so it survives the round trip.
    EXPECT_EQ(FileTimeToUnixTime(UnixTimeToFileTime(1259625600, 123456700), &ns), 1259625600);
    EXPECT_EQ(ns, 123456700u);
    EXPECT_EQ(FileTimeToUnixTime(0), -11644473600LL);
}

TEST(FileTime, EveryValueAFileCanHoldHasItsSecond) {
    // Times read from a damaged directory item: the high word 0x80000000
    // used to overflow the signed tick count.
    uint32_t ns = 1;
    EXPECT_EQ(FileTimeToUnixTime(0x8000000000000000ULL, &ns), 910692730085LL);
    EXPECT_EQ(ns, 477580800u);
    EXPECT_EQ(FileTimeToUnixTime(~0ULL, &ns), 1833029933770LL);
    EXPECT_EQ(ns, 955161500u);
    // One tick before 1970 rounds down to second -1 and keeps a positive remainder of 999999900
    // ns.
    EXPECT_EQ(FileTimeToUnixTime(116444735999999999ULL, &ns), -1);
    EXPECT_EQ(ns, 999999900u);
    EXPECT_GE(FileTimeToLocalDayNumber(0x8000000000000000ULL), 0.0);  // 0 where the C library gives up
}

TEST(FileTime, LocalDayNumberFollowsTheTimeZone) {
    const uint64_t ft = UnixTimeToFileTime(1259625600);  // 2009-12-01 00:00 UTC
    {
        // The POSIX zone "UTC0" has no offset. "CET-1" is one hour east of UTC, so the same
        // instant reads 1/24 of a day later.
        ScopedEnv tz("TZ", "UTC0");
        tzset();
        EXPECT_DOUBLE_EQ(FileTimeToLocalDayNumber(ft), 40148.0);
        EXPECT_EQ(LocalDayNumberToFileTime(40148.0), ft);
    }
    {
        ScopedEnv tz("TZ", "CET-1");
        tzset();
        EXPECT_NEAR(FileTimeToLocalDayNumber(ft), 40148.0 + 1.0 / 24, 1e-9);
        EXPECT_EQ(LocalDayNumberToFileTime(40148.0 + 1.0 / 24), ft);
    }
    // The scopes have put TZ back, and this tzset makes later tests see the original zone.
    tzset();
}

TEST(Clock, TicksNeverGoBackAndNowIsToday) {
    const uint64_t a = TickCount();
    const uint64_t b = TickCount();
    EXPECT_LE(a, b);
    const uint64_t c1 = PerformanceCounter();
    const uint64_t c2 = PerformanceCounter();
    EXPECT_LE(c1, c2);
    // A frequency of 10^9 means the performance counter counts nanoseconds.
    EXPECT_EQ(PerformanceFrequency(), 1000000000ULL);
    const double now = NowDayNumber();
    EXPECT_GT(now, 40148.0);  // later than the issue
    EXPECT_LE(TodayDayNumber(), now);
    // 60.0 / 86400 is one minute, expressed in days.
    EXPECT_NEAR(FileTimeToLocalDayNumber(FileTimeNow()), NowDayNumber(), 60.0 / 86400);
}

DateTimeFormat Fmt(const char* d, const char* t) {
    DateTimeFormat f;
    f.dateFormat = d;
    f.timeFormat = t;
    return f;
}

TEST(DateTimeText, RendersTheUsersFormats) {
    const double evening = *EncodeDateTime(At(2009, 12, 1, 18, 30, 5, 700));
    const double morning = *EncodeDateTime(At(2009, 12, 1, 0, 5, 9));
    const double midnight = 40148.0;
    struct Case {
        DateTimeFormat fmt;
        double day;
        const char* text;
    } cases[] = {
        {Fmt("%d.%m.%Y", "%H:%M:%S"), evening, "01.12.2009 18:30:05"},
        {Fmt("%d.%m.%Y", "%H:%M:%S"), midnight, "01.12.2009"},  // no time at midnight
        {Fmt("%m/%d/%Y", "%I:%M:%S %p"), evening, "12/01/2009 06:30:05 PM"},
        {Fmt("%m/%d/%Y", "%I:%M:%S %p"), morning, "12/01/2009 12:05:09 AM"},
        {Fmt("%m/%d/%y", "%H:%M:%S"), evening, "12/01/09 18:30:05"},
        {Fmt("%Y-%m-%d", "%T"), evening, "2009-12-01 18:30:05"},
        {Fmt("%e %b %Y", "%R"), evening, " 1 Dec 2009 18:30"},
        {Fmt("%A, %d. %B %Y", "%H:%M"), evening, "Tuesday, 01. December 2009 18:30"},
        {Fmt("%D", "%r"), evening, "12/01/09 06:30:05 PM"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateTimeToStr(c.day, c.fmt), c.text);
    }
}

// Every format is tried with every time, including 29 February 2000, a midnight that prints
// without a time, and 12:30 under %l/%P.
TEST(DateTimeText, ParsingGivesBackTheSameSecond) {
    const DateTimeFormat formats[] = {
        Fmt("%d.%m.%Y", "%H:%M:%S"), Fmt("%m/%d/%Y", "%I:%M:%S %p"), Fmt("%Y-%m-%d", "%T"),
        Fmt("%d %B %Y", "%H:%M:%S"), Fmt("%m/%d/%y", "%H:%M:%S"),    Fmt("%a %e %b %Y", "%l:%M:%S %P"),
    };
    const CivilTime times[] = {At(2009, 12, 1, 18, 30, 5), At(2009, 12, 1), At(2000, 2, 29, 12, 0, 0),
                               At(2030, 7, 4, 0, 0, 1), At(1999, 1, 31, 23, 59, 59), At(2009, 12, 1, 12, 30, 0)};
    for (const DateTimeFormat& f : formats) {
        for (const CivilTime& t : times) {
            const double d = *EncodeDateTime(t);
            const std::string text = DateTimeToStr(d, f);
            const auto back = StrToDateTime(text, f);
            ASSERT_TRUE(back.has_value()) << text;
            EXPECT_DOUBLE_EQ(*back, d) << text << " with " << f.dateFormat << " " << f.timeFormat;
        }
    }
    // Milliseconds are not shown, so they are gone after the round trip.
    const double withMs = *EncodeDateTime(At(2009, 12, 1, 18, 30, 5, 999));
    EXPECT_DOUBLE_EQ(*StrToDateTime(DateTimeToStr(withMs, formats[0]), formats[0]),
                     *EncodeDateTime(At(2009, 12, 1, 18, 30, 5)));
}

TEST(DateTimeText, ForeignTextIsRefused) {
    const DateTimeFormat f = Fmt("%d.%m.%Y", "%H:%M:%S");
    // Parsing refuses an impossible day or hour, a leap day in a common year, trailing text, and
    // separators that differ from the format.
    for (const char* text : {"", "hello", "32.12.2009", "29.02.2009", "01.12.2009 25:00:00", "01.12.2009 18:30:05 x",
                             "01/12/2009"}) {
        EXPECT_FALSE(StrToDateTime(text, f).has_value()) << text;
    }
    // An hour of 13 is refused under the 12-hour %I.
    EXPECT_FALSE(StrToDateTime("12/01/2009 13:00:00 PM", Fmt("%m/%d/%Y", "%I:%M:%S %p")).has_value());
}

// The overloads without a format use the user's own format. Because the text depends on that
// setting, only the round trip is checked.
TEST(DateTimeText, TheUsersOwnFormatRoundTrips) {
    const double d = *EncodeDateTime(At(2009, 12, 24, 17, 45, 30));
    const std::string text = DateTimeToStr(d);
    ASSERT_FALSE(text.empty());
    const auto back = StrToDateTime(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_DOUBLE_EQ(*back, d) << text;
}

}  // namespace
}  // namespace platform
