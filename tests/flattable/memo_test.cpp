// The memo file: block chains, the sorted free list, rewriting in place,
// owner words and compaction at close.
#include "flat_support.h"

#include "flattable/errors.h"

namespace flattable::testing {
namespace {

// Block size 64: payload P = 40.
constexpr int B = 64;
// Each block spends 24 bytes on its header. As the tests read it: next block at 0, previous at 4,
// bytes in this block at 8 (-1 when free), owner record at 12 (-1 after the first block), total
// length at 16, and field number at 20. In free blocks the word at 16 links to the next free
// block.
constexpr int P = B - 24;

// A table whose field 1 is the memo, with blocks of size B and one index on Titel. It is opened
// writable by OpenOk.
struct MemoTable {
    ScratchDir dir;
    std::string table;
    TmtbDBEng eng;

    explicit MemoTable(const std::string& records) {
        table = BuildTable(dir, "m.mti", Describe("5.0", records, R"([{"name": "P", "fields": ["Titel"]}])", B));
        OpenOk(eng, table);
    }
    std::vector<uint8_t> Rec(int32_t n) {
        std::vector<uint8_t> r(size_t(eng.Def().recordLength));
        eng.ReadRecord(n, r.data());
        return r;
    }
    // The memo's offset word, which gives the start of its first block in the .blb file. An
    // unreadable field gives 0.
    int32_t Offset(int32_t n) {
        int32_t o = 0;
        auto r = Rec(n);
        return GetInt32Value(r.data(), eng.Def().fields[1], 1, &o) ? o : 0;
    }
    // Old and new record bytes are identical, so only the pending blob for field 1 changes.
    // ResetBlobs drops any blob left over from an earlier call.
    void SetMemo(int32_t n, const std::string& text) {
        auto old = Rec(n);
        auto rec = old;
        eng.ResetBlobs();
        TBlob* b = eng.BlobFor(1);
        b->recno = n;
        b->data = text;
        b->state = TBlob::Changed;
        eng.UpdateRecord(n, old.data(), rec.data());
    }
    std::string Memo(int32_t n) {
        std::string out;
        auto r = Rec(n);
        eng.ReadBlobValue(1, n, r.data(), &out);
        return out;
    }
    std::vector<uint8_t> File() { return ReadBytes(Base(table) + ".blb"); }
};

// Exactly P bytes fill one block; P + 1 bytes spill one byte into a second block, whose previous
// word points back at the first.
TEST(FlatMemo, ExactlyOnePayloadFitsOneBlock) {
    MemoTable t(R"({"Titel": "a"}, {"Titel": "b"})");
    t.SetMemo(0, std::string(P, 'x'));
    t.SetMemo(1, std::string(P + 1, 'y'));
    auto f = t.File();
    int32_t a = t.Offset(0), b = t.Offset(1);
    EXPECT_EQ(Word(f, size_t(a) + 0), -1);
    EXPECT_EQ(Word(f, size_t(a) + 4), -1);
    EXPECT_EQ(Word(f, size_t(a) + 8), P);
    EXPECT_EQ(Word(f, size_t(a) + 12), 0);  // owner
    EXPECT_EQ(Word(f, size_t(a) + 16), P);
    EXPECT_EQ(Word(f, size_t(a) + 20), 1);  // field number
    int32_t second = Word(f, size_t(b));
    ASSERT_NE(second, -1);
    EXPECT_EQ(Word(f, size_t(b) + 8), P);
    EXPECT_EQ(Word(f, size_t(second) + 0), -1);
    EXPECT_EQ(Word(f, size_t(second) + 4), b);
    EXPECT_EQ(Word(f, size_t(second) + 8), 1);
    EXPECT_EQ(Word(f, size_t(second) + 12), -1);
    EXPECT_EQ(Word(f, size_t(second) + 16), P + 1);
    // The unused payload of the last block is zero.
    EXPECT_EQ(f[size_t(second) + 24], 'y');
    for (int i = 1; i < P; ++i) EXPECT_EQ(f[size_t(second) + 24 + size_t(i)], 0);
    EXPECT_EQ(t.Memo(1), std::string(P + 1, 'y'));
    // The file grows only in whole blocks.
    EXPECT_EQ(f.size() % B, 0u);
}

TEST(FlatMemo, ShrinkingKeepsTheFirstBlockAndFreesTheRest) {
    MemoTable t(R"({"Titel": "a"})");
    t.SetMemo(0, std::string(3 * P, 'x'));
    int32_t first = t.Offset(0);
    auto f = t.File();
    // Follows the next-block words to find the second and third blocks before shrinking.
    int32_t second = Word(f, size_t(first)), third = Word(f, size_t(second));
    t.SetMemo(0, "short");
    EXPECT_EQ(t.Offset(0), first);
    EXPECT_EQ(t.Memo(0), "short");
    const auto& fl = t.eng.BlobFile()->FreeList();
    EXPECT_TRUE(std::binary_search(fl.begin(), fl.end(), second));
    EXPECT_TRUE(std::binary_search(fl.begin(), fl.end(), third));
    EXPECT_TRUE(std::is_sorted(fl.begin(), fl.end()));
    f = t.File();
    EXPECT_EQ(Word(f, size_t(first)), -1);
    EXPECT_EQ(Word(f, size_t(first) + 16), 5);
    EXPECT_EQ(Word(f, size_t(second) + 8), -1);  // marked free
    // The file's free chain follows the sorted list.
    std::vector<int32_t> chain;
    // The file's free chain starts at word 4. The cap of 100 stops a looping chain from hanging
    // the test.
    for (int32_t at = Word(f, 4); at != -1 && chain.size() < 100; at = Word(f, size_t(at) + 16)) chain.push_back(at);
    EXPECT_EQ(chain, fl);
    // Growing again reuses the chain in place, then appends.
    t.SetMemo(0, std::string(4 * P, 'z'));
    EXPECT_EQ(t.Offset(0), first);
    EXPECT_EQ(t.Memo(0), std::string(4 * P, 'z'));
}

TEST(FlatMemo, EmptyTextRemovesTheValue) {
    MemoTable t(R"({"Titel": "a", "Text": "hello"})");
    int32_t first = t.Offset(0);
    ASSERT_NE(first, 0);
    t.SetMemo(0, "");
    auto r = t.Rec(0);
    EXPECT_EQ(r[1], 0);
    // The offset word is cleared and the old first block goes back to the free list.
    EXPECT_EQ(GetLE32(r.data() + t.eng.Def().fields[1].offset), 0);
    const auto& fl = t.eng.BlobFile()->FreeList();
    EXPECT_TRUE(std::binary_search(fl.begin(), fl.end(), first));
}

TEST(FlatMemo, OwnerMismatchAndBadOffsetsAreReported) {
    MemoTable t(R"({"Titel": "a", "Text": "hello"}, {"Titel": "b", "Text": "world"})");
    std::string out;
    auto r0 = t.Rec(0);
    try {
        t.eng.ReadBlobValue(1, 1, r0.data(), &out);  // record 1 does not own record 0's value
        FAIL();
    } catch (const EBlobError& e) {
        EXPECT_STREQ(e.what(), "Internal error in blob access");
    }
    // 7 is not a multiple of B, and the file size points just past the last block.
    EXPECT_THROW(t.eng.BlobFile()->ReadValue(7, 0, &out), EBlobError);
    EXPECT_THROW(t.eng.BlobFile()->ReadValue(int32_t(t.File().size()), 0, &out), EBlobError);
    // The head of the free list is already free, so freeing it again throws.
    EXPECT_THROW(t.eng.BlobFile()->FreeValue(t.eng.BlobFile()->FreeList().front()), EBlobError);
}

TEST(FlatMemo, CloseWithTwelveFreeBlocksCompactsToFive) {
    MemoTable t(R"({"Titel": "a"}, {"Titel": "b"}, {"Titel": "c"})");
    t.SetMemo(0, std::string(6 * P, 'a'));
    // 3P + 3 bytes need four blocks and 2P need two, so six blocks stay in use after memo 0 is
    // cleared.
    t.SetMemo(1, std::string(3 * P + 3, 'b'));
    t.SetMemo(2, std::string(2 * P, 'c'));
    t.SetMemo(0, "");  // six more free blocks
    size_t freeBlocks = t.eng.BlobFile()->FreeList().size();
    ASSERT_GT(freeBlocks, 10u);
    t.eng.Close();
    auto f = t.File();
    // Header + 4 + 2 used blocks + 5 free.
    EXPECT_EQ(f.size(), size_t(12 * B));
    std::vector<int32_t> chain;
    for (int32_t at = Word(f, 4); at != -1 && chain.size() < 100; at = Word(f, size_t(at) + 16)) {
        // Every block on the chain must carry the free mark at offset 8.
        EXPECT_EQ(Word(f, size_t(at) + 8), -1);
        chain.push_back(at);
    }
    EXPECT_EQ(chain.size(), 5u);
    EXPECT_TRUE(std::is_sorted(chain.begin(), chain.end()));
    // Reopening after compaction must still read each remaining memo and keep five free blocks.
    ASSERT_NO_FATAL_FAILURE(OpenOk(t.eng, t.table));
    EXPECT_EQ(t.Memo(0), "");
    EXPECT_EQ(t.Memo(1), std::string(3 * P + 3, 'b'));
    EXPECT_EQ(t.Memo(2), std::string(2 * P, 'c'));
    EXPECT_EQ(t.eng.BlobFile()->FreeList().size(), 5u);
}

TEST(FlatMemo, WritableOpenTopsTheFreeListUpToFive) {
    MemoTable t(R"({"Titel": "a"})");
    t.eng.Close();
    auto f = t.File();
    EXPECT_EQ(f.size(), size_t(6 * B));  // header + 5 free blocks from the first writable open
    std::vector<int32_t> chain;
    for (int32_t at = Word(f, 4); at != -1 && chain.size() < 10; at = Word(f, size_t(at) + 16)) chain.push_back(at);
    // The five free blocks follow the header in ascending order, one block apart.
    EXPECT_EQ(chain, (std::vector<int32_t>{B, 2 * B, 3 * B, 4 * B, 5 * B}));
}

TEST(FlatMemo, DeletingARecordFreesItsChain) {
    MemoTable t(R"({"Titel": "a", "Text": "one"}, {"Titel": "b", "Text": "two"})");
    int32_t off = t.Offset(0);
    // Deleting the record frees the start of its memo chain, and the other record's memo stays
    // readable.
    t.eng.DeleteRecord(0);
    const auto& fl = t.eng.BlobFile()->FreeList();
    EXPECT_TRUE(std::binary_search(fl.begin(), fl.end(), off));
    EXPECT_EQ(t.Memo(1), "two");
}

}  // namespace
}  // namespace flattable::testing
