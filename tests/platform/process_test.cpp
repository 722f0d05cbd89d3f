/*
 * Tests process listing and KillProcessByName in two ways: with real children that run a copy of
 * /bin/sleep under chosen names, and with a RecordingTable that fakes the process list so the
 * matching rules can be checked without touching real processes. StartSleeper forks and execs the
 * copy with a chosen argv[0], WaitUntilListed polls ProcessTable::Default() until the child shows
 * up, and EndedBySignal reaps the child and checks that a signal ended it. The SleeperTest fixture
 * records each pid it starts and sends SIGKILL to those still in started during TearDown. Tests
 * that reap their own children clear that list first.
 */
#include "platform/process.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using platform_test::TempDir;

// Starts program with the given argv[0]; the child sleeps long enough to be found.
pid_t StartSleeper(const std::string& program, const std::string& argv0) {
    const pid_t pid = fork();
    if (pid == 0) {
        // argv[0] can be set freely, so a test can present a Windows path as the command name
        // while running the copied sleep. The argument "60" keeps the child alive long enough to
        // be found.
        char* const argv[] = {const_cast<char*>(argv0.c_str()), const_cast<char*>("60"), nullptr};
        execv(program.c_str(), argv);
        // Reached only if execv fails; _exit with 127 keeps the child from going on to run the
        // rest of the test.
        _exit(127);
    }
    return pid;
}

// Waits (bounded) until the process list shows pid running the named executable.
bool WaitUntilListed(pid_t pid, const std::string& name) {
    // 500 tries with 10 ms between them bound the wait to about five seconds.
    for (int i = 0; i < 500; ++i) {
        for (const ProcessInfo& p : ProcessTable::Default()->List()) {
            if (p.pid == pid && ProcessMatchesName(p, name)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool EndedBySignal(pid_t pid) {
    int status = 0;
    // Reaps the child; if the wait fails, the child counts as not ended by a signal.
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFSIGNALED(status);
}

class SleeperTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (pid_t pid : started) {
            kill(pid, SIGKILL);
            // WNOHANG keeps teardown from blocking, so a child that has not yet exited is left
            // unreaped.
            waitpid(pid, nullptr, WNOHANG);
        }
    }
    std::string CopySleep(const std::string& name) {
        const std::string target = dir / name;
        // std::filesystem::copy_file throws when the target exists, so each name can be used only
        // once per test.
        std::filesystem::copy_file("/bin/sleep", target);
        // Sets owner read, write and execute, so execv can run the copy.
        std::filesystem::permissions(target, std::filesystem::perms::owner_all);
        return target;
    }
    TempDir dir;
    std::vector<pid_t> started;
};

TEST_F(SleeperTest, EveryProcessOfTheExecutableIsEndedByNameInAnyCase) {
    const std::string exe = CopySleep("TSV0401.EXE");
    for (int i = 0; i < 3; ++i) started.push_back(StartSleeper(exe, exe));
    // All three children must be listed before KillProcessByName runs, or it could miss one that
    // is still starting.
    for (pid_t pid : started) ASSERT_TRUE(WaitUntilListed(pid, "TSV0401.EXE"));

    auto list = ProcessTable::Default()->List();
    auto it = std::find_if(list.begin(), list.end(), [&](const ProcessInfo& p) { return p.pid == started[0]; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->exePath, exe);
    // argv[0] was set to the full copied path, so commandName equals exePath, while shortName is
    // only the file name.
    EXPECT_EQ(it->commandName, exe);
    EXPECT_EQ(it->shortName, "TSV0401.EXE");

    EXPECT_FALSE(KillProcessByName("Tsv0402.exe"));  // no such program
    // One call ends all three processes, and the name matches despite its different letter case.
    EXPECT_TRUE(KillProcessByName("Tsv0401.exe"));
    for (pid_t pid : started) EXPECT_TRUE(EndedBySignal(pid));
    // Cleared so TearDown does not signal pids that are already reaped.
    started.clear();
}

TEST_F(SleeperTest, AWindowsPathAsFirstArgumentIsFoundToo) {
    // Under Wine the first argument is the Windows path of the program.
    const std::string exe = CopySleep("wine-sleeper");
    const pid_t pid = StartSleeper(exe, "C:\\TSV\\BASE2002.EXE");
    started.push_back(pid);
    // The child is found by the Windows-style command name, even though its executable file is
    // named wine-sleeper.
    ASSERT_TRUE(WaitUntilListed(pid, "Base2002.exe"));
    for (const ProcessInfo& p : ProcessTable::Default()->List()) {
        if (p.pid != pid) continue;
        EXPECT_EQ(p.commandName, "C:\\TSV\\BASE2002.EXE");
        // PathFileName splits on backslashes too.
        EXPECT_EQ(PathFileName(p.commandName), "BASE2002.EXE");
        EXPECT_TRUE(ProcessMatchesName(p, "c:\\tsv\\base2002.exe"));  // the whole path matches too
    }
    EXPECT_TRUE(KillProcessByName("Base2002.exe"));
    EXPECT_TRUE(EndedBySignal(pid));
    started.clear();
}

TEST_F(SleeperTest, EndedProcessesAreNotListed) {
    const std::string exe = CopySleep("gone-sleeper");
    const pid_t pid = StartSleeper(exe, exe);
    ASSERT_TRUE(WaitUntilListed(pid, "gone-sleeper"));
    ASSERT_TRUE(ProcessTable::Default()->Terminate(pid));
    // Wait for the zombie state without reaping, then check the list.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);
    // A process in the zombie state is already left out of List.
    for (const ProcessInfo& p : ProcessTable::Default()->List()) EXPECT_NE(p.pid, pid);
    EXPECT_TRUE(EndedBySignal(pid));
    // Terminate refuses pid 0.
    EXPECT_FALSE(ProcessTable::Default()->Terminate(0));
}

// A table that lists invented processes and records terminations.
class RecordingTable : public ProcessTable {
public:
    // List returns processes as stored; terminated records every Terminate call in order; refuse
    // makes Terminate report failure for those pids while still recording them.
    std::vector<ProcessInfo> processes;
    std::vector<pid_t> terminated;
    std::set<pid_t> refuse;
    std::vector<ProcessInfo> List() override { return processes; }
    bool Terminate(pid_t pid) override {
        terminated.push_back(pid);
        return refuse.count(pid) == 0;
    }
};

TEST(KillProcessByName, MatchesFileNamesAndPathsButNeverItself) {
    RecordingTable t;
    const pid_t self = getpid();
    t.processes = {
        {self, "/opt/TSV0401.EXE", "TSV0401.EXE", "TSV0401.EXE"},     // the caller itself
        {101, "/games/tsv0401.exe", "/games/tsv0401.exe", "tsv0401.exe"},
        {102, "/usr/bin/wine-preloader", "C:\\TSV\\Tsv0401.Exe", "Tsv0401.Exe"},
        {103, "", "", "TSV0401.EXE"},                                  // only the short name is readable
        {104, "/usr/bin/bash", "bash", "bash"},
        {105, "/games/TSV0401.EXE.bak", "TSV0401.EXE.bak", "TSV0401.EXE.ba"},
        {106, "/games/old/tsv0401.exe", "TSV0401", "tsv0401"},          // the exe link decides
    };
    // Matches 101, 102, 103 and 106. It skips its own pid, bash, and the .bak entries that only
    // share a prefix with the name.
    EXPECT_TRUE(KillProcessByName("Tsv0401.exe", &t));
    // Terminations follow the order of the list.
    EXPECT_EQ(t.terminated, (std::vector<pid_t>{101, 102, 103, 106}));

    // The result is that of the last termination attempted.
    t.terminated.clear();
    t.refuse = {106};
    // 106 is last in the list and refused, so the call reports false even though it ended the
    // three before it.
    EXPECT_FALSE(KillProcessByName("TSV0401.EXE", &t));
    EXPECT_EQ(t.terminated.size(), 4u);
    t.terminated.clear();
    // An empty name matches nothing and terminates nothing.
    EXPECT_FALSE(KillProcessByName("", &t));
    EXPECT_TRUE(t.terminated.empty());
}

}  // namespace
}  // namespace platform
