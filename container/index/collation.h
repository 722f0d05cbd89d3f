// The text order of the container engine: one fixed collation for
// single-byte Windows-1252 text and for two-byte (UTF-16) text, used for
// every text key of every index. A table is always read and written with
// this one order, whatever the user's locale.
//
// Three levels, as Windows orders words:
//   1. primary:   the character without regard to accent or case
//   2. secondary: the accent (and the ordinal/ligature/superscript forms)
//   3. tertiary:  the case, lower case before upper case
// Two texts are compared on the primary weights of their characters first,
// position by position (a text that is a prefix of the other sorts first);
// only when all primaries are equal and the lengths too, on the secondary
// weights, then on the tertiary ones. Each level is a rank table over the
// 256 bytes compared byte by byte. Every byte has its own triple of weights,
// so two texts compare equal only when they are the same bytes.
//
// Without case (case-insensitive keys): levels 1 and 2 only. Two texts are
// then equal exactly when their Windows-1252 lower-case forms are equal
// (a-z, the accented letters, š/Š, œ/Œ, ž/Ž, ÿ/Ÿ, ð/Ð, þ/Þ; ß, µ, ª, º and ƒ
// have no other case). Accents still count: "é" differs from "e".
//
// Primary order of the 256 bytes (Windows-1252):
//   - byte 0, the control bytes 01-08, 0E-1F, 7F and the five unassigned
//     bytes 81, 8D, 8F, 90, 9D, in byte order
//   - white space: TAB LF VT FF CR, space, no-break space
//   - apostrophes and hyphens: ' ‘ ’ ‚ - soft-hyphen – —
//   - punctuation and symbols:
//       ! ¡ " “ ” „ « » # $ % ‰ & ( ) * , . … / : ; ? ¿ @ [ \ ] ^ ˆ _ ` ´ ¨
//       ¯ ¸ ˜ { | ¦ } ~ ‹ › † ‡ • · ¶ § © ® ™ ° ¢ £ ¤ ¥ € ¬ + ± < = > × ÷
//   - digits: 0, 1 (¹ as its accent form), ¼, ½, 2 (²), 3 (³), ¾, 4 to 9
//   - letters a to z; each letter with its forms at the secondary level in
//     this order (lower/upper case pairs at the tertiary level):
//       a: a A, ª, á Á, à À, â Â, å Å, ä Ä, ã Ã, æ Æ
//       c: c C, ç Ç        d: d D, ð Ð        f: f F, ƒ
//       e: e E, é É, è È, ê Ê, ë Ë            i: i I, í Í, ì Ì, î Î, ï Ï
//       n: n N, ñ Ñ
//       o: o O, º, ó Ó, ò Ò, ô Ô, ö Ö, õ Õ, ø Ø, œ Œ
//       s: s S, š Š, ß     u: u U, ú Ú, ù Ù, û Û, ü Ü
//       y: y Y, ý Ý, ÿ Ÿ   z: z Z, ž Ž
//   - after z: þ Þ, then µ
//
// Two-byte text: a code unit that has a Windows-1252 byte takes that byte's
// weights. The Latin Extended-A letters (U+0100 to U+017F) take the primary
// weight of their base letter (ā, č, ł, ő, ... sort with a, c, l, o), an
// accent weight after those of the Windows-1252 forms, and their case. Every
// other code unit sorts after all letters in code-unit order, the basic
// Greek and Cyrillic capitals next to their small letters (small first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vault {

// -1, 0 or 1. caseInsensitive: levels 1 and 2 only.
int CollateAnsi(const uint8_t* x, size_t nx, const uint8_t* y, size_t ny, bool caseInsensitive);
int CollateAnsi(std::string_view x, std::string_view y, bool caseInsensitive);
// UTF-16 code units.
int CollateWide(const char16_t* x, size_t nx, const char16_t* y, size_t ny, bool caseInsensitive);
int CollateWide(std::u16string_view x, std::u16string_view y, bool caseInsensitive);
// UTF-16LE bytes as stored in records; nx and ny count code units.
int CollateWideLE(const uint8_t* x, size_t nx, const uint8_t* y, size_t ny, bool caseInsensitive);

// The weights of one Windows-1252 byte and of one UTF-16 code unit.
struct TCollationWeights {
    uint32_t primary;
    uint16_t secondary;
    uint8_t tertiary;
};
TCollationWeights CollationWeightsAnsi(uint8_t byte);
TCollationWeights CollationWeightsWide(char16_t unit);

// The 256 bytes in collation order (each text of one byte, compared with case).
std::string CollationByteOrder();

}  // namespace vault
