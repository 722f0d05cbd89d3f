// Field encodings: the 6-byte real, stored values, text conversion and the
// per-field comparison used by the indexes.
#include "flattable/errors.h"
#include "flattable/fields.h"

#include <gtest/gtest.h>

#include <cmath>

namespace flattable {
namespace {

// Each known case is checked in both directions: encoding the value must give exactly the listed
// six bytes, and decoding those bytes must give the value back exactly.
TEST(FlatFields, Real48KnownPatternsAndRoundTrips) {
    struct {
        double value;
        uint8_t bytes[6];
    } cases[] = {
        {0.0, {0, 0, 0, 0, 0, 0}},
        {1.0, {0x81, 0, 0, 0, 0, 0}},
        {5.0, {0x83, 0, 0, 0, 0, 0x20}},
        {-2.5, {0x82, 0, 0, 0, 0, 0xA0}},
        {0.5, {0x80, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        uint8_t b[6];
        DoubleToReal48(c.value, b);
        EXPECT_EQ(std::vector<uint8_t>(b, b + 6), std::vector<uint8_t>(c.bytes, c.bytes + 6));
        EXPECT_EQ(Real48ToDouble(c.bytes), c.value);
    }
    // Values with no exact six-byte form only need to come back within a relative error of 1e-11,
    // so the tolerance scales with the magnitude, e.g. about 1.2e-6 for 123456.789.
    for (double v : {0.1, 123456.789, -1e-20, 1e30, 40148.75}) {
        uint8_t b[6];
        DoubleToReal48(v, b);
        EXPECT_NEAR(Real48ToDouble(b), v, std::fabs(v) * 1e-11);
    }
    uint8_t b[6];
    // Values too large for the format and NaN are refused with an exception, while a value too
    // small to represent (1e-300) is no error and is stored as zero.
    EXPECT_THROW(DoubleToReal48(1e300, b), EMTBError);
    EXPECT_THROW(DoubleToReal48(NAN, b), EMTBError);
    DoubleToReal48(1e-300, b);
    EXPECT_EQ(Real48ToDouble(b), 0.0);
}

// Builds a definition with one field of each type letter, lays out the record, then adds one index
// P keyed on field 0; the index is added after LayoutRecord, so the layout cannot depend on it.
TTableDef SmallDef() {
    TTableDef def;
    def.version = 5.0;
    def.versionCode = 50;
    auto add = [&](const char* n, char t, int size = 0) {
        TFieldDesc f;
        f.name = n;
        f.type = t;
        f.size = size;
        def.fields.push_back(f);
    };
    add("S", 'S', 6);
    add("B", 'B');
    add("C", 'C');
    add("D", 'D');
    add("F", 'F');
    add("I", 'I');
    add("R", 'R');
    add("M", 'M');
    LayoutRecord(def);
    TIndexDesc ix;
    ix.name = "P";
    ix.fields = {0};
    def.indexes.push_back(ix);
    return def;
}

TEST(FlatFields, DefinitionRoundTripAndLimits) {
    TTableDef def = SmallDef();
    // Field 0 starts at offset 8; the bytes before it carry the per-field flags, as byte 0 acts as
    // field 0's flag in the tests below.
    EXPECT_EQ(def.fields[0].offset, 8);
    // Fields are packed in declaration order at their type widths, S taking its declared size of 6
    // and R six bytes: 8 + 46 = 54 bytes in all.
    EXPECT_EQ(def.recordLength, 8 + 6 + 2 + 8 + 8 + 8 + 4 + 6 + 4);
    auto bytes = BuildDefinition(def);
    // The definition serializes to ten blocks of 520 bytes; the tampering below overwrites single
    // 32-bit words at fixed offsets inside those blocks.
    EXPECT_EQ(bytes.size(), 10u * 520);
    TTableDef back = ParseDefinition(bytes);
    EXPECT_EQ(back.versionCode, 50);
    EXPECT_EQ(back.fields.size(), 8u);
    EXPECT_EQ(back.memoFields, std::vector<int>{7});
    // The index was added without options but comes back from the round trip with ixPrimary set.
    EXPECT_EQ(back.indexes[0].options, ixPrimary);
    EXPECT_EQ(back.recordLength, def.recordLength);

    // Each tampered copy changes one word, and ParseDefinition must reject the field count, the
    // key field and the offset rather than build a definition from them.
    auto tooMany = bytes;
    PutLE32(tooMany.data() + 320, 77);
    try {
        ParseDefinition(tooMany);
        FAIL();
    } catch (const EMiniTbDBError& e) {
        EXPECT_STREQ(e.what(), "Number of fields in table exceeds maximum");
    }
    auto badKey = bytes;
    PutLE32(badKey.data() + 9 * 520 + 324, 7);  // a memo as key field
    EXPECT_THROW(ParseDefinition(badKey), EMiniTbDBError);
    auto outside = bytes;
    // Writing the record length itself as field 0's offset is the smallest offset that puts the
    // field past the end of the record.
    PutLE32(outside.data() + 520 + 324, def.recordLength);  // field 0 past the record
    EXPECT_THROW(ParseDefinition(outside), EMiniTbDBError);
}

TEST(FlatFields, TextConversion) {
    TTableDef def = SmallDef();
    std::vector<uint8_t> rec(size_t(def.recordLength), 0);
    // Sets field k of the zero-filled record from text, so each check reads back what the text
    // conversion stored.
    auto set = [&](int k, const std::string& text) { SetFieldFromText(rec.data(), def.fields[size_t(k)], k, text); };
    double d = 0;
    set(1, "true");
    bool b = false;
    EXPECT_TRUE(GetBoolValue(rec.data(), def.fields[1], 1, &b));
    EXPECT_TRUE(b);
    try {
        set(1, "yes");
        FAIL();
    } catch (const EMTBError& e) {
        // Only recognised boolean words are accepted; the message starts with a space and ends
        // with the rejected text.
        EXPECT_STREQ(e.what(), " is not a valid data value yes");
    }
    set(2, "$12.50");
    // A leading currency sign is accepted for the C field.
    EXPECT_TRUE(GetDoubleValue(rec.data(), def.fields[2], 2, &d));
    EXPECT_EQ(d, 12.5);
    set(3, "01.12.2009");
    // Day-first dotted dates and ISO dates with a time both parse; noon adds half a day, turning
    // 40148.0 into 40148.5.
    EXPECT_TRUE(GetDoubleValue(rec.data(), def.fields[3], 3, &d));
    EXPECT_EQ(d, 40148.0);
    set(3, "2009-12-01 12:00");
    EXPECT_TRUE(GetDoubleValue(rec.data(), def.fields[3], 3, &d));
    EXPECT_EQ(d, 40148.5);
    set(6, "2,5");
    // A comma works as the decimal separator for the R field.
    EXPECT_TRUE(GetDoubleValue(rec.data(), def.fields[6], 6, &d));
    EXPECT_EQ(d, 2.5);
    set(0, "abcdefgh");  // cut to S - 1 = 5 characters
    std::string s;
    EXPECT_TRUE(GetStringValue(rec.data(), def.fields[0], 0, &s));
    EXPECT_EQ(s, "abcde");
    set(0, "");
    // An empty text clears the field's flag byte instead of storing an empty string.
    EXPECT_EQ(rec[0], 0);
    // Memo fields cannot be set from text, and integer text with trailing characters is refused.
    EXPECT_THROW(set(7, "x"), EMTBError);
    EXPECT_THROW(set(5, "12x"), EMTBError);
}

// With the flag set but all six bytes filled and no terminator, the reader still stops after size
// - 1 characters.
TEST(FlatFields, StoredStringWithoutTerminatorReadsSMinusOne) {
    TTableDef def = SmallDef();
    std::vector<uint8_t> rec(size_t(def.recordLength), 0);
    rec[0] = 1;
    std::memcpy(rec.data() + def.fields[0].offset, "ABCDEF", 6);
    std::string s;
    GetStringValue(rec.data(), def.fields[0], 0, &s);
    EXPECT_EQ(s, "ABCDE");
}

TEST(FlatFields, ComparisonByTypeAndFlags) {
    TTableDef def = SmallDef();
    std::vector<uint8_t> a(size_t(def.recordLength), 0), b = a;
    const auto& S = def.fields[0];
    // Empty sorts before a value; flag 2 after every value.
    SetStringValue(b.data(), S, 0, "a");
    // Record a still has field 0's flag at zero (empty), so it sorts before b's "a".
    EXPECT_LT(CompareFieldValues(S, 0, a.data(), b.data(), false), 0);
    a[0] = 2;
    // Flag value 2 on a makes it sort after b's value.
    EXPECT_GT(CompareFieldValues(S, 0, a.data(), b.data(), false), 0);
    SetStringValue(a.data(), S, 0, "\xE9t\xE9");  // été
    SetStringValue(b.data(), S, 0, "\xC9T\xC9");  // ÉTÉ
    // Case-sensitive comparison tells the lower- and upper-case accented Latin-1 strings apart;
    // with the case-insensitive flag they are equal, so case folding covers these accented
    // letters.
    EXPECT_NE(CompareFieldValues(S, 0, a.data(), b.data(), false), 0);
    EXPECT_EQ(CompareFieldValues(S, 0, a.data(), b.data(), true), 0);
    SetStringValue(b.data(), S, 0, "\xE9tage");
    // The last argument limits the comparison to that many leading characters: "été" and "étage"
    // share "ét" but differ at the third character.
    EXPECT_EQ(CompareFieldValues(S, 0, a.data(), b.data(), false, 2), 0);
    EXPECT_NE(CompareFieldValues(S, 0, a.data(), b.data(), false, 3), 0);
    SetInt32Value(a.data(), def.fields[5], 5, -5);
    SetInt32Value(b.data(), def.fields[5], 5, 3);
    // Integers compare by signed value, so -5 sorts before 3.
    EXPECT_LT(CompareFieldValues(def.fields[5], 5, a.data(), b.data(), false), 0);
    SetDoubleValue(a.data(), def.fields[6], 6, 2.5);
    SetDoubleValue(b.data(), def.fields[6], 6, -2.5);
    // R values compare numerically, so 2.5 sorts after -2.5.
    EXPECT_GT(CompareFieldValues(def.fields[6], 6, a.data(), b.data(), false), 0);
    SetInt32Value(a.data(), def.fields[7], 7, 1);
    SetInt32Value(b.data(), def.fields[7], 7, 2);
    // Memo fields cannot be compared and raise the error.
    EXPECT_THROW(CompareFieldValues(def.fields[7], 7, a.data(), b.data(), false), EMiniTbDBError);
}

}  // namespace
}  // namespace flattable
