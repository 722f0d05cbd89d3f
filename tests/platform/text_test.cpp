/*
 * Tests the text conversions: Windows-1252 to and from UTF-8, letter case within that code page,
 * UTF-16LE to and from UTF-8, and Unicode case folding. Each group checks ordinary text, then
 * malformed input.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct ByteCase {
    uint8_t byte;
    const char* utf8;
};

TEST(Cp1252, BytesMapToTheirCharactersAndBack) {
    // Covers 0x80 to 0x9F, where this code page puts typographic characters, and the top half,
    // where bytes equal their code points.
    const ByteCase cases[] = {
        {0x41, "A"},          {0x80, "\u20AC"},      {0x82, "\u201A"}, {0x8A, "\u0160"},
        {0x8C, "\u0152"},     {0x99, "\u2122"},      {0x9F, "\u0178"}, {0xA0, "\u00A0"},
        {0xC4, "\u00C4"},     {0xDF, "\u00DF"},      {0xE9, "\u00E9"}, {0xFF, "\u00FF"},
        // Bytes Windows leaves undefined keep their value as C1 controls.
        {0x81, "\u0081"},     {0x8D, "\u008D"},      {0x8F, "\u008F"}, {0x90, "\u0090"},
        {0x9D, "\u009D"},
    };
    for (const ByteCase& c : cases) {
        const std::string byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(Cp1252ToUtf8(byte), c.utf8) << std::hex << int(c.byte);
        EXPECT_EQ(Utf8ToCp1252(c.utf8), byte) << std::hex << int(c.byte);
    }
}

TEST(Cp1252, EveryByteSurvivesARoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // All 256 bytes must survive, which needs the five undefined bytes to map to C1 controls in
    // both directions.
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(Cp1252, CharactersWithoutAByteBecomeQuestionMarks) {
    // Each character without a byte becomes a single '?', even one outside the Basic Multilingual
    // Plane. The overlong pair at the end gives two, one per byte.
    EXPECT_EQ(Utf8ToCp1252("Stra\u00DFe \u65E5\u672C \u03A9 \U0001F600!"), "Stra\xDF" "e ?? ? ?!");
    // Malformed UTF-8: a lone lead byte, a stray continuation byte, an overlong form.
    EXPECT_EQ(Utf8ToCp1252("a\xC3" "b\x80" "c\xC0\xAF"), "a?b?c??");
}

TEST(Cp1252, LetterCaseFollowsTheWesternCodePage) {
    // 0xDF and 0xB5 have no upper-case byte and stay as they are, while 0xFF maps to 0x9F.
    EXPECT_EQ(Cp1252Upper("abc \xE4\xF6\xFC \x9A\x9C\x9E\xFF \xDF\xB5"), "ABC \xC4\xD6\xDC \x8A\x8C\x8E\x9F \xDF\xB5");
    EXPECT_EQ(Cp1252Lower("ABC \xC4\xD6\xDC \x8A\x8C\x8E\x9F \xD7"), "abc \xE4\xF6\xFC \x9A\x9C\x9E\xFF \xD7");
    EXPECT_TRUE(Cp1252EqualsIgnoreCase("Quake \xC4rger", "QUAKE \xE4RGER"));
    EXPECT_FALSE(Cp1252EqualsIgnoreCase("Quake", "Quake 2"));
}

TEST(Utf16, RoundTripWithSurrogatesAndBadUnits) {
    const std::string text = "C:\\Spiele f\u00FCr \u20AC \U0001F3AE";
    const std::string wide = Utf8ToUtf16Le(text);
    // Little-endian: 'C' becomes the byte 'C' followed by a zero byte.
    EXPECT_EQ(wide.substr(0, 4), std::string("C\0:\0", 4));
    EXPECT_EQ(Utf16LeToUtf8(wide), text);
    // An unpaired high surrogate becomes U+FFFD; an odd last byte is dropped.
    EXPECT_EQ(Utf16LeToUtf8(std::string("\x3D\xD8" "A\0" "B", 5)), "\uFFFD" "A");
}

TEST(FoldCase, NamesCompareWithoutLetterCase) {
    EXPECT_EQ(FoldCaseUtf8("NEWS.MTI"), "news.mti");
    EXPECT_TRUE(EqualsIgnoreCaseUtf8("\u00C4rger.MTD", "\u00E4RGER.mtd"));
    EXPECT_TRUE(EqualsIgnoreCaseUtf8("\u0160KODA", "\u0161koda"));
    // Folding pairs characters whose code points are far apart, such as U+0178 and U+00FF.
    EXPECT_TRUE(EqualsIgnoreCaseUtf8("\u0178", "\u00FF"));
    EXPECT_FALSE(EqualsIgnoreCaseUtf8("news.mti", "news.mtd"));
    // Malformed bytes are compared as they are.
    EXPECT_TRUE(EqualsIgnoreCaseUtf8("A\xFF", "a\xFF"));
}

}  // namespace
}  // namespace platform
