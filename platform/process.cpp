// Processes from /proc. Under Wine the executable link points at Wine's
// loader, while the first argument carries the Windows path of the program
// ("C:\TSV\TSV0401.EXE") and the short name its file name; all three are
// looked at when a process is matched by name.

#include "platform/process.h"

#include "platform/text.h"

#include <cctype>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <sstream>
#include <unistd.h>

namespace platform {
namespace {

// Reads the whole file in binary mode; an unreadable file gives an empty string.
std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A ProcessTable over /proc: List reads stat, exe, cmdline and comm for each numeric entry, and
// Terminate sends SIGKILL.
class ProcTable final : public ProcessTable {
public:
    std::vector<ProcessInfo> List() override {
        std::vector<ProcessInfo> list;
        DIR* d = opendir("/proc");
        if (d == nullptr) return list;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // Only all-digit entries are processes.
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string dir = "/proc/" + name;
            const std::string stat = ReadSmallFile(dir + "/stat");
            // The state follows the command name in parentheses. rfind skips any ')' inside the
            // name, so "12 (a) b) S ..." gives state 'S'.
            const size_t close = stat.rfind(')');
            if (stat.empty() || close == std::string::npos || close + 2 >= stat.size()) continue;
            const char state = stat[close + 2];
            if (state == 'Z' || state == 'X' || state == 'x') continue;  // already ended

            ProcessInfo p;
            p.pid = static_cast<pid_t>(std::stol(name));
            char buf[PATH_MAX];
            // readlink writes no terminating NUL, so the byte count n sets the length.
            const ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
            if (n > 0) {
                p.exePath.assign(buf, static_cast<size_t>(n));
                // A running executable whose file was removed shows as "path (deleted)"; the
                // suffix is cut so name matching sees the plain path.
                static const std::string kDeleted = " (deleted)";
                if (p.exePath.size() > kDeleted.size() &&
                    p.exePath.compare(p.exePath.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
                    p.exePath.resize(p.exePath.size() - kDeleted.size());
            }
            const std::string cmdline = ReadSmallFile(dir + "/cmdline");
            // cmdline holds NUL-separated arguments; only the first is kept.
            p.commandName = cmdline.substr(0, cmdline.find('\0'));
            p.shortName = ReadSmallFile(dir + "/comm");
            while (!p.shortName.empty() && p.shortName.back() == '\n') p.shortName.pop_back();
            list.push_back(std::move(p));
        }
        closedir(d);
        return list;
    }

    bool Terminate(pid_t pid) override {
        // Non-positive pids are refused, since kill with 0 or a negative pid signals process
        // groups.
        if (pid <= 0) return false;
        return kill(pid, SIGKILL) == 0;
    }
};

}  // namespace

std::string PathFileName(const std::string& path) {
    // Either separator counts, so "C:\Games\x.exe" and "/usr/bin/x.exe" both give "x.exe".
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

bool ProcessMatchesName(const ProcessInfo& p, const std::string& name) {
    if (name.empty()) return false;
    // Empty fields never match, so a process with an unreadable exe link is judged by its other
    // names.
    auto same = [&](const std::string& s) { return !s.empty() && EqualsIgnoreCaseUtf8(s, name); };
    return same(PathFileName(p.exePath)) || same(PathFileName(p.commandName)) || same(p.shortName) ||
           same(p.exePath) || same(p.commandName);
}

bool KillProcessByName(const std::string& name, ProcessTable* table) {
    if (table == nullptr) table = ProcessTable::Default();
    // The caller's own pid is skipped, so killing by its own name never ends it.
    const pid_t self = getpid();
    bool last = false;
    for (const ProcessInfo& p : table->List()) {
        if (p.pid == self || !ProcessMatchesName(p, name)) continue;
        last = table->Terminate(p.pid);
    }
    return last;
}

ProcessTable* ProcessTable::Default() {
    static ProcTable table;
    return &table;
}

}  // namespace platform
