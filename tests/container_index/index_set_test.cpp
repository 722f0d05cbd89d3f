/*
 * Tests the record index set over a fake table: key comparison for every field type with nulls,
 * case, descending and partial-key options; full builds of index lists from random records;
 * keeping lists sorted under insert, update and delete; position and lower-bound searches; and
 * index definitions with their error messages. Each test builds a FakeTable, hands its layout and
 * the table itself to a TVaultIndexSet, defines indexes by name or number, and checks List,
 * Compare or a thrown message. A list holds record numbers in key order. Insert takes only a
 * record number, so the set reads record bytes through the table. Tests that delete or update
 * mirror the change in t.records themselves around the call.
 */
#include "container/index/index_set.h"
#include "container/store/store_error.h"
#include "fake_table.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <random>

namespace {

using namespace idxtest;
using Rec = std::vector<uint8_t>;

// Runs f and returns the message of a std::exception it throws, or "(none)" when it returns
// normally, so tests can compare error texts with EXPECT_EQ; exceptions of other types pass
// through.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(none)";
}

// Field numbers of AllTypes in declaration order, S being 0 and BCD 12; they must stay in step
// with the Field list below.
enum { S, SI, I, WD, B, F, C, D, T, DT, WS, L, BCD };

// One field of each key type the index set accepts; the two text fields hold up to 10 characters.
FakeTable AllTypes() {
    return FakeTable({Field("S", vftString, 10), Field("SI", vftSmallint), Field("I", vftInteger),
                      Field("WD", vftWord), Field("B", vftBoolean), Field("F", vftFloat), Field("C", vftCurrency),
                      Field("D", vftDate), Field("T", vftTime), Field("DT", vftDateTime),
                      Field("WS", vftWideString, 10), Field("L", vftLargeint), Field("BCD", vftBCD)});
}

// Each case fills two blank records and expects Compare under the named index to give exactly -1,
// 0 or 1 for x against y.
TEST(IndexKeyOrder, ByTypeNullsCaseDescendingAndPartialKey) {
    FakeTable t = AllTypes();
    TVaultIndexSet set(t.layout, t);
    for (const char* f : {"S", "SI", "I", "WD", "B", "F", "C", "D", "T", "DT", "WS", "L", "BCD"}) {
        // Indexes byS, bySI and so on: one ascending single-field index per field, with no
        // options.
        set.AddIndex(std::string("by") + f, f, "", "", 0);
    }
    set.AddIndex("ciS", "S", "", "", ixCaseInsensitive);
    // Case-insensitivity from the field list rather than the option; the lower-case "s" still
    // names field S, so names in these lists match regardless of case.
    set.AddIndex("ciS2", "S", "s", "", 0);
    set.AddIndex("ciWS", "WS", "WS", "", 0);
    set.AddIndex("descI", "I", "", "i", 0);
    // The ixDescending option reverses every field of the key, not just one.
    set.AddIndex("allDesc", "S;I", "", "", ixDescending);
    // "id1234" names the record ID kept by the layout, not a table field; the cases expect it
    // compared unsigned.
    set.AddIndex("byId", "id1234", "", "", 0);
    // Spaces around the separator are accepted, so this is the key S then I.
    set.AddIndex("S+I", "S; I", "", "", 0);

    using Setter = std::function<void(Rec&)>;
    // Literals are converted from UTF-8 to Windows-1252 before storing, so accented letters occupy
    // one byte each in the 10-character field.
    auto text = [&](const char* utf8) { return Setter([&t, utf8](Rec& r) { t.SetText(r, S, platform::Utf8ToCp1252(utf8)); }); };
    auto wide = [&](const char16_t* s) { return Setter([&t, s](Rec& r) { t.SetWide(r, WS, s); }); };
    // Does nothing, leaving the field null as Blank made it.
    auto null = Setter([](Rec&) {});
    auto i32 = [&](int field, int32_t v) { return Setter([&t, field, v](Rec& r) { t.Set(r, field, v); }); };
    auto f64 = [&](int field, double v) { return Setter([&t, field, v](Rec& r) { t.Set(r, field, v); }); };
    // Applies a then b, to fill both fields of a two-field key.
    auto both = [](Setter a, Setter b) { return Setter([a, b](Rec& r) { a(r); b(r); }); };
    // Writes the record ID through the layout rather than a field value.
    auto id = [&](int32_t v) { return Setter([&t, v](Rec& r) { t.layout.SetRecordId(r.data(), v); }); };
    // ci and partial are handed to Compare as the caller's options, on top of whatever the index
    // itself defines.
    struct Case {
        const char* index;
        Setter x, y;
        int expected;
        bool ci = false;
        bool partial = false;
    };
    // DateTime values are milliseconds, so 700000 * day is a whole day count; the cases expect a
    // shift of 0.5e-8 day (about 0.43 ms) to compare equal and a shift of 1 ms to compare less.
    const double day = kMsPerDay;
    // Rules pinned down by these cases: text does not sort by raw bytes ("Zebra" after "émile")
    // and lower case precedes upper; with partial, x is cut to y's length ("abcdef" equals "abc",
    // "ab" is still less); booleans compare by their low byte, any non-zero low byte equalling 1;
    // nulls sort first ascending and last descending.
    const Case cases[] = {
        {"byS", null, text(""), -1},  // null before the empty string
        {"byS", null, null, 0},
        {"byS", text(""), text("a"), -1},
        {"byS", text("abc"), text("ABC"), -1},
        {"byS", text("abc"), text("ABC"), 0, true},  // caller's option
        {"ciS", text("abc"), text("ABC"), 0},        // index option
        {"ciS2", text("Ärger"), text("ärger"), 0},   // field bit
        {"ciS", text("abd"), text("ABC"), 1},
        {"byS", text("Zebra"), text("émile"), 1},
        {"byS", text("abcdef"), text("abc"), 1},
        {"byS", text("abcdef"), text("abc"), 0, false, true},
        {"byS", text("ABCdef"), text("abc"), 0, true, true},
        {"byS", text("ab"), text("abc"), -1, false, true},
        {"bySI", Setter([&](Rec& r) { t.Set<int16_t>(r, SI, -1); }), Setter([&](Rec& r) { t.Set<int16_t>(r, SI, 0); }), -1},
        {"byI", i32(I, -5), i32(I, 3), -1},
        {"byI", null, i32(I, INT32_MIN), -1},
        {"byWD", Setter([&](Rec& r) { t.Set<uint16_t>(r, WD, 65535); }), Setter([&](Rec& r) { t.Set<uint16_t>(r, WD, 1); }), 1},
        {"byB", Setter([&](Rec& r) { t.Set<uint16_t>(r, B, 0); }), Setter([&](Rec& r) { t.Set<uint16_t>(r, B, 1); }), -1},
        {"byB", Setter([&](Rec& r) { t.Set<uint16_t>(r, B, 1); }), Setter([&](Rec& r) { t.Set<uint16_t>(r, B, 0xFF02); }), 0},
        {"byB", Setter([&](Rec& r) { t.Set<uint16_t>(r, B, 0x0100); }), Setter([&](Rec& r) { t.Set<uint16_t>(r, B, 0); }), 0},
        {"byF", f64(F, -1.5), f64(F, 2.0), -1},
        {"byC", f64(C, 10.25), f64(C, 10.25), 0},
        {"byD", i32(D, 0), i32(D, 1), 0},  // below 1 counted as 1
        {"byD", i32(D, -7), i32(D, 1), 0},
        {"byD", i32(D, 2), i32(D, 1), 1},
        {"byT", i32(T, 1000), i32(T, 999), 1},
        {"byDT", f64(DT, 700000 * day), f64(DT, 700000 * day + 0.5e-8 * day), 0},
        {"byDT", f64(DT, 700000 * day), f64(DT, 700000 * day + 1), -1},
        {"byWS", wide(u"abc"), wide(u"ABC"), -1},
        {"ciWS", wide(u"abc"), wide(u"ABC"), 0},
        {"byWS", wide(u"abcdef"), wide(u"abc"), 0, false, true},
        {"byWS", null, wide(u""), -1},
        {"byL", Setter([&](Rec& r) { t.Set<int64_t>(r, L, -(int64_t{1} << 40)); }), Setter([&](Rec& r) { t.Set<int64_t>(r, L, 1); }), -1},
        {"byBCD", Setter([&](Rec& r) { t.Set<int64_t>(r, BCD, 1); }), Setter([&](Rec& r) { t.Set<int64_t>(r, BCD, 2); }), 0},
        {"descI", i32(I, -5), i32(I, 3), 1},
        {"descI", null, i32(I, 3), 1},  // nulls last when descending
        {"allDesc", both(text("a"), i32(I, 1)), both(text("a"), i32(I, 2)), 1},
        {"allDesc", text("a"), text("b"), 1},
        {"byId", id(1), id(-1), -1},  // unsigned
        {"S+I", both(text("a"), i32(I, 9)), both(text("a"), i32(I, 10)), -1},
        {"S+I", both(text("b"), i32(I, 1)), both(text("a"), i32(I, 10)), 1},
    };
    // Case number for failure messages only.
    int n = 0;
    for (const Case& c : cases) {
        // Fresh blank records for every case, so values from an earlier case never leak in.
        Rec x = t.Blank(), y = t.Blank();
        c.x(x);
        c.y(y);
        // IndexNo gives a negative number for an unknown name; the assertion stops the test before
        // Compare gets it.
        const int index = set.IndexNo(c.index);
        ASSERT_GE(index, 0) << c.index;
        EXPECT_EQ(set.Compare(x.data(), y.data(), index, c.ci, c.partial), c.expected) << "case " << n << " " << c.index;
        // Partial comparison is not symmetric, since the key length comes from y, so only full
        // comparisons are checked for negation.
        if (!c.partial) {
            EXPECT_EQ(set.Compare(y.data(), x.data(), index, c.ci, c.partial), -c.expected) << "case " << n;
        }
        ++n;
    }
}

// A built list holds every record once, each in key order after the one
// before it (equal keys in ascending record number), for every kind of key:
// texts that share long beginnings and differ in accent or case only, wide
// texts beyond Windows-1252, nulls, NaN, -0, dates below 1, descending and
// mixed keys.
TEST(IndexBuild, ListsFollowTheKeyOrderForEveryKindOfKey) {
    // Fills the table with 600 random records, then for each definition adds an index, forces a
    // build, and checks the list is a permutation of all record numbers in non-decreasing key
    // order.
    FakeTable t = AllTypes();
    TVaultIndexSet set(t.layout, t);
    // A fixed seed makes the records the same on every run, so a failure can be reproduced.
    std::mt19937 rng(2009);
    // Texts that differ only in accent, case, ligature or punctuation, plus the empty string.
    static const char* const texts[] = {"", "a", "A", "á", "Á", "ab", "aB", "Ärger", "ärger", "arger", "Arger 2",
                                        "straße", "strasse", "Straße", "co-op", "coop", "Co-op", "œuvre", "Œuvre",
                                        "zebra", "Zebra", "þorn", "µ", "1½", "1 ½", "ÿ", "Ÿ", "a–b"};
    // Characters outside Windows-1252, which only the wide field can hold, in lower- and
    // upper-case pairs.
    static const char16_t* const wides[] = {u"", u"a", u"A", u"\u0101", u"\u0100", u"c", u"\u010d", u"\u010c",
                                            u"\u0142", u"l", u"\u03c9", u"\u03a9", u"\u0436", u"\u0416",
                                            u"\u0451", u"\u0401", u"\u4e2d", u"z\u00e9", u"Z\u00c9"};
    // Includes -0.0 next to 0.0 and a NaN, both of which the list order must cope with.
    static const double doubles[] = {-1.5, -0.0, 0.0, 2.25, 1e300, -1e300, std::nan("")};
    // Each field is set with chance 6 in 7 and otherwise stays null.
    for (int k = 0; k < 600; ++k) {
        Rec r = t.Blank();
        // A common beginning of varying length, so that neighbours differ late.
        const std::string stem(rng() % 3 == 0 ? static_cast<size_t>(rng() % 8) : 0, 'q');
        // Cut to 10 bytes after conversion, the width of S.
        if (rng() % 7) t.SetText(r, S, platform::Utf8ToCp1252(stem + texts[rng() % std::size(texts)]).substr(0, 10));
        // Values -32000, -16000, 0, 16000 and 32000, all inside int16 range.
        if (rng() % 7) t.Set<int16_t>(r, SI, static_cast<int16_t>(static_cast<int>(rng() % 5) - 2) * 16000);
        // Values near 0 or near INT32_MIN / 2, so keys differ in sign and magnitude.
        if (rng() % 7) t.Set<int32_t>(r, I, static_cast<int32_t>(rng() % 5) - 2 + (rng() % 2 ? INT32_MIN / 2 : 0));
        if (rng() % 7) t.Set<uint16_t>(r, WD, static_cast<uint16_t>(rng() % 3 * 30000));
        // Either 0 or 0xFF00..0xFF02, whose low bytes 0, 1 and 2 exercise the low-byte rule.
        if (rng() % 7) t.Set<uint16_t>(r, B, static_cast<uint16_t>(rng() % 3 == 0 ? 0 : rng() % 3 + 0xFF00));
        if (rng() % 7) t.Set<double>(r, F, doubles[rng() % std::size(doubles)]);
        if (rng() % 7) t.Set<double>(r, C, doubles[rng() % std::size(doubles)]);
        // Values -2..2, so dates below 1 appear.
        if (rng() % 7) t.Set<int32_t>(r, D, static_cast<int32_t>(rng() % 5) - 2);
        if (rng() % 7) t.Set<int32_t>(r, T, static_cast<int32_t>(rng() % 5) - 2);
        if (rng() % 7) t.Set<double>(r, DT, static_cast<double>(rng() % 4) * kMsPerDay);
        // Prefix of 0 to 2 'q's taken from the stem length, so wide keys also share beginnings.
        if (rng() % 7) t.SetWide(r, WS, std::u16string(stem.size() % 3, u'q') + wides[rng() % std::size(wides)]);
        // Multiples of 2^40, beyond 32-bit range.
        if (rng() % 7) t.Set<int64_t>(r, L, (static_cast<int64_t>(rng() % 5) - 2) << 40);
        if (rng() % 7) t.Set<int64_t>(r, BCD, static_cast<int64_t>(rng() % 5));
        // Records get numbers 0..599 in order of adding, which the permutation check below relies
        // on.
        t.Add(r);
    }
    // The last four arguments of AddIndex.
    struct Def {
        const char* fields;
        const char* caseInsensitive;
        const char* descending;
        uint8_t options;
    };
    const Def defs[] = {
        {"S", "", "", 0},          {"S", "", "", ixCaseInsensitive}, {"S", "", "", ixDescending},
        {"WS", "", "", 0},         {"WS", "WS", "WS", 0},            {"SI;I;WD", "", "I", 0},
        {"B;F", "", "", 0},        {"C;D;T", "", "C;T", 0},          {"L;BCD;S", "S", "L", 0},
        {"id1234", "", "", 0},     {"DT;S", "", "", 0},              {"S;WS;I", "S;WS", "S", 0},
        {"F", "", "", ixDescending},
    };
    int n = 0;
    for (const Def& d : defs) {
        // Indexes are named x0, x1 and so on in order.
        const int index = set.AddIndex("x" + std::to_string(n++), d.fields, d.caseInsensitive, d.descending, d.options);
        // Marks the new index unbuilt so List builds it from the records.
        set.MarkUnbuilt(index);
        const std::vector<int32_t> list = set.List(index);
        ASSERT_EQ(list.size(), t.records.size()) << d.fields;
        std::vector<int32_t> sorted = list;
        std::sort(sorted.begin(), sorted.end());
        // After sorting, position k must hold k: every record exactly once.
        for (size_t k = 0; k < sorted.size(); ++k) ASSERT_EQ(sorted[k], static_cast<int32_t>(k)) << d.fields;
        for (size_t k = 1; k < list.size(); ++k) {
            const Rec& a = t.records[static_cast<size_t>(list[k - 1])];
            const Rec& b = t.records[static_cast<size_t>(list[k])];
            // Compare with default options, the same key order the build used.
            const int c = set.Compare(a.data(), b.data(), index);
            // Equal keys must appear in ascending record number.
            ASSERT_TRUE(c < 0 || (c == 0 && list[k - 1] < list[k])) << d.fields << " at " << k;
        }
    }
}

// A table of a string, an integer and a date with several indexes; every
// list must equal a fresh sort after every change.
struct Workbench {
    // Automatic indexes with the case-insensitive ones, then two more, so every list of this set
    // can be checked against a second set made in the same order.
    Workbench() : t({Field("Titel", vftString, 12), Field("Zahl", vftInteger), Field("Datum", vftDate)}), set(t.layout, t) {
        set.CreateAutomaticIndexes(true);
        set.AddIndex("ByTitelZahl", "Titel;Zahl", "Titel", "Zahl", 0);
        set.AddIndex("Desc", "Datum;Titel", "", "", ixDescending);
    }
    // Titles include case and accent variants and the empty string; each field stays null with
    // chance 1 in 6, 1 in 5 or 1 in 4.
    Rec Random(std::mt19937& rng) {
        Rec r = t.Blank();
        static const char* titles[] = {"Anno", "anno", "ANNO 1701", "Ärger", "arger", "zelda", "Zelda", "", "B"};
        if (rng() % 6) t.SetText(r, 0, platform::Utf8ToCp1252(titles[rng() % 9]));
        if (rng() % 5) t.Set<int32_t>(r, 1, static_cast<int32_t>(rng() % 7) - 3);
        if (rng() % 4) t.Set<int32_t>(r, 2, static_cast<int32_t>(rng() % 5));
        return r;
    }
    // Builds a second set with the same definitions in the same order over the same table, so
    // index numbers agree, and compares each built list; unbuilt lists are skipped.
    void ExpectFresh(const char* what) {
        TVaultIndexSet fresh(t.layout, t);
        fresh.CreateAutomaticIndexes(true);
        fresh.AddIndex("ByTitelZahl", "Titel;Zahl", "Titel", "Zahl", 0);
        fresh.AddIndex("Desc", "Datum;Titel", "", "", ixDescending);
        for (int i = 0; i < set.Count(); ++i) {
            if (!set.Built(i)) continue;
            ASSERT_EQ(set.List(i), fresh.List(i)) << what << " index " << set.Def(i).name;
        }
    }
    FakeTable t;
    TVaultIndexSet set;
};

// 400 random inserts, updates and deletes with all indexes maintained; after each step every index
// must still be built and equal a fresh build.
TEST(IndexUpkeep, InsertUpdateDeleteKeepListsSorted) {
    Workbench w;
    std::mt19937 rng(7);
    const int current = w.set.IndexNo("ByTitelZahl");
    for (int step = 0; step < 400; ++step) {
        const int32_t n = w.t.RecordCount();
        // Only inserts until there are 5 records, so updates and deletes always have something to
        // pick.
        const unsigned op = n < 5 ? 0 : rng() % 3;
        if (op == 0) {
            const int32_t r = w.t.Add(w.Random(rng));
            // Insert returns the record's position in the current index.
            const int32_t pos = w.set.Insert(r, current, true);
            ASSERT_EQ(w.set.List(current)[static_cast<size_t>(pos)], r);
        } else if (op == 1) {
            const int32_t r = static_cast<int32_t>(rng() % static_cast<unsigned>(n));
            Rec before = w.t.records[static_cast<size_t>(r)];
            Rec after = w.Random(rng);
            // The new content keeps the old record ID, so the ID index sees no change of key.
            w.t.layout.SetRecordId(after.data(), w.t.layout.RecordId(before.data()));
            // The table may change its copy before or after telling the indexes.
            const bool early = rng() % 2;
            if (early) w.t.records[static_cast<size_t>(r)] = after;
            // Both old and new bytes are passed, so the result must not depend on which copy the
            // table holds.
            const int32_t pos = w.set.Update(r, before.data(), after.data(), current, true);
            w.t.records[static_cast<size_t>(r)] = after;
            ASSERT_EQ(w.set.List(current)[static_cast<size_t>(pos)], r);
        } else {
            const int32_t r = static_cast<int32_t>(rng() % static_cast<unsigned>(n));
            // Passes the last record number; the set moves that record into slot r, and the two
            // lines after do the same in the table.
            w.set.Delete(r, n - 1, current, true);
            w.t.records[static_cast<size_t>(r)] = w.t.records.back();
            w.t.records.pop_back();
        }
        ++w.t.counter;
        // Maintaining all indexes must leave every one built.
        for (int i = 0; i < w.set.Count(); ++i) ASSERT_TRUE(w.set.Built(i));
        w.ExpectFresh(op == 0 ? "insert" : op == 1 ? "update" : "delete");
    }
}

// With maintenance of all indexes off, an insert keeps only the current index built and the others
// are left to be built again later.
TEST(IndexUpkeep, OnlyTheCurrentIndexKeptWhenNotMaintainingAll) {
    Workbench w;
    std::mt19937 rng(3);
    // Current index -1 with maintenance on keeps all lists.
    for (int k = 0; k < 8; ++k) w.set.Insert(w.t.Add(w.Random(rng)), -1, true);
    const int current = w.set.IndexNo("@Zahl");
    w.set.Insert(w.t.Add(w.Random(rng)), current, false);
    // Only the current index may still count as built.
    for (int i = 0; i < w.set.Count(); ++i) EXPECT_EQ(w.set.Built(i), i == current) << w.set.Def(i).name;
    w.set.Delete(0, w.t.RecordCount() - 1, current, false);
    w.t.records[0] = w.t.records.back();
    w.t.records.pop_back();
    w.ExpectFresh("lazy");  // builds the others again on demand
}

TEST(IndexUpkeep, UpdateWithoutKeyChangeLeavesEveryList) {
    // The memo field gives a non-key column whose null bit can change.
    FakeTable t({Field("Titel", vftString, 12), Field("Zahl", vftInteger), Field("Text", vftMemo)});
    TVaultIndexSet set(t.layout, t);
    set.CreateAutomaticIndexes(true);
    for (const char* s : {"b", "a", "B", "a", "c"}) {
        Rec r = t.Blank();
        t.SetText(r, 0, s);
        t.Set<int32_t>(r, 1, 5);
        set.Insert(t.Add(r), 0, true);
    }
    std::vector<std::vector<int32_t>> before;
    for (int i = 0; i < set.Count(); ++i) before.push_back(set.List(i));
    // A non-key change (the memo's null bit) and, under "@@Titel", a change of case only.
    Rec old = t.records[3];
    Rec neu = old;
    t.layout.SetNull(neu.data(), 2, false);
    // Records 1 and 3 both hold "a" and equal keys go by record number, so record 3 sits at
    // position 1 of @Titel.
    EXPECT_EQ(set.Update(3, old.data(), neu.data(), set.IndexNo("@Titel"), true), 1);
    t.records[3] = neu;
    for (int i = 0; i < set.Count(); ++i) EXPECT_EQ(set.List(i), before[static_cast<size_t>(i)]) << set.Def(i).name;
    const int ci = set.IndexNo("@@Titel");
    const auto ciBefore = set.List(ci);
    old = t.records[0];
    neu = old;
    t.SetText(neu, 0, "B");
    // "b" to "B" is no key change under the case-insensitive index, so record 0 keeps its place
    // ahead of record 2.
    set.Update(0, old.data(), neu.data(), ci, true);
    EXPECT_EQ(set.List(ci), ciBefore);
}

TEST(IndexUpkeep, DeleteMovesTheLastRecordIntoTheHole) {
    // Records 0, 1, 2 hold 30, 10, 20; index 0 is the ID index and index 1 is @Zahl.
    FakeTable t({Field("Zahl", vftInteger)});
    TVaultIndexSet set(t.layout, t);
    set.CreateAutomaticIndexes(true);
    for (int32_t v : {30, 10, 20}) {
        Rec r = t.Blank();
        t.Set(r, 0, v);
        set.Insert(t.Add(r), 1, true);
    }
    EXPECT_EQ(set.List(1), (std::vector<int32_t>{1, 2, 0}));
    // Returns the deleted record's position in the current index.
    EXPECT_EQ(set.Delete(0, 2, 1, true), 2);  // record 0 was at position 2
    t.records[0] = t.records[2];
    t.records.pop_back();
    // The last record moved into slot 0, so the list now refers to it by its new number.
    EXPECT_EQ(set.List(1), (std::vector<int32_t>{1, 0}));  // 20 is now record 0
    EXPECT_EQ(set.List(0), (std::vector<int32_t>{1, 0}));  // IDs 2 and 3
    // A record number beyond the last one is refused with this message.
    EXPECT_EQ(MessageOf([&] { set.Delete(5, 2, 1, true); }),
              "TVaultDataManager.vtDeleteRecord - invalid record Number, recPos = 5");
}

TEST(IndexUpkeep, AListThatMissedARecordIsBuiltAgain) {
    FakeTable t({Field("Zahl", vftInteger)});
    TVaultIndexSet set(t.layout, t);
    set.CreateAutomaticIndexes(true);
    for (int32_t v : {3, 1, 2}) {
        Rec r = t.Blank();
        t.Set(r, 0, v);
        set.Insert(t.Add(r), 0, true);
    }
    // A fourth record the indexes were never told about, then deleted.
    Rec extra = t.Blank();
    t.Set(extra, 0, 0);
    t.Add(extra);
    // The test expects position 0 for a record missing from the lists.
    EXPECT_EQ(set.Delete(3, 3, 1, true), 0);
    t.records.pop_back();
    // After the delete both lists must match the three records the indexes know, as if built
    // again.
    EXPECT_EQ(set.List(1), (std::vector<int32_t>{1, 2, 0}));
    EXPECT_EQ(set.List(0), (std::vector<int32_t>{0, 1, 2}));
}

TEST(IndexSearch, FindRecordPositionAndLowerBound) {
    // Records 0..4 in the order given; the case-insensitive order is Anno 1503, anno 1701 (1),
    // anno 1701 (4), Mafia, Zelda.
    FakeTable t({Field("Titel", vftString, 20)});
    TVaultIndexSet set(t.layout, t);
    set.CreateAutomaticIndexes(true);
    for (const char* s : {"Mafia", "anno 1701", "Anno 1503", "Zelda", "anno 1701"}) {
        Rec r = t.Blank();
        t.SetText(r, 0, s);
        set.Insert(t.Add(r), -1, true);
    }
    const int ci = set.IndexNo("@@Titel");
    const std::vector<int32_t> expect{2, 1, 4, 0, 3};
    EXPECT_EQ(set.List(ci), expect);
    // FindRecordPosition finds each record at its place when searching the whole list of 5.
    for (int32_t p = 0; p < 5; ++p) EXPECT_EQ(set.FindRecordPosition(ci, expect[static_cast<size_t>(p)], 5), p);
    EXPECT_EQ(set.FindRecordPosition(ci, 3, 4), -1);  // beyond the given length
    Rec key = t.Blank();
    t.SetText(key, 0, "ANNO 17");
    // "ANNO 17" as a prefix first matches record 1 at position 1, after "Anno 1503".
    EXPECT_EQ(set.LowerBound(ci, key.data(), true, true), 1);
    t.SetText(key, 0, "b");
    // "b" falls between the anno entries and Mafia, so the first position not before it is 3.
    EXPECT_EQ(set.LowerBound(ci, key.data(), true, true), 3);
    t.SetText(key, 0, "zz");
    // A key after every entry gives the list length, 5.
    EXPECT_EQ(set.LowerBound(ci, key.data(), true, false), 5);
}

// The automatic ID index always exists; with true, string and integer fields get @Name, strings
// also @@Name case-insensitive, while memo and bytes fields get none.
TEST(IndexDefinitions, AutomaticIndexesOfAStringAndAnIntegerField) {
    FakeTable t({Field("Titel", vftString, 100), Field("Zahl", vftInteger), Field("Text", vftMemo),
                 Field("Raw", vftBytes, 4)});
    TVaultIndexSet plain(t.layout, t);
    plain.CreateAutomaticIndexes(false);
    ASSERT_EQ(plain.Count(), 1);
    EXPECT_EQ(plain.Def(0).name, "@id1234");

    TVaultIndexSet set(t.layout, t);
    set.CreateAutomaticIndexes(true);
    ASSERT_EQ(set.Count(), 4);
    struct Expect {
        const char* name;
        int32_t field;
        uint8_t ci;
        uint8_t options;
    };
    // Field -1 denotes the record ID; only the ID index is unique.
    const Expect expect[] = {{"@id1234", -1, 0, ixUnique},
                             {"@Titel", 0, 0, 0},
                             {"@@Titel", 0, 1, ixCaseInsensitive},
                             {"@Zahl", 1, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        const TVaultIndexDef& d = set.Def(i);
        EXPECT_EQ(d.name, expect[i].name);
        EXPECT_EQ(d.fields, std::vector<int32_t>{expect[i].field});
        EXPECT_EQ(d.ascending, std::vector<uint8_t>{1});
        EXPECT_EQ(d.caseInsensitive, std::vector<uint8_t>{expect[i].ci});
        EXPECT_EQ(d.options, expect[i].options);
    }
}

TEST(IndexDefinitions, Messages) {
    FakeTable t({Field("Titel", vftString, 100), Field("Raw", vftBytes, 4), Field("Text", vftMemo)});
    TVaultIndexSet set(t.layout, t);
    set.CreateAutomaticIndexes(false);
    const std::string add = "Error in TVaultDataManager.InternalAddIndex - ";
    EXPECT_EQ(MessageOf([&] { set.AddIndex("", "Titel", "", "", 0); }), add + "name is empty.");
    // 256 characters are refused while 255 are accepted below.
    EXPECT_EQ(MessageOf([&] { set.AddIndex(std::string(256, 'x'), "Titel", "", "", 0); }), add + "name length > .253");
    EXPECT_EQ(MessageOf([&] { set.AddIndex("x", " ; ", "", "", 0); }), add + "empty field name list");
    // Index names compare regardless of case, so "@ID1234" clashes with "@id1234".
    EXPECT_EQ(MessageOf([&] { set.AddIndex("@ID1234", "Titel", "", "", 0); }),
              add + "index \"@ID1234\" already exists!");
    EXPECT_EQ(MessageOf([&] { set.AddIndex("x", "Raw", "", "", 0); }), add + "unsupported field type!");
    EXPECT_EQ(MessageOf([&] { set.AddIndex("x", "Text", "", "", 0); }), add + "unsupported field type!");
    // A missing field throws ETblException, which carries a native code besides the message.
    try {
        set.AddIndex("x", "Titel;Nope", "", "", 0);
        ADD_FAILURE() << "no error";
    } catch (const ETblException& e) {
        EXPECT_EQ(e.Code(), 1067);
        EXPECT_EQ(std::string(e.what()), "Cannot add index. Field 'Nope' not found - Native error: 01067");
    }
    // None of the failed adds left an index behind.
    EXPECT_EQ(set.Count(), 1);
    // Accepted: 255 characters and the field name in lower case.
    EXPECT_EQ(MessageOf([&] { set.AddIndex(std::string(255, 'x'), "titel", "", "", 0); }), "(none)");

    EXPECT_EQ(MessageOf([&] { set.DeleteIndex(""); }), "Error in TVaultDataManager.DeleteIndex - name is empty.");
    EXPECT_EQ(MessageOf([&] { set.DeleteIndex("nope"); }),
              "Error in TVaultDataManager.DeleteIndex - index \"nope\" doesn't exist!");
    // Deleted by its upper-case name, matching regardless of case.
    set.DeleteIndex(std::string(255, 'X'));
    // The last remaining index cannot be deleted.
    EXPECT_EQ(MessageOf([&] { set.DeleteIndex("@id1234"); }), "TVaultDataManager.DeleteIndex - last index deleted!");
    EXPECT_EQ(set.Count(), 1);

    // For this table, made with 4.0, names over 20 characters are refused.
    FakeTable old({Field("Titel", vftString, 20)}, 4.0);
    TVaultIndexSet oldSet(old.layout, old);
    EXPECT_EQ(MessageOf([&] { oldSet.AddIndex(std::string(21, 'x'), "Titel", "", "", 0); }), add + "name length > .253");
    EXPECT_EQ(MessageOf([&] { oldSet.AddIndex(std::string(20, 'x'), "Titel", "", "", 0); }), "(none)");
}

TEST(IndexDefinitions, TemporaryIndexesAndProgress) {
    FakeTable t({Field("Titel", vftString, 10), Field("Zahl", vftInteger)});
    TVaultIndexSet set(t.layout, t);
    set.CreateAutomaticIndexes(false);
    for (int k = 0; k < 3; ++k) {
        Rec r = t.Blank();
        t.Set<int32_t>(r, 1, 3 - k);
        t.Add(r);
    }
    // Marks every index unbuilt, so building can be observed through progress.
    set.MarkAllUnbuilt();
    t.progress.clear();
    // Values 3, 2, 1 in records 0..2, so the list comes out reversed.
    const std::string name = set.AddTemporaryIndex("Zahl", "", "");
    EXPECT_EQ(name.rfind("$_IDX_", 0), 0u);
    EXPECT_GT(name.size(), 6u);
    EXPECT_EQ(set.List(set.IndexNo(name)), (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(t.progress, (std::vector<int>{0, 100}));
    // Each temporary index gets a new name.
    EXPECT_NE(set.AddTemporaryIndex("Zahl", "", ""), name);
    t.progress.clear();
    set.RebuildAll();
    // Percentages reported while every index is rebuilt.
    EXPECT_EQ(t.progress, (std::vector<int>{33, 66, 100, 100}));
}

}  // namespace
