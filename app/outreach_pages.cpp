/*
 * Builds the download group and the info, news and links pages of the main form by placing group
 * boxes, artwork labels, read-only notes, a combo box and coloured buttons at fixed geometry on
 * widgets that TForm1 hands over. The constructor runs the four builders once, in order. webLink
 * ties a button's click to OpenWebLink with its address, and OpenWebLink and both click handlers
 * pass their string to the form's shell. comboBox1_ is created by buildInfoPage and read by
 * PDJButton32Click at click time. The links page gathers its buttons in linkPageButtons_.
 */
#include "app/outreach_pages.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>

#include "app/addresses.h"
#include "app/art.h"
#include "app/outreach_art.h"
#include "app/pdjbutton.h"
#include "app/style.h"
#include "app/tform1.h"
#include "platform/shell.h"

namespace app {

namespace {

// Uses the view's size rather than a terminating null, so views into longer text convert
// correctly; the cast to int limits the length to what QString::fromUtf8 accepts.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

const QColor kWhite(Qt::white);
const QColor kBlack(Qt::black);

// The colours of the topic labels in the information boxes, as on the update page.
struct LabelColours {
    // Fills the label behind its caption; text is the caption colour, chosen to stay readable on
    // it.
    QColor background;
    QColor text;
};
// Five pairs; TopicLabel picks one with colour % 5, so index 5 would wrap to the first and 7 to
// the third. The light backgrounds carry black text, the darker ones white.
const LabelColours kTopicColours[] = {
    {QColor(99, 128, 154), kWhite},
    {QColor(124, 149, 171), kWhite},
    {QColor(165, 208, 228), kBlack},
    {QColor(149, 202, 255), kBlack},
    {QColor(168, 185, 200), kWhite},
};

// Builds the label with MakeLabel, then applies one colour pair and a bold 8-point sans font.
// colour must not be negative, because % keeps the sign and the index would fall before the table.
QLabel* TopicLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry, int colour) {
    QLabel* label = MakeLabel(parent, name, text, geometry);
    // The links page passes 0 to 4, giving each of its five labels its own pair; the info page
    // uses 0, 1 and 2.
    const LabelColours& c = kTopicColours[colour % 5];
    SetBackground(label, c.background);
    SetTextColor(label, c.text);
    label->setFont(SansFont(8, true));
    return label;
}

// Every caller asks the artwork for exactly the size of geometry, so the pixmap fills the label
// without scaling; the parent owns the returned label.
QLabel* Picture(QWidget* parent, const char* name, const QRect& geometry, const QPixmap& pixmap) {
    auto* picture = new QLabel(parent);
    picture->setObjectName(QString::fromLatin1(name));
    picture->setGeometry(geometry);
    picture->setPixmap(pixmap);
    return picture;
}

// A read-only text in Arial, one entry per line.
QPlainTextEdit* ArialNote(QWidget* parent, const char* name, const QStringList& lines, const QRect& geometry) {
    // MakeNote gives the window colour; the font is set afterwards so Arial replaces whatever
    // MakeNote chose.
    QPlainTextEdit* note = MakeNote(parent, name, lines, geometry, WindowColor());
    note->setFont(ArialFont(8));
    return note;
}

// Caption and glyph are always white on the given colour. The hint is shown only when it has text,
// so passing an empty QString leaves a button without a tooltip.
TPDJButton* Button(QWidget* parent, const char* name, const QString& caption, const QString& hint,
                   const QRect& geometry, const QColor& colour, art::Glyph glyph) {
    auto* b = new TPDJButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    b->setColor(colour);
    b->setFontColor(kWhite);
    b->setGlyph(art::ButtonGlyph(glyph, kWhite));
    b->setHint(hint);
    b->setShowHint(!hint.isEmpty());
    return b;
}

// A button of the links page: no hint, a picture that lights up under the mouse.
TPDJButton* LinksPageButton(QWidget* parent, const char* name, const QString& caption, const QRect& geometry,
                            art::Glyph glyph) {
    // Button first sets a white ButtonGlyph; it is replaced here by the plain LinkGlyph, and the
    // hot variant is what appears while the mouse is over the button.
    TPDJButton* b = Button(parent, name, caption, QString(), geometry, PanelColor(), glyph);
    b->setGlyph(art::LinkGlyph(glyph, false));
    b->setGlyphHot(art::LinkGlyph(glyph, true));
    return b;
}

}  // namespace

// Fed to Memo8 on the news page, one list entry per line; each empty QString gives a blank line.
QStringList OutreachPages::ProductDescription() {
    return {
        QStringLiteral("Tipstrove-DataBase 2009  version 1.0"),
        QString(),
        QStringLiteral("Tipstrove-DataBase is a free cheat tracker for PC games,"),
        QStringLiteral("PC walkthroughs and the cheats of some twenty console"),
        QStringLiteral("systems. Version 2009 covers more than 17,100 games."),
        QString(),
        QStringLiteral("New in version 2009:"),
        QStringLiteral("  1. More than 17,100 games in one base"),
        QStringLiteral("  2. Search as you type in every list"),
        QStringLiteral("  3. Cheats, walkthroughs and console cheats side by side"),
        QStringLiteral("  4. New console systems: Wii, PlayStation 3 and Xbox 360"),
        QStringLiteral("  5. Nintendo DS and PSP cheats in lists of their own"),
        QStringLiteral("  6. Faster start, even with a large base"),
        QStringLiteral("  7. A smaller base file, protected by a password"),
        QStringLiteral("  8. Print any entry with one click"),
        QStringLiteral("  9. Save entries as Rich Text files"),
        QStringLiteral(" 10. Copy entries to the clipboard"),
        QStringLiteral(" 11. Send an entry to a friend by mail"),
        QStringLiteral(" 12. Monthly update from every Tipstrove issue"),
        QStringLiteral(" 13. Direct update without opening the issue"),
        QStringLiteral(" 14. Game titles sorted without regard to letter case"),
        QStringLiteral(" 15. A new look in the Tipstrove colours"),
        QStringLiteral(" 16. Free of charge, as every version before"),
        QString(),
        QStringLiteral("Release date: 2 January 2009"),
        QString(),
        QStringLiteral("Runs on Windows 98, Windows ME, Windows 2000,"),
        QStringLiteral("Windows XP and Windows Vista."),
        QString(),
        QStringLiteral("Tipstrove-DataBase 2009 contains all cheats of Tipstrove"),
        QStringLiteral("since the first issue of January 1998, and every monthly"),
        QStringLiteral("issue takes its new cheats, walkthroughs and console"),
        QStringLiteral("cheats into your base with the update button."),
        QString(),
        QStringLiteral("Older bases (2001 v4.0, 2002 v1.0 and v2.0, and 2003"),
        QStringLiteral("to 2008) may stay installed: every issue updates them"),
        QStringLiteral("as well."),
        QString(),
        QStringLiteral("Download it with the button below."),
        QString(),
        QStringLiteral("Have fun!"),
    };
}

// Shown in Memo5 above the combo box whose choice PDJButton32Click puts into the mail subject.
QStringList OutreachPages::SubmissionText() {
    return {
        QStringLiteral("Do you know a cheat, a solution or a hint that is still"),
        QStringLiteral("missing in Tipstrove-DataBase? Send it to us! Choose the kind"),
        QStringLiteral("of your submission below and press Submit: your mail program"),
        QStringLiteral("opens with a new mail to us. Every submission appears in the"),
        QStringLiteral("next issue and in the next update of the database, together"),
        QStringLiteral("with your name or your mail address if you wish."),
    };
}

// Shown in Memo6 beside the Subscribe button.
QStringList OutreachPages::NewsletterText() {
    return {
        QStringLiteral("The free Tipstrove-Newsletter brings you the news about"),
        QStringLiteral("Tipstrove-DataBase once a month: new versions and what"),
        QStringLiteral("they bring, the updates of every issue and the best new"),
        QStringLiteral("cheats of the month. Subscribe on our web site with the"),
        QStringLiteral("button below; you can leave the newsletter again at any"),
        QStringLiteral("time."),
    };
}

// Four short lines fitted to the 230-pixel-wide Memo7.
QStringList OutreachPages::ForumText() {
    return {
        QStringLiteral("The Tipstrove-Forum is the meeting place"),
        QStringLiteral("for everyone who plays PC games: ask for"),
        QStringLiteral("help when you are stuck, share your cheats"),
        QStringLiteral("and talk with other players about games."),
    };
}

// Each text goes into the mail subject exactly as it reads, so changing an item changes the
// subject that is sent.
QStringList OutreachPages::ComboBox1Items() {
    return {QStringLiteral("Submit a Cheat"),    QStringLiteral("Submit a Hint"),
            QStringLiteral("Submit Tips"),       QStringLiteral("Submit a HexCheat"),
            QStringLiteral("Submit a Solution"), QStringLiteral("New Future for DataBase"),
            QStringLiteral("Proposol for...")};
}

// Holds the form by reference, so the form must outlive this object; the builders run in this
// order and fill the member pointers the click handlers use.
OutreachPages::OutreachPages(TForm1& form) : form_(form) {
    buildDownloadGroup(form.downloadGroup());
    buildInfoPage(form.tabSheet3());
    buildNewsPage(form.tabSheet4());
    buildLinksPage(form.tabSheet5());
}

// The address is copied into the lambda, so a temporary string argument may go away after the
// call. The form is the connection's context, so the link ends when the form is destroyed; this
// object must live as long as the buttons can be clicked. Returns the same button so callers can
// wrap Button in it.
TPDJButton* OutreachPages::webLink(TPDJButton* button, const std::string& address) {
    QObject::connect(button, &TPDJButton::clicked, &form_, [this, address] { OpenWebLink(address); });
    return button;
}

void OutreachPages::OpenWebLink(const std::string& address) {
    // Whether a browser took the address is not examined.
    form_.shell()->Open(address);
}

// The current text is converted to UTF-8 with toStdString before SubmissionMailLink builds the
// mail address.
void OutreachPages::PDJButton32Click() {
    // The chosen item goes into the subject as it reads, blanks and dots
    // included; with no item chosen the subject stays empty.
    form_.shell()->Open(addresses::SubmissionMailLink(comboBox1_->currentText().toStdString()));
}

// Always the same subject, whatever the info page's combo box shows.
void OutreachPages::PDJButton28Click() { form_.shell()->Open(addresses::SubmissionMailLink("Submit a link..")); }

// Two download buttons for the same product; Server 1 opens the same publisher page as the news
// page's PDJButton9.
void OutreachPages::buildDownloadGroup(QGroupBox* group) {
    memo4_ = MakeNote(group, "Memo4",
                      {QStringLiteral("'Here you can download the free software'"),
                       QStringLiteral("\"Tipstrove-DataBase 2009\" "), QStringLiteral("   ")},
                      QRect(8, 20, 234, 46), WindowColor());
    // The arrow picture is drawn at 64 by 64, the size of its label.
    Picture(group, "Image21", QRect(16, 80, 64, 64), art::DownloadArtwork(art::DownloadPicture::Arrow, QSize(64, 64)));
    pdjButton13_ = webLink(Button(group, "PDJButton13", QStringLiteral("-[ Server 1 ]-"),
                                  QStringLiteral("Download from Server 1"), QRect(104, 88, 121, 17),
                                  StartButtonColor(), art::Glyph::Globe),
                           addresses::PublisherPage(addresses::kPathDatabase2009));
    pdjButton14_ = webLink(Button(group, "PDJButton14", QStringLiteral("-[ Server 2 ]-"),
                                  QStringLiteral("Download from Server 2"), QRect(104, 118, 121, 17),
                                  StartButtonColor(), art::Glyph::Globe),
                           addresses::FirstSiblingPage(addresses::kPathSecondServer));
}

// The left column starts at x 6 and is 250 wide; the right column starts at 262, leaving a 6-pixel
// gap.
void OutreachPages::buildInfoPage(QWidget* page) {
    // Left column: the information box and the forum.
    QGroupBox* info = MakeGroupBox(page, "GroupBox7", QStringLiteral("[ Tipstrove Information ]"), QRect(6, 4, 250, 124));
    Picture(info, "Image22", QRect(8, 20, 40, 94), art::MailArtwork(QSize(40, 94)));
    // The trailing blanks pad the captions; each label is a fixed 190 pixels wide whatever its
    // text.
    TopicLabel(info, "Label53", QStringLiteral(" Tipstrove-Newsletter                  "), QRect(54, 22, 190, 16), 0);
    TopicLabel(info, "Label54", QStringLiteral(" Submit Cheat or other Information "), QRect(54, 46, 190, 16), 1);
    TopicLabel(info, "Label55", QStringLiteral(" Tipstrove-Forum                         "), QRect(54, 70, 190, 16), 2);

    QGroupBox* forum = MakeGroupBox(page, "GroupBox10", QStringLiteral("[ Tipstrove-Forum ]"), QRect(6, 132, 250, 306));
    memo7_ = ArialNote(forum, "Memo7", ForumText(), QRect(10, 22, 230, 62));
    Picture(forum, "Image23", QRect(10, 92, 230, 168), art::ForumArtwork(QSize(230, 168)));
    // Opens the forum path of the publisher's site; the links page's PDJButton35 opens the same
    // address.
    pdjButton34_ = webLink(Button(forum, "PDJButton34", QStringLiteral("Forum"), QStringLiteral("CheatsForum"),
                                  QRect(64, 274, 121, 17), DirectUpdateColor(), art::Glyph::Globe),
                           addresses::PublisherPage(addresses::kPathForum));

    // Right: the submission form and the newsletter.
    QGroupBox* submit = MakeGroupBox(page, "GroupBox8", QStringLiteral("[ Submit Cheat or other Information ]"),
                                     QRect(262, 4, 529, 226));
    memo5_ = ArialNote(submit, "Memo5", SubmissionText(), QRect(10, 22, 360, 92));
    Picture(submit, "Image24", QRect(384, 22, 132, 92), art::MailArtwork(QSize(132, 92)));
    QLabel* choice = MakeLabel(submit, "Label56", QStringLiteral("Your Choice"), QRect(10, 130, 120, 15));
    choice->setFont(SansFont(8, true));
    comboBox1_ = new QComboBox(submit);
    comboBox1_->setObjectName(QStringLiteral("ComboBox1"));
    comboBox1_->setEditable(false);  // picked from the list only
    comboBox1_->addItems(ComboBox1Items());
    // Called after addItems so the list starts with nothing chosen, which makes currentText empty
    // until the user picks an item.
    comboBox1_->setCurrentIndex(-1);
    comboBox1_->setCursor(Qt::PointingHandCursor);
    comboBox1_->setFocusPolicy(Qt::ClickFocus);  // the tab key passes it by
    comboBox1_->setGeometry(10, 148, 220, 21);
    choice->setBuddy(comboBox1_);
    // Not wrapped in webLink: the mail address depends on the choice at the moment of the click,
    // so it is built in PDJButton32Click instead.
    pdjButton32_ = Button(submit, "PDJButton32", QStringLiteral("-[ Submit ]-"), QStringLiteral("Submit Infos"),
                          QRect(10, 188, 121, 17), DirectUpdateColor(), art::Glyph::Mail);
    QObject::connect(pdjButton32_, &TPDJButton::clicked, &form_, [this] { PDJButton32Click(); });

    QGroupBox* newsletter = MakeGroupBox(page, "GroupBox9", QStringLiteral("[ Tipstrove-Newsletter ]"),
                                         QRect(262, 234, 529, 204));
    memo6_ = ArialNote(newsletter, "Memo6", NewsletterText(), QRect(10, 22, 360, 92));
    Picture(newsletter, "Image25", QRect(384, 22, 132, 168), art::NewsletterArtwork(QSize(132, 168)));
    pdjButton33_ = webLink(Button(newsletter, "PDJButton33", QStringLiteral("Subscribe"),
                                  QStringLiteral("Subscribe to Newsletter"), QRect(10, 130, 121, 17),
                                  DirectUpdateColor(), art::Glyph::Mail),
                           addresses::PublisherPage(addresses::kPathNewsletter));
}

// The left column holds the news label and the product box; the right column holds the description
// and the download group.
void OutreachPages::buildNewsPage(QWidget* page) {
    // Left column: the news line and the product.
    QGroupBox* news = MakeGroupBox(page, "GroupBox11", QStringLiteral("[ Tipstrove news ]"), QRect(6, 4, 250, 48));
    newsLabel_ = TopicLabel(news, "Label57", QStringLiteral(" Tipstrove Database 2009  version 1.0 "),
                            QRect(10, 22, 230, 17), 0);
    // Centres the padded caption inside the 230-pixel label.
    newsLabel_->setAlignment(Qt::AlignCenter);

    QGroupBox* product = MakeGroupBox(page, "GroupBox12", QStringLiteral("[ Tipstrove-Database 2009 ]"),
                                      QRect(6, 56, 250, 382));
    // Asks for 233 by 321, the same size as the ProductArtwork default.
    productPicture_ = Picture(product, "Image26", QRect(8, 38, 233, 321), art::ProductArtwork(QSize(233, 321)));

    // Right: the description and the download.
    QGroupBox* about = MakeGroupBox(page, "GroupBox13", QStringLiteral("[ Info ]"), QRect(262, 4, 529, 300));
    memo8_ = ArialNote(about, "Memo8", ProductDescription(), QRect(10, 22, 509, 268));
    // The description has over forty lines, far more than the 268-pixel box shows, so the bar
    // stays visible.
    memo8_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo8_->setFocusPolicy(Qt::ClickFocus);  // so that the wheel and the keys scroll it

    QGroupBox* download = MakeGroupBox(page, "GroupBox14", QStringLiteral("[ Download ]"), QRect(262, 308, 529, 130));
    // Three pictures in one row: x is 14 + i * 80, giving 14, 94 and 174; each is 72 wide, so the
    // last ends at 246, before the button at 268.
    const art::DownloadPicture pictures[] = {art::DownloadPicture::Disc, art::DownloadPicture::Arrow,
                                             art::DownloadPicture::Free};
    const char* pictureNames[] = {"Image27", "Image28", "Image29"};
    for (int i = 0; i < 3; ++i) {
        Picture(download, pictureNames[i], QRect(14 + i * 80, 26, 72, 72), art::DownloadArtwork(pictures[i], QSize(72, 72)));
    }
    // The same address as Server 1 in the download group.
    pdjButton9_ = webLink(Button(download, "PDJButton9", QStringLiteral("-[ Download Tipstrove-Database 2009 ]-"),
                                 QStringLiteral("Download"), QRect(268, 54, 245, 17), DirectUpdateColor(),
                                 art::Glyph::Globe),
                          addresses::PublisherPage(addresses::kPathDatabase2009));
}

// Three columns: the information box, network and submit-link groups on the left, two portals in
// the middle, outside cheat sites on the right.
void OutreachPages::buildLinksPage(QWidget* page) {
    // Left column: the information box, the publisher's network, submitting a link.
    QGroupBox* info = MakeGroupBox(page, "GroupBox15", QStringLiteral("[ Tipstrove Information ]"), QRect(6, 4, 250, 152));
    Picture(info, "Image30", QRect(10, 20, 56, 122), art::NetworkArtwork(QSize(56, 122)));
    // The third caption takes the portal's name at run time; the blanks in the others pad the
    // fixed-width labels.
    const QString topics[] = {QStringLiteral(" Tipstrove Network "), QStringLiteral(" Freeware Files                     "),
                              QStringLiteral(" ") + Q(addresses::kDownloadPortalName) + QStringLiteral(" "),
                              QStringLiteral(" Links                         "),
                              QStringLiteral(" Submit a link             ")};
    const char* topicNames[] = {"Label58", "Label59", "Label60", "Label61", "Label62"};
    // i sets both the row (y 22, 46, 70, 94, 118) and the colour pair, so each label gets a
    // different pair.
    for (int i = 0; i < 5; ++i) TopicLabel(info, topicNames[i], topics[i], QRect(74, 22 + i * 24, 166, 16), i);

    QGroupBox* network = MakeGroupBox(page, "GroupBox16", QStringLiteral("[ Tipstrove Network ]"), QRect(6, 160, 250, 140));
    // One network button: object name, caption, address opened on click, and the glyph
    // LinksPageButton draws.
    struct Link {
        const char* name;
        QString caption;
        std::string address;
        art::Glyph glyph;
    };
    const Link networkLinks[] = {
        {"PDJButton29", QStringLiteral("Tipstrove           "), addresses::PublisherPage(), art::Glyph::Globe},
        {"PDJButton30", Q(addresses::kFirstSiblingName), addresses::FirstSiblingPage(), art::Glyph::Globe},
        {"PDJButton31", Q(addresses::kSecondSiblingName), std::string(addresses::kSecondSiblingSite), art::Glyph::Globe},
        {"PDJButton35", QStringLiteral("Tipstrove-Forum"), addresses::PublisherPage(addresses::kPathForum),
         art::Glyph::Page},
    };
    // Rows at y 24, 52, 80 and 108. The fourth button, the forum, is also kept in pdjButton35_;
    // all four go into linkPageButtons_.
    for (int i = 0; i < 4; ++i) {
        const Link& l = networkLinks[i];
        TPDJButton* b = webLink(LinksPageButton(network, l.name, l.caption, QRect(20, 24 + i * 28, 210, 17), l.glyph),
                                l.address);
        linkPageButtons_.push_back(b);
        if (i == 3) pdjButton35_ = b;
    }

    QGroupBox* submit = MakeGroupBox(page, "GroupBox20", QStringLiteral("[ Links ]"), QRect(6, 304, 250, 134));
    Picture(submit, "Image31", QRect(10, 22, 230, 72), art::MailArtwork(QSize(230, 72)));
    // Opens a mail through PDJButton28Click rather than a web page, so it is connected directly
    // instead of through webLink.
    pdjButton28_ = LinksPageButton(submit, "PDJButton28", QStringLiteral("Submit a link "), QRect(20, 104, 210, 17),
                                   art::Glyph::Mail);
    QObject::connect(pdjButton28_, &TPDJButton::clicked, &form_, [this] { PDJButton28Click(); });

    // Middle: the two portals, each with its picture.
    QGroupBox* freeware = MakeGroupBox(page, "GroupBox17", QStringLiteral("[ Freeware Files ]"), QRect(262, 4, 270, 214));
    Picture(freeware, "Image32", QRect(10, 22, 250, 150), art::PortalArtwork(art::PortalPicture::Freeware, QSize(250, 150)));
    // Opens the freeware portal's address as it stands, with no path added.
    linkPageButtons_.push_back(webLink(LinksPageButton(freeware, "PDJButton18", QStringLiteral("Freeware Files"),
                                                       QRect(30, 184, 210, 17), art::Glyph::Save),
                                       std::string(addresses::kFreewarePortal)));

    QGroupBox* portal = MakeGroupBox(page, "GroupBox18",
                                     QStringLiteral("[ ") + Q(addresses::kDownloadPortalName) + QStringLiteral(" ]"),
                                     QRect(262, 222, 270, 216));
    Picture(portal, "Image33", QRect(10, 22, 250, 150), art::PortalArtwork(art::PortalPicture::Download, QSize(250, 150)));
    // The address is the portal's root followed by its listing path.
    linkPageButtons_.push_back(
        webLink(LinksPageButton(portal, "PDJButton19", Q(addresses::kDownloadPortalName), QRect(30, 186, 210, 17),
                                art::Glyph::Save),
                std::string(addresses::kDownloadPortal) + std::string(addresses::kPathDownloadPortalListing)));

    // Right: the column of outside cheat sites.
    QGroupBox* links = MakeGroupBox(page, "GroupBox19", QStringLiteral("[ Links ]"), QRect(538, 4, 253, 434));
    // One object name per cheat site, in the order of kCheatSites.
    const char* siteNames[] = {"PDJButton20", "PDJButton21", "PDJButton22", "PDJButton23", "PDJButton24", "PDJButton25",
                               "PDJButton26", "PDJButton27", "PDJButton38", "PDJButton39", "PDJButton40"};
    // Adding or removing a site in kCheatSites without changing this list stops compilation
    // instead of reading past the end.
    static_assert(std::size(siteNames) == addresses::kCheatSites.size());
    for (size_t i = 0; i < addresses::kCheatSites.size(); ++i) {
        const addresses::CheatSite& site = addresses::kCheatSites[i];
        // Rows at 26 + i * 36: eleven sites reach y 386, and the last button ends at 403, inside
        // the 434-pixel group.
        linkPageButtons_.push_back(webLink(LinksPageButton(links, siteNames[i], Q(site.host),
                                                           QRect(16, 26 + int(i) * 36, 221, 17), art::Glyph::Globe),
                                           std::string(site.address)));
    }
    // Added last, so linkPageButtons_ holds the four network buttons, the two portals, the cheat
    // sites and then the submit-link button.
    linkPageButtons_.push_back(pdjButton28_);
}

}  // namespace app
