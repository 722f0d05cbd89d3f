/*
 * Converts between Windows-1252 bytes, UTF-8 and UTF-16LE, maps letter case on Windows-1252 bytes
 * and folds case on UTF-8. Code points are the common form. Cp1252ToUnicode and UnicodeToCp1252
 * use the 32-entry table for bytes 0x80 to 0x9F and map every other byte to the same number.
 * DecodeUtf8 reads one strict UTF-8 sequence and AppendUtf8 writes one. The string converters loop
 * over their input with these and replace bad input in their own way: '?' in Windows-1252 output,
 * U+FFFD in Unicode output, and the raw byte when folding.
 */
#include "platform/text.h"

namespace platform {
namespace {

// Unicode for the bytes 0x80..0x9F; the undefined ones keep their own value.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i,
// or returns -1 (and advances by one byte) for a malformed sequence.
long DecodeUtf8(std::string_view s, size_t& i) {
    // Callers keep i below s.size(); s[i] is read without a check.
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len;
    char32_t cp;
    // The lead byte fixes the length and its payload bits: 110xxxxx gives 2 bytes, 1110xxxx gives
    // 3 and 11110xxx gives 4, while a lone continuation byte or a byte of 0xF8 and above is
    // malformed.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return -1;
    }
    // A sequence cut off by the end of s is malformed, and only its lead byte is consumed.
    if (i + len > s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Moving on by one byte rather than len lets a valid lead byte inside the broken
            // sequence be read next.
            ++i;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are malformed.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by length; C0 80 decodes to 0, which is below kMin[2] = 0x80, so this
    // overlong form is rejected.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += len;
    return static_cast<long>(cp);
}

char32_t FoldCodePoint(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c < 0x80) return c;
    // Latin-1 capitals 0xC0..0xDE lie 0x20 below their lower-case forms, and 0xD7 is excluded
    // because it is not a letter.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A: mostly pairs upper (even) / lower (odd) ...
        if (c == 0x130) return 'i';
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        // In these two runs the capital is the odd code point, so it is raised by one: 0x139 folds
        // to 0x13A.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
        if (c == 0x178) return 0xFF;
        // Elsewhere in the block the capital is even and folds to the next code point, 0x100 to
        // 0x101, and odd ones stay as they are.
        return (c & 1) ? c : c + 1;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic
    // 0x400..0x40F fold 0x50 higher to 0x450..0x45F, unlike the main block, which folds by 0x20.
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

}  // namespace

char32_t Cp1252ToUnicode(uint8_t byte) {
    // Only 0x80..0x9F differ from Latin-1; every other byte is its own code point.
    if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80];
    return byte;
}

int UnicodeToCp1252(char32_t cp) {
    // 0x80..0x9F are left to the table search, which also finds the five bytes the table maps to
    // themselves, so those bytes round-trip.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    // The byte is 0x80 plus the index of the first table entry equal to cp.
    for (int k = 0; k < 32; ++k) {
        if (kHigh[k] == cp) return 0x80 + k;
    }
    return -1;
}

void AppendUtf8(std::string& out, char32_t cp) {
    // Values above U+10FFFF and surrogates cannot be written in UTF-8 and become U+FFFD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 gives 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | (0xE9 & 0x3F) = 0xA9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    // Bytes of 0x80 and above grow to two or three UTF-8 bytes, and the extra quarter only
    // estimates that growth.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) AppendUtf8(out, Cp1252ToUnicode(static_cast<uint8_t>(c)));
    return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const long cp = DecodeUtf8(utf8, i);
        // A malformed sequence and a character without a byte each become one '?'.
        const int b = cp < 0 ? -1 : UnicodeToCp1252(static_cast<char32_t>(cp));
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

std::string Utf16LeToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() / 2);
    // n counts whole units, so an odd last byte is never read.
    const size_t n = bytes.size() / 2;
    auto unit = [&](size_t k) -> char32_t {
        return static_cast<uint8_t>(bytes[2 * k]) | (static_cast<uint8_t>(bytes[2 * k + 1]) << 8);
    };
    for (size_t k = 0; k < n; ++k) {
        char32_t u = unit(k);
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
            const char32_t lo = unit(k + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++k;
                continue;
            }
        }
        // Any lone surrogate, including a high one in the last unit, becomes U+FFFD.
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        AppendUtf8(out, u);
    }
    return out;
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() * 2);
    auto put = [&](char32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    size_t i = 0;
    while (i < utf8.size()) {
        long cp = DecodeUtf8(utf8, i);
        // Because DecodeUtf8 moves on by one byte after a failure, a broken sequence can yield
        // several U+FFFD units.
        if (cp < 0) cp = 0xFFFD;
        // Code points above U+FFFF are split into a surrogate pair, the reverse of the combining
        // in Utf16LeToUtf8.
        if (cp >= 0x10000) {
            const char32_t v = static_cast<char32_t>(cp) - 0x10000;
            put(0xD800 + (v >> 10));
            put(0xDC00 + (v & 0x3FF));
        } else {
            put(static_cast<char32_t>(cp));
        }
    }
    return out;
}

uint8_t Cp1252ToUpper(uint8_t b) {
    if (b >= 'a' && b <= 'z') return b - 0x20;
    // 0xF7 is excluded because it is not a letter.
    if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return b - 0x20;
    switch (b) {
        case 0x9A: return 0x8A;  // š
        case 0x9C: return 0x8C;  // œ
        case 0x9E: return 0x8E;  // ž
        case 0xFF: return 0x9F;  // ÿ
        default: return b;
    }
}

uint8_t Cp1252ToLower(uint8_t b) {
    if (b >= 'A' && b <= 'Z') return b + 0x20;
    if (b >= 0xC0 && b <= 0xDE && b != 0xD7) return b + 0x20;
    switch (b) {
        case 0x8A: return 0x9A;
        case 0x8C: return 0x9C;
        case 0x8E: return 0x9E;
        case 0x9F: return 0xFF;
        default: return b;
    }
}

std::string Cp1252Upper(std::string_view bytes) {
    std::string out(bytes);
    for (char& c : out) c = static_cast<char>(Cp1252ToUpper(static_cast<uint8_t>(c)));
    return out;
}

std::string Cp1252Lower(std::string_view bytes) {
    std::string out(bytes);
    for (char& c : out) c = static_cast<char>(Cp1252ToLower(static_cast<uint8_t>(c)));
    return out;
}

bool Cp1252EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The byte mapping keeps the length, so strings of different lengths never match.
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (Cp1252ToLower(static_cast<uint8_t>(a[k])) != Cp1252ToLower(static_cast<uint8_t>(b[k]))) return false;
    }
    return true;
}

std::string FoldCaseUtf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const size_t start = i;
        const long cp = DecodeUtf8(utf8, i);
        if (cp < 0) {
            // The first byte of a malformed sequence is copied as it is, so bad bytes compare as
            // themselves.
            out.push_back(utf8[start]);
            continue;
        }
        AppendUtf8(out, FoldCodePoint(static_cast<char32_t>(cp)));
    }
    return out;
}

bool EqualsIgnoreCaseUtf8(std::string_view a, std::string_view b) {
    // Identical bytes skip both foldings.
    if (a == b) return true;
    return FoldCaseUtf8(a) == FoldCaseUtf8(b);
}

}  // namespace platform
