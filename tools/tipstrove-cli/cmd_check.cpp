// tipstrove-cli check: the structural check of a flat table, a container
// database or a base folder, as the check library finds it.
#include <ostream>

#include "check/check.h"
#include "platform/text.h"
#include "tools/tipstrove-cli/commands.h"
#include "update/vault/vault_container.h"

namespace cli {

// Runs the check library over one path and prints each finding as its own line, followed by a
// one-line verdict. RunCheck accepts only --password and exactly one path, converts the password
// (or the built-in vault password) from UTF-8 to code page 1252, and hands both to RunCheckOn.
const char* const kCheckUsage =
    "usage: tipstrove-cli check PATH [--password P]\n"
    "\n"
    "Checks a base against every rule of its file format and says in plain\n"
    "words what is wrong. PATH is a flat table (its .mti file; the data, index\n"
    "and memo files beside it are checked with it), a container file\n"
    "(tipstrove.edb), or a folder (every table and container file in it).\n"
    "Nothing is written. One line per finding goes to standard output:\n"
    "  damage: <file>: <what is wrong>\n"
    "  harmless: <file>: <a leftover the format allows>\n"
    "then the verdict, \"<PATH>: no damage found\" or \"<PATH>: damaged\"\n"
    "(\"tipstrove-cli rebuild PATH\" repairs damaged indexes).\n"
    "P is the container's password; without --password the Tipstrove-DataBase's\n"
    "own is used.\n"
    "Exit status: 0 when no damage was found, 1 when some was, 2 for a wrong\n"
    "command line.\n";

int RunCheckOn(const std::string& path, const std::string& password, Io& io) {
    // Findings are printed in the order CheckPath returns them, all before the verdict line.
    const std::vector<check::Finding> findings = check::CheckPath(path, password);
    for (const check::Finding& f : findings) io.out << ForTerminal(check::Describe(f)) << '\n';
    // Only damage decides the verdict. A list holding nothing but harmless findings still reports
    // no damage and returns kOk.
    const bool damaged = check::HasDamage(findings);
    io.out << path << (damaged ? ": damaged\n" : ": no damage found\n");
    io.out.flush();
    return damaged ? kFailed : kOk;
}

int RunCheck(const std::vector<std::string>& args, Io& io) {
    const Options options(args, {}, {"--password"});
    if (!options.ok()) return UsageError(io, options.error(), kCheckUsage);
    // No path is as much a usage error as two or more.
    if (options.Positional().size() != 1) return UsageError(io, "needs one PATH", kCheckUsage);
    const std::string password =
        platform::Utf8ToCp1252(options.Has("--password") ? options.Value("--password") : update::kVaultPassword);
    return RunCheckOn(options.Positional()[0], password, io);
}

}  // namespace cli
