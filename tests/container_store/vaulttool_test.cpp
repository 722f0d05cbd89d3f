// vaulttool's container commands, run as the real program.
#include "container/store/page_file.h"
#include "container/store/vsfs.h"
#include "platform/env.h"
#include "store_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using storetest::ReadAll;
using storetest::TempDir;

// Exit status and captured stdout and stderr of one run of the tool.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// Wraps the text in single quotes for a POSIX shell and turns each embedded quote into '\''
// (close, escaped quote, reopen). For example a'b becomes 'a'\''b', so every argument reaches the
// program as exactly one word.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the built binary under TIP_BINARY_DIR through std::system and sends stdout and stderr to
// two files in dir. Each run overwrites those files, so the Result holds only this run's output.
Result RunTool(const TempDir& dir, const std::vector<std::string>& args) {
    std::string cmd = Quote(std::string(TIP_BINARY_DIR) + "/tools/vaulttool/vaulttool");
    for (const auto& a : args) cmd.append(" ").append(Quote(a));
    const std::string out = dir.File("stdout"), err = dir.File("stderr");
    cmd += " >" + Quote(out) + " 2>" + Quote(err);
    const int raw = std::system(cmd.c_str());
    Result r;
    // WIFEXITED and WEXITSTATUS decode the POSIX wait status that std::system returns. A run that
    // did not exit normally, such as one killed by a signal, is reported as -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    auto o = ReadAll(out), e = ReadAll(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

TEST(Vaulttool, CreatePutListGetRemove) {
    TempDir dir;
    const std::string db = dir.File("tipstrove.edb");
    // 70000 bytes span several pages, so get has to put the file back together from more than one
    // page.
    const auto payload = storetest::Pattern(70000, 21);
    storetest::WriteAll(dir.File("payload.bin"), payload);
    storetest::WriteAll(dir.File("small.txt"), {'h', 'i', '\n'});

    ASSERT_EQ(RunTool(dir, {"create", db, "--password", "470215836", "--mode", "compact"}).status, 0);
    EXPECT_TRUE(vault::TVSingleFileSystem::IsEncrypted(platform::Env::Default(), db));
    ASSERT_EQ(RunTool(dir, {"put", db, "cheat.dat", dir.File("payload.bin"), "--password", "470215836"}).status, 0);
    ASSERT_EQ(RunTool(dir, {"put", db, "walk.dat", dir.File("small.txt"), "--password", "470215836"}).status, 0);
    // Replacing keeps one file of that name.
    ASSERT_EQ(RunTool(dir, {"put", db, "walk.dat", dir.File("small.txt"), "--password", "470215836"}).status, 0);

    // The listing shows each name once with its byte size, so walk.dat appears a single time with
    // 3 bytes even though it was put twice.
    Result ls = RunTool(dir, {"ls", db, "--password", "470215836"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.out, "cheat.dat\t70000\nwalk.dat\t3\n");

    Result get = RunTool(dir, {"get", db, "cheat.dat", "--password", "470215836"});
    ASSERT_EQ(get.status, 0);
    // get writes the file's raw bytes to stdout, and they are compared byte for byte with the
    // payload.
    EXPECT_EQ(std::vector<uint8_t>(get.out.begin(), get.out.end()), payload);

    ASSERT_EQ(RunTool(dir, {"rm", db, "cheat.dat", "--password", "470215836"}).status, 0);
    EXPECT_EQ(RunTool(dir, {"ls", db, "--password", "470215836"}).out, "walk.dat\t3\n");

    // A second rm of the same name must fail with a nonzero status and a message on stderr.
    Result missing = RunTool(dir, {"rm", db, "cheat.dat", "--password", "470215836"});
    EXPECT_NE(missing.status, 0);
    EXPECT_FALSE(missing.err.empty());

    // A wrong password yields the container's exact message plus a newline on stderr, and nothing
    // on stdout.
    Result wrong = RunTool(dir, {"ls", db, "--password", "guess"});
    EXPECT_NE(wrong.status, 0);
    EXPECT_EQ(wrong.err, "TVSingleFileSystem.Create - invalid password specified, file name = \"" + db + "\"\n");
    EXPECT_TRUE(wrong.out.empty());
}

TEST(Vaulttool, NormalModeGeometryAndErrors) {
    TempDir dir;
    const std::string db = dir.File("plain.edb");
    // With no options, the header after the 280-byte prefix must hold 4096 at offset 16 and 8 at
    // offset 20, the same page size and extent that the container API defaults to.
    ASSERT_EQ(RunTool(dir, {"create", db}).status, 0);
    auto bytes = ReadAll(db);
    ASSERT_EQ(bytes.size(), 280u + 256u);
    EXPECT_EQ(storetest::I32(bytes, 280 + 16), 4096);
    EXPECT_EQ(storetest::I32(bytes, 280 + 20), 8);
    // An unknown --mode value is refused.
    EXPECT_NE(RunTool(dir, {"create", db, "--mode", "huge"}).status, 0);
    Result none = RunTool(dir, {"ls", dir.File("none.edb")});
    EXPECT_NE(none.status, 0);
    EXPECT_EQ(none.err, "File '" + dir.File("none.edb") + "' not found\n");
}

TEST(Vaulttool, SecondWriterIsRefusedWhileTheFirstHoldsTheBase) {
    TempDir dir;
    const std::string db = dir.File("busy.edb");
    storetest::WriteAll(dir.File("small.txt"), {'x'});
    // The in-process holder keeps the container open for create for the whole test, so the tool's
    // put must be refused while its ls still succeeds.
    vault::TVSingleFileSystem holder(platform::Env::Default(), db, -1, 8, 4096, false, "",
                                     vault::TVSingleFileSystem::kOpenCreate);
    Result put = RunTool(dir, {"put", db, "a", dir.File("small.txt")});
    EXPECT_NE(put.status, 0);
    EXPECT_FALSE(put.err.empty());
    // Readers still get in.
    EXPECT_EQ(RunTool(dir, {"ls", db}).status, 0);
}

}  // namespace
