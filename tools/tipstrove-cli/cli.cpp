#include "tools/tipstrove-cli/cli.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <ostream>

#include "flattable/minitable.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "update/direct.h"
#include "update/program_tables.h"
#include "update/run.h"
#include "update/vault/vault_container.h"

namespace cli {

const char* const kUsage =
    "usage: tipstrove-cli update [--direct] [--issue DIR]\n"
    "\n"
    "Copies the issue's PC cheats, walkthroughs and console cheats into every\n"
    "installed Tipstrove-DataBase, as the button \"-[ Update ]-\" of the issue does.\n"
    "With --direct, as \"-[ Direct Update ]-\" of the start window does: in its\n"
    "order of versions and with its locate options; the closing message and the\n"
    "start of the issue's uninstaller (\"uninstal.exe\") are reported on standard\n"
    "error instead of being shown and performed.\n"
    "The installed bases are read from the registry as the program reads it\n"
    "(the file named by TIPSTROVE_REGISTRY, else Wine's system.reg). DIR, the\n"
    "current directory by default, is the issue's folder: News.mti, walks.mti\n"
    "and kons.mti are read there. Running copies of Tsv0401.exe and\n"
    "Base2002.exe are ended first.\n"
    "\n"
    "One line per base version goes to standard output, in the order of the run:\n"
    "  <version>: skipped\n"
    "      not installed, or its files do not open\n"
    "  <version>: updated <table> +<added> ~<changed>[, <table> +<added> ~<changed>...]\n"
    "      per base table: entries appended (+) and entries overwritten (~);\n"
    "      2001 v4.0 adds \" (flags reset <n>)\" to cheat.mti when n entries had\n"
    "      their flag \"2\" of the previous update turned into \"1\"\n"
    "  <version>: failed\n"
    "      a table operation failed; the run stopped there\n"
    "for example\n"
    "  2001 v4.0: updated cheat.mti +12 ~3 (flags reset 40), new.mti +104 ~0\n"
    "  2004: skipped\n"
    "  2002 v2.0: updated cheat.mti +12 ~3, walk.mti +40 ~0, konsole.mti +55 ~7\n"
    "  2009: updated cheat +12 ~3, walk +40 ~0, konsole +55 ~7, update +1 ~0\n"
    "<version> is one of 2001 v4.0, 2002 v1.0, 2002 v2.0, 2003 ... 2009.\n"
    "\n"
    "A running copy of a container base's program (a window titled, for example,\n"
    "\"Tipstrove-DataBase 2004\") stops the run with its message.\n"
    "Messages the program would show go to standard error. Exit status: 0 after\n"
    "a complete run, 1 when a table operation failed, 2 for a wrong command line.\n";

namespace {

bool ValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || s.size() - i <= static_cast<std::size_t>(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) return false;
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// Engine messages are Windows-1252; platform messages may already be UTF-8.
std::string ForTerminal(const std::string& bytes) { return ValidUtf8(bytes) ? bytes : platform::Cp1252ToUtf8(bytes); }

// The command line has no window: what the window would show goes to err.
// The closing sequence of the direct update is told instead of performed.
class StreamView : public update::DirectUpdateView {
public:
    explicit StreamView(std::ostream& err) : err_(err) {}
    void SetCursor(update::RunCursor) override {}
    void SetWorkProcess(const std::string&) override {}
    void SetProgressRange(int, int) override {}
    void SetProgressPosition(int) override {}
    void ShowVersionUpdated(update::BaseVersion) override {}
    void RepaintInstalledGroup() override {}
    void ShowMessage(const std::string& text) override { err_ << ForTerminal(text) << '\n'; }
    void CloseStartWindow() override {}
    void StartProgram(const std::string& program) override { err_ << "would start " << program << '\n'; }

private:
    std::ostream& err_;
};

// Changes the current directory for the run and goes back afterwards.
class CurrentDirectory {
public:
    bool Enter(const std::string& dir, std::string* error) {
        char buf[PATH_MAX];
        if (getcwd(buf, sizeof buf)) saved_ = buf;
        if (chdir(dir.c_str()) != 0) {
            *error = "cannot change to " + dir + ": " + std::strerror(errno);
            return false;
        }
        if (!getcwd(buf, sizeof buf)) {
            *error = "cannot read the current directory: " + std::string(std::strerror(errno));
            return false;
        }
        folder_ = buf;
        if (folder_.empty() || folder_.back() != '/') folder_ += '/';
        return true;
    }
    ~CurrentDirectory() {
        if (!saved_.empty() && chdir(saved_.c_str()) != 0) {
            // Nothing sensible is left to do at the end of the command.
        }
    }
    const std::string& Folder() const { return folder_; }

private:
    std::string saved_;
    std::string folder_;
};

}  // namespace

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliContext& context) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        out << kUsage;
        return 0;
    }
    std::string issueDir = ".";
    bool direct = false;
    bool ok = !args.empty() && args[0] == "update";
    for (std::size_t i = 1; ok && i < args.size(); ++i) {
        if (args[i] == "--direct") {
            direct = true;
        } else if (args[i] == "--issue" && i + 1 < args.size()) {
            issueDir = args[++i];
        } else if (args[i].rfind("--issue=", 0) == 0) {
            issueDir = args[i].substr(8);
        } else {
            ok = false;
        }
    }
    if (!ok || issueDir.empty()) {
        err << kUsage;
        return 2;
    }

    std::unique_ptr<platform::Registry> ownRegistry;
    const platform::Registry* registry = context.registry;
    if (!registry) {
        ownRegistry = platform::Registry::FromEnvironment();
        registry = ownRegistry.get();
    }

    // DIR is both the current directory and the program's folder.
    CurrentDirectory cwd;
    std::string error;
    if (!cwd.Enter(issueDir, &error)) {
        err << ForTerminal(error) << '\n';
        return 1;
    }

    // The program's flat tables: the browse tables open as at program
    // start, relative to the current directory; the others closed.
    update::ProgramTables tables;
    update::RunOptions options;
    options.registry = registry;
    options.programFolder = cwd.Folder();
    options.processes = context.processes;
    options.windowOpen = context.windowOpen;
    // The program's container database and tables, unless given.
    std::unique_ptr<update::VaultContainer> ownContainer;
    options.container = context.container;
    if (!options.container) {
        ownContainer = std::make_unique<update::VaultContainer>();
        options.container = ownContainer.get();
    }
    int status = 0;
    if (direct) {
        StreamView view(err);
        update::DirectUpdate run(tables.tables(), view, options);
        try {
            tables.OpenBrowseTables();
            run.Run();
        } catch (const std::exception& e) {
            view.ShowMessage(e.what());
            status = 1;
        }
        for (const update::VersionOutcome& outcome : run.Report().versions) out << update::OutcomeLine(outcome) << '\n';
        out.flush();
        return status;
    }
    StreamView view(err);
    update::UpdateRun run(tables.tables(), view, options);
    try {
        tables.OpenBrowseTables();
        run.Run();
    } catch (const std::exception& e) {
        view.ShowMessage(e.what());
        status = 1;
    }
    for (const update::VersionOutcome& outcome : run.Report().versions) out << update::OutcomeLine(outcome) << '\n';
    out.flush();
    return status;
}

}  // namespace cli
