// vaulttool's sub-commands register themselves here, one source file each.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vaulttool {

// args holds the words after the sub-command's name. Returns the exit status.
using CommandFn = std::function<int(const std::vector<std::string>& args)>;

struct Command {
    std::string name;
    std::string usage;  // one line, shown by "vaulttool" without arguments
    CommandFn run;
};

std::vector<Command>& commands();

struct Registrar {
    Registrar(std::string name, std::string usage, CommandFn run) {
        commands().push_back({std::move(name), std::move(usage), std::move(run)});
    }
};

}  // namespace vaulttool
