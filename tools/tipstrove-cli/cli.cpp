#include "tools/tipstrove-cli/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <ostream>

#include "flattable/minitable.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tools/tipstrove-cli/commands.h"
#include "update/direct.h"
#include "update/program_tables.h"
#include "update/run.h"
#include "update/vault/vault_container.h"

namespace cli {

const char* const kUsage =
    "usage: tipstrove-cli update [--direct] [--issue DIR] [--dry-run] [--summary]\n"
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
    "--dry-run takes every decision of the update (which entries would be\n"
    "appended, which overwritten, which left alone) on tables opened read only\n"
    "and writes nothing: no base file changes, no program is ended, and with\n"
    "--direct there is no closing sequence. It prints the same lines as the\n"
    "update would.\n"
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
    "With --summary, and whenever standard output is a terminal, a summary\n"
    "follows after an empty line: \"summary:\" (\"summary (dry run, nothing\n"
    "written):\") and one line per base version,\n"
    "  <version>: <a> added, <c> changed, <l> left alone\n"
    "where \"left alone\" counts the issue's entries that the base already held\n"
    "and that the update did not overwrite (the base's entry was as new or newer);\n"
    "skipped and failed versions say so. On a terminal, a progress bar runs on\n"
    "standard error meanwhile.\n"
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

// The command line has no window: what the window would show goes to err,
// the progress to the terminal's bar. The closing sequence of the direct
// update is told instead of performed.
class StreamView : public update::DirectUpdateView {
public:
    StreamView(std::ostream& err, ProgressBar& bar) : err_(err), bar_(bar) {}
    void SetCursor(update::RunCursor) override {}
    void SetWorkProcess(const std::string& cheat) override { bar_.SetLabel(ForTerminal(cheat)); }
    void SetProgressRange(int min, int max) override { bar_.SetRange(min, max); }
    void SetProgressPosition(int position) override { bar_.SetPosition(position); }
    void ShowVersionUpdated(update::BaseVersion) override {}
    void RepaintInstalledGroup() override {}
    void ShowMessage(const std::string& text) override {
        bar_.Clear();
        err_ << ForTerminal(text) << '\n';
    }
    void CloseStartWindow() override {}
    void StartProgram(const std::string& program) override {
        bar_.Clear();
        err_ << "would start " << program << '\n';
    }

private:
    std::ostream& err_;
    ProgressBar& bar_;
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

std::string SummaryLine(const update::VersionOutcome& outcome) {
    std::string line = "  " + std::string(update::Info(outcome.version).name) + ": ";
    if (outcome.failed) return line + "failed";
    if (!outcome.updated) return line + "skipped";
    int added = 0, changed = 0, left = 0;
    for (const update::TableCounts& c : outcome.tables) {
        added += c.added;
        changed += c.changed;
        left += c.leftAlone;
    }
    return line + std::to_string(added) + " added, " + std::to_string(changed) + " changed, " + std::to_string(left) +
           " left alone";
}

const char* const kOverview =
    "usage: tipstrove-cli COMMAND [OPTIONS]\n"
    "\n"
    "The Tipstrove 12.2009 issue without its windows.\n"
    "\n"
    "Commands:\n";

void PrintOverview(std::ostream& s) {
    s << kOverview;
    for (const Command& c : Commands()) s << "  " << c.summary << '\n';
    s << "\n"
         "tipstrove-cli COMMAND --help tells more about each. Exit status: 0 on success,\n"
         "1 when the work failed (a table operation, a damaged base found), 2 for a\n"
         "wrong command line. Messages go to standard error.\n";
}

}  // namespace

std::string ForTerminal(const std::string& bytes) { return ValidUtf8(bytes) ? bytes : platform::Cp1252ToUtf8(bytes); }

// ---- options ------------------------------------------------------------------

Options::Options(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                 const std::vector<std::string>& valued) {
    auto known = [](const std::vector<std::string>& names, const std::string& n) {
        return std::find(names.begin(), names.end(), n) != names.end();
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() > 1 && a[0] == '-') {
            const std::size_t eq = a.find('=');
            const std::string name = a.substr(0, eq);
            if (known(flags, name) && eq == std::string::npos) {
                flags_.push_back(name);
            } else if (known(valued, name)) {
                if (eq != std::string::npos) {
                    values_.emplace_back(name, a.substr(eq + 1));
                } else if (i + 1 < args.size()) {
                    values_.emplace_back(name, args[++i]);
                } else {
                    ok_ = false;
                    error_ = "missing value after " + name;
                    return;
                }
            } else {
                ok_ = false;
                error_ = "unknown option " + a;
                return;
            }
        } else {
            positional_.push_back(a);
        }
    }
}

bool Options::Flag(const std::string& name) const {
    return std::find(flags_.begin(), flags_.end(), name) != flags_.end();
}

bool Options::Has(const std::string& name) const {
    for (const auto& [n, v] : values_) {
        if (n == name) return true;
    }
    return false;
}

std::string Options::Value(const std::string& name, const std::string& fallback) const {
    std::string value = fallback;
    for (const auto& [n, v] : values_) {
        if (n == name) value = v;
    }
    return value;
}

int UsageError(Io& io, const std::string& message, const char* usage) {
    if (!message.empty()) io.err << "tipstrove-cli: " << message << "\n\n";
    io.err << usage;
    return kUsageError;
}

// ---- progress bar -------------------------------------------------------------

ProgressBar::ProgressBar(Io& io)
    : err_(io.err), enabled_(io.context.errIsTerminal), columns_(std::max(20, io.context.terminalColumns)) {}

ProgressBar::~ProgressBar() { Clear(); }

void ProgressBar::SetLabel(const std::string& label) {
    label_ = label;
    Draw();
}

void ProgressBar::SetRange(int min, int max) {
    min_ = min;
    max_ = max;
    position_ = min;
    Draw();
}

void ProgressBar::SetPosition(int position) {
    position_ = position;
    Draw();
}

void ProgressBar::Draw() {
    if (!enabled_) return;
    const long span = static_cast<long>(max_) - min_;
    long done = static_cast<long>(position_) - min_;
    done = std::clamp(done, 0L, std::max(span, 0L));
    const int percent = span > 0 ? static_cast<int>(done * 100 / span) : (position_ >= max_ ? 100 : 0);
    if (shown_ && percent == drawnPercent_ && label_ == drawnLabel_) return;
    // label, blank, [bar], blank, percentage: the line stays one short of the width.
    const int width = columns_ - 1;
    int labelWidth = std::min(static_cast<int>(label_.size()), width / 2);
    const int barWidth = std::max(10, width - labelWidth - 8);
    if (labelWidth + barWidth + 8 > width) labelWidth = std::max(0, width - barWidth - 8);
    std::string label = label_;
    if (static_cast<int>(label.size()) > labelWidth) {
        // Keep the end of a long folder name, which tells most.
        label = labelWidth > 3 ? "..." + label.substr(label.size() - static_cast<std::size_t>(labelWidth - 3)) : "";
    }
    const int filled = barWidth * percent / 100;
    std::string line = "\r" + label + (label.empty() ? "" : " ") + "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(barWidth - filled), '.') + "] ";
    std::string pct = std::to_string(percent) + "%";
    line += std::string(4 - std::min<std::size_t>(4, pct.size()), ' ') + pct;
    err_ << line << std::flush;
    shown_ = true;
    drawnPercent_ = percent;
    drawnLabel_ = label_;
}

void ProgressBar::Clear() {
    if (!enabled_ || !shown_) return;
    err_ << '\r' << std::string(static_cast<std::size_t>(columns_ - 1), ' ') << '\r' << std::flush;
    shown_ = false;
    drawnPercent_ = -1;
}

// ---- update -------------------------------------------------------------------

int RunUpdate(const std::vector<std::string>& args, Io& io) {
    const Options options(args, {"--direct", "--dry-run", "--summary"}, {"--issue"});
    if (!options.ok()) return UsageError(io, options.error(), kUsage);
    if (!options.Positional().empty()) return UsageError(io, "unexpected " + options.Positional()[0], kUsage);
    const std::string issueDir = options.Value("--issue", ".");
    if (issueDir.empty()) return UsageError(io, "--issue needs a folder", kUsage);
    const bool direct = options.Flag("--direct");
    const bool dryRun = options.Flag("--dry-run");
    const bool summary = options.Flag("--summary") || io.context.outIsTerminal;
    const CliContext& context = io.context;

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
        io.err << ForTerminal(error) << '\n';
        return kFailed;
    }

    // The program's flat tables: the browse tables open as at program
    // start, relative to the current directory; the others closed.
    update::ProgramTables tables;
    update::RunOptions runOptions;
    runOptions.registry = registry;
    runOptions.programFolder = cwd.Folder();
    runOptions.processes = context.processes;
    runOptions.windowOpen = context.windowOpen;
    runOptions.dryRun = dryRun;
    // The program's container database and tables, unless given.
    std::unique_ptr<update::VaultContainer> ownContainer;
    runOptions.container = context.container;
    if (!runOptions.container) {
        ownContainer = std::make_unique<update::VaultContainer>();
        runOptions.container = ownContainer.get();
    }
    if (dryRun) {
        tables.SetReadOnly(true);
        runOptions.container->SetReadOnly(true);
    }

    ProgressBar bar(io);
    StreamView view(io.err, bar);
    int status = kOk;
    update::RunReport report;
    try {
        tables.OpenBrowseTables();
        if (direct && !dryRun) {
            update::DirectUpdate run(tables.tables(), view, runOptions);
            try {
                run.Run();
            } catch (...) {
                report = run.Report();
                throw;
            }
            report = run.Report();
        } else {
            if (direct) {
                runOptions.order = update::DirectUpdateOrder();
                runOptions.direct = true;
            }
            update::UpdateRun run(tables.tables(), view, runOptions);
            try {
                run.Run();
            } catch (...) {
                report = run.Report();
                throw;
            }
            report = run.Report();
        }
    } catch (const std::exception& e) {
        view.ShowMessage(e.what());
        status = kFailed;
    }
    bar.Clear();
    if (dryRun) runOptions.container->SetReadOnly(false);
    for (const update::VersionOutcome& outcome : report.versions) io.out << update::OutcomeLine(outcome) << '\n';
    if (summary) {
        io.out << '\n' << (dryRun ? "summary (dry run, nothing written):" : "summary:") << '\n';
        for (const update::VersionOutcome& outcome : report.versions) io.out << SummaryLine(outcome) << '\n';
    }
    io.out.flush();
    return status;
}

// ---- the command table --------------------------------------------------------

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"bases", "tipstrove-cli bases", kBasesUsage, RunBases},
        {"update", "tipstrove-cli update [--direct] [--issue DIR] [--dry-run] [--summary]", kUsage, RunUpdate},
        {"search", "tipstrove-cli search TEXT [--text] [--issue DIR]", kSearchUsage, RunSearch},
        {"show", "tipstrove-cli show TITLE [--collection N] [--system S] [--issue DIR]", kShowUsage, RunShow},
        {"export", "tipstrove-cli export TITLE [--rtf] [--output FILE] [--collection N] [--system S] [--issue DIR]",
         kExportUsage, RunExport},
        {"export-base", "tipstrove-cli export-base PATH OUT.sqlite [--password P]", kExportBaseUsage, RunExportBase},
#if defined(TIP_HAVE_CHECK)
        {"check", "tipstrove-cli check PATH [--password P]", kCheckUsage, RunCheck},
#endif
        {"rebuild", "tipstrove-cli rebuild PATH [--password P]", kRebuildUsage, RunRebuild},
    };
    return commands;
}

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliContext& context) {
    Io io{out, err, context};
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        PrintOverview(out);
        return kOk;
    }
    if (args.empty()) {
        PrintOverview(err);
        return kUsageError;
    }
    for (const Command& c : Commands()) {
        if (args[0] != c.name) continue;
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        if (std::find(rest.begin(), rest.end(), "--help") != rest.end() ||
            std::find(rest.begin(), rest.end(), "-h") != rest.end()) {
            out << c.usage;
            return kOk;
        }
        try {
            return c.run(rest, io);
        } catch (const std::exception& e) {
            err << ForTerminal(e.what()) << '\n';
            return kFailed;
        }
    }
    err << "tipstrove-cli: unknown command " << args[0] << "\n\n";
    PrintOverview(err);
    return kUsageError;
}

}  // namespace cli
