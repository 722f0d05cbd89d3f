// tipstrove-cli: the issue program's work without any window: the update run
// (also as a dry run), the installed bases, the title search, showing and
// exporting entries, a base exported to SQLite, and the structural check
// and index rebuild of a base.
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
    // Whether standard output and standard error are terminals: a progress
    // bar goes to a terminal on standard error, the update's summary to one
    // on standard output.
    bool outIsTerminal = false;
    bool errIsTerminal = false;
    int terminalColumns = 80;
};

// Runs the command line (arguments without the program name). Results go to
// out, messages and errors to err. Returns the exit status: 0 on success, 1
// when the work failed (a table operation, a check that finds damage), 2 for
// a wrong command line.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
         const CliContext& context = {});

}  // namespace cli
