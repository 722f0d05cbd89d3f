// The journal of an open: whatever mix of writes, growth and cuts the open
// made, a rollback gives back the files byte for byte; a commit keeps them.
#include "flat_support.h"

#include "flattable/open_journal.h"

namespace flattable::testing {
namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

std::unique_ptr<platform::File> OpenRw(platform::Env* env, const std::string& path) {
    platform::Status st;
    auto f = env->OpenFile(path, platform::Access::ReadWrite, platform::ShareMode::DenyNone,
                           platform::Disposition::OpenExisting, &st);
    EXPECT_TRUE(f && st.ok()) << st.message;
    return f;
}

// Writes inside, across the end and past the end; cuts and grows; two files.
void Scribble(platform::Env* env, const std::string& a, const std::string& b) {
    auto fa = OpenRw(env, a);
    auto fb = OpenRw(env, b);
    ASSERT_TRUE(fa && fb);
    const auto x = Bytes(300, 1);
    EXPECT_TRUE(fa->WriteAt(10, x.data(), 50));
    EXPECT_TRUE(fa->WriteAt(980, x.data(), 100));   // across the end
    EXPECT_TRUE(fb->SetSize(100));                  // cut
    EXPECT_TRUE(fa->WriteAt(2000, x.data(), 300));  // past the end
    EXPECT_TRUE(fb->WriteAt(50, x.data(), 200));
    EXPECT_TRUE(fa->SetSize(500));                  // cut what was written too
    EXPECT_TRUE(fb->SetSize(4000));                 // grow with zeros
    EXPECT_TRUE(fa->WriteAt(10, x.data() + 100, 20));
}

TEST(OpenJournal, RollbackGivesBackEveryByteAndCommitKeepsTheWrites) {
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        ScratchDir dir;
        const std::string a = dir.Path("a.bin"), b = dir.Path("b.bin");
        WriteBytes(a, Bytes(1000, 3));
        WriteBytes(b, Bytes(700, 5));
        // The same scribbles straight on copies, for what a commit keeps.
        const std::string ca = dir.Path("ca.bin"), cb = dir.Path("cb.bin");
        WriteBytes(ca, Bytes(1000, 3));
        WriteBytes(cb, Bytes(700, 5));
        ASSERT_NO_FATAL_FAILURE(Scribble(platform::Env::Default(), ca, cb));
        {
            TOpenJournal journal(platform::Env::Default());
            ASSERT_NO_FATAL_FAILURE(Scribble(journal.env(), a, b));
            if (commit)
                journal.Commit();
            else
                EXPECT_TRUE(journal.Rollback());
            // After either, the files write as plain files.
            auto fa = OpenRw(journal.env(), a);
            const uint8_t z = 0x5A;
            EXPECT_TRUE(fa->WriteAt(0, &z, 1));
        }
        auto wantA = commit ? ReadBytes(ca) : Bytes(1000, 3);
        wantA[0] = 0x5A;
        EXPECT_TRUE(ReadBytes(a) == wantA);
        EXPECT_TRUE(ReadBytes(b) == (commit ? ReadBytes(cb) : Bytes(700, 5)));
    }
}

TEST(OpenJournal, AJournalLeftOpenRollsBack) {
    ScratchDir dir;
    const std::string a = dir.Path("a.bin"), b = dir.Path("b.bin");
    WriteBytes(a, Bytes(1000, 3));
    WriteBytes(b, Bytes(700, 5));
    {
        TOpenJournal journal(platform::Env::Default());
        ASSERT_NO_FATAL_FAILURE(Scribble(journal.env(), a, b));
    }
    EXPECT_TRUE(ReadBytes(a) == Bytes(1000, 3));
    EXPECT_TRUE(ReadBytes(b) == Bytes(700, 5));
}

}  // namespace
}  // namespace flattable::testing
