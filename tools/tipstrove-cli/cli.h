// tipstrove-cli: the update run of the issue program without any window.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace platform {
class ProcessTable;
class Registry;
}  // namespace platform
namespace update {
class ContainerObjects;
}

namespace cli {

extern const char* const kUsage;

struct CliContext {
    // The registry as the program reads it (Registry::FromEnvironment when null).
    const platform::Registry* registry = nullptr;
    // Where old programs are ended (the machine's when null).
    platform::ProcessTable* processes = nullptr;
    // Whether a program window with a title is open (the desktop is asked when empty).
    std::function<bool(const std::string& title)> windowOpen;
    // The container database and its four tables (none: container versions are skipped).
    update::ContainerObjects* container = nullptr;
};

// Runs the command line (arguments without the program name). Lines go to
// out, messages and errors to err. Returns the exit status: 0 after a
// complete run, 1 when a table operation failed, 2 for a wrong command line.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
         const CliContext& context = {});

}  // namespace cli
