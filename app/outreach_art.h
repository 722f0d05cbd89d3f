// Pictures of the info, news and links pages and of the update page's
// downloads, drawn at run time like the rest of the artwork.
#pragma once

#include <QPixmap>
#include <QSize>

#include "app/art.h"

namespace app::art {

// The box of Tipstrove-DataBase 2009 on the news page.
QPixmap ProductArtwork(const QSize& size = QSize(233, 321));

enum class DownloadPicture {
    Disc,   // a CD with the product's name
    Arrow,  // a download arrow into a tray
    Free,   // a "FREE" seal
};
QPixmap DownloadArtwork(DownloadPicture picture, const QSize& size);

// The information boxes of the info page (a letter) and the links page (a globe with links).
QPixmap MailArtwork(const QSize& size);
QPixmap NetworkArtwork(const QSize& size);
// Speech bubbles of the forum group.
QPixmap ForumArtwork(const QSize& size);
// A newspaper of the newsletter group.
QPixmap NewsletterArtwork(const QSize& size);

enum class PortalPicture {
    Freeware,  // a folder of disks
    Download,  // boxes under a download arrow
};
QPixmap PortalArtwork(PortalPicture picture, const QSize& size);

// The glyph of a links page button: the plain one, or (hot) the one shown
// while the mouse is over the button.
QPixmap LinkGlyph(Glyph glyph, bool hot, int size = 11);

}  // namespace app::art
