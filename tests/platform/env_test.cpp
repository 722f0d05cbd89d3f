/*
 * Tests the default Env against real files in a temporary folder. It covers Windows-style share
 * modes between two opens, both within one process and across a forked child, along with open
 * dispositions, 64-bit positioned I/O, case-insensitive name resolution, delete, rename and folder
 * creation, and the clock. Every test builds its paths inside a fresh TempDir and opens files
 * through the EnvTest fixture, whose Open helper passes a Mode pair to Env::OpenFile. Both share
 * tests walk the one table kShareCases, so the in-process and cross-process checks are held to the
 * same expected outcomes. A handle keeps its share claim until its unique_ptr is reset, and
 * several tests rely on that to release claims in a set order.
 */
#include "platform/env.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

using platform_test::ReadBytes;
using platform_test::TempDir;
using platform_test::WriteBytes;

// Pairs the access and share mode of one open, so a table row can name both in one value.
struct Mode {
    Access access;
    ShareMode share;
};

// Builds a label for failure messages. The row is 1 for ReadWrite and 0 otherwise, and the column
// is the ShareMode cast to int, which must lie in 0 to 2 to index the table.
const char* Name(Mode m) {
    static const char* names[2][3] = {{"read/deny-none", "read/deny-write", "read/exclusive"},
                                      {"write/deny-none", "write/deny-write", "write/exclusive"}};
    return names[m.access == Access::ReadWrite][static_cast<int>(m.share)];
}

// The Windows outcome of a second open while a first one is held.
struct ShareCase {
    Mode first, second;
    // True when the second open must succeed while the first handle is still held. False means it
    // must be refused with a sharing violation.
    bool secondOpens;
};

constexpr Mode kRN{Access::Read, ShareMode::DenyNone};
constexpr Mode kRDW{Access::Read, ShareMode::DenyWrite};
constexpr Mode kRX{Access::Read, ShareMode::Exclusive};
constexpr Mode kWN{Access::ReadWrite, ShareMode::DenyNone};
constexpr Mode kWDW{Access::ReadWrite, ShareMode::DenyWrite};
constexpr Mode kWX{Access::ReadWrite, ShareMode::Exclusive};

// The rows check both directions. A holder that denies writing refuses any later writer, and a
// later opener that wants to deny writing is refused while an earlier handle holds write access.
// Exclusive refuses, and is refused by, any reader or writer.
const ShareCase kShareCases[] = {
    {kWDW, kWDW, false},  // a second writer of a flat table or container is kept out
    {kWDW, kRN, true},    // a reader that denies nothing may look
    {kWDW, kRDW, false},  // ... but may not deny writing to a writer
    {kWDW, kWN, false},
    {kRDW, kRDW, true},   // two readers that both deny writing
    {kRDW, kWN, false},
    {kRDW, kWDW, false},
    {kRN, kWDW, true},
    {kRN, kRN, true},
    {kWN, kWN, true},
    {kWN, kRDW, false},
    {kWN, kWDW, false},
    {kRX, kRN, false},
    {kRN, kRX, false},
    {kWX, kRN, false},
    {kRN, kWX, false},
};

class EnvTest : public ::testing::Test {
protected:
    // A raw pointer from Env::Default(); the fixture never deletes it.
    Env* env = Env::Default();
    // A fresh folder for each test; every path below is built inside it with operator/.
    TempDir dir;

    // Passes the Mode's access and share to OpenFile. st is only filled when the caller wants the
    // failure reason, and the default disposition opens only a file that already exists.
    std::unique_ptr<File> Open(const std::string& path, Mode m, Disposition d = Disposition::OpenExisting,
                               Status* st = nullptr) {
        return env->OpenFile(path, m.access, m.share, d, st);
    }
};

// The first handle stays in this process and the second open runs in a forked child, so the share
// rules must hold across processes, not only within one Env object.
TEST_F(EnvTest, ShareModesBetweenTwoProcesses) {
    const std::string path = dir / "cheat.mti";
    WriteBytes(path, "data");
    for (const ShareCase& c : kShareCases) {
        // Declared inside the loop, so it is closed at the end of each iteration and no row sees
        // the previous row's handle.
        auto first = Open(path, c.first);
        ASSERT_NE(first, nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Status st;
            auto second = Open(path, c.second, Disposition::OpenExisting, &st);
            const bool sharingViolation = st.error == FileError::SharingViolation;
            // The child reports through its exit code: 0 means opened, 1 means refused with
            // SharingViolation, 2 means refused for any other reason. _exit keeps the copied
            // process from running gtest's exit handlers or static destructors.
            _exit(second != nullptr ? 0 : sharingViolation ? 1 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        // A refusal for any reason other than sharing gives 2, which fails here, because only 0 or
        // 1 is ever expected.
        EXPECT_EQ(WEXITSTATUS(status), c.secondOpens ? 0 : 1)
            << Name(c.first) << " then " << Name(c.second) << " in another process";
    }
}

// Runs the same table with both handles in this process. A refused open must also carry
// SharingViolation and a non-empty message.
TEST_F(EnvTest, ShareModesBetweenTwoOpensOfOneProcess) {
    const std::string path = dir / "tipstrove.edb";
    WriteBytes(path, "data");
    for (const ShareCase& c : kShareCases) {
        auto first = Open(path, c.first);
        ASSERT_NE(first, nullptr);
        Status st;
        auto second = Open(path, c.second, Disposition::OpenExisting, &st);
        EXPECT_EQ(second != nullptr, c.secondOpens) << Name(c.first) << " then " << Name(c.second);
        if (!c.secondOpens) {
            EXPECT_EQ(st.error, FileError::SharingViolation);
            EXPECT_FALSE(st.message.empty());
        }
    }
}

TEST_F(EnvTest, ClosingReleasesTheFileAndARefusedOpenLeavesNoTrace) {
    const std::string path = dir / "News.mti";
    WriteBytes(path, "keep me");
    auto writer = Open(path, kWDW);
    ASSERT_NE(writer, nullptr);
    // A refused CreateAlways must not truncate the file it could not open.
    Status st;
    // CreateAlways would truncate the file on success. Reading back "keep me" shows the refusal
    // came before any truncation.
    EXPECT_EQ(Open(path, kWDW, Disposition::CreateAlways, &st), nullptr);
    EXPECT_EQ(st.error, FileError::SharingViolation);
    EXPECT_EQ(ReadBytes(path), "keep me");
    // A refused open took its locks back: a reader still gets in.
    EXPECT_NE(Open(path, kRN), nullptr);
    // Closing the writer drops its deny-write claim, so a new writer is admitted next.
    writer.reset();
    EXPECT_NE(Open(path, kWDW), nullptr);
    // The locks live far beyond the data: the file itself is unchanged.
    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    // 7 is the length of "keep me"; the share claims added no bytes to the file.
    EXPECT_EQ(sb.st_size, 7);
}

TEST_F(EnvTest, ThreeOpenersEachCheckedAgainstAllOthers) {
    const std::string path = dir / "walk.mti";
    WriteBytes(path, "");
    // Neither handle denies anything, so both open together. The unassigned handles opened below
    // are temporaries that close as soon as their check ends, so they never affect the next check.
    auto reader = Open(path, kRN);
    auto writer = Open(path, kWN);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(Open(path, kRDW), nullptr);  // the writer holds write access
    writer.reset();
    EXPECT_NE(Open(path, kRDW), nullptr);  // only the reader is left
    EXPECT_EQ(Open(path, kRX), nullptr);   // the reader still holds read access
}

// Walks each Disposition against a missing and an existing file. OpenExisting needs the file,
// CreateNew refuses it, OpenAlways keeps its bytes and CreateAlways truncates it to 0.
TEST_F(EnvTest, DispositionsCreateTruncateAndRefuse) {
    const std::string path = dir / "new.mti";
    Status st;
    // Nothing exists at this path yet, so st records NotFound.
    EXPECT_EQ(Open(path, kWN, Disposition::OpenExisting, &st), nullptr);
    EXPECT_EQ(st.error, FileError::NotFound);

    auto f = Open(path, kWN, Disposition::CreateNew, &st);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->WriteAt(0, "abc", 3));
    // Closed before the next CreateNew, so the AlreadyExists that follows can only come from the
    // name.
    f.reset();
    EXPECT_EQ(Open(path, kWN, Disposition::CreateNew, &st), nullptr);
    EXPECT_EQ(st.error, FileError::AlreadyExists);

    f = Open(path, kWN, Disposition::OpenAlways, &st);
    ASSERT_NE(f, nullptr);
    // OpenAlways on an existing file keeps the 3 bytes written above.
    EXPECT_EQ(f->Size(), 3);
    f.reset();
    f = Open(path, kWN, Disposition::CreateAlways, &st);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Size(), 0);
    f.reset();
    f = Open(dir / "fresh.dat", kWN, Disposition::OpenAlways, &st);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(env->FileExists(dir / "fresh.dat"));

    // A folder is not a file.
    EXPECT_EQ(Open(dir.path(), kRN, Disposition::OpenExisting, &st), nullptr);
    // Opening the TempDir folder itself reports AccessDenied, not NotFound.
    EXPECT_EQ(st.error, FileError::AccessDenied);
}

TEST_F(EnvTest, ReadWriteSizeAndFlushAt64BitPositions) {
    const std::string path = dir / "big.edb";
    auto f = Open(path, kWDW, Disposition::CreateNew);
    ASSERT_NE(f, nullptr);
    // 5 << 30 is 5 GiB, and adding 3 gives 5368709123. int64_t{5} keeps the shift from overflowing
    // 32 bits.
    const int64_t far = (int64_t{5} << 30) + 3;  // beyond 4 GiB, sparse
    ASSERT_TRUE(f->WriteAt(far, "tail", 4));
    EXPECT_EQ(f->Size(), far + 4);
    char buf[8] = {};
    // Asks for 8 bytes where only 4 exist, so the returned count, not the buffer size, tells how
    // much was read.
    EXPECT_EQ(f->ReadAt(far, buf, 8), 4);  // short at the end
    EXPECT_EQ(std::string(buf, 4), "tail");
    EXPECT_EQ(f->ReadAt(far - 2, buf, 2), 2);
    // Bytes just before the write were never written, and they read back as zeros.
    EXPECT_EQ(std::string(buf, 2), std::string(2, '\0'));
    // Reading past the end returns 0, not an error.
    EXPECT_EQ(f->ReadAt(far + 100, buf, 8), 0);
    // A negative offset returns -1, which keeps it apart from the 0 of reading past the end.
    EXPECT_EQ(f->ReadAt(-1, buf, 1), -1);
    EXPECT_TRUE(f->SetSize(10));
    EXPECT_EQ(f->Size(), 10);
    EXPECT_TRUE(f->SetSize(20));  // extends with zeros
    // All 8 bytes from offset 10 lie in the region that SetSize(20) added.
    EXPECT_EQ(f->ReadAt(10, buf, 8), 8);
    EXPECT_EQ(std::string(buf, 8), std::string(8, '\0'));
    EXPECT_TRUE(f->Flush());
    EXPECT_EQ(f->access(), Access::ReadWrite);
    f.reset();

    // Reopened read-only: writes and resizes fail, but Size still reports the 20 set above.
    auto r = Open(path, kRN);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->WriteAt(0, "x", 1));
    EXPECT_FALSE(r->SetSize(0));
    EXPECT_EQ(r->Size(), 20);
}

TEST_F(EnvTest, NamesResolveWithoutRegardToCase) {
    ASSERT_EQ(mkdir((dir / "Base").c_str(), 0777), 0);
    WriteBytes(dir / "NEWS.MTI", "issue");
    WriteBytes(dir / "Base/CHEAT.MTD", "memo");

    auto f = Open(dir / "News.mti", kRN);
    ASSERT_NE(f, nullptr);
    // Path reports the spelling on disk, not the spelling asked for.
    EXPECT_EQ(f->Path(), dir / "NEWS.MTI");
    char buf[5];
    EXPECT_EQ(f->ReadAt(0, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "issue");

    EXPECT_EQ(env->ResolvePath(dir / "base/cheat.MTD"), dir / "Base/CHEAT.MTD");
    EXPECT_TRUE(env->FileExists(dir / "BASE/Cheat.mtd"));
    EXPECT_TRUE(env->DirectoryExists(dir / "bAsE"));
    // The exists checks also test the kind: a folder is not a file, and a file is not a folder.
    EXPECT_FALSE(env->FileExists(dir / "base"));
    EXPECT_FALSE(env->DirectoryExists(dir / "news.mti"));
    // A path that exists as spelt is taken as it is, trailing separator kept.
    EXPECT_EQ(env->ResolvePath(dir / "Base/"), dir / "Base/");
    EXPECT_EQ(env->ResolvePath(dir / "base/"), dir / "Base/");

    // A missing name in a folder that exists keeps the spelling given.
    EXPECT_EQ(env->ResolvePath(dir / "BASE/New.Txt"), dir / "Base/New.Txt");
    // Opening through the case-folded path puts the new file in the existing Base folder under the
    // spelling New.Txt.
    auto created = Open(dir / "BASE/New.Txt", kWN, Disposition::CreateNew);
    ASSERT_NE(created, nullptr);
    created.reset();
    // Entries come back in byte order, so CHEAT.MTD comes before New.Txt.
    EXPECT_EQ(env->ListDirectory(dir / "base"), (std::vector<std::string>{"CHEAT.MTD", "New.Txt"}));
    // Below a missing folder everything stays as given.
    EXPECT_EQ(env->ResolvePath(dir / "Missing/Sub/x.mti"), dir / "Missing/Sub/x.mti");
}

// When two names differ only by letter case, the first in byte order wins. "NEWS.mti" sorts before
// "news.mti" because upper-case ASCII letters have lower codes.
TEST_F(EnvTest, SeveralSpellingsPickTheFirstInByteOrder) {
    WriteBytes(dir / "news.mti", "lower");
    WriteBytes(dir / "NEWS.mti", "upper");
    EXPECT_EQ(env->ResolvePath(dir / "News.MTI"), dir / "NEWS.mti");
    EXPECT_EQ(env->ResolvePath(dir / "news.mti"), dir / "news.mti");  // exact spelling wins
}

TEST_F(EnvTest, DeleteRenameAndCreateFoldersIgnoreCase) {
    WriteBytes(dir / "QUAKE 1.TXT", "x");
    EXPECT_TRUE(env->DeleteFile(dir / "quake 1.txt").ok());
    EXPECT_FALSE(env->FileExists(dir / "QUAKE 1.TXT"));
    // A second delete finds nothing and reports NotFound.
    EXPECT_EQ(env->DeleteFile(dir / "quake 1.txt").error, FileError::NotFound);

    WriteBytes(dir / "OLD.DAT", "1");
    WriteBytes(dir / "Other.dat", "2");
    EXPECT_TRUE(env->RenameFile(dir / "old.dat", dir / "Renamed.Dat").ok());
    EXPECT_EQ(ReadBytes(dir / "Renamed.Dat"), "1");
    // An existing target, in any letter case, is not replaced.
    EXPECT_EQ(env->RenameFile(dir / "renamed.dat", dir / "OTHER.DAT").error, FileError::AlreadyExists);
    EXPECT_EQ(ReadBytes(dir / "Other.dat"), "2");
    // Changing only the letter case of a name works.
    EXPECT_TRUE(env->RenameFile(dir / "Renamed.Dat", dir / "renamed.dat").ok());
    // Only the letter case of the renamed file changed; no second entry is left behind.
    EXPECT_EQ(env->ListDirectory(dir.path()), (std::vector<std::string>{"Other.dat", "renamed.dat"}));
    EXPECT_EQ(env->RenameFile(dir / "gone.dat", dir / "x.dat").error, FileError::NotFound);

    ASSERT_EQ(mkdir((dir / "Sample").c_str(), 0777), 0);
    // The existing Sample folder is reused through the spelling SAMPLE; only Bases and 2004 are
    // new.
    EXPECT_TRUE(env->CreateDirectories(dir / "SAMPLE/Bases/2004").ok());
    EXPECT_TRUE(env->DirectoryExists(dir / "Sample/Bases/2004"));
    EXPECT_TRUE(env->CreateDirectories(dir / "sample/bases/2004").ok());  // already there
    // A single Bases entry shows that the repeated call created nothing under a new spelling.
    EXPECT_EQ(env->ListDirectory(dir / "Sample"), std::vector<std::string>{"Bases"});
    // A missing folder lists as empty rather than reporting a failure.
    EXPECT_TRUE(env->ListDirectory(dir / "nowhere").empty());
}

TEST_F(EnvTest, ClockIsTheLocalDayNumber) {
    const double now = env->Now();
    // Now returns a day count as a double; the test only bounds it from below.
    EXPECT_GT(now, 40148.0);
    const uint64_t t1 = env->TickCount();
    // TickCount must not go backwards between two calls.
    EXPECT_LE(t1, env->TickCount());
}

}  // namespace
}  // namespace platform
