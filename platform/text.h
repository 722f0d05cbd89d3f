// Windows-1252 text. Every file of the issue and of the bases holds its texts
// as Windows-1252 bytes; the engines pass them through unchanged and the user
// interface converts at its boundary with these helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Byte -> Unicode code point. The five bytes Windows leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value,
// as Windows' own conversion does, so that every byte survives a round trip.
char32_t Cp1252ToUnicode(uint8_t byte);
// Code point -> byte; -1 when Windows-1252 has no such character.
int UnicodeToCp1252(char32_t cp);

// Windows-1252 bytes -> UTF-8.
std::string Cp1252ToUtf8(std::string_view bytes);
// UTF-8 -> Windows-1252 bytes; characters without a Windows-1252 byte and
// malformed UTF-8 sequences become '?'.
std::string Utf8ToCp1252(std::string_view utf8);

// UTF-16LE bytes (an odd trailing byte is ignored; a byte-order mark is kept
// as U+FEFF) -> UTF-8. Unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);
// UTF-8 -> UTF-16LE bytes, without a byte-order mark or terminator.
std::string Utf8ToUtf16Le(std::string_view utf8);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t cp);

// Letter case of Windows-1252 bytes (Windows' AnsiUpperCase/AnsiLowerCase for
// the Western code page): a-z, the accented letters, š/Š, œ/Œ, ž/Ž, ÿ/Ÿ.
// 'ß' and 'µ' have no single-byte counterpart and stay as they are.
uint8_t Cp1252ToUpper(uint8_t byte);
uint8_t Cp1252ToLower(uint8_t byte);
std::string Cp1252Upper(std::string_view bytes);
std::string Cp1252Lower(std::string_view bytes);
bool Cp1252EqualsIgnoreCase(std::string_view a, std::string_view b);

// Case folding of UTF-8 text as used for file and registry names: ASCII and
// the Latin-1/Latin Extended-A letters fold to lower case; other bytes are
// kept. Malformed sequences are compared as their bytes.
std::string FoldCaseUtf8(std::string_view utf8);
bool EqualsIgnoreCaseUtf8(std::string_view a, std::string_view b);

}  // namespace platform
