// The engine's text collation (the order is written in collation.h).
#include "container/index/collation.h"

#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

namespace vault {
namespace {

// Weight tables for the 256 bytes, filled once by MakeTables. letterPrimary lets Wide give Latin
// Extended-A units the primary weight of their base letter, and otherBase is where the primaries
// of units with no byte begin.
struct Tables {
    std::array<uint32_t, 256> primary{};
    std::array<uint16_t, 256> secondary{};
    std::array<uint8_t, 256> tertiary{};
    std::array<uint32_t, 26> letterPrimary{};  // primary weight of a..z
    uint32_t otherBase = 0;                   // first primary after every Windows-1252 one
};

// Hands out primary weights from a counter that starts at 0, so the order of the calls in
// MakeTables is the primary order. A byte set twice keeps the weights of its last call.
class Builder {
public:
    explicit Builder(Tables& t) : t_(t) {}
    // One primary weight per byte, in order.
    void Each(std::initializer_list<uint8_t> bytes) {
        // Each byte gets a fresh primary weight, with secondary and tertiary weights of 0.
        for (uint8_t b : bytes) Set(b, next_++, 0, 0);
    }
    void Range(uint8_t from, uint8_t to) {
        for (int b = from; b <= to; ++b) Set(static_cast<uint8_t>(b), next_++, 0, 0);
    }
    // One primary weight for all groups; a group is one secondary weight,
    // its bytes lower case first.
    uint32_t Letter(std::initializer_list<std::initializer_list<uint8_t>> groups) {
        // Every byte of every group shares p. Group k gets secondary k, and its bytes get tertiary
        // 0, 1, … in list order. For example, {{'c','C'},{0xE7,0xC7}} gives c (p,0,0), C (p,0,1),
        // 0xE7 (p,1,0) and 0xC7 (p,1,1).
        const uint32_t p = next_++;
        uint16_t s = 0;
        for (const auto& g : groups) {
            uint8_t tw = 0;
            for (uint8_t b : g) Set(b, p, s, tw++);
            ++s;
        }
        return p;
    }
    uint32_t Next() const { return next_; }

private:
    // Overwrites all three levels of the byte at once, so a byte never mixes weights from two
    // calls.
    void Set(uint8_t b, uint32_t p, uint16_t s, uint8_t tw) {
        t_.primary[b] = p;
        t_.secondary[b] = s;
        t_.tertiary[b] = tw;
    }
    Tables& t_;
    uint32_t next_ = 0;
};

// The calls below must keep their order, since moving one shifts every primary weight after it. A
// byte that no call names keeps the weights 0, 0, 0.
Tables MakeTables() {
    Tables t;
    Builder b(t);
    // Control bytes and the unassigned ones.
    b.Range(0x00, 0x08);
    b.Range(0x0E, 0x1F);
    b.Each({0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D});
    // White space.
    b.Each({0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0});
    // Apostrophes and hyphens.
    b.Each({0x27, 0x91, 0x92, 0x82, 0x2D, 0xAD, 0x96, 0x97});
    // Punctuation and symbols.
    b.Each({0x21, 0xA1, 0x22, 0x93, 0x94, 0x84, 0xAB, 0xBB, 0x23, 0x24, 0x25, 0x89, 0x26, 0x28, 0x29, 0x2A,
            0x2C, 0x2E, 0x85, 0x2F, 0x3A, 0x3B, 0x3F, 0xBF, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x88, 0x5F, 0x60,
            0xB4, 0xA8, 0xAF, 0xB8, 0x98, 0x7B, 0x7C, 0xA6, 0x7D, 0x7E, 0x8B, 0x9B, 0x86, 0x87, 0x95, 0xB7,
            0xB6, 0xA7, 0xA9, 0xAE, 0x99, 0xB0, 0xA2, 0xA3, 0xA4, 0xA5, 0x80, 0xAC, 0x2B, 0xB1, 0x3C, 0x3D,
            0x3E, 0xD7, 0xF7});
    // Digits.
    b.Each({0x30});
    // The digit and its form share one primary weight and differ only at the secondary level (0
    // and 1). Both have tertiary 0.
    b.Letter({{0x31}, {0xB9}});
    b.Each({0xBC, 0xBD});
    b.Letter({{0x32}, {0xB2}});
    b.Letter({{0x33}, {0xB3}});
    b.Each({0xBE});
    b.Range(0x34, 0x39);
    // Letters.
    auto plain = [&](char lower) {
        const uint8_t l = static_cast<uint8_t>(lower);
        return b.Letter({{l, static_cast<uint8_t>(l - 0x20)}});
    };
    auto& lp = t.letterPrimary;
    // Each letter's primary weight is kept at index (letter - 'a') for Wide. The index positions
    // must match the letters.
    lp[0] = b.Letter({{'a', 'A'}, {0xAA}, {0xE1, 0xC1}, {0xE0, 0xC0}, {0xE2, 0xC2}, {0xE5, 0xC5}, {0xE4, 0xC4},
                      {0xE3, 0xC3}, {0xE6, 0xC6}});
    lp[1] = plain('b');
    lp[2] = b.Letter({{'c', 'C'}, {0xE7, 0xC7}});
    lp[3] = b.Letter({{'d', 'D'}, {0xF0, 0xD0}});
    lp[4] = b.Letter({{'e', 'E'}, {0xE9, 0xC9}, {0xE8, 0xC8}, {0xEA, 0xCA}, {0xEB, 0xCB}});
    lp[5] = b.Letter({{'f', 'F'}, {0x83}});
    lp[6] = plain('g');
    lp[7] = plain('h');
    lp[8] = b.Letter({{'i', 'I'}, {0xED, 0xCD}, {0xEC, 0xCC}, {0xEE, 0xCE}, {0xEF, 0xCF}});
    // Letters j to m are given in ascending order, so their primaries rise with the letter.
    for (char c = 'j'; c <= 'm'; ++c) lp[static_cast<size_t>(c - 'a')] = plain(c);
    lp[13] = b.Letter({{'n', 'N'}, {0xF1, 0xD1}});
    lp[14] = b.Letter({{'o', 'O'}, {0xBA}, {0xF3, 0xD3}, {0xF2, 0xD2}, {0xF4, 0xD4}, {0xF6, 0xD6}, {0xF5, 0xD5},
                       {0xF8, 0xD8}, {0x9C, 0x8C}});
    for (char c = 'p'; c <= 'r'; ++c) lp[static_cast<size_t>(c - 'a')] = plain(c);
    lp[18] = b.Letter({{'s', 'S'}, {0x9A, 0x8A}, {0xDF}});
    lp[19] = plain('t');
    lp[20] = b.Letter({{'u', 'U'}, {0xFA, 0xDA}, {0xF9, 0xD9}, {0xFB, 0xDB}, {0xFC, 0xDC}});
    for (char c = 'v'; c <= 'x'; ++c) lp[static_cast<size_t>(c - 'a')] = plain(c);
    lp[24] = b.Letter({{'y', 'Y'}, {0xFD, 0xDD}, {0xFF, 0x9F}});
    lp[25] = b.Letter({{'z', 'Z'}, {0x9E, 0x8E}});
    // Comes after z and is not stored in letterPrimary, so no Latin Extended-A unit can take this
    // weight.
    b.Letter({{0xFE, 0xDE}});
    b.Each({0xB5});
    // The counter now equals the number of primaries handed out. Every unit without a byte
    // therefore weighs above every byte.
    t.otherBase = b.Next();
    return t;
}

// A function-local static is built on the first call only, and C++ makes that initialisation
// thread-safe.
const Tables& T() {
    static const Tables tables = MakeTables();
    return tables;
}

// Base letters of U+0100 to U+017F.
constexpr char kLatinExtA[] =
    "aaaaaacccccccc"
    "dddd"
    "eeeeeeeeee"
    "gggggggg"
    "hhhh"
    "iiiiiiiiii"
    "ii"
    "jj"
    "kkk"
    "llllllllll"
    "nnnnnn"
    "n"
    "nn"
    "oooooooo"
    "rrrrrr"
    "ssssssss"
    "tttttt"
    "uuuuuuuuuuuu"
    "ww"
    "yyy"
    "zzzzzz"
    "s";
// One base letter for each of the 128 units from U+0100 to U+017F, plus the terminating zero.
static_assert(sizeof(kLatinExtA) == 128 + 1);

// Whether a Latin Extended-A unit is a capital letter.
bool LatinExtAUpper(char16_t u) {
    // Case follows parity within ranges. For example, U+0100 (even) is upper case and U+0101 is
    // lower case; from U+0139 to U+0148 the odd units are upper case.
    if (u <= 0x0137) return (u & 1) == 0;
    if (u == 0x0138 || u == 0x0149 || u == 0x017F) return false;
    if (u <= 0x0148) return (u & 1) == 1;
    if (u <= 0x0177) return (u & 1) == 0;
    if (u == 0x0178) return true;
    return (u & 1) == 1;
}

TCollationWeights Wide(char16_t u) {
    const Tables& t = T();
    int b = -1;
    // These units have the same value as their byte. Every other unit goes through
    // UnicodeToCp1252, and a negative result means it has no byte.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
        b = u;
    } else {
        b = platform::UnicodeToCp1252(u);
    }
    if (b >= 0) {
        const auto k = static_cast<uint8_t>(b);
        return {t.primary[k], t.secondary[k], t.tertiary[k]};
    }
    if (u >= 0x0100 && u <= 0x017F) {
        const bool upper = LatinExtAUpper(u);
        // A capital's lower-case form is u + 1, so both members of a pair share one secondary
        // weight. That weight is 32 plus the unit's offset, which puts it past the group numbers
        // Letter hands out. For example, U+0100 gives (a's primary, 33, 1) and U+0101 gives (a's
        // primary, 33, 0).
        const char16_t lower = upper ? static_cast<char16_t>(u + 1) : u;
        const char base = kLatinExtA[u - 0x0100];
        return {t.letterPrimary[static_cast<size_t>(base - 'a')], static_cast<uint16_t>(32 + (lower - 0x0100)),
                static_cast<uint8_t>(upper ? 1 : 0)};
    }
    char16_t lower = u;
    uint8_t tw = 0;
    // Capitals are mapped onto their small letters, so both cases share a primary weight and the
    // capital gets tertiary 1. For example, U+0410 becomes U+0430, with primary otherBase + 0x430.
    if ((u >= 0x0391 && u <= 0x03A9 && u != 0x03A2) || (u >= 0x0410 && u <= 0x042F)) {
        lower = static_cast<char16_t>(u + 0x20);
        tw = 1;
    } else if (u >= 0x0400 && u <= 0x040F) {
        lower = static_cast<char16_t>(u + 0x50);
        tw = 1;
    }
    // Units with no byte differ only by primary and case; their secondary weight is always 0.
    return {t.otherBase + lower, 0, tw};
}

// The number of leading bytes that two buffers of n bytes have in common.
size_t CommonPrefix(const uint8_t* x, const uint8_t* y, size_t n) {
    // memcpy reads 8-byte words with no alignment requirement. After the first word that differs,
    // the byte loop finds the exact first differing byte.
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a, c;
        std::memcpy(&a, x + i, 8);
        std::memcpy(&c, y + i, 8);
        if (a != c) break;
    }
    while (i < n && x[i] == y[i]) ++i;
    return i;
}

// The three levels over units read by gx(i) and gy(i). The first `same`
// units of both are known to be equal (the same unit weighs the same at
// every level), so every level starts after them.
template <class GetX, class GetY, class Weigh>
int CollateLevels(size_t nx, size_t ny, GetX gx, GetY gy, bool caseInsensitive, Weigh weigh, size_t same = 0) {
    // Units that are equal are skipped, since they weigh the same at every level. The length check
    // comes after the primary level, so a primary prefix sorts first.
    const size_t n = std::min(nx, ny);
    for (size_t i = same; i < n; ++i) {
        const auto a = gx(i), c = gy(i);
        if (a == c) continue;
        const uint32_t wa = weigh(a).primary, wc = weigh(c).primary;
        if (wa != wc) return wa < wc ? -1 : 1;
    }
    if (nx != ny) return nx < ny ? -1 : 1;
    for (size_t i = same; i < n; ++i) {
        const auto a = gx(i), c = gy(i);
        if (a == c) continue;
        const uint16_t wa = weigh(a).secondary, wc = weigh(c).secondary;
        if (wa != wc) return wa < wc ? -1 : 1;
    }
    // Without case, the comparison stops after the secondary level.
    if (caseInsensitive) return 0;
    for (size_t i = same; i < n; ++i) {
        const auto a = gx(i), c = gy(i);
        if (a == c) continue;
        const uint8_t wa = weigh(a).tertiary, wc = weigh(c).tertiary;
        if (wa != wc) return wa < wc ? -1 : 1;
    }
    return 0;
}

}  // namespace

TCollationWeights CollationWeightsAnsi(uint8_t byte) {
    const Tables& t = T();
    return {t.primary[byte], t.secondary[byte], t.tertiary[byte]};
}

TCollationWeights CollationWeightsWide(char16_t unit) { return Wide(unit); }

// For "abc" against "abd", same is 2, and the primary weights of c and d decide the result. Only
// texts whose primary weights are all equal reach CollateLevels.
int CollateAnsi(const uint8_t* x, size_t nx, const uint8_t* y, size_t ny, bool caseInsensitive) {
    const Tables& t = T();
    const size_t n = std::min(nx, ny);
    // Bytes both texts begin with weigh the same at every level.
    const size_t same = CommonPrefix(x, y, n);
    // Primary level, the only one most comparisons need.
    for (size_t i = same; i < n; ++i) {
        const uint32_t a = t.primary[x[i]], c = t.primary[y[i]];
        if (a != c) return a < c ? -1 : 1;
    }
    if (nx != ny) return nx < ny ? -1 : 1;
    // Identical bytes of equal length are equal at every level.
    if (same == n) return 0;
    return CollateLevels(
        n, n, [x](size_t i) { return x[i]; }, [y](size_t i) { return y[i]; }, caseInsensitive,
        [&t](uint8_t b) { return TCollationWeights{t.primary[b], t.secondary[b], t.tertiary[b]}; }, same);
}

int CollateAnsi(std::string_view x, std::string_view y, bool caseInsensitive) {
    return CollateAnsi(reinterpret_cast<const uint8_t*>(x.data()), x.size(),
                       reinterpret_cast<const uint8_t*>(y.data()), y.size(), caseInsensitive);
}

// Unlike the byte version, no common prefix is skipped; every unit is weighed.
int CollateWide(const char16_t* x, size_t nx, const char16_t* y, size_t ny, bool caseInsensitive) {
    return CollateLevels(
        nx, ny, [x](size_t i) { return x[i]; }, [y](size_t i) { return y[i]; }, caseInsensitive, Wide);
}

int CollateWideLE(const uint8_t* x, size_t nx, const uint8_t* y, size_t ny, bool caseInsensitive) {
    auto unit = [](const uint8_t* p, size_t i) {
        // Builds each code unit from two little-endian bytes, independent of the host's byte
        // order.
        return static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    };
    // Halving rounds down, so a unit that matches in only one byte is compared again. For example,
    // 5 equal bytes means 2 units are skipped.
    const size_t same = CommonPrefix(x, y, 2 * std::min(nx, ny)) / 2;
    return CollateLevels(
        nx, ny, [&](size_t i) { return unit(x, i); }, [&](size_t i) { return unit(y, i); }, caseInsensitive, Wide,
        same);
}

int CollateWide(std::u16string_view x, std::u16string_view y, bool caseInsensitive) {
    return CollateWide(x.data(), x.size(), y.data(), y.size(), caseInsensitive);
}

// Sorts the 256 bytes by comparing one-byte texts with case, which orders them by primary, then
// secondary, then tertiary weight.
std::string CollationByteOrder() {
    std::array<uint8_t, 256> bytes{};
    for (int i = 0; i < 256; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    std::sort(bytes.begin(), bytes.end(), [](uint8_t a, uint8_t b) { return CollateAnsi(&a, 1, &b, 1, false) < 0; });
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace vault
