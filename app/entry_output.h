// What leaves the reader with an entry: the composed text with its footer,
// saved as a Rich Text Format file or printed; the text file attached to a
// mail with its own footer; and the safe name of that file.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class QPrinter;
class QTextDocument;
class QTextEdit;

namespace app {

// Six lines after a saved or printed entry.
QStringList SaveFooterLines();
// Six lines after a mailed entry.
QStringList MailFooterLines();
// The body of the prepared mail: five lines joined by a line feed.
QString MailBodyText();

// The paragraphs of a text ("\n", "\r\n" and "\r" all end one; a break at the
// very end opens no new one); an empty text has none.
QStringList Paragraphs(const QString& text);

// The hidden view's whole text := the visible view's text; then the footer lines, each a new line.
void ComposeEntry(QTextEdit& hidden, const QTextEdit& visible, const QStringList& footer);

// Writes the view's paragraphs as an RTF document in the view's font,
// creating or replacing the file. Throws std::runtime_error when the file
// cannot be created or written.
void SaveViewAsRtf(const QTextEdit& view, const QString& path);

// Prints the document as one job with an empty title, laid out over the
// whole printable area without margins, on as many pages as it needs.
// Throws std::runtime_error when the printer cannot be started.
void PrintDocument(const QTextDocument& document, QPrinter& printer);

// The save dialog's default extension added when the confirmed name has none.
QString WithDefaultExtension(const QString& path, const QString& extension);

// A title as a file name: the extension replaced by ".txt" (the part from
// the last dot after the last "\", "/" or ":"; without such a dot ".txt" is
// appended), then every character that could leave the folder or is not
// allowed in a file name replaced by "_", and the name kept short enough.
QString AttachmentFileName(const QString& title);
// Characters a file name must not hold replaced by "_" (path separators
// included), so that the name stays inside the folder it is put in.
QString SafeFileName(const QString& name);

// The lines of a text as a word-wrapping view of the given width shows
// them: every paragraph, broken where it does not fit.
QStringList WrappedLines(const QString& text, const QFont& font, int width);

}  // namespace app
