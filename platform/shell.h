// Handing web addresses, mail links, documents and programs to the desktop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Shell {
public:
    virtual ~Shell() = default;
    static Shell* Default();

    // Opens a web address, a "mailto:" link or a document with the user's
    // preferred program (xdg-open), without waiting for it. The text goes
    // to the program as one argument, never through a command shell.
    // Returns whether the opener could be started.
    virtual bool Open(const std::string& target) = 0;

    // Starts a program (ShellExecute "open" of a program file): a Windows
    // program (.exe, .com, .bat) through "wine" when that is installed, a
    // Linux executable directly, anything else as Open() does. Relative
    // names are taken from the current directory. Does not wait.
    virtual bool StartProgram(const std::string& path, const std::vector<std::string>& args = {}) = 0;
};

// Starts argv[0] (looked up on PATH when it holds no '/') with the given
// arguments, detached: the caller does not wait, and no zombie is left.
// Returns false when the program cannot be found or executed.
bool SpawnDetached(const std::vector<std::string>& argv);

// Runs a program and waits for it. Returns its exit code, or -1 when it
// could not be started (*notFound tells whether it was missing), or 128+n
// when it died from signal n.
int RunAndWait(const std::vector<std::string>& argv, bool* notFound = nullptr);

// The same, calling whileWaiting (when set) on this thread every few
// milliseconds until the program has ended, so that the caller can keep its
// windows painted meanwhile.
int RunAndWait(const std::vector<std::string>& argv, bool* notFound, const std::function<void()>& whileWaiting);

// The full path of an executable found on PATH; empty when there is none.
std::string FindProgramOnPath(const std::string& name);

}  // namespace platform
