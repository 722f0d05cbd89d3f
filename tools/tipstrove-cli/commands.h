// The commands of tipstrove-cli and what they share: the streams, the
// terminal progress bar, the reading of options and texts for the terminal.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/tipstrove-cli/cli.h"

namespace cli {

struct Io {
    std::ostream& out;
    std::ostream& err;
    const CliContext& context;
};

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsageError = 2;

// One command: its name, its usage text (printed by --help and after a
// wrong command line) and what runs it. args are the arguments after the
// command's name.
struct Command {
    const char* name;
    const char* summary;  // one line for the overall usage
    const char* usage;
    int (*run)(const std::vector<std::string>& args, Io& io);
};
const std::vector<Command>& Commands();

int RunBases(const std::vector<std::string>& args, Io& io);
int RunUpdate(const std::vector<std::string>& args, Io& io);
int RunSearch(const std::vector<std::string>& args, Io& io);
int RunShow(const std::vector<std::string>& args, Io& io);
int RunExport(const std::vector<std::string>& args, Io& io);
int RunExportBase(const std::vector<std::string>& args, Io& io);
int RunRebuild(const std::vector<std::string>& args, Io& io);
#if defined(TIP_HAVE_CHECK)
int RunCheck(const std::vector<std::string>& args, Io& io);
// The check of a path: findings and verdict to out; kOk or kFailed.
int RunCheckOn(const std::string& path, const std::string& password, Io& io);
#endif

extern const char* const kBasesUsage;
extern const char* const kSearchUsage;
extern const char* const kShowUsage;
extern const char* const kExportUsage;
extern const char* const kExportBaseUsage;
extern const char* const kRebuildUsage;
extern const char* const kCheckUsage;

// Engine messages are Windows-1252; platform messages may already be UTF-8.
std::string ForTerminal(const std::string& bytes);

// The options of a command line: flags, options with a value ("--name V" or
// "--name=V") and positional arguments, in any order. Anything else is a
// usage error.
class Options {
public:
    Options(const std::vector<std::string>& args, const std::vector<std::string>& flags,
            const std::vector<std::string>& valued);
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    bool Flag(const std::string& name) const;
    bool Has(const std::string& name) const;
    std::string Value(const std::string& name, const std::string& fallback = std::string()) const;
    const std::vector<std::string>& Positional() const { return positional_; }

private:
    bool ok_ = true;
    std::string error_;
    std::vector<std::string> flags_;
    std::vector<std::pair<std::string, std::string>> values_;
    std::vector<std::string> positional_;
};

// A usage error: the message and the command's usage on standard error.
int UsageError(Io& io, const std::string& message, const char* usage);

// A progress bar on a terminal, on standard error: a label, the bar and the
// percentage on one line, redrawn in place when the percentage or the label
// changes and wiped by Clear. Without a terminal it writes nothing.
class ProgressBar {
public:
    explicit ProgressBar(Io& io);
    ~ProgressBar();
    bool Enabled() const { return enabled_; }
    void SetLabel(const std::string& label);
    void SetRange(int min, int max);
    void SetPosition(int position);
    void Clear();

private:
    void Draw();

    std::ostream& err_;
    bool enabled_;
    int columns_;
    std::string label_;
    int min_ = 0;
    int max_ = 0;
    int position_ = 0;
    int drawnPercent_ = -1;
    std::string drawnLabel_;
    bool shown_ = false;
};

}  // namespace cli
