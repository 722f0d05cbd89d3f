// A small Rich Text Format reader and writer for the widgets; the parser
// and the plain-text and line writers are those of reader/rtf.h.
//
// Reader: groups, \fonttbl and \colortbl, \b \i \ul \ulnone \fs \f \cf \plain
// \par \pard \line \tab, alignment (\ql \qc \qr \qj), \'hh (Windows-1252 byte),
// \uN with \ucN skip counts, the usual typographic symbols (\emdash, \lquote
// ...), and skipped destinations (\* groups, stylesheet, info, pict, object,
// header/footer ...). Plain bytes outside control words are Windows-1252.
//
// Writer: a valid RTF document with a font table (and a colour table when
// colours are used); characters of Windows-1252 above 0x7F as \'hh, others
// as \uN? (signed 16-bit units); "\", "{", "}" escaped.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <string>

class QTextDocument;

namespace ui {

// True when the bytes start with "{\rtf" (leading blanks allowed).
bool LooksLikeRtf(const std::string& bytes);

class RtfReader {
public:
    // Replaces the document's content with the formatted text of rtf.
    // Malformed input (unbalanced groups, cut-off escapes) is read as far as it goes.
    static void Read(const std::string& rtf, QTextDocument& doc);
    // The text only, paragraphs separated by "\n".
    static QString PlainText(const std::string& rtf);
};

class RtfWriter {
public:
    // One paragraph per line, all in the given font.
    static std::string FromLines(const QStringList& lines, const QFont& font);
    // Text with "\n" between paragraphs.
    static std::string FromPlainText(const QString& text, const QFont& font);
    // Paragraphs and character formats (bold, italic, underline, font family,
    // size, colour) of a document; defaultFont where a fragment names none.
    static std::string FromDocument(const QTextDocument& doc, const QFont& defaultFont);
};

}  // namespace ui
