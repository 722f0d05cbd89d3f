/*
 * Tests how the platform layer hands work to outside programs: Shell::Open and StartProgram,
 * Mailer::Send, RunAndWait and FindProgramOnPath. Each HandOverTest sets PATH to a fresh bin
 * folder that holds only the stubs a test installs, and sets TIP_ARGS_LOG to a work folder. Each
 * stub is the shell recorder below, so a call leaves its exact argument vector in work/args, and
 * RecordedArgs reads it. TIP_RELEASE holds the recorder until a file appears, which shows whether
 * the caller waited. TIP_EXIT_CODE picks the exit status. Tests delete work/args before each
 * repeated call so that a log from an earlier call is never read.
 */
#include "platform/mail.h"
#include "platform/shell.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using platform_test::ReadBytes;
using platform_test::ScopedEnv;
using platform_test::TempDir;
using platform_test::WriteBytes;

// A stand-in program that writes its arguments, each followed by NUL, to
// $TIP_ARGS_LOG, optionally waits for $TIP_RELEASE to appear, and exits with
// $TIP_EXIT_CODE.
const char* const kRecorder =
    "#!/bin/sh\n"
    "PATH=/usr/bin:/bin\n"
    "for a in \"$@\"; do printf '%s\\000' \"$a\"; done > \"$TIP_ARGS_LOG.tmp\"\n"
    "mv \"$TIP_ARGS_LOG.tmp\" \"$TIP_ARGS_LOG\"\n"
    "if [ -n \"$TIP_RELEASE\" ]; then\n"
    "  n=0; while [ ! -e \"$TIP_RELEASE\" ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\n"
    "  touch \"$TIP_ARGS_LOG.done\"\n"
    "fi\n"
    "exit ${TIP_EXIT_CODE:-0}\n";

// Every field must end with NUL, as the recorder writes it; for "a\0b\0" the finds land on each
// terminator and give {"a","b"}, and an empty log gives no fields.
std::vector<std::string> SplitNul(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        const size_t z = s.find('\0', i);
        out.push_back(s.substr(i, z - i));
        i = z + 1;
    }
    return out;
}

// Polls every 10 ms for at most 1000 rounds, about ten seconds, and returns false on timeout so a
// stub that never runs fails the test instead of hanging it.
bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        if (access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class HandOverTest : public ::testing::Test {
protected:
    // bin and work are declared before the ScopedEnv members, so they exist before bin.path() and
    // work / "args" are read here. TIP_RELEASE and TIP_EXIT_CODE start unset so values from the
    // outer environment cannot change the recorder.
    HandOverTest()
        : path_("PATH", bin.path().c_str()),
          log_("TIP_ARGS_LOG", (work / "args").c_str()),
          release_("TIP_RELEASE", nullptr),
          exit_("TIP_EXIT_CODE", nullptr) {}

    // The name decides which desktop tool the recorder stands in for; without the 0755 mode a PATH
    // search would skip it.
    void Install(const std::string& name) {
        WriteBytes(bin / name, kRecorder);
        chmod((bin / name).c_str(), 0755);
    }
    // Waits because Open may return before the recorder has run. The recorder writes args.tmp and
    // then renames it, so once args exists it is complete.
    std::vector<std::string> RecordedArgs() {
        EXPECT_TRUE(WaitForFile(work / "args"));
        return SplitNul(ReadBytes(work / "args"));
    }

    TempDir bin, work;
    ScopedEnv path_, log_, release_, exit_;
};

// Quotes, shell metacharacters, blanks and a leading dash: each must arrive as one unchanged
// argument, which only holds if no shell reparses the text.
const char* const kAwkwardTexts[] = {
    "http://www.tipstrove.example/tipstrovedatabase2009.htm",
    "mailto:info@tipstrove.example?subject=Cheat submission&body=Hi there",
    "Quake 1.06 \"Gold\" $(touch /tmp/pwned) ; rm -rf x `id` | & > <",
    "/home/user/My Documents/Quake 1.txt",
    "-dash-first",
};

TEST_F(HandOverTest, OpenPassesTheTargetVerbatimWithoutWaiting) {
    Install("xdg-open");
    for (const char* text : kAwkwardTexts) {
        // Without this, RecordedArgs could return the previous text's log at once.
        unlink((work / "args").c_str());
        ASSERT_TRUE(Shell::Default()->Open(text)) << text;
        // A leading '-' is expected to arrive with "./" in front, so the opener cannot read it as
        // an option.
        const std::string expected = text[0] == '-' ? std::string("./") + text : std::string(text);
        EXPECT_EQ(RecordedArgs(), std::vector<std::string>{expected});
    }
}

TEST_F(HandOverTest, OpenReturnsWhileTheOpenerRunsAndLeavesNoZombie) {
    Install("xdg-open");
    // From here on the recorder logs its arguments and then blocks until work/release exists, for
    // up to 400 checks of 50 ms.
    ScopedEnv release("TIP_RELEASE", (work / "release").c_str());
    ASSERT_TRUE(Shell::Default()->Open("http://www.tipstrove.example/"));
    ASSERT_TRUE(WaitForFile(work / "args"));
    // The opener is still waiting for its release: Open did not wait for it.
    EXPECT_NE(access((work / "args.done").c_str(), F_OK), 0);
    // Only now may the recorder finish, touching args.done.
    WriteBytes(work / "release", "");
    EXPECT_TRUE(WaitForFile(work / "args.done"));
    // The opener was never our child, so nothing is left to reap.
    errno = 0;
    // With WNOHANG, a live child that has not been reaped would give 0; -1 with ECHILD means this
    // process has no children at all.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(HandOverTest, OpenReportsAMissingOpener) {
    // PATH holds only the empty bin folder, so no opener can be found, not even for an empty
    // target.
    EXPECT_FALSE(Shell::Default()->Open("http://www.tipstrove.example/"));
    EXPECT_FALSE(Shell::Default()->Open(""));
}

TEST_F(HandOverTest, StartProgramFindsItInAnyLetterCase) {
    Install("xdg-open");
    // Stored in upper case but requested in lower case below; the script runs directly, and its
    // log goes to the same TIP_ARGS_LOG as the opener's would.
    WriteBytes(work / "UNINSTAL.SH", std::string(kRecorder));
    chmod((work / "UNINSTAL.SH").c_str(), 0755);
    ASSERT_TRUE(Shell::Default()->StartProgram(work / "uninstal.sh", {"/S"}));
    EXPECT_EQ(RecordedArgs(), std::vector<std::string>{"/S"});

    // A Windows program without Wine goes to the desktop opener.
    unlink((work / "args").c_str());
    // An .exe file is expected to go to xdg-open, which receives the name as spelled on disk,
    // "Uninstal.exe", not the requested spelling.
    WriteBytes(work / "Uninstal.exe", "MZ");
    ASSERT_TRUE(Shell::Default()->StartProgram(work / "uninstal.exe"));
    EXPECT_EQ(RecordedArgs(), std::vector<std::string>{work / "Uninstal.exe"});
    EXPECT_FALSE(Shell::Default()->StartProgram(work / "missing.exe"));
}

TEST_F(HandOverTest, MailGoesToXdgEmailAsAnArgumentVector) {
    Install("xdg-email");
    MailMessage m;
    m.to = "friend@example.com";
    m.subject = "New Cheat from \"Tipstrove\" $(id); `x`";
    m.body = "Hi i found this Cheat\non Tipstrove-DataBase 2007\nhttp://www.tipstrove.example\n   \n   ";
    m.attachments = {work / "Quake 1.txt"};
    // Expected order: subject, body and attachment options first, then the recipient last. The
    // subject's quotes and $( ) and the body's trailing blank lines arrive untouched.
    EXPECT_EQ(Mailer::Default()->Send(m), MailResult::Handed);
    EXPECT_EQ(RecordedArgs(), (std::vector<std::string>{"--subject", m.subject, "--body", m.body, "--attach",
                                                        work / "Quake 1.txt", "friend@example.com"}));

    // A recipient that looks like an option goes as a mailto: address.
    unlink((work / "args").c_str());
    MailMessage odd;
    odd.to = "--help@example.com";
    // Empty subject and body add no options; only the recipient, with "mailto:" in front, reaches
    // the program.
    EXPECT_EQ(Mailer::Default()->Send(odd), MailResult::Handed);
    EXPECT_EQ(RecordedArgs(), std::vector<std::string>{"mailto:--help@example.com"});
}

TEST_F(HandOverTest, MailFailuresAreToldApart) {
    MailMessage m;
    m.to = "friend@example.com";
    EXPECT_EQ(Mailer::Default()->Send(m), MailResult::NoMailProgram);  // xdg-email missing
    Install("xdg-email");
    // Status 0 means handed over and 3 means no mail program; every other status shown maps to
    // Failed.
    const struct {
        const char* code;
        MailResult result;
    } cases[] = {{"0", MailResult::Handed},
                 {"1", MailResult::Failed},
                 {"2", MailResult::Failed},
                 {"3", MailResult::NoMailProgram},
                 {"4", MailResult::Failed}};
    for (const auto& c : cases) {
        // Scoped to one iteration, so each case sets its own exit code and the variable is
        // restored before the next.
        ScopedEnv code("TIP_EXIT_CODE", c.code);
        EXPECT_EQ(Mailer::Default()->Send(m), c.result) << "exit code " << c.code;
    }
}

TEST_F(HandOverTest, MailCallsBackWhileTheMailProgramRuns) {
    // The mail program waits for a file that only the call-back writes: the
    // hand-over can only end when the caller was called while waiting.
    Install("xdg-email");
    ScopedEnv release("TIP_RELEASE", (work / "release").c_str());
    ScopedEnv code("TIP_EXIT_CODE", "0");
    MailMessage m;
    m.to = "friend@example.com";
    int calls = 0;
    bool releasedBeforeArgs = false;
    // The callback does nothing until the recorder has logged, so the release is written while the
    // mail program is alive. It writes the release only once, and it notes whether args.done
    // already existed at that moment.
    const MailResult r = Mailer::Default()->Send(m, [&] {
        ++calls;
        if (access((work / "args").c_str(), F_OK) != 0) return;
        if (access((work / "release").c_str(), F_OK) != 0) {
            releasedBeforeArgs = access((work / "args.done").c_str(), F_OK) == 0;
            WriteBytes(work / "release", "");
        }
    });
    EXPECT_EQ(r, MailResult::Handed);
    // At least one call shows Send polled the callback while it waited.
    EXPECT_GT(calls, 0);
    EXPECT_FALSE(releasedBeforeArgs);
    EXPECT_EQ(access((work / "args.done").c_str(), F_OK), 0);  // it ran to its end before Send returned
    EXPECT_EQ(RecordedArgs(), std::vector<std::string>{"friend@example.com"});
}

TEST(RunAndWait, ExitCodesAndSignals) {
    bool notFound = false;
    // The exit status comes back as is, e.g. 7.
    EXPECT_EQ(RunAndWait({"/bin/sh", "-c", "exit 7"}, &notFound), 7);
    EXPECT_FALSE(notFound);
    // Death by a signal maps to 128 plus the signal number: kill -9 gives 137.
    EXPECT_EQ(RunAndWait({"/bin/sh", "-c", "kill -9 $$"}), 128 + 9);
    // A program that cannot be started gives -1 and sets notFound, which tells it apart from a
    // program that ran and failed.
    EXPECT_EQ(RunAndWait({"no-such-program-anywhere"}, &notFound), -1);
    EXPECT_TRUE(notFound);
    int calls = 0;
    // Passing a callback leaves the results unchanged: 9, 128 + 15 = 143, and -1.
    EXPECT_EQ(RunAndWait({"/bin/sh", "-c", "exit 9"}, &notFound, [&] { ++calls; }), 9);
    EXPECT_EQ(RunAndWait({"/bin/sh", "-c", "kill -15 $$"}, &notFound, [&] { ++calls; }), 128 + 15);
    EXPECT_EQ(RunAndWait({"no-such-program-anywhere"}, &notFound, [&] { ++calls; }), -1);
    EXPECT_TRUE(notFound);
    // "" means not found; a name that is already an absolute path comes back unchanged.
    EXPECT_EQ(FindProgramOnPath("no-such-program-anywhere"), "");
    EXPECT_EQ(FindProgramOnPath("/bin/sh"), "/bin/sh");
}

TEST(FindProgramOnPath, TakesTheFirstExecutableAlongPath) {
    TempDir dir;
    // a/plain is not executable and a/folder is a folder, so both are skipped. b/plain, b/tool and
    // a/tool are executable, and "here" sits in dir itself.
    for (const char* sub : {"a", "b"}) mkdir((dir / sub).c_str(), 0755);
    WriteBytes(dir / "a/plain", "not a program");  // not executable: skipped
    for (const char* f : {"b/plain", "b/tool", "a/tool"}) {
        WriteBytes(dir / f, "#!/bin/sh\n");
        chmod((dir / f).c_str(), 0755);
    }
    mkdir((dir / "a/folder").c_str(), 0755);  // a folder is no program
    WriteBytes(dir / "here", "#!/bin/sh\n");
    chmod((dir / "here").c_str(), 0755);
    const std::string a = dir / "a", b = dir / "b";
    const struct {
        std::string path;
        const char* name;
        std::string found;
    } cases[] = {
        {a + ":" + b, "tool", a + "/tool"},
        {b + ":" + a, "tool", b + "/tool"},
        {a + ":" + b, "plain", b + "/plain"},
        {a + ":" + b, "folder", ""},
        {a + ":" + b, "missing", ""},
        {a + "::" + b, "here", "./here"},  // an empty entry is the current folder
        {a + ":", "here", "./here"},
        {":" + a, "tool", "./tool"},
        {"", "tool", "./tool"},
    };
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Empty PATH entries mean the current folder, so the cases are checked from inside dir; the
    // old folder is restored at the end.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Gives the current folder a tool of its own, so cases with an empty entry ahead of a can show
    // it wins. For ":" + a, the leading empty entry is searched first and the result is "./tool".
    WriteBytes(dir / "tool", "#!/bin/sh\n");
    chmod((dir / "tool").c_str(), 0755);
    for (const auto& c : cases) {
        // Each case sets its own PATH, and the destructor restores the previous value before the
        // next case.
        ScopedEnv path("PATH", c.path.c_str());
        EXPECT_EQ(FindProgramOnPath(c.name), c.found) << c.path << " " << c.name;
    }
    ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
}  // namespace platform
