// tipcheck PATH [--password P]
//
// The structural check of a base: a flat table (its ".mti" definition
// file), a container database file, or every base in a folder. One line per
// finding on standard output; exit status 0 when nothing or only harmless
// leftovers were found, 1 when something is damaged, 2 for a wrong command
// line.
#include "check/check.h"
#include "platform/text.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: tipcheck PATH [--password P]\n"
    "\n"
    "Checks a flat table (PATH names its .mti file), a container database\n"
    "(P is its password when it has one) or every base in the folder PATH\n"
    "against the rules of its format, and says what is wrong:\n"
    "  harmless: <file>: <text>   leftovers that cost room or time, nothing else\n"
    "  damage: <file>: <text>     anything a program would fail on or lose entries by\n"
    "Exit status: 0 clean or harmless findings only, 1 damage, 2 wrong command line.\n";

bool ValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || s.size() - i <= static_cast<size_t>(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0xC0) != 0x80) return false;
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string path, password;
    bool ok = true;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--password" && i + 1 < args.size()) {
            password = args[++i];
        } else if (args[i].rfind("--password=", 0) == 0) {
            password = args[i].substr(11);
        } else if (args[i] == "-h" || args[i] == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (path.empty() && !args[i].empty() && args[i][0] != '-') {
            path = args[i];
        } else {
            ok = false;
        }
    }
    if (!ok || path.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    const std::vector<check::Finding> findings = check::CheckPath(path, password);
    for (const check::Finding& f : findings) {
        // Names and texts from the files are Windows-1252.
        const std::string line = check::Describe(f);
        std::cout << (ValidUtf8(line) ? line : platform::Cp1252ToUtf8(line)) << '\n';
    }
    if (findings.empty()) std::cout << path << ": no findings\n";
    return check::HasDamage(findings) ? 1 : 0;
}
