/*
 * Checks the Windows-1252 collation used by vault. It pins the full 256-byte order returned by
 * CollationByteOrder and runs CollateAnsi on word pairs in both argument orders. It tests the
 * case-insensitive equality rule over every pair of bytes. It also checks that CollateWide agrees
 * with CollateAnsi on Latin-1 text while placing letters that lie outside Windows-1252.
 */
#include "container/index/collation.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using vault::CollateAnsi;
using vault::CollateWide;

// Windows-1252 bytes from a UTF-8 literal.
std::string W(const char* utf8) { return platform::Utf8ToCp1252(utf8); }

TEST(Collation, ByteOrderIsTheDocumentedOne) {
    const std::string order = vault::CollationByteOrder();
    // The order holds one entry per byte value.
    ASSERT_EQ(order.size(), 256u);
    std::vector<uint8_t> sorted(order.begin(), order.end());
    std::sort(sorted.begin(), sorted.end());
    // Sorting the order and matching it against 0..255 proves it is a permutation, so each byte
    // value appears exactly once.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(static_cast<uint8_t>(sorted[static_cast<size_t>(i)]), i);

    // Returns n bytes of the order, starting where the first character of start first occurs. The
    // checks below pin runs of neighbouring bytes rather than absolute positions.
    auto from = [&](const std::string& start, size_t n) { return order.substr(order.find(start), n); };
    EXPECT_EQ(order.substr(0, 3), std::string("\x00\x01\x02", 3));
    // Whitespace forms one run, ending with the no-break space.
    EXPECT_EQ(from("\t", 7), std::string("\t\n\v\f\r \xA0"));
    EXPECT_EQ(from("'", 8), W("'‘’‚-\u00AD–—"));
    EXPECT_EQ(from("!", 12), W("!¡\"“”„«»#$%‰"));
    EXPECT_EQ(from("0", 16), W("01¹¼½2²3³¾456789"));
    // Within a letter, lower case comes before upper. The plain letter comes before its accented
    // forms, each again lower before upper, so a run ends with the next base letter.
    EXPECT_EQ(from("a", 20), W("aAªáÁàÀâÂåÅäÄãÃæÆbBc"));
    EXPECT_EQ(from("e", 10), W("eEéÉèÈêÊëË"));
    EXPECT_EQ(from("o", 18), W("oOºóÓòÒôÔöÖõÕøØœŒp"));
    EXPECT_EQ(from("s", 6), W("sSšŠßt"));
    EXPECT_EQ(from("y", 10), W("yYýÝÿŸzZžŽ"));
    // The order ends with thorn and the micro sign, which is why µ sorts after z in the cases
    // below.
    EXPECT_EQ(order.substr(253), W("þÞµ"));
    // Symbols before digits before letters.
    EXPECT_LT(order.find('+'), order.find('0'));
    EXPECT_LT(order.find('9'), order.find('a'));
}

TEST(Collation, Cases) {
    struct Case {
        const char* x;
        const char* y;
        bool caseInsensitive;
        int expected;
    };
    // Each case runs in both argument orders, so the expected sign must flip, and an expected 0
    // must hold both ways.
    const Case cases[] = {
        {"apple", "Apple", false, -1},   // lower case first
        {"apple", "Apple", true, 0},
        {"Apple", "banana", false, -1},  // letters before case
        {"Aa", "ab", false, -1},
        {"ab", "Aa", true, 1},
        {"resume", "résumé", false, -1},  // accent after the letter
        {"Resume", "résumé", false, -1},  // accent before case
        {"résumé", "RÉSUMÉ", true, 0},
        {"résumé", "resume", true, 1},    // accents count without case too
        {"émile", "Zebra", false, -1},
        {"Ärger", "Arm", false, -1},
        {"", "a", false, -1},
        {"a", "ab", false, -1},
        {"ŠKODA", "škoda", true, 0},
        {"ŒUVRE", "œuvre", true, 0},
        {"Ÿ", "ÿ", true, 0},
        {"Straße", "Strasse", false, -1},  // ß is one s with an accent
        {"Straße", "STRASSE", true, -1},
        {"-1", "01", false, -1},
        {"Z9", "Za", false, -1},
        {"µ", "z", false, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CollateAnsi(W(c.x), W(c.y), c.caseInsensitive), c.expected) << c.x << " / " << c.y;
        // Swapping the arguments must negate the result, so the comparison has to be antisymmetric
        // and not merely return some sign.
        EXPECT_EQ(CollateAnsi(W(c.y), W(c.x), c.caseInsensitive), -c.expected) << c.y << " / " << c.x;
    }
}

TEST(Collation, WithoutCaseEqualExactlyWhenLowerCaseFormsAre) {
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const uint8_t x = static_cast<uint8_t>(a), y = static_cast<uint8_t>(b);
            const bool same = platform::Cp1252ToLower(x) == platform::Cp1252ToLower(y);
            // All 65536 single-byte pairs are checked. Without case, the result is 0 exactly when
            // Cp1252ToLower maps both bytes to one. With case, it is 0 only for identical bytes,
            // so no two distinct bytes ever collate equal.
            ASSERT_EQ(CollateAnsi(&x, 1, &y, 1, true) == 0, same) << a << " " << b;
            ASSERT_EQ(CollateAnsi(&x, 1, &y, 1, false) == 0, a == b) << a << " " << b;
        }
    }
}

TEST(Collation, WideTextOrdersLikeSingleByteTextAndPlacesOtherLetters) {
    // The list mixes case, accents, ß, µ, a digit, a symbol and the empty string. Every pair is
    // compared, including each word with itself.
    const char* words[] = {"apple", "Apple", "Ärger", "Arm", "résumé", "RESUME", "Straße", "z", "µ", "1", "-x", ""};
    for (const char* x : words) {
        for (const char* y : words) {
            const std::string ax = W(x), ay = W(y);
            std::u16string wx, wy;
            for (char c : ax) wx.push_back(static_cast<uint8_t>(c));
            for (char c : ay) wy.push_back(static_cast<uint8_t>(c));
            // Latin-1 bytes are their own code units.
            EXPECT_EQ(CollateWide(wx, wy, false), CollateAnsi(ax, ay, false)) << x << " / " << y;
            EXPECT_EQ(CollateWide(wx, wy, true), CollateAnsi(ax, ay, true)) << x << " / " << y;
        }
    }
    EXPECT_EQ(CollateWide(u"\u0160KODA", u"\u0161koda", true), 0);  // Š š through Windows-1252
    EXPECT_EQ(CollateWide(u"\u0141\u00F3d\u017A", u"\u0142\u00F3d\u017A", true), 0);  // Łódź
    // These three checks bracket ł. It comes after the shorter l, ties with l in łza against lzb
    // so that the third letter decides, and comes before m.
    EXPECT_LT(CollateWide(u"l", u"\u0142za", false), 0);
    EXPECT_LT(CollateWide(u"\u0142za", u"lzb", false), 0);   // ł sorts as l
    EXPECT_LT(CollateWide(u"\u0142zz", u"m", false), 0);
    // Without case, č still differs from C, and it sorts after it.
    EXPECT_GT(CollateWide(u"\u010Dapek", u"Capek", true), 0);  // č after c without case
    EXPECT_EQ(CollateWide(u"\u0411", u"\u0431", true), 0);    // Б б
    EXPECT_LT(CollateWide(u"\u0431", u"\u0411", false), 0);
    EXPECT_LT(CollateWide(u"\u0430", u"\u0411", false), 0);   // а before Б
    EXPECT_LT(CollateWide(u"z", u"\u0430", false), 0);        // Cyrillic after Latin
}

}  // namespace
