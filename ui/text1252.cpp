/*
 * Converts between Windows-1252 bytes and Qt strings, one character at a time, using the
 * platform's mapping.
 */
#include "ui/text1252.h"

#include "platform/text.h"

namespace ui {

QString FromCp1252(const std::string& bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    // Each byte becomes exactly one UTF-16 unit.
    for (unsigned char b : bytes) out.append(QChar(static_cast<char16_t>(platform::Cp1252ToUnicode(b))));
    return out;
}

std::string ToCp1252(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text[i].unicode();
        // A valid surrogate pair is joined into one code point and yields one byte.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        int b = platform::UnicodeToCp1252(cp);
        // Characters that Windows-1252 cannot hold become '?'.
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

}  // namespace ui
