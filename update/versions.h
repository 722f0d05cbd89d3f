// The ten base versions of the Tipstrove-DataBase that an issue can update:
// where each announces itself in the registry, how it stores its data, which
// files of its folder the update touches, and the controls of the main
// window's "[ Database installed ] " rows that show it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace update {

enum class BaseVersion {
    V2001,    // 2001 v4.0
    V2002,    // 2002 v1.0
    V20022,   // 2002 v2.0
    V2003,
    V2004,
    V2005,
    V2006,
    V2007,
    V2008,
    V2009,
};

inline constexpr std::size_t kBaseVersionCount = 10;

enum class StorageKind {
    FlatFiles,  // flat table files ("*.mti") in the base folder
    Container,  // one container database file "tipstrove.edb" in the base folder
};

struct BaseVersionInfo {
    BaseVersion version;
    std::string_view name;         // "2001 v4.0", "2002 v1.0", "2002 v2.0", "2003", ...
    std::string_view registryKey;  // below HKEY_LOCAL_MACHINE
    StorageKind storage;
    // Data files inside the base folder (the "Cheat" value) that the update touches.
    std::vector<std::string_view> files;
    // Tables inside the container file (container versions only).
    std::vector<std::string_view> containerTables;
    // Row of the "[ Database installed ] " group on the main window's update page.
    std::string_view captionLabel;  // component name, e.g. "Label7"
    std::string_view captionText;   // e.g. " Tipstrove-Database 2001"
    std::string_view statusLabel;   // "Yes"/"No", e.g. "Label26"
    std::string_view tickImage;     // shown once the version has been updated, e.g. "Image9"
};

// Root of every base key.
inline constexpr std::string_view kRegistryRoot = "HKEY_LOCAL_MACHINE";
// Values of a base key, in the order the probe reads them.
inline constexpr std::string_view kValueTabelle = "Tabelle";
inline constexpr std::string_view kValuePfad = "Pfad";
inline constexpr std::string_view kValueCheat = "Cheat";
inline constexpr std::string_view kValueZahl = "Zahl";
// The container database file of the versions 2003 to 2009.
inline constexpr std::string_view kContainerFileName = "tipstrove.edb";

// All ten versions, indexed by BaseVersion (2001 v4.0, 2002 v1.0, 2002 v2.0, 2003 ... 2009).
const std::array<BaseVersionInfo, kBaseVersionCount>& BaseVersions();
const BaseVersionInfo& Info(BaseVersion version);

// The order in which the main window probes when it is created (and fills its rows).
const std::array<BaseVersion, kBaseVersionCount>& MainWindowProbeOrder();
// The order in which the start window probes when it is created.
const std::array<BaseVersion, kBaseVersionCount>& StartWindowProbeOrder();
// The order of the update run on the main window's update page.
const std::array<BaseVersion, kBaseVersionCount>& UpdateRunOrder();
// The order of the direct update from the start window.
const std::array<BaseVersion, kBaseVersionCount>& DirectUpdateOrder();

}  // namespace update
