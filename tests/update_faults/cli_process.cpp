/*
 * Starts tipstrove-cli as a child process with "update --issue" over a Bases' folders, reading
 * stdin from /dev/null and writing stdout and stderr to numbered files in the bases' folder. The
 * child's environment is this process's, minus any inherited TIP_FAULT_* variables, plus the
 * registry file and the caller's variables. WaitStopped, Wait and the destructor all reap the
 * child through waitpid. The first reap that sees the child end stores the result in exit_ through
 * Ended, and from then on ended_ makes each call return without waiting again. CountedRun is one
 * undisturbed run that reads back the count file the child writes.
 */
#include "tests/update_faults/cli_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

extern char** environ;

namespace faulttest {

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Numbers each started process so that every one gets its own .out and .err files: the first is
// "cli-1", the next "cli-2".
int counter = 0;

}  // namespace

CliProcess::CliProcess(const Bases& b, const std::vector<std::pair<std::string, std::string>>& env) {
    const std::string cli = std::string(TIP_BINARY_DIR) + "/tools/tipstrove-cli/tipstrove-cli";
    const std::string registry = b.WriteRegistryFile();
    const std::string tag = std::to_string(++counter);
    outPath_ = b.dir / ("cli-" + tag + ".out");
    errPath_ = b.dir / ("cli-" + tag + ".err");

    // The environment: this process's, with the extra variables replacing
    // any of the same name.
    std::map<std::string, std::string> vars;
    // Splits each entry at its first '=', so a value that contains '=' stays whole; entries
    // without '=' are dropped.
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    // Inherited fault variables are removed so that a fault reaches the child only when the
    // caller's env passes it.
    for (const char* drop : {"TIP_FAULT_AT", "TIP_FAULT_KIND", "TIP_FAULT_KILL_AT", "TIP_FAULT_STOP_AT",
                             "TIP_FAULT_COUNT_FILE", "TIP_FAULT_NOSYNC"})
        vars.erase(drop);
    // Set before the caller's variables, so env can still replace it.
    vars["TIPSTROVE_REGISTRY"] = registry;
    for (const auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> envText;
    for (const auto& [k, v] : vars) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    // envp and argv point into the strings of envText and args, so those vectors must stay alive
    // and unchanged until posix_spawn has returned.
    for (std::string& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = {cli, "update", "--issue", b.issue};
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc); cli is a
    // full path, so there is no PATH search.
    const int rc = posix_spawn(&pid_, cli.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + cli + ": " + std::strerror(rc));
}

CliProcess::~CliProcess() {
    // A child that was never reaped is killed, then waited for, so it is not left running or
    // unreaped once the object is gone.
    if (!ended_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        kill(pid_, SIGCONT);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

void CliProcess::Ended(int status) {
    ended_ = true;
    exit_.exited = WIFEXITED(status);
    // A status of -1 means the child did not exit by itself; the output files are read only after
    // the end, when they are complete.
    exit_.status = exit_.exited ? WEXITSTATUS(status) : -1;
    exit_.signalled = WIFSIGNALED(status);
    exit_.signal = exit_.signalled ? WTERMSIG(status) : 0;
    exit_.out = Slurp(outPath_);
    exit_.err = Slurp(errPath_);
}

bool CliProcess::WaitStopped() {
    if (ended_) return false;
    int status = 0;
    // WUNTRACED makes waitpid report a stop as well as an end; EINTR is retried, and any other
    // error returns false without marking the process ended.
    while (waitpid(pid_, &status, WUNTRACED) < 0) {
        if (errno != EINTR) return false;
    }
    if (WIFSTOPPED(status)) return true;
    Ended(status);
    return false;
}

void CliProcess::Continue() {
    if (!ended_) kill(pid_, SIGCONT);
}

CliExit CliProcess::Wait() {
    if (ended_) return exit_;
    int status = 0;
    for (;;) {
        // Without WUNTRACED a stop is not reported, so a stopped child blocks this call until it
        // is continued and ends. On a waitpid error the unchanged exit_ is returned, with exited
        // false and status -1.
        const pid_t r = waitpid(pid_, &status, 0);
        if (r == pid_) break;
        if (r < 0 && errno != EINTR) return exit_;
    }
    Ended(status);
    return exit_;
}

uint64_t CountedRun(const Bases& b, CliExit* exit) {
    const std::string countFile = b.dir / "operations.count";
    CliProcess p(b, {{"TIP_FAULT_COUNT_FILE", countFile}, {"TIP_FAULT_NOSYNC", "1"}});
    *exit = p.Wait();
    // Parsed as decimal; a missing or empty count file reads as 0.
    return std::strtoull(Slurp(countFile).c_str(), nullptr, 10);
}

}  // namespace faulttest
