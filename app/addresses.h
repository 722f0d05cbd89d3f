// Every outside address the issue hands to the shell or shows to the user,
// kept in one place. The hosts are fictional ones under ".example".
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "reader/entry.h"

namespace app::addresses {

inline constexpr std::string_view kPublisherName = "Tipstrove Media";
// The publisher's web address as shown in captions and the header.
inline constexpr std::string_view kPublisherWeb = "www.tipstrove.example";
// The publisher's web site as handed to the shell (no trailing slash: page paths start with "/").
inline constexpr std::string_view kPublisherSite = reader::kPublisherSite;

inline constexpr std::string_view kFirstSiblingName = "Cheatbox";
inline constexpr std::string_view kFirstSiblingSite = "http://www.cheatbox.example";
inline constexpr std::string_view kSecondSiblingName = "Gamevault";
inline constexpr std::string_view kSecondSiblingSite = "http://www.gamevault.example";

inline constexpr std::string_view kSubmissionAddress = "submit@tipstrove.example";
inline constexpr std::string_view kPublisherMail = "info@tipstrove.example";

inline constexpr std::string_view kFreewarePortalName = "Freeware Files";
inline constexpr std::string_view kFreewarePortal = "http://www.freeware-files.example";
inline constexpr std::string_view kDownloadPortalName = "Download Corner";
inline constexpr std::string_view kDownloadPortal = "http://www.downloadcorner.example";

// Page paths on the sites above.
inline constexpr std::string_view kPathDatabase2009 = "/tipstrovedatabase2009.htm";
inline constexpr std::string_view kPathNewsletter = "/newlet.htm";
inline constexpr std::string_view kPathForum = "/cheatsforum.htm";
inline constexpr std::string_view kPathSecondServer = "/lxb2009.htm";
inline constexpr std::string_view kPathDownloadPortalListing = "/downloads/c_downloads_8831048.html";
inline constexpr std::string_view kPathGameCheats = "/game_cheats.shtml";

// The eleven outside cheat sites of the links page: the caption is the host
// name, the address its home page (one of them with the game-cheats page).
struct CheatSite {
    std::string_view host;
    std::string_view address;
};
inline constexpr std::array<CheatSite, 11> kCheatSites = {{
    {"www.cheatplanet.example", "http://www.cheatplanet.example"},
    {"www.gamehints.example", "http://www.gamehints.example"},
    {"www.codejunkies.example", "http://www.codejunkies.example"},
    {"www.trainerworld.example", "http://www.trainerworld.example"},
    {"www.walkthroughs.example", "http://www.walkthroughs.example"},
    {"www.cheatcodes.example", "http://www.cheatcodes.example/game_cheats.shtml"},
    {"www.hexcheats.example", "http://www.hexcheats.example"},
    {"www.consolecodes.example", "http://www.consolecodes.example"},
    {"www.gamesecrets.example", "http://www.gamesecrets.example"},
    {"www.playerguide.example", "http://www.playerguide.example"},
    {"www.savegames.example", "http://www.savegames.example"},
}};

inline std::string PublisherPage(std::string_view path = {}) {
    return std::string(kPublisherSite) + std::string(path);
}
inline std::string FirstSiblingPage(std::string_view path = {}) {
    return std::string(kFirstSiblingSite) + std::string(path);
}
inline std::string SubmissionMailLink(std::string_view subject) {
    return "mailto:" + std::string(kSubmissionAddress) + "?subject=" + std::string(subject);
}

}  // namespace app::addresses
