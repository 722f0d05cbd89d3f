// vaulttool: look inside container bases, and run the engine's compression.
#include "tools/vaulttool/command.h"

#include <algorithm>
#include <iostream>

namespace vaulttool {
// A function-local static exists as soon as it is first called. Registrars in other source files
// can therefore add to it during static initialisation, whatever order the files initialise in.
std::vector<Command>& commands() {
    static std::vector<Command> all;
    return all;
}
}  // namespace vaulttool

int main(int argc, char** argv) {
    auto& cmds = vaulttool::commands();
    // Sorting by name fixes the order of the usage listing.
    std::sort(cmds.begin(), cmds.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    if (argc >= 2) {
        std::string name = argv[1];
        for (const auto& c : cmds) {
            if (c.name == name) return c.run(std::vector<std::string>(argv + 2, argv + argc));
        }
        std::cerr << "vaulttool: unknown command \"" << name << "\"\n";
    }
    std::cerr << "usage:\n";
    for (const auto& c : cmds) std::cerr << "  vaulttool " << c.usage << "\n";
    // Both a missing and an unknown command end with the usage list and status 2.
    return 2;
}
