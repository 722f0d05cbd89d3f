// Starting other programs: the desktop opener, the mail helper and plain
// programs. Programs always get an argument vector, never a command line
// for a shell, so that addresses and titles reach them byte for byte.

#include "platform/shell.h"

#include "platform/env.h"
#include "platform/text.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Environment handed unchanged to programs started by posix_spawn in RunAndWait.
extern char** environ;

namespace platform {
namespace {

// How long a wait that keeps the caller's windows painted lets them be.
constexpr int kWaitStepMs = 15;

// Checks for a regular file that this process may execute, so a directory with its search bit set
// is not taken for a program.
bool IsExecutableFile(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// The pointers refer into the caller's strings, so args must outlive the returned vector and must
// not be resized while it is in use; the trailing null ends the vector as execv and posix_spawn
// expect.
std::vector<char*> ArgvPointers(std::vector<std::string>& args) {
    std::vector<char*> v;
    v.reserve(args.size() + 1);
    for (std::string& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

// Takes the text from the last dot, case-folded, and compares it with a null-terminated list:
// "Setup.EXE" gives ".exe" and matches, while in "dir.v2/run" the dot lies before the last slash
// and gives false.
bool HasExtension(const std::string& path, const char* const* exts) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string ext = FoldCaseUtf8(path.substr(dot));
    for (const char* const* e = exts; *e != nullptr; ++e) {
        if (ext == *e) return true;
    }
    return false;
}

class LinuxShell final : public Shell {
public:
    bool Open(const std::string& target) override {
        if (target.empty()) return false;
        // A leading '-' would read as an option of the opener.
        std::string arg = target;
        // "-x" becomes "./-x".
        if (arg[0] == '-') arg.insert(0, "./");
        return SpawnDetached({"xdg-open", arg});
    }

    bool StartProgram(const std::string& path, const std::vector<std::string>& args) override {
        if (path.empty()) return false;
        std::string resolved = Env::Default()->ResolvePath(path);
        if (!Env::Default()->FileExists(resolved)) return false;
        // Without a slash the name would be looked up on PATH by SpawnDetached instead of in the
        // current directory.
        if (resolved.find('/') == std::string::npos) resolved.insert(0, "./");
        static const char* const kWindowsPrograms[] = {".exe", ".com", ".bat", ".cmd", ".msi", nullptr};
        std::vector<std::string> argv;
        // Windows program files go to wine, or to the desktop opener when wine is not on PATH;
        // Linux executables run directly; any other file is opened as a document.
        if (HasExtension(resolved, kWindowsPrograms)) {
            if (FindProgramOnPath("wine").empty()) return Open(resolved);
            argv = {"wine", resolved};
        } else if (IsExecutableFile(resolved)) {
            argv = {resolved};
        } else {
            return Open(resolved);
        }
        argv.insert(argv.end(), args.begin(), args.end());
        return SpawnDetached(argv);
    }
};

}  // namespace

// A name with a slash is checked as it stands; otherwise each PATH entry is tried in order and the
// first executable hit wins.
std::string FindProgramOnPath(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
    const char* env = std::getenv("PATH");
    const std::string_view path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    std::string candidate;
    size_t i = 0;
    // The bound includes path.size(), so a trailing colon yields a last empty entry: for "a:" the
    // directories tried are "a" and then ".".
    while (i <= path.size()) {
        size_t j = path.find(':', i);
        if (j == std::string_view::npos) j = path.size();
        // An empty entry stands for the current directory.
        const std::string_view dir = j > i ? path.substr(i, j - i) : std::string_view(".");
        candidate.clear();
        candidate.append(dir).append(1, '/').append(name);
        if (IsExecutableFile(candidate)) return candidate;
        i = j + 1;
    }
    return {};
}

// Resolves argv[0] itself, since execv does no PATH search, and copies the arguments so that
// ArgvPointers can hand out writable pointers.
bool SpawnDetached(const std::vector<std::string>& argvIn) {
    if (argvIn.empty()) return false;
    const std::string exe = FindProgramOnPath(argvIn[0]);
    if (exe.empty()) return false;
    std::vector<std::string> args = argvIn;
    std::vector<char*> argv = ArgvPointers(args);

    // Double fork: the grandchild runs the program and is adopted by init,
    // the child ends at once and is reaped here. A close-on-exec pipe tells
    // whether the exec worked.
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return false;
    const pid_t child = fork();
    if (child < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return false;
    }
    if (child == 0) {
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            // A new session and an empty signal mask keep the program from inheriting the caller's
            // terminal group and blocked signals.
            setsid();
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            // Only standard input is replaced; output and errors still go where the caller's do.
            const int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0) {
                dup2(devnull, 0);
                if (devnull != 0) close(devnull);
            }
            execv(exe.c_str(), argv.data());
            const int e = errno;
            // Only reached when execv failed: the errno sent through the pipe makes the parent's
            // read return data instead of end of file.
            ssize_t ignored = write(pipefd[1], &e, sizeof e);
            (void)ignored;
            _exit(127);
        }
        // The child reports only whether the second fork worked: 0 when it did, 1 when it did not.
        _exit(grandchild < 0 ? 1 : 0);
    }
    close(pipefd[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    // Blocks until the grandchild has exec'd or exited, because the child has already exited and
    // the grandchild then holds the last write end.
    do {
        n = read(pipefd[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(pipefd[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    return n == 0;  // end of file: the exec closed the pipe
}

int RunAndWait(const std::vector<std::string>& argvIn, bool* notFound) { return RunAndWait(argvIn, notFound, {}); }

// Exit code 3 returns 3; death by signal 9 returns 137; a start failure returns -1, and *notFound
// is set only when PATH lookup finds nothing or posix_spawn reports ENOENT.
int RunAndWait(const std::vector<std::string>& argvIn, bool* notFound, const std::function<void()>& whileWaiting) {
    if (notFound != nullptr) *notFound = false;
    if (argvIn.empty()) return -1;
    const std::string exe = FindProgramOnPath(argvIn[0]);
    if (exe.empty()) {
        if (notFound != nullptr) *notFound = true;
        return -1;
    }
    std::vector<std::string> args = argvIn;
    std::vector<char*> argv = ArgvPointers(args);
    pid_t pid;
    const int rc = posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        if (notFound != nullptr) *notFound = rc == ENOENT;
        return -1;
    }
    int status = 0;
    if (whileWaiting) {
        // A descriptor that becomes readable when the program ends, where
        // the kernel has them; else short naps between the looks.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        for (;;) {
            // WNOHANG returns 0 while the program still runs, so whileWaiting runs once before
            // every pause of up to kWaitStepMs.
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) break;
            if (r < 0 && errno != EINTR) {
                if (pidfd >= 0) close(pidfd);
                return -1;
            }
            whileWaiting();
            if (pidfd >= 0) {
                pollfd p{pidfd, POLLIN, 0};
                // Returns as soon as the program ends, so the next waitpid reaps it without
                // waiting out the full step.
                poll(&p, 1, kWaitStepMs);
            } else {
                usleep(kWaitStepMs * 1000);
            }
        }
        if (pidfd >= 0) close(pidfd);
    } else {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return -1;
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

Shell* Shell::Default() {
    // A single function-local instance, built on first use, backs every caller.
    static LinuxShell shell;
    return &shell;
}

}  // namespace platform
