// Key order of the indexes: inserts, navigation, search (exact, partial,
// case-insensitive, descending), updates that move keys, the primary-key
// tie-break and the index options of the table versions.
#include "tests/flattable/index_support_test.h"

#include <cstdio>
#include <random>

namespace flattable::testing {
namespace {

class IndexOrder : public IndexFixture, public ::testing::WithParamInterface<int> {};

// Each TEST_P runs twice, for versions 20 and 50, with the instances named V1 and V2.
INSTANTIATE_TEST_SUITE_P(Versions, IndexOrder, ::testing::Values(20, 50),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 20 ? "V1" : "V2"; });

class IndexOptionsV2 : public IndexFixture {};

// Titles with i % 3 == 0 are Doom %d and the rest are Grand Theft Auto %03d, so i = 0 gives Doom 0
// and i = 1 gives Grand Theft Auto 001. The numbers keep all titles distinct, and the fixed seed
// gives the same shuffle on every run.
std::vector<std::string> ShuffledTitles(int n, unsigned seed) {
    std::vector<std::string> t;
    char buf[40];
    for (int i = 0; i < n; ++i) {
        // Long common beginnings so that the 12-byte prefixes cannot decide alone.
        std::snprintf(buf, sizeof buf, i % 3 ? "Grand Theft Auto %03d" : "Doom %d", i);
        t.push_back(buf);
    }
    std::shuffle(t.begin(), t.end(), std::mt19937(seed));
    return t;
}

TEST_P(IndexOrder, RandomInsertsWalkInKeyOrderBothWays) {
    Create(GetParam(), {Ix("Primary", {0}), Ix("ByNum", {2})});
    Open();
    auto titles = ShuffledTitles(300, 7);
    // The numbers i % 13 - 6 run from -6 to 6, giving ByNum many equal keys.
    for (size_t i = 0; i < titles.size(); ++i) Add(TitleRec(def_, titles[i], int32_t(i % 13) - 6));
    ExpectSound(0);
    ExpectSound(1);
    std::vector<std::string> sorted = titles;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Titles(0), sorted);

    Reopen();
    EXPECT_EQ(Titles(0), sorted);
    TIndex& ix = ix_->Index(0);
    std::vector<std::string> back;
    // Walks backwards from Last until Prior returns -1. Reversed, the result must match the
    // forward order even after a reopen.
    for (int32_t r = ix.Last(); r >= 0; r = ix.Prior()) back.push_back(TitleOf(def_, mem_->recs.at(r)));
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, sorted);
    // The backward walk ends on position 1, and a further Prior returns -1 without leaving it.
    // Next at position 300 behaves the same way at the other end.
    EXPECT_EQ(ix.Position(), 1);
    EXPECT_EQ(ix.Prior(), -1);  // stays on the first entry
    EXPECT_EQ(ix.Position(), 1);
    ix.Last();
    EXPECT_EQ(ix.Position(), 300);
    EXPECT_EQ(ix.Next(), -1);
    EXPECT_EQ(ix.Position(), 300);
    // SeekPosition takes a 1-based position, so entry p is sorted[p - 1], and 301, one past Count,
    // returns -1.
    for (int32_t p : {1, 2, 7, 8, 125, 126, 251, 300}) {
        int32_t r = ix.SeekPosition(p);
        ASSERT_GE(r, 0);
        EXPECT_EQ(TitleOf(def_, mem_->recs.at(r)), sorted[size_t(p - 1)]);
        EXPECT_EQ(ix.Position(), p);
    }
    EXPECT_EQ(ix.SeekPosition(301), -1);
    EXPECT_EQ(ix.Count(), 300);
}

TEST_P(IndexOrder, SearchFindsTheFirstEntryNotSmaller) {
    Create(GetParam(), {Ix("Primary", {0})});
    Open();
    for (const char* t : {"Anno", "Baldur", "Blood", "Diablo", "Doom", "Doom II", "Dune", "Fallout", "Quake", "Zork"})
        Add(TitleRec(def_, t));
    struct Case {
        const char* key;
        bool exact;
        const char* found;  // nullptr: past the end
        int32_t position;
    };
    // Search returns the first entry not smaller than the key, with its 1-based position. C lands
    // on Diablo at 4, after Anno, Baldur and Blood. Zz, beyond Zork, gives record -1 at position
    // 11, one past the ten entries.
    const Case cases[] = {
        {"Doom", true, "Doom", 5},   {"Do", false, "Doom", 5},   {"Doom I", false, "Doom II", 6},
        {"A", false, "Anno", 1},     {"Zork", true, "Zork", 10}, {"Zz", false, nullptr, 11},
        {"Dune", true, "Dune", 7},   {"C", false, "Diablo", 4},
    };
    TIndex& ix = ix_->Index(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        TIndexSearch s = ix.Search(TitleRec(def_, c.key).data());
        EXPECT_EQ(s.exact, c.exact);
        EXPECT_EQ(s.position, c.position);
        if (c.found) {
            ASSERT_GE(s.recno, 0);
            EXPECT_EQ(TitleOf(def_, mem_->recs.at(s.recno)), c.found);
            EXPECT_EQ(ix.Current(), s.recno);
        } else {
            EXPECT_EQ(s.recno, -1);
            EXPECT_EQ(ix.Current(), -1);
            EXPECT_GE(ix.Prior(), 0);  // back onto the last entry
            EXPECT_EQ(TitleOf(def_, mem_->recs.at(ix.Current())), "Zork");
        }
    }
}

// Index options exist from version 4.0 on, so only with version-2 indexes.
TEST_F(IndexOptionsV2, EqualSecondaryKeysFollowThePrimaryKey) {
    Create(50, {Ix("Primary", {0}), Ix("BySystem", {1}), Ix("BySystemCI", {1}, ixCaseInsensitive)});
    Open();
    struct R {
        const char* t;
        const char* s;
    };
    for (R r : {R{"Zelda", "N64"}, R{"Mario", "N64"}, R{"Halo", "Xbox"}, R{"Doom", "n64"}, R{"Fable", "Xbox"},
                R{"Banjo", "N64"}, R{"Abe", nullptr}}) {
        Rec rec;
        rec.titel = r.t;
        rec.system = r.s;
        Add(MakeRec(def_, rec));
    }
    // Byte order puts the record without a system (Abe) first, then N64, then Xbox, then n64.
    // Equal systems follow the primary title, so the N64 group is Banjo, Mario, Zelda.
    EXPECT_EQ(Titles(1), (std::vector<std::string>{"Abe", "Banjo", "Mario", "Zelda", "Fable", "Halo", "Doom"}));
    // BySystemCI treats n64 as N64, so Doom joins that group in title order, between Banjo and
    // Mario.
    EXPECT_EQ(Titles(2), (std::vector<std::string>{"Abe", "Banjo", "Doom", "Mario", "Zelda", "Fable", "Halo"}));
    ExpectSound(1);
    ExpectSound(2);

    // A search key with only the system set (title empty) sorts before all
    // records of that system; "above every value" sorts after them.
    Rec k;
    k.system = "n64";
    auto key = MakeRec(def_, k);
    TIndexSearch s = ix_->Index(2).Search(key.data());
    EXPECT_FALSE(s.exact);
    EXPECT_EQ(TitleOf(def_, mem_->recs.at(s.recno)), "Banjo");
    key[0] = 2;
    s = ix_->Index(2).Search(key.data());
    EXPECT_EQ(TitleOf(def_, mem_->recs.at(s.recno)), "Fable");
    // In the case-sensitive index, n64 sorts after every other system, so the same key lands past
    // the seven entries: record -1 at position 8.
    s = ix_->Index(1).Search(key.data());
    EXPECT_EQ(s.recno, -1);  // "n64" is the last system in byte order
    EXPECT_EQ(s.position, 8);
}

// Index options exist from version 4.0 on, so only with version-2 indexes.
TEST_F(IndexOptionsV2, CaseInsensitiveIndexOrdersAbcAndABCAsEqual) {
    Create(50, {Ix("Primary", {0}), Ix("TitleCI", {0}, ixCaseInsensitive)});
    Open();
    for (const char* t : {"abd", "abc", "ABC", "Abc", "\xE9t\xE9", "\xC9T\xC9", "ABE"}) Add(TitleRec(def_, t));
    // The primary index compares bytes, so uppercase letters sort before lowercase: ABC, ABE, Abc,
    // abc, abd.
    EXPECT_EQ(Titles(0), (std::vector<std::string>{"ABC", "ABE", "Abc", "abc", "abd", "\xC9T\xC9", "\xE9t\xE9"}));
    // TitleCI treats ABC, Abc and abc as equal and keeps them in primary order. abd then comes
    // before ABE, since d comes before e.
    EXPECT_EQ(Titles(1), (std::vector<std::string>{"ABC", "Abc", "abc", "abd", "ABE", "\xC9T\xC9", "\xE9t\xE9"}));
    ExpectSound(1);
    // Equal keys are ordered by the (case-sensitive) primary key, which here
    // is the same field: "aBc" sorts between "Abc" and "abc".
    TIndexSearch s = ix_->Index(1).Search(TitleRec(def_, "aBc").data());
    EXPECT_FALSE(s.exact);
    EXPECT_EQ(TitleOf(def_, mem_->recs.at(s.recno)), "abc");
    s = ix_->Index(1).Search(TitleRec(def_, "abc").data());
    EXPECT_TRUE(s.exact);
    // ABD equals abd when case is ignored, and it sorts before abd in primary order, so the search
    // lands on abd.
    s = ix_->Index(1).Search(TitleRec(def_, "ABD").data());
    EXPECT_EQ(TitleOf(def_, mem_->recs.at(s.recno)), "abd");
}

// Index options exist from version 4.0 on, so only with version-2 indexes.
TEST_F(IndexOptionsV2, DescendingIndexRunsBackwards) {
    Create(50, {Ix("Primary", {0}), Ix("NumDown", {2}, ixDescending)});
    Open();
    // Two 5s test equal keys, and INT32_MIN is the smallest value. The extra record without a
    // number comes last in the descending walk.
    const int32_t nums[] = {5, -3, 12, 0, 5, 7, INT32_MIN, 2};
    char buf[8];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(buf, sizeof buf, "t%d", i);
        Add(TitleRec(def_, buf, nums[i]));
    }
    Rec empty;
    empty.titel = "none";
    Add(MakeRec(def_, empty));
    std::vector<int32_t> got;
    for (int32_t r : Walk(1)) {
        // 99999 stays in v when the record has no number, marking the numberless record at the end
        // of the walk.
        int32_t v = 99999;
        GetInt32Value(mem_->recs.at(r).data(), def_.fields[2], 2, &v);
        got.push_back(v);
    }
    EXPECT_EQ(got, (std::vector<int32_t>{12, 7, 5, 5, 2, 0, -3, INT32_MIN, 99999}));
    // Equal keys follow the ascending primary key.
    EXPECT_EQ(TitleOf(def_, mem_->recs.at(Walk(1)[2])), "t0");
    ExpectSound(1);
    // Searching 6 finds the first entry not "smaller" in descending order: 5.
    TIndexSearch s = ix_->Index(1).Search(TitleRec(def_, "", 6).data());
    EXPECT_FALSE(s.exact);
    int32_t v = 0;
    GetInt32Value(mem_->recs.at(s.recno).data(), def_.fields[2], 2, &v);
    EXPECT_EQ(v, 5);
}

TEST_P(IndexOrder, IntegerKeysIncludingTheSmallestValue) {
    // The primary key is the number field, so the record without a number sorts first, followed by
    // INT32_MIN and the rest in ascending value.
    Create(GetParam(), {Ix("Primary", {2}), Ix("ByTitle", {0})});
    Open();
    std::vector<int32_t> values = {0, INT32_MIN, -1, INT32_MAX, 1, 100, -100};
    for (int32_t v : values) Add(TitleRec(def_, "x" + std::to_string(v), v));
    Rec empty;
    empty.titel = "empty";
    int32_t emptyRec = Add(MakeRec(def_, empty));
    std::vector<int32_t> order;
    for (int32_t r : Walk(0)) order.push_back(r);
    EXPECT_EQ(order.front(), emptyRec);
    // Record numbers follow insert order: 7 is the numberless one, 1 holds INT32_MIN, 6 holds
    // -100, 2 holds -1, 0 holds 0, 4 holds 1, 5 holds 100 and 3 holds INT32_MAX.
    std::vector<int32_t> want = {7, 1, 6, 2, 0, 4, 5, 3};
    EXPECT_EQ(order, want);
    for (int32_t v : values) {
        SCOPED_TRACE(v);
        // Only the number forms the primary key, so a different title with the same number is both
        // an exact match and a duplicate.
        auto key = TitleRec(def_, "other", v);
        EXPECT_TRUE(ix_->Index(0).Search(key.data()).exact);
        EXPECT_THROW(ix_->InsertRecord(50, key.data()), EDuplicateKeyError);
    }
    Remove(1);
    EXPECT_EQ(ix_->EntryCount(0), 7);
    ExpectSound(0);
    ExpectSound(1);
}

TEST_P(IndexOrder, UpdatesMoveOnlyTheKeysThatChanged) {
    Create(GetParam(), {Ix("Primary", {0}), Ix("BySystem", {1}), Ix("ByNum", {2})});
    Open();
    auto titles = ShuffledTitles(120, 3);
    for (size_t i = 0; i < titles.size(); ++i) {
        Rec r;
        r.titel = titles[i].c_str();
        r.system = i % 2 ? "PS2" : "GC";
        r.hasNum = true;
        r.num = int32_t(i);
        Add(MakeRec(def_, r));
    }
    // UpdateRecord gets the old record from mem_ and the new one. mem_ is written only after
    // UpdateRecord returns, so an update that throws leaves the stored record as it was.
    auto update = [&](int32_t n, const std::vector<uint8_t>& now) {
        ix_->UpdateRecord(n, mem_->recs.at(n).data(), now.data());
        mem_->recs[n] = now;
    };
    // A changed system leaves the title index's files alone.
    auto leaf0 = ReadBytes(Leaf(0)), dir0 = ReadBytes(Dir(0)), leaf2 = ReadBytes(Leaf(2));
    auto rec = mem_->recs.at(10);
    SetStringValue(rec.data(), def_.fields[1], 1, "Wii");
    update(10, rec);
    EXPECT_EQ(ReadBytes(Leaf(0)), leaf0);
    EXPECT_EQ(ReadBytes(Dir(0)), dir0);
    EXPECT_EQ(ReadBytes(Leaf(2)), leaf2);
    ExpectSound(1);

    // Renaming moves the entry in every index (the primary key is the tie-break).
    for (int32_t n = 0; n < 120; n += 3) {
        rec = mem_->recs.at(n);
        // Produces titles Renamed 1000 down to Renamed 883, one for every third record, all new
        // and distinct.
        SetStringValue(rec.data(), def_.fields[0], 0, "Renamed " + std::to_string(1000 - n));
        update(n, rec);
    }
    for (int j = 0; j < 3; ++j) ExpectSound(j);

    // Renaming onto an existing title is refused and changes nothing.
    Reopen();
    rec = mem_->recs.at(1);
    std::string t = TitleOf(def_, rec);
    // Record 2's title is taken, so the update throws before mem_ is written, and record 1 keeps
    // t.
    EXPECT_THROW(update(1, TitleRec(def_, TitleOf(def_, mem_->recs.at(2)), 1)), EDuplicateKeyError);
    for (int j = 0; j < 3; ++j) ExpectSound(j);
    EXPECT_EQ(TitleOf(def_, mem_->recs.at(1)), t);
}

// Index options exist from version 4.0 on, so only with version-2 indexes.
TEST_F(IndexOptionsV2, CaseOnlyChangeRefreshesThePrefix) {
    Create(50, {Ix("Primary", {2}), Ix("TitleCI", {0}, ixCaseInsensitive)});
    Open();
    for (int i = 0; i < 20; ++i) Add(TitleRec(def_, "game " + std::to_string(i), i));
    auto rec = TitleRec(def_, "GAME 7", 7);
    // GAME 7 equals game 7 when case is ignored, so the TitleCI entry keeps its place, but its
    // stored prefix must take the new bytes.
    ix_->UpdateRecord(7, mem_->recs.at(7).data(), rec.data());
    mem_->recs[7] = rec;
    ExpectSound(0);
    ExpectSound(1);  // checks the stored prefixes against the records
}

TEST_P(IndexOrder, ReplacingRecordNumbersKeepsTheOrder) {
    Create(GetParam(), {Ix("Primary", {0}), Ix("ByNum", {2})});
    Open();
    for (int i = 0; i < 30; ++i) Add(TitleRec(def_, std::string("r").append(std::to_string(100 + i)), i % 4));
    // Moves records 0, 8 and 29 (the first, a middle one and the last by insert order) to 500, 508
    // and 529, in both indexes and in mem_.
    for (int32_t from : {0, 8, 29}) {
        int32_t to = 500 + from;
        auto rec = mem_->recs.at(from);
        ix_->ReplaceRecNo(rec.data(), from, to);
        mem_->recs.erase(from);
        mem_->recs[to] = rec;
    }
    ExpectSound(0);
    ExpectSound(1);
    auto rec = mem_->recs.at(500);
    // SeekRecord needs both the record's key and its number to match; the old number 0 no longer
    // has an entry.
    EXPECT_TRUE(ix_->Index(1).SeekRecord(rec.data(), 500));
    EXPECT_EQ(ix_->Index(1).Current(), 500);
    EXPECT_FALSE(ix_->Index(1).SeekRecord(rec.data(), 0));
}

TEST_P(IndexOrder, DeletingInRandomOrderKeepsTheRestInOrder) {
    Create(GetParam(), {Ix("Primary", {0}), Ix("ByNum", {2})});
    Open();
    auto titles = ShuffledTitles(400, 11);
    for (size_t i = 0; i < titles.size(); ++i) Add(TitleRec(def_, titles[i], int32_t(i % 17)));
    // Every record with i % 5 != 0 is removed (320 of the 400) in shuffled order, leaving 80.
    std::vector<int32_t> victims;
    for (int32_t i = 0; i < 400; ++i)
        if (i % 5 != 0) victims.push_back(i);
    std::shuffle(victims.begin(), victims.end(), std::mt19937(5));
    for (int32_t n : victims) Remove(n);
    EXPECT_EQ(ix_->EntryCount(0), 80);
    ExpectSound(0);
    ExpectSound(1);
    Reopen();
    ExpectSound(0);
    ExpectSound(1);
}

TEST(IndexOptions, FileOptionsCountFromVersionFourOn) {
    struct Case {
        int j, raw, version, want;
    };
    // Index 0 always gets ixPrimary. Other options count only from version 40, so at version 35
    // index 1 drops to 0 and index 0 keeps only ixPrimary.
    const Case cases[] = {
        {0, 0, 50, ixPrimary},
        {0, ixDescending, 40, ixPrimary | ixDescending},
        {1, ixDescending | ixCaseInsensitive, 40, ixDescending | ixCaseInsensitive},
        {1, ixDescending | ixCaseInsensitive, 35, 0},
        {0, ixCaseInsensitive, 35, ixPrimary},
        {1, ixPrimary, 50, ixPrimary},
    };
    for (const Case& c : cases) EXPECT_EQ(EffectiveIndexOptions(c.j, c.raw, c.version), c.want);
    // The version-2 index format starts at 30, below 40, where options start, so version 35 has
    // the new format without options.
    EXPECT_FALSE(IndexFormatV2(29));
    EXPECT_TRUE(IndexFormatV2(30));
}

class IndexVersions : public IndexFixture {};

TEST_F(IndexVersions, Version35UsesPrefixesButIgnoresOptions) {
    // Version 35 ignores ixDescending, so NumDown walks up in insert order. The leaf file still
    // has three 4096-byte nodes of the version-2 format.
    Create(35, {Ix("Primary", {0}), Ix("NumDown", {2}, ixDescending)});
    Open();
    for (int i = 0; i < 5; ++i) Add(TitleRec(def_, "t" + std::to_string(i), i));
    EXPECT_EQ(Walk(1), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ReadBytes(Leaf(1)).size(), 3u * 4096);
    ExpectSound(1);
}

TEST_F(IndexVersions, ShortKeysAreSettledByThePrefixAlone) {
    Create(50, {Ix("Primary", {0})});
    Open();
    auto titles = ShuffledTitles(200, 1);
    // Keeps the last four characters and adds x; for example, Doom 5 becomes om 5x, so every title
    // fits in the 12-byte prefix.
    for (auto& t : titles) t = t.substr(t.size() - 4) + "x";  // short, all distinct
    for (auto& t : titles) Add(TitleRec(def_, t));
    // mem_->reads counts record reads, and a search among keys the prefixes settle must read none.
    mem_->reads = 0;
    TIndexSearch s = ix_->Index(0).Search(TitleRec(def_, "zzz").data());
    EXPECT_EQ(s.recno, -1);
    EXPECT_EQ(mem_->reads, 0);
    s = ix_->Index(0).Search(TitleRec(def_, "0000").data());
    EXPECT_EQ(mem_->reads, 0);
    // Titles that agree in their first 12 bytes need the records.
    Add(TitleRec(def_, "Long common title A"));
    Add(TitleRec(def_, "Long common title B"));
    mem_->reads = 0;
    // Both titles begin with the same 12 bytes, Long common and a space. AA lies between A and B,
    // so the search needs the records and finds B.
    s = ix_->Index(0).Search(TitleRec(def_, "Long common title AA").data());
    EXPECT_GT(mem_->reads, 0);
    EXPECT_EQ(TitleOf(def_, mem_->recs.at(s.recno)), "Long common title B");
}

}  // namespace
}  // namespace flattable::testing

namespace flattable::testing {
namespace {

// Locate and range limits search by the index's own key: of several matching
// records they reach the first (or last) in index order.
TEST_P(IndexOrder, SearchByKeyFindsTheFirstAndLastMatch) {
    // Parameters above 29 create version 50, and the other run creates version 20, where the
    // case-insensitive option is ignored.
    const bool v2 = GetParam() > 29;
    Create(v2 ? 50 : 20, {Ix("Primary", {0}), Ix("BySystem", {1}), Ix("TitleCI", {0}, ixCaseInsensitive)});
    Open();
    struct R {
        const char* t;
        const char* s;
    };
    for (R r : {R{"Zelda", "N64"}, R{"Mario", "N64"}, R{"Halo", "Xbox"}, R{"Doom", "PC"}, R{"Fable", "Xbox"},
                R{"Banjo", "N64"}, R{"abc", "PC"}, R{"ABC", "PC"}, R{"Abc", "PC"}}) {
        Rec rec;
        rec.titel = r.t;
        rec.system = r.s;
        Add(MakeRec(def_, rec));
    }
    auto title = [&](const TIndexSearch& s) { return s.recno < 0 ? std::string("-") : TitleOf(def_, mem_->recs.at(s.recno)); };
    Rec k;
    k.system = "N64";
    auto key = MakeRec(def_, k);
    TIndex& bySystem = ix_->Index(1);
    // SearchKey compares only the index's own field, so all three N64 records match. The first
    // match, Banjo, is at position 1; with true, the last match, Zelda, is at 3.
    TIndexSearch s = bySystem.SearchKey(key.data());
    EXPECT_TRUE(s.exact);
    EXPECT_EQ(title(s), "Banjo");
    EXPECT_EQ(s.position, 1);
    s = bySystem.SearchKey(key.data(), true);
    EXPECT_TRUE(s.exact);
    EXPECT_EQ(title(s), "Zelda");
    EXPECT_EQ(s.position, 3);
    SetStringValue(key.data(), def_.fields[1], 1, "A");
    // No system is at or below A, so there is no last match: record -1 at position 0, before the
    // first entry.
    s = bySystem.SearchKey(key.data(), true);
    EXPECT_EQ(s.recno, -1);
    EXPECT_EQ(s.position, 0);
    int32_t next = bySystem.Next();  // from before the first entry onto it
    ASSERT_GE(next, 0);
    EXPECT_EQ(TitleOf(def_, mem_->recs.at(next)), "Banjo");
    SetStringValue(key.data(), def_.fields[1], 1, "Z");
    // Z is above every system, Xbox being the highest, so the first match lies past the nine
    // entries, at position 10.
    s = bySystem.SearchKey(key.data());
    EXPECT_EQ(s.recno, -1);
    EXPECT_EQ(s.position, 10);

    // Case-insensitive option only from version 4.0 on.
    TIndex& ci = ix_->Index(2);
    // In version 2 the case-insensitive index matches ABC, Abc and abc, with ABC first and abc
    // last. In version 1 it orders by title case-sensitively, so aBc falls between Zelda and abc:
    // the first entry not smaller is abc, and the last not greater is Zelda.
    s = ci.SearchKey(TitleRec(def_, "aBc").data());
    EXPECT_EQ(title(s), v2 ? "ABC" : "abc");
    EXPECT_EQ(s.exact, v2);
    s = ci.SearchKey(TitleRec(def_, "aBc").data(), true);
    EXPECT_EQ(title(s), v2 ? "abc" : "Zelda");
    // ab equals no whole key, so nothing matches exactly; the next entry is ABC in version 2 and
    // abc in version 1.
    s = ci.SearchKey(TitleRec(def_, "ab").data());
    EXPECT_FALSE(s.exact);
    EXPECT_EQ(title(s), v2 ? "ABC" : "abc");
}

}  // namespace
}  // namespace flattable::testing
