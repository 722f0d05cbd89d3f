// Shared by the fault, kill and second-writer tests: fresh copies of the
// sample issue and of small sample bases (the flat base 2002 v2.0 and the
// container base 2009), what the bases hold, and "opens and passes the check".
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "tests/update/update_support.h"

namespace faulttest {

inline constexpr const char* kPassword = "470215836";

// The bases of one run: a scratch folder with issue/, 2002v2/ and 2009/.
struct Bases {
    Bases();
    updtest::ScratchDir dir;
    std::string issue;   // ends in '/'
    std::string flat;    // 2002v2/
    std::string vault;   // 2009/
    std::string edb;     // 2009/tipstrove.edb
    platform::MemoryRegistry registry;
    // A registry file naming the bases, for a tipstrove-cli process.
    std::string WriteRegistryFile() const;
};

// Entries of every base table: table -> (title, system) -> text.
using Contents = std::map<std::string, std::map<std::pair<std::string, std::string>, std::string>>;
Contents Read(const Bases& b);

// Opens every table of every base with our engines, as the update would
// (which plays back what an interrupted update left), closes it again, and
// runs the structural check. Returns what went wrong, empty when nothing.
std::vector<std::string> OpenAndCheck(const Bases& b);

}  // namespace faulttest
