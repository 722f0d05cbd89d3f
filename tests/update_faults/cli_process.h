// tipstrove-cli as a real child process for the kill and second-writer
// tests: "tipstrove-cli update --issue DIR" over the bases of a
// faulttest::Bases, with extra environment variables (TIP_FAULT_*).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/update_faults/fault_support.h"

namespace faulttest {

struct CliExit {
    bool exited = false;  // ended by itself, with status
    int status = -1;
    bool signalled = false;  // ended by signal
    int signal = 0;
    std::string out;  // what it wrote to stdout and stderr
    std::string err;
};

class CliProcess {
public:
    // Starts the update; env adds variables to this process's environment.
    CliProcess(const Bases& b, const std::vector<std::pair<std::string, std::string>>& env);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Blocks until the process has stopped itself (SIGSTOP) or ended;
    // true when it is stopped.
    bool WaitStopped();
    void Continue();
    // Blocks until the process ends.
    CliExit Wait();

private:
    pid_t pid_ = -1;
    std::string outPath_;
    std::string errPath_;
    bool ended_ = false;
    CliExit exit_;
    void Ended(int status);
};

// Number of file operations of a complete undisturbed run over b (which it
// updates), from TIP_FAULT_COUNT_FILE.
uint64_t CountedRun(const Bases& b, CliExit* exit);

}  // namespace faulttest
