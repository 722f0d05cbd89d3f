/*
 * Tests the value and text helpers the dataset builds on. A Variant holds a null, a scalar or an
 * array; converting a null or an array to a scalar throws EVariantError. Dates are day numbers
 * whose fraction is the time of day. Their text form follows the day.month.year format set by the
 * global test environment. Case folding, comparison and integer parsing are covered at the end.
 */
#include <gtest/gtest.h>

#include "db/variant.h"

using namespace db;

TEST(Variant, NullConversionsFail) {
    Variant v;
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.VarType(), varNull);
    // The unary plus turns each captureless lambda into a function pointer, so all four share one
    // type in the initializer list.
    for (auto fn : {+[](const Variant& x) { (void)x.AsString(); }, +[](const Variant& x) { (void)x.AsInteger(); },
                    +[](const Variant& x) { (void)x.AsFloat(); }, +[](const Variant& x) { (void)x.AsDateTime(); }}) {
        try {
            fn(v);
            ADD_FAILURE() << "no error";
        } catch (const EVariantError& e) {
            EXPECT_STREQ(e.what(), "Invalid variant type conversion");
        }
    }
}

TEST(Variant, Conversions) {
    EXPECT_EQ(Variant(42).AsString(), "42");
    EXPECT_EQ(Variant(1.5).AsString(), "1.5");
    EXPECT_EQ(Variant(0.1).AsString(), "0.1");
    EXPECT_EQ(Variant(1e20).AsString(), "1E+20");
    EXPECT_EQ(Variant(true).AsString(), "True");
    EXPECT_EQ(Variant("12").AsInteger(), 12);
    EXPECT_EQ(Variant(" 2.5 ").AsFloat(), 2.5);
    // Rounding goes half to even: 2.5 gives 2 and 3.5 gives 4.
    EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // round half to even
    EXPECT_EQ(Variant(3.5).AsInteger(), 4);
    EXPECT_TRUE(Variant("TRUE").AsBoolean());
    EXPECT_FALSE(Variant("false").AsBoolean());
    EXPECT_THROW((void)Variant("abc").AsInteger(), EVariantError);
    EXPECT_THROW((void)Variant({1, 2}).AsString(), EVariantError);
    // The fraction .75 of a day is 18:00:00, and a whole number prints as a date only.
    EXPECT_EQ(Variant::FromDateTime(40148.75).AsString(), "01.12.2009 18:00:00");
    EXPECT_EQ(Variant("01.12.2009").AsDateTime(), 40148.0);
    EXPECT_EQ(Variant("a\xe4").AsString(), "a\xe4");  // bytes pass unchanged
}

TEST(Variant, ArraysAndEquality) {
    Variant a = Variant::Array({"abc", 3});
    EXPECT_TRUE(a.IsArray());
    EXPECT_EQ(a.Count(), 2u);
    EXPECT_EQ(a.At(1), Variant(3));
    EXPECT_EQ(a.VarType(), varArray | varVariant);
    EXPECT_THROW((void)a.At(2), EVariantError);
    // Equality compares numbers by value across integer and float, but a string never equals a
    // number. Two nulls are equal.
    EXPECT_EQ(Variant(3), Variant(3.0));
    EXPECT_NE(Variant("3"), Variant(3));
    EXPECT_EQ(Variant(), Variant());
    Variant scalar("x");
    // A scalar acts as a one-element array, and At(0) returns the value itself.
    EXPECT_EQ(scalar.Count(), 1u);
    EXPECT_EQ(scalar.At(0), scalar);
}

TEST(DateTime, DayNumbers) {
    struct Case {
        int y, m, d;
        double day;
    };
    // Day 0 is 30 December 1899, so 1 January 1900 is day 2. Days before it are negative.
    const Case cases[] = {{1899, 12, 30, 0}, {1900, 1, 1, 2}, {2009, 12, 1, 40148}, {1, 1, 1, -693593},
                          {2000, 2, 29, 36585}};
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.day) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        DecodeDate(c.day, y, m, d);
        // Packing year, month and day into one number compares all three in one check.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
    double out;
    EXPECT_FALSE(TryEncodeDate(2009, 2, 29, out));
    EXPECT_THROW(EncodeDate(2009, 13, 1), EVariantError);
    int h, mi, s, ms;
    // Half a day plus one second decodes as 12:00:01.
    DecodeTime(0.5 + 1.0 / 86400, h, mi, s, ms);
    EXPECT_EQ(h, 12);
    EXPECT_EQ(mi, 0);
    EXPECT_EQ(s, 1);
}

TEST(DateTime, TextForms) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"01.12.2009", true, 40148},
        {"1.12.09", true, 40148},
        {"2009-12-01", true, 40148},
        {"01.12.2009 12:00", true, 40148.5},
        {"12:00:00", true, 0.5},
        {"31.02.2009", false, 0},
        {"morgen", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        double v = -1;
        EXPECT_EQ(TryStrToDateTime(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_EQ(DateTimeToStr(40148), "01.12.2009");
    EXPECT_EQ(DateTimeToStr(40148.5), "01.12.2009 12:00:00");
}

TEST(Text1252, CaseFolding) {
    EXPECT_EQ(Upper1252("abc\xe4\xf6\xfc\xdf\xff"), "ABC\xc4\xd6\xdc\xdf\x9f");
    EXPECT_EQ(CompareText1252("Doom", "dOOM"), 0);
    EXPECT_LT(CompareText1252("abc", "abd"), 0);
    // Equal prefixes compare by length, so "abcd" sorts after "ABC" when case is ignored.
    EXPECT_GT(CompareText1252("abcd", "ABC"), 0);
    int64_t i;
    EXPECT_TRUE(TryStrToInt("-12", i));
    EXPECT_EQ(i, -12);
    // A leading '$' marks hexadecimal, so "$ff" is 255.
    EXPECT_TRUE(TryStrToInt("$ff", i));
    EXPECT_EQ(i, 255);
    // A value too large for int64_t makes parsing fail.
    EXPECT_FALSE(TryStrToInt("99999999999999999999", i));
}
