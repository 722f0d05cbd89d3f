// On-disk layout of the index files: fresh files, node splits, freed nodes,
// the node free list, compaction at open, clearing, the table info node and
// damaged structures.
#include "tests/flattable/index_support_test.h"

#include <cstdio>

namespace flattable::testing {
namespace {

class IndexFiles : public IndexFixture {};

// Builds a zero-filled buffer of size bytes and writes each value through PutLE32 as a 4-byte word
// from offset 0 on. size must allow four bytes per value, and bytes after the last value stay
// zero. So Words({2, 0}, 8) is exactly one version-1 directory entry, and Words({4, 0, 1, 2, 3},
// 32) is one 32-byte node whose last three words are zero.
std::vector<uint8_t> Words(std::initializer_list<int32_t> w, size_t size) {
    std::vector<uint8_t> out(size, 0);
    size_t off = 0;
    for (int32_t v : w) {
        PutLE32(out.data() + off, v);
        off += 4;
    }
    return out;
}

// Version 20 uses 32-byte nodes and version 50 uses 4096-byte nodes. A fresh table must give the
// same bytes in the leaf and directory files of both its indexes.
TEST_F(IndexFiles, FreshFilesAreLaidOutByteForByte) {
    struct Case {
        int version;
        int nodeSize;
    };
    for (Case c : {Case{20, 32}, Case{50, 4096}}) {
        SCOPED_TRACE(c.version);
        Create(c.version, {Ix("Primary", {0}), Ix("BySystem", {1})});
        for (int j = 0; j < 2; ++j) {
            auto leaf = ReadBytes(Leaf(j));
            std::vector<uint8_t> want(size_t(3 * c.nodeSize), 0);
            // Each leaf file starts with three nodes, all zero except the second word of every
            // node, which is -1. With 32-byte nodes that sets the words at offsets 4, 36 and 68.
            for (int n = 0; n < 3; ++n) PutWord(want, size_t(n * c.nodeSize) + 4, -1);
            EXPECT_EQ(leaf, want);
            auto dir = ReadBytes(Dir(j));
            // A version-1 directory is one 8-byte entry: node 2 with first record -1. A version-2
            // directory is two 4096-byte blocks; the first holds the entry count 1 and the second
            // holds the entry for node 2 with first record -1.
            if (c.version == 20) {
                EXPECT_EQ(dir, Words({2, -1}, 8));
            } else {
                std::vector<uint8_t> d(8192, 0);
                PutWord(d, 0, 1);
                PutWord(d, 4096, 2);
                PutWord(d, 4100, -1);
                EXPECT_EQ(dir, d);
            }
        }
        EXPECT_EQ(IndexLeafFileName(base_, 1), base_ + ".mb1");
        EXPECT_EQ(IndexDirectoryFileName(base_, 25), base_ + ".mz2");
        Open();
        EXPECT_EQ(ix_->EntryCount(0), 0);
        EXPECT_EQ(ix_->Index(0).First(), -1);
        TTableInfo info = ix_->ReadTableInfo();
        EXPECT_EQ(info.freeCount, 0);
        EXPECT_EQ(info.firstFree, -1);
        EXPECT_EQ(info.autoInc, 0);
        // Close and reset so that the next case creates and opens its files with no index left
        // open.
        ix_->Close();
        ix_.reset();
    }
    // TableBaseName drops only an extension of the last path component. The dots in the
    // directories x.y and dir.d are kept, and kons, which has no extension, comes back unchanged.
    EXPECT_EQ(TableBaseName("C:\\x.y\\News.mti"), "C:\\x.y\\News");
    EXPECT_EQ(TableBaseName("dir.d/kons"), "dir.d/kons");
}

TEST_F(IndexFiles, Version1EighthEntrySplitsIntoTwoNodesOfFour) {
    Create(20, {Ix("Primary", {0})});
    Open();
    std::vector<int32_t> n;
    for (const char* t : {"a", "b", "c", "d", "e", "f", "g"}) n.push_back(Add(TitleRec(def_, t)));
    auto leaf = ReadBytes(Leaf(0));
    EXPECT_EQ(leaf.size(), 3u * 32);
    // A version-1 node holds a count word and seven record numbers, so seven entries fill node 2
    // at offset 64. The directory keeps one entry: node 2 with first record 0.
    EXPECT_EQ(std::vector<uint8_t>(leaf.begin() + 64, leaf.end()), Words({7, 0, 1, 2, 3, 4, 5, 6}, 32));
    EXPECT_EQ(ReadBytes(Dir(0)), Words({2, 0}, 8));

    // The eighth entry splits node 2 into a..d and e..h. The file grows from three nodes to seven:
    // node 3 takes the upper half, and nodes 4, 5 and 6 go on the free list.
    n.push_back(Add(TitleRec(def_, "h")));
    leaf = ReadBytes(Leaf(0));
    ASSERT_EQ(leaf.size(), 7u * 32);  // four nodes appended for the free list
    EXPECT_EQ(std::vector<uint8_t>(leaf.begin() + 64, leaf.begin() + 96), Words({4, 0, 1, 2, 3}, 32));
    EXPECT_EQ(std::vector<uint8_t>(leaf.begin() + 96, leaf.begin() + 128), Words({4, 4, 5, 6, 7}, 32));
    EXPECT_EQ(Word(leaf, 0), 3);  // header: three free nodes, first 4
    EXPECT_EQ(Word(leaf, 4), 4);
    // The directory now has two entries: node 2 starting at record 0 and node 3 starting at record
    // 4.
    EXPECT_EQ(ReadBytes(Dir(0)), Words({2, 0, 3, 4}, 16));
    ExpectSound(0);
    EXPECT_EQ(ix_->Index(0).NodeCounts(), (std::vector<int32_t>{4, 4}));

    ix_->Close();
    ix_.reset();
    // After the close, each free node on disk carries a zero count and, in its second word, the
    // link to the next free node.
    leaf = ReadBytes(Leaf(0));
    // The free chain in ascending order, other words of a free node -1.
    EXPECT_EQ(std::vector<uint8_t>(leaf.begin() + 4 * 32, leaf.begin() + 5 * 32), Words({0, 5, -1, -1, -1, -1, -1, -1}, 32));
    // Node 6 ends the chain, so its link is -1, like the rest of its words.
    EXPECT_EQ(std::vector<uint8_t>(leaf.begin() + 6 * 32, leaf.end()), Words({0, -1, -1, -1, -1, -1, -1, -1}, 32));
}

// A 4096-byte node holds 250 entries, so the 251st insert splits the only node into 125 and 126
// entries.
TEST_F(IndexFiles, Version2FullNodeSplitsInto125And126) {
    Create(50, {Ix("Primary", {0})});
    Open();
    char buf[16];
    for (int i = 0; i < 250; ++i) {
        std::snprintf(buf, sizeof buf, "t%03d", i);
        Add(TitleRec(def_, buf));
    }
    EXPECT_EQ(ix_->Index(0).NodeCounts(), (std::vector<int32_t>{250}));
    Add(TitleRec(def_, "t250"));
    EXPECT_EQ(ix_->Index(0).NodeCounts(), (std::vector<int32_t>{125, 126}));
    auto dir = ReadBytes(Dir(0));
    EXPECT_EQ(Word(dir, 0), 2);
    // From block 1 on, version-2 directory entries are 20 bytes: node, first record, then a
    // 12-byte prefix. The second entry therefore starts at 4096 + 20 and its prefix at 4096 + 28.
    EXPECT_EQ(Word(dir, 4096 + 20), 3);    // new node
    EXPECT_EQ(Word(dir, 4096 + 24), 125);  // its first record: "t125"
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dir.data()) + 4096 + 28, 5), std::string("t125\0", 5));
    auto leaf = ReadBytes(Leaf(0));
    // Node 3 holds t125..t250, which is 126 entries, starting with record 125. The bytes from
    // offset 1024 of the node begin with that first key.
    EXPECT_EQ(Word(leaf, 3 * 4096), 126);
    EXPECT_EQ(Word(leaf, 3 * 4096 + 4), 125);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(leaf.data()) + 3 * 4096 + 1024, 5), std::string("t125\0", 5));
    ExpectSound(0);
}

TEST_F(IndexFiles, KeyPrefixLayoutAndEncodings) {
    Create(50, {Ix("Primary", {0}), Ix("ByNum", {2}), Ix("ByDateNum", {3, 2}), Ix("ByFlag", {4, 2})});
    Open();
    using P = TKeyPrefixPart;
    // Compares every member of each part in order; layouts of different lengths never match.
    auto same = [](const std::vector<P>& a, const std::vector<P>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].field != b[i].field || a[i].length != b[i].length || a[i].offset != b[i].offset ||
                a[i].ofPrimary != b[i].ofPrimary || a[i].cut != b[i].cut)
                return false;
        return true;
    };
    // Every layout fills 12 bytes. ByNum follows its 4-byte number with 8 cut bytes of the primary
    // title, and ByFlag takes 2 + 4 bytes of its own fields plus 6 of the title. ByDateNum's 8 + 4
    // bytes leave no room for the primary key.
    EXPECT_TRUE(same(ix_->Index(0).PrefixLayout(), {P{0, 12, 0, false, true}}));
    EXPECT_TRUE(same(ix_->Index(1).PrefixLayout(), {P{2, 4, 0, false, false}, P{0, 8, 4, true, true}}));
    EXPECT_TRUE(same(ix_->Index(2).PrefixLayout(), {P{3, 8, 0, false, false}, P{2, 4, 8, false, false}}));
    EXPECT_TRUE(same(ix_->Index(3).PrefixLayout(),
                     {P{4, 2, 0, false, false}, P{2, 4, 2, false, false}, P{0, 6, 6, true, true}}));

    Rec r;
    r.titel = "Doom";
    r.hasNum = true;
    r.num = 0;
    r.hasDate = true;
    r.date = 0.0;
    auto rec = MakeRec(def_, r);
    // The ByNum prefix puts the number's 4 encoded bytes before the first 8 title bytes, which are
    // zero-padded after Doom.
    TKeyPrefix p = ix_->Index(1).BuildPrefix(rec.data());
    EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.end()),
              (std::vector<uint8_t>{0, 0, 0, 0x80, 'D', 'o', 'o', 'm', 0, 0, 0, 0}));
    p = ix_->Index(2).BuildPrefix(rec.data());
    EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.end()), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x80}));
    Rec empty;
    empty.titel = "x";
    // A record with neither a number nor a date set builds a prefix equal to a default TKeyPrefix.
    p = ix_->Index(2).BuildPrefix(MakeRec(def_, empty).data());
    EXPECT_EQ(p, TKeyPrefix{});
    r.num = -2;
    r.date = 1.5;
    p = ix_->Index(2).BuildPrefix(MakeRec(def_, r).data());
    EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.end()),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0xFE, 0xFF, 0xFF, 0x7F}));
}

TEST_F(IndexFiles, DeletingANodesLastEntryFreesTheNode) {
    Create(20, {Ix("Primary", {0})});
    Open();
    for (const char* t : {"a", "b", "c", "d", "e", "f", "g", "h"}) Add(TitleRec(def_, t));
    // Free list now 4, 5, 6. Empty node 3 (e..h).
    for (int32_t n : {5, 4, 7, 6}) Remove(n);
    // Removing records 4..7 in any order empties node 3, which is pushed onto the front of the
    // free list. The count goes from 3 to 4, and node 3's link names the old head, node 4, as the
    // bytes at offset 96 show.
    auto leaf = ReadBytes(Leaf(0));
    EXPECT_EQ(Word(leaf, 0), 4);
    EXPECT_EQ(Word(leaf, 4), 3);  // the freed node heads the list
    EXPECT_EQ(std::vector<uint8_t>(leaf.begin() + 96, leaf.begin() + 128), Words({0, 4, -1, -1, -1, -1, -1, -1}, 32));
    // With node 3 gone, the directory shrinks back to the single entry for node 2.
    EXPECT_EQ(ReadBytes(Dir(0)), Words({2, 0}, 8));
    ExpectSound(0);

    // Removing entry 1 of a node updates the directory's first record.
    Remove(0);
    EXPECT_EQ(ReadBytes(Dir(0)), Words({2, 1}, 8));
    // Removing the last entry of all leaves the empty node 2 in place.
    for (int32_t n : {1, 2, 3}) Remove(n);
    // The last node is not freed: its directory entry keeps node 2 with first record -1, and its
    // count word at offset 64 is 0.
    EXPECT_EQ(ReadBytes(Dir(0)), Words({2, -1}, 8));
    leaf = ReadBytes(Leaf(0));
    EXPECT_EQ(Word(leaf, 64), 0);
    EXPECT_EQ(ix_->EntryCount(0), 0);
    EXPECT_EQ(ix_->Index(0).First(), -1);

    std::vector<uint8_t> ghost = TitleRec(def_, "zz");
    try {
        // Record 99 was never inserted, so the delete finds no entry and throws.
        ix_->DeleteRecord(99, ghost.data());
        FAIL() << "deleting an absent entry must fail";
    } catch (const EMiniTbDBError& e) {
        EXPECT_STREQ(e.what(), "Internal error in table operations");
    }
}

TEST_F(IndexFiles, DuplicatePrimaryKeyWritesNothing) {
    for (int version : {20, 50}) {
        SCOPED_TRACE(version);
        Create(version, {Ix("Primary", {0}), Ix("BySystem", {1}, ixCaseInsensitive)});
        // next_ is reset here and mem_->recs at the end of the loop, so the second version's run
        // starts like the first.
        next_ = 0;
        Open();
        for (const char* t : {"Doom", "Quake", "Half-Life", "Thief", "Unreal", "Myst", "Rayman", "Zork"}) Add(TitleRec(def_, t));
        // Both indexes' leaf and directory files are read before and after the rejected insert.
        std::vector<std::vector<uint8_t>> before;
        for (int j = 0; j < 2; ++j) {
            before.push_back(ReadBytes(Leaf(j)));
            before.push_back(ReadBytes(Dir(j)));
        }
        // Same title as an existing record. The extra argument 42 sets the number field, which no
        // index of this table uses.
        std::vector<uint8_t> dup = TitleRec(def_, "Quake", 42);
        try {
            ix_->InsertRecord(77, dup.data());
            FAIL() << "duplicate accepted";
        } catch (const EDuplicateKeyError& e) {
            EXPECT_STREQ(e.what(), "Key violation due to duplicate record.");
        }
        std::vector<std::vector<uint8_t>> after;
        for (int j = 0; j < 2; ++j) {
            after.push_back(ReadBytes(Leaf(j)));
            after.push_back(ReadBytes(Dir(j)));
        }
        // Not one byte of the four files changed, and index 1 still counts its 8 entries.
        EXPECT_TRUE(before == after);
        EXPECT_EQ(ix_->EntryCount(1), 8);
        // A different case is a different primary key here.
        Add(TitleRec(def_, "QUAKE"));
        ExpectSound(0);
        ExpectSound(1);
        ix_->Close();
        ix_.reset();
        // Clearing the in-memory records keeps the next version's run from seeing this run's
        // records.
        mem_->recs.clear();
    }
}

TEST_F(IndexFiles, CompactionAtOpenLeavesFourFreeNodes) {
    Create(20, {Ix("Primary", {0}), Ix("ByNum", {2}, ixDescending)});
    Open();
    char buf[16];
    for (int i = 0; i < 80; ++i) {
        std::snprintf(buf, sizeof buf, "k%03d", i);
        Add(TitleRec(def_, buf, i % 9));
    }
    // Removing records 10..69 leaves 20 entries and frees the nodes that became empty.
    for (int i = 10; i < 70; ++i) Remove(i);
    ExpectSound(0);
    ExpectSound(1);
    ix_->Close();
    ix_.reset();
    auto leafBefore = ReadBytes(Leaf(0));
    // Every node that is not free is either named by a version-1 directory entry (8 bytes each) or
    // is node 0 or node 1; hence the count dirEntries + 2.
    int32_t nodes = int32_t(leafBefore.size() / 32);
    int32_t freeNodes = Word(leafBefore, 0);
    // At least six free nodes, so that a compaction down to four can be seen.
    ASSERT_GE(freeNodes, 6);
    int32_t dirEntries = int32_t(ReadBytes(Dir(0)).size() / 8);
    ASSERT_EQ(nodes - freeNodes, dirEntries + 2);

    // A read-only open changes nothing.
    Open(false);
    EXPECT_EQ(Titles(0).size(), 20u);
    ix_->Close();
    ix_.reset();
    EXPECT_EQ(ReadBytes(Leaf(0)), leafBefore);

    // The writable open compacts the file to the used nodes plus four free ones. Every directory
    // entry then points below that size, so the used nodes now sit at the front.
    Open(true);
    auto leaf = ReadBytes(Leaf(0));
    EXPECT_EQ(int32_t(leaf.size() / 32), dirEntries + 2 + 4);
    EXPECT_EQ(Word(leaf, 0), 4);
    EXPECT_EQ(ix_->Index(0).FreeNodes().size(), 4u);
    for (int i = 0; i < ix_->Index(0).Directory().Count(); ++i)
        EXPECT_LT(ix_->Index(0).Directory().At(i).node, dirEntries + 2 + 4);
    ExpectSound(0);
    ExpectSound(1);
    // Still usable: more inserts and a clean close.
    for (int i = 80; i < 100; ++i) {
        std::snprintf(buf, sizeof buf, "k%03d", i);
        Add(TitleRec(def_, buf, i % 9));
    }
    ExpectSound(0);
    ExpectSound(1);
}

TEST_F(IndexFiles, WrongFreeNodeCountIsRebuiltAtOpen) {
    Create(20, {Ix("Primary", {0})});
    Open();
    for (const char* t : {"a", "b", "c", "d", "e", "f", "g", "h"}) Add(TitleRec(def_, t));
    ix_->Close();
    ix_.reset();
    // Eight inserts give seven nodes, with 4, 5 and 6 free. The header is then damaged to claim an
    // empty free list.
    auto leaf = ReadBytes(Leaf(0));
    PutWord(leaf, 0, 0);  // header claims no free nodes
    PutWord(leaf, 4, -1);
    WriteBytes(Leaf(0), leaf);
    // The open restores the header and links the three free nodes in ascending order, 4 then 5
    // then 6, ending in -1.
    Open();
    leaf = ReadBytes(Leaf(0));
    EXPECT_EQ(Word(leaf, 0), 3);
    EXPECT_EQ(Word(leaf, 4), 4);
    EXPECT_EQ(Word(leaf, 4 * 32 + 4), 5);
    EXPECT_EQ(Word(leaf, 5 * 32 + 4), 6);
    EXPECT_EQ(Word(leaf, 6 * 32 + 4), -1);
    ExpectSound(0);
}

TEST_F(IndexFiles, ClearingResetsTheFilesAndKeepsTheTableInfo) {
    for (int version : {20, 50}) {
        SCOPED_TRACE(version);
        const int ns = version == 20 ? 32 : 4096;
        Create(version, {Ix("Primary", {0})});
        Open();
        char buf[16];
        for (int i = 0; i < 300; ++i) {
            // Because 7 and 300 share no factor, (i * 7) % 300 takes each value 0..299 exactly
            // once. So 300 distinct titles arrive out of order.
            std::snprintf(buf, sizeof buf, "c%03d", (i * 7) % 300);
            Add(TitleRec(def_, buf));
        }
        // The fields in order are freeCount 3, firstFree 17, autoInc 300, changeCounter 9 and
        // reserved 1234, as the checks below read them back.
        ix_->WriteTableInfo(TTableInfo{3, 17, 300, 9, 1234});
        // Clear shrinks the leaf file back to three nodes and resets the free-list fields. It
        // leaves autoInc, changeCounter and reserved as they were written.
        ix_->Clear();
        mem_->recs.clear();
        auto leaf = ReadBytes(Leaf(0));
        ASSERT_EQ(leaf.size(), size_t(3 * ns));
        EXPECT_EQ(Word(leaf, 0), 0);
        EXPECT_EQ(Word(leaf, 4), -1);
        TTableInfo info = ix_->ReadTableInfo();
        EXPECT_EQ(info.freeCount, 0);
        EXPECT_EQ(info.firstFree, -1);
        EXPECT_EQ(info.autoInc, 300);
        EXPECT_EQ(info.changeCounter, 9);
        EXPECT_EQ(info.reserved, 1234);
        // Node 2 is again an empty node, with count 0 and -1 in its second word.
        EXPECT_EQ(Word(leaf, size_t(2 * ns)), 0);
        EXPECT_EQ(Word(leaf, size_t(2 * ns) + 4), -1);
        auto dir = ReadBytes(Dir(0));
        if (version == 20) {
            EXPECT_EQ(dir, Words({2, -1}, 8));
        } else {
            ASSERT_EQ(dir.size(), 8192u);
            EXPECT_EQ(Word(dir, 0), 1);
            EXPECT_EQ(Word(dir, 4096), 2);
            EXPECT_EQ(Word(dir, 4100), -1);
            EXPECT_TRUE(std::all_of(dir.begin() + 4104, dir.end(), [](uint8_t b) { return b == 0; }));
        }
        EXPECT_EQ(ix_->EntryCount(0), 0);
        Add(TitleRec(def_, "again"));
        ExpectSound(0);
        ix_->Close();
        ix_.reset();
        mem_->recs.clear();
    }
}

TEST_F(IndexFiles, TableInfoNodeIsNodeOneOfTheFirstLeafFile) {
    for (int version : {20, 50}) {
        Create(version, {Ix("Primary", {0}), Ix("BySystem", {1})});
        Open();
        int32_t words[5] = {2, 11, 40, 7, -5};
        ix_->WriteTableInfo(words);
        ix_->Close();
        ix_.reset();
        // For both node sizes, the five words land at bytes ns..ns + 20 of the first leaf file,
        // which is node 1. A read-only open reads the same five words back.
        auto leaf = ReadBytes(Leaf(0));
        size_t ns = version == 20 ? 32 : 4096;
        EXPECT_EQ(std::vector<uint8_t>(leaf.begin() + long(ns), leaf.begin() + long(ns) + 20),
                  Words({2, 11, 40, 7, -5}, 20));
        Open(false);
        int32_t back[5];
        ix_->ReadTableInfo(back);
        EXPECT_EQ(std::vector<int32_t>(back, back + 5), std::vector<int32_t>(words, words + 5));
        ix_->Close();
        ix_.reset();
    }
}

TEST_F(IndexFiles, DamagedStructuresAreReported) {
    struct Case {
        const char* what;
        int version;
        // A captureless lambda converts to this function pointer; it edits the closed files
        // through the fixture.
        void (*damage)(IndexFiles&);
        const char* message;
    };
    const Case cases[] = {
        {"directory names a node past the end", 20,
         [](IndexFiles& t) {
             auto d = ReadBytes(t.Dir(0));
             // The only directory entry now names node 40, while the file has three nodes.
             PutWord(d, 0, 40);
             WriteBytes(t.Dir(0), d);
         },
         "Index structure may be corrupted. Suggest rebuild"},
        {"node count above capacity", 20,
         [](IndexFiles& t) {
             auto l = ReadBytes(t.Leaf(0));
             // Node 2's count word is set to 9, beyond the seven record numbers a 32-byte node
             // holds.
             PutWord(l, 64, 9);
             WriteBytes(t.Leaf(0), l);
         },
         "Index structure may be corrupted. Suggest rebuild"},
        {"an empty node among others", 20,
         [](IndexFiles& t) {
             auto d = ReadBytes(t.Dir(0));
             // Adds a second directory entry for node 3 with first record -1. The leaf file is
             // extended with an all-zero node 3, so that node's count is 0.
             d.resize(16);
             PutWord(d, 8, 3);
             PutWord(d, 12, -1);
             WriteBytes(t.Dir(0), d);
             auto l = ReadBytes(t.Leaf(0));
             l.resize(4 * 32, 0);  // node 3 exists, count 0
             WriteBytes(t.Leaf(0), l);
         },
         "Index structure may be corrupted. Suggest rebuild"},
        {"empty directory file", 20, [](IndexFiles& t) { WriteBytes(t.Dir(0), {}); },
         "Index structure may be corrupted. Suggest rebuild"},
        {"directory count beyond its blocks", 50,
         [](IndexFiles& t) {
             auto d = ReadBytes(t.Dir(0));
             // At 200 entries of 20 bytes per block, 450 entries need three blocks after block 0,
             // but the file has only one. This message carries extra detail.
             PutWord(d, 0, 450);
             WriteBytes(t.Dir(0), d);
         },
         "Index structure may be corrupted. Suggest rebuild idx L2 code 3 2"},
        {"leaf file cut short", 50,
         [](IndexFiles& t) {
             auto l = ReadBytes(t.Leaf(0));
             // Cut to 4096 + 100 bytes: node 1 is incomplete and node 2 is gone.
             l.resize(4096 + 100);
             WriteBytes(t.Leaf(0), l);
         },
         "Index structure may be corrupted. Suggest rebuild"},
    };
    // Each case builds a three-entry index, closes it, damages one file, and expects the next open
    // to throw exactly that message and leave the index closed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Create(c.version, {Ix("Primary", {0})});
        Open();
        for (const char* t : {"a", "b", "c"}) Add(TitleRec(def_, t));
        ix_->Close();
        ix_.reset();
        c.damage(*this);
        try {
            Open();
            ADD_FAILURE() << "opened";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // A failed open leaves ix_ set, with IsOpen false, so the object can still be checked and
        // reset.
        EXPECT_FALSE(ix_->IsOpen());
        ix_.reset();
        // The records and numbering are reset so the next case builds the same three entries.
        mem_->recs.clear();
        next_ = 0;
    }
    // A missing index file makes the open fail too.
    Create(20, {Ix("Primary", {0}), Ix("BySystem", {1})});
    // Only index 1's directory file is removed; the open still throws and leaves the index closed.
    std::filesystem::remove(Dir(1));
    EXPECT_THROW(Open(), EMiniTbDBError);
    EXPECT_FALSE(ix_->IsOpen());
}

TEST_F(IndexFiles, StaleDirectoryEntryIsTakenFromItsNode) {
    Create(50, {Ix("Primary", {0})});
    Open();
    for (const char* t : {"b", "c", "d"}) Add(TitleRec(def_, t));
    ix_->Close();
    ix_.reset();
    auto d = ReadBytes(Dir(0));
    PutWord(d, 4100, 2);  // first record "d" instead of "b", prefix still "b"
    WriteBytes(Dir(0), d);
    Open(false);
    // Searching for a, which is below every key, lands on record 0 (b). So the entry is taken from
    // node 2 itself, not from the stale first record.
    EXPECT_EQ(ix_->Index(0).Search(TitleRec(def_, "a").data()).recno, 0);
    EXPECT_EQ(Titles(0), (std::vector<std::string>{"b", "c", "d"}));
    ix_->Close();
    EXPECT_EQ(ReadBytes(Dir(0)), d);  // read-only: repaired in memory only
    // A writable open writes the repaired first record, 0, back to the directory.
    Open(true);
    EXPECT_EQ(Word(ReadBytes(Dir(0)), 4100), 0);
    ExpectSound(0);
}

TEST_F(IndexFiles, EntryWithoutItsRecordFailsTheSearch) {
    Create(20, {Ix("Primary", {0})});
    Open();
    for (const char* t : {"a", "b", "c", "d", "e"}) Add(TitleRec(def_, t));
    mem_->recs.erase(2);  // the data file lost record 2
    try {
        // Record 2 is still in the index, but its data is gone, so a search that reaches it throws
        // instead of returning a record number.
        ix_->Index(0).Search(TitleRec(def_, "c").data());
        FAIL() << "search succeeded";
    } catch (const EMiniTbDBError& e) {
        EXPECT_STREQ(e.what(), "Internal error in table - table may be corrupted");
    }
}

TEST_F(IndexFiles, ReadOnlyOpenWritesNothing) {
    Create(50, {Ix("Primary", {0}), Ix("BySystem", {1})});
    Open();
    for (const char* t : {"a", "b", "c"}) Add(TitleRec(def_, t));
    ix_->Close();
    ix_.reset();
    // Three of the four files are compared after a read-only open and walk; none may change.
    auto l0 = ReadBytes(Leaf(0)), d0 = ReadBytes(Dir(0)), l1 = ReadBytes(Leaf(1));
    Open(false);
    EXPECT_EQ(Titles(0), (std::vector<std::string>{"a", "b", "c"}));
    ix_->Close();
    ix_.reset();
    EXPECT_EQ(ReadBytes(Leaf(0)), l0);
    EXPECT_EQ(ReadBytes(Dir(0)), d0);
    EXPECT_EQ(ReadBytes(Leaf(1)), l1);
}

}  // namespace
}  // namespace flattable::testing

namespace flattable::testing {
namespace {

// A version-2 index with more than two directory blocks, written by hand:
// 450 leaf nodes of one entry each.
TEST_F(IndexFiles, DirectoryOverSeveralBlocks) {
    Create(50, {Ix("Primary", {0})});
    const int n = 450;
    char buf[16];
    // 452 nodes: node 0 holds the free-list header, node 1 the table info, and nodes 2..451 one
    // entry each. The directory has four blocks: block 0 for the count, blocks 1..3 for entries.
    std::vector<uint8_t> leaf(size_t(n + 2) * 4096, 0);
    std::vector<uint8_t> dir(4096 * 4, 0);
    // No free nodes: the header's first-free word and the table info's firstFree word are -1, as
    // in a fresh file.
    PutWord(leaf, 4, -1);
    PutWord(leaf, 4096 + 4, -1);
    PutWord(dir, 0, n);
    for (int i = 0; i < n; ++i) {
        // Titles use only even numbers (k0000, k0002, ...), so the odd numbers searched below fall
        // between two entries.
        std::snprintf(buf, sizeof buf, "k%04d", i * 2);
        mem_->recs[i] = TitleRec(def_, buf);
        size_t node = size_t(2 + i) * 4096;
        // Each node gets count 1, record i, and a copy of its title at byte 1024, matching what
        // the split test reads from nodes the index wrote itself.
        PutWord(leaf, node, 1);
        PutWord(leaf, node + 4, i);
        std::copy(buf, buf + 5, leaf.begin() + long(node) + 1024);
        // Entries fill 200 per block, 20 bytes each. For example, entry 205 goes to block 2 at
        // offset 5 * 20 = 100, and entry 449 to block 3 at offset 49 * 20 = 980.
        size_t e = size_t(4096) * size_t(1 + i / 200) + size_t(20 * (i % 200));
        // An entry holds the node, the first record, and then the title as its prefix from byte 8.
        PutWord(dir, e, 2 + i);
        PutWord(dir, e + 4, i);
        std::copy(buf, buf + 5, dir.begin() + long(e) + 8);
    }
    WriteBytes(Leaf(0), leaf);
    WriteBytes(Dir(0), dir);
    next_ = n;
    Open();
    EXPECT_EQ(ix_->Index(0).Directory().Count(), n);
    ExpectSound(0);
    for (int i = 0; i < n; i += 7) {
        std::snprintf(buf, sizeof buf, "k%04d", i * 2);
        // Positions are 1-based. The exact match for entry i is at i + 1, and the odd key just
        // above it lands on the next entry, at i + 2.
        TIndexSearch s = ix_->Index(0).Search(TitleRec(def_, buf).data());
        EXPECT_TRUE(s.exact) << buf;
        EXPECT_EQ(s.recno, i);
        EXPECT_EQ(s.position, i + 1);
        std::snprintf(buf, sizeof buf, "k%04d", i * 2 + 1);
        s = ix_->Index(0).Search(TitleRec(def_, buf).data());
        EXPECT_FALSE(s.exact) << buf;
        EXPECT_EQ(s.position, i + 2);
    }
    // Entries in the middle of blocks, then whole nodes removed so that the
    // directory entries move across block boundaries.
    for (int i : {199, 200, 201, 399, 0, 449}) {
        std::snprintf(buf, sizeof buf, "k%04d", i * 2 + 1);
        // The odd keys sort right after entries 0, 199, 200, 201, 399 and 449. That puts them at
        // both ends and beside the block boundaries after entries 199 and 399.
        Add(TitleRec(def_, buf));
    }
    ExpectSound(0);
    // Records 100..159 sit alone in nodes that took none of the added keys. So 60 nodes are freed
    // and 390 directory entries remain.
    for (int i = 100; i < 160; ++i) Remove(i);
    ExpectSound(0);
    auto d = ReadBytes(Dir(0));
    EXPECT_EQ(Word(d, 0), n - 60);
    EXPECT_EQ(d.size(), 3u * 4096);  // 390 entries: two blocks after block 0
    // Entry 199 was entry 259 before the 60 removals, so its first record is 259. Entry 200, the
    // first of block 2, starts at record 260, whose title is k0520 (260 * 2).
    EXPECT_EQ(Word(d, 4096 + 199 * 20 + 4), 259);  // first record of entry 199
    EXPECT_EQ(Word(d, 8192 + 4), 260);            // and of entry 200
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data()) + 8192 + 8, 5), "k0520");
    auto l = ReadBytes(Leaf(0));
    EXPECT_EQ(Word(l, 0), 60);  // the freed nodes
    Reopen();
    // 60 free nodes: compacted down to four at the writable open.
    l = ReadBytes(Leaf(0));
    EXPECT_EQ(Word(l, 0), 4);
    // The 450 - 60 used nodes, plus nodes 0 and 1, plus four free ones, each 4096 bytes.
    EXPECT_EQ(l.size(), size_t(n - 60 + 2 + 4) * 4096);
    ExpectSound(0);
}

}  // namespace
}  // namespace flattable::testing
