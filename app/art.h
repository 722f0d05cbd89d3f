// Pictures of the issue, drawn at run time: the start window's artwork, the
// main window's header, the pictures of the information boxes, the button
// glyphs, the tick of an updated base and the application icon.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace app::art {

enum class Glyph {
    Enter,    // arrow into a door
    About,    // "i" in a circle
    Globe,    // web page
    Update,   // circular arrows
    Exit,     // cross
    Page,     // sheet of paper
    Reset,    // back arrow (reader pages)
    Mail,     // envelope
    Print,    // printer
    Save,     // disk
    Credits,  // star
    Close,    // small cross
};

// 11 × 11 glyph in the given colour (the button text colour suits best).
QPixmap ButtonGlyph(Glyph glyph, const QColor& color, int size = 11);
// The issue artwork of the start window.
QPixmap IssueArtwork(const QSize& size = QSize(361, 112));
// The header picture of the main window.
QPixmap HeaderArtwork(const QSize& size = QSize(797, 65));
// A picture for an information box ("[ Tipstrove Information ]").
QPixmap InfoArtwork(const QSize& size);
// The green tick shown beside an updated base version.
QPixmap TickImage(int size = 16);
QIcon ApplicationIcon();

}  // namespace app::art
