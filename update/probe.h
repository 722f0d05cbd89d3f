// The registry probe: does a base version count as installed, and where are
// its files? A base version is installed when its key holds "Tabelle",
// "Pfad" and "Cheat" as strings (each may be missing, reading as empty
// text) and "Zahl" as a 32-bit integer (which must be present). Every
// failure means "not installed" and is never reported.
#pragma once

#include <string>
#include <vector>

#include "update/versions.h"

namespace platform {
class Registry;
}

namespace update {

struct ProbeResult {
    bool installed = false;
    // The "Cheat" value as stored: the base folder, with its trailing
    // separator, to which file names are appended. Empty when not installed.
    std::string cheat;
    // The same folder made usable for file access on this machine
    // (Registry::MapPath): a Windows drive path maps into the Wine prefix.
    std::string folder;
};

ProbeResult ProbeBase(const platform::Registry& registry, const BaseVersionInfo& version);
ProbeResult ProbeBase(const platform::Registry& registry, BaseVersion version);

struct ProbedVersion {
    BaseVersion version;
    ProbeResult result;
};
// Probes every version of the given order, in that order.
std::vector<ProbedVersion> ProbeAll(const platform::Registry& registry,
                                    const std::array<BaseVersion, kBaseVersionCount>& order);

}  // namespace update
