// Running processes: listing and ending them (from /proc).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct ProcessInfo {
    pid_t pid = 0;
    std::string exePath;      // target of /proc/<pid>/exe; empty when not readable
    std::string commandName;  // first command-line argument; under Wine a Windows path such as "C:\\TSV\\TSV0401.EXE"
    std::string shortName;    // the kernel's short name (comm), at most 15 bytes
};

// The last component of a path, splitting at '/' and at '\\'.
std::string PathFileName(const std::string& path);

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    static ProcessTable* Default();

    // Every live process of the machine (zombies are left out).
    virtual std::vector<ProcessInfo> List() = 0;
    // Ends a process at once (as TerminateProcess does). Returns success.
    virtual bool Terminate(pid_t pid) = 0;
};

// Whether a process runs the named executable: the file name of its
// executable (exe link, first argument with '/' or '\\' separators, or the
// short name) or its whole executable path equals name, without regard to
// letter case.
bool ProcessMatchesName(const ProcessInfo& p, const std::string& name);

// Ends every process that matches the name, never the calling process
// itself. Returns whether the last termination attempted succeeded (false
// when none matched).
bool KillProcessByName(const std::string& name, ProcessTable* table = nullptr);

}  // namespace platform
