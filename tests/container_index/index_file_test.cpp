/*
 * Pins the byte layout of an index set's .idx file and how Load treats its own, older-version and
 * damaged files. Helpers append little-endian integers, doubles and length-prefixed names to byte
 * vectors. Cheats builds a three-row table with an integer field and a text field. Each test saves
 * a TVaultIndexSet into a MemIdx, compares or alters the bytes, then loads them into a fresh set
 * over the same FakeTable. It checks Load's result (true when the file should be written again),
 * the index count and the record lists.
 */
#include "container/index/index_set.h"
#include "fake_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace idxtest;
using Bytes = std::vector<uint8_t>;

void PutI32(Bytes& b, int32_t v) {
    // Emits the low byte first, whatever the host byte order.
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
}
void PutF64(Bytes& b, double v) {
    uint8_t raw[8];
    std::memcpy(raw, &v, 8);
    b.insert(b.end(), raw, raw + 8);
}
// Writes one length byte, the name, then zero padding to fill the slot. The name must be shorter
// than the slot.
void PutName(Bytes& b, const std::string& name, size_t slot) {
    b.push_back(static_cast<uint8_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    b.resize(b.size() + slot - 1 - name.size(), 0);
}
int32_t I32At(const Bytes& b, size_t at) {
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void SetI32At(Bytes& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

FakeTable Cheats(double version = 4.5) {
    FakeTable t({Field("Zahl", vftInteger), Field("Titel", vftString, 10)}, version);
    // The rows are sorted by neither field, so each index yields a distinct permutation of 0, 1,
    // 2.
    const std::pair<int32_t, const char*> rows[] = {{5, "b"}, {7, "a"}, {6, "C"}};
    for (const auto& [z, s] : rows) {
        auto r = t.Blank();
        t.Set(r, 0, z);
        t.SetText(r, 1, s);
        t.Add(r);
    }
    return t;
}

TEST(IdxFile, BytesOnDisk) {
    FakeTable t = Cheats();
    TVaultIndexSet set(t.layout, t);
    set.CreateAutomaticIndexes(false);
    // The lower-case descending field name still matches Zahl. The list ends up running 7, 6, 5.
    set.AddIndex("ByZahl", "Zahl", "", "zahl", ixUnique);
    set.AddTemporaryIndex("Titel", "", "");  // not saved
    MemIdx idx;
    // Prefilled with 0xEE, so the exact comparison below shows that Save leaves no old bytes
    // behind.
    idx.Bytes().assign(5000, 0xEE);
    set.Save(idx.file);

    Bytes expect;
    PutI32(expect, 3);  // the table's change counter: numeric keys only
    PutI32(expect, 2);
    PutF64(expect, 4.5);
    // The first definition is the automatic record ID index, named @ plus the record ID field's
    // name. At version 4.5 the name slot is 256 bytes.
    PutName(expect, "@id1234", 256);
    PutI32(expect, 1);
    // Field number -1 stands for the record ID, where ByZahl below stores 0 for field Zahl.
    PutI32(expect, -1);
    expect.insert(expect.end(), {0x01, 0x00, 0, 0, ixUnique});
    PutName(expect, "ByZahl", 256);
    PutI32(expect, 1);
    PutI32(expect, 0);
    expect.insert(expect.end(), {0x00, 0x00, 0, 0, ixUnique});
    for (int32_t r : {0, 1, 2}) PutI32(expect, r);  // by record ID
    for (int32_t r : {1, 2, 0}) PutI32(expect, r);  // 7, 6, 5
    EXPECT_EQ(idx.Bytes(), expect);
    EXPECT_EQ(set.FileChangeCounter(), 3);

    // A text key: the file is written stale on purpose.
    set.AddIndex("ByTitel", "Titel", "", "", 0);
    set.Save(idx.file);
    // The high bit is set while the low bits still hold the counter 3. A text key over more than
    // one record is what sets it, as the next test shows.
    EXPECT_EQ(static_cast<uint32_t>(I32At(idx.Bytes(), 0)), 0x80000003u);
    EXPECT_EQ(I32At(idx.Bytes(), 4), 3);
    // That is a 16-byte header, three 269-byte definitions (256 + 4 + 4 + 5), then three lists of
    // three 4-byte record numbers.
    EXPECT_EQ(idx.Bytes().size(), 16 + 3 * 269 + 3 * 12u);
    EXPECT_EQ(set.FileChangeCounter(), 3);

    // Our own file of this state is taken as it is.
    TVaultIndexSet again(t.layout, t);
    EXPECT_FALSE(again.Load(idx.file));
    // The stale bit does not show in FileChangeCounter, which stays 3.
    EXPECT_EQ(again.FileChangeCounter(), 3);
    ASSERT_EQ(again.Count(), 3);
    EXPECT_EQ(again.List(2), (std::vector<int32_t>{1, 0, 2}));  // a, b, C
    EXPECT_EQ(again.Def(1).ascending, std::vector<uint8_t>{0});
    EXPECT_EQ(again.Def(1).options, ixUnique);
}

TEST(IdxFile, NoTextOrderTrustedForOneRecordOrNone) {
    FakeTable t({Field("Titel", vftString, 10)});
    TVaultIndexSet set(t.layout, t);
    set.CreateAutomaticIndexes(true);
    MemIdx idx;
    set.Save(idx.file);
    // With no records, the first word is the plain counter 0 even though the automatic text index
    // exists.
    EXPECT_EQ(I32At(idx.Bytes(), 0), 0);
    auto r = t.Blank();
    t.SetText(r, 0, "x");
    set.Insert(t.Add(r), -1, true);
    set.Save(idx.file);
    // With one record, the first word is counter 1 and still not stale.
    EXPECT_EQ(I32At(idx.Bytes(), 0), 1);
    t.Add(r);
    set.Save(idx.file);
    // A second record sets the high bit. Add alone raised the counter to 2 without Insert.
    EXPECT_EQ(static_cast<uint32_t>(I32At(idx.Bytes(), 0)), 0x80000002u);
}

TEST(IdxFile, OlderTablesShortNameSlotAndNoOptionsBelow2200) {
    for (double version : {4.0, 2.0}) {
        FakeTable t = Cheats(version);
        TVaultIndexSet set(t.layout, t);
        set.CreateAutomaticIndexes(false);
        set.AddIndex("ByZahl", "Zahl", "", "", ixUnique);
        MemIdx idx;
        set.Save(idx.file);
        // Each definition holds a 21-byte name slot, a key field count, a field number and two
        // 2-byte values. An options byte follows only above version 2.2.
        const size_t def = 21 + 4 + 4 + 2 + 2 + (version > 2.2 ? 1 : 0);
        ASSERT_EQ(idx.Bytes().size(), 16 + 2 * def + 2 * 12) << version;
        EXPECT_EQ(idx.Bytes()[16], 7);
        EXPECT_EQ(std::string(idx.Bytes().begin() + 17, idx.Bytes().begin() + 24), "@id1234");
        EXPECT_EQ(I32At(idx.Bytes(), 16 + 21), 1);
        EXPECT_EQ(I32At(idx.Bytes(), 16 + def + 21 + 4), 0);  // ByZahl on field 0

        TVaultIndexSet again(t.layout, t);
        EXPECT_FALSE(again.Load(idx.file)) << version;
        ASSERT_EQ(again.Count(), 2);
        EXPECT_EQ(again.Def(1).name, "ByZahl");
        // Options are not stored at 2.2 and below, so ixUnique does not survive the reload.
        EXPECT_EQ(again.Def(1).options, version > 2.2 ? ixUnique : 0);
        // Ascending Zahl gives 5, 6, 7, which are rows 0, 2, 1.
        EXPECT_EQ(again.List(1), (std::vector<int32_t>{0, 2, 1}));
    }
}

// A file of five indexes (four automatic ones and "ByZahl") over three
// records, written with the table's change counter; definitions are 269
// bytes each, the lists start at 1361.
Bytes GoodFile(FakeTable& t) {
    TVaultIndexSet set(t.layout, t);
    set.CreateAutomaticIndexes(true);
    set.AddIndex("ByZahl", "Zahl", "", "", 0);
    MemIdx idx;
    set.Save(idx.file);
    Bytes b = idx.Bytes();
    // Replaces the first word, which carries the stale bit because of the automatic text index,
    // with the table's counter. That way the undamaged file loads with nothing to write.
    SetI32At(b, 0, t.counter);
    return b;
}

TEST(IdxFile, LoadFallbacks) {
    constexpr size_t kDef = 269, kLists = 16 + 5 * kDef;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        bool mustSave;
        int indexes;  // after the load
    };
    // indexes is the count the set ends with, which depends on where the damage lands. Whatever
    // survives must match a freshly built set by name and list.
    const Case cases[] = {
        {"as written", [](Bytes&) {}, false, 5},
        {"empty", [](Bytes& b) { b.clear(); }, true, 1},
        {"15 bytes", [](Bytes& b) { b.resize(15); }, true, 1},
        {"no indexes", [](Bytes& b) { SetI32At(b, 4, 0); }, true, 1},
        {"negative count", [](Bytes& b) { SetI32At(b, 4, -3); }, true, 1},
        {"huge count", [](Bytes& b) { SetI32At(b, 4, INT32_MAX); }, true, 4},
        {"huge key field count", [](Bytes& b) { SetI32At(b, 16 + 256, INT32_MAX); }, true, 1},
        {"key field count 0", [](Bytes& b) { SetI32At(b, 16 + 256, 0); }, true, 1},
        {"more key fields than the file", [](Bytes& b) { SetI32At(b, 16 + 4 * kDef + 256, 8); b.resize(16 + 4 * kDef + 300); }, true, 4},
        {"second definition broken", [](Bytes& b) { SetI32At(b, 16 + kDef + 256, -1); }, true, 4},
        {"field out of range", [](Bytes& b) { SetI32At(b, 16 + 260, 2); }, true, 1},
        {"empty name", [](Bytes& b) { b[16] = 0; }, true, 1},
        {"duplicate name", [](Bytes& b) { std::memcpy(b.data() + 16 + kDef, b.data() + 16, 256); }, true, 4},
        {"cut in the definitions", [](Bytes& b) { b.resize(16 + 2 * kDef + 100); }, true, 4},
        {"lists cut", [](Bytes& b) { b.pop_back(); }, true, 5},
        {"stale counter", [](Bytes& b) { SetI32At(b, 0, 1); }, true, 5},
        {"record number twice", [](Bytes& b) { SetI32At(b, kLists + 4, 0); }, true, 5},
        {"record number out of range", [](Bytes& b) { SetI32At(b, kLists + 8, 3); }, true, 5},
        {"lists in another order", [](Bytes& b) {
             // Every list becomes 2, 1, 0. Load still reports nothing to write, and the lists are
             // checked below against a fresh build.
             for (int k = 0; k < 5; ++k) { SetI32At(b, kLists + 12 * k, 2); SetI32At(b, kLists + 12 * k + 8, 0); SetI32At(b, kLists + 12 * k + 4, 1); }
         }, false, 5},
        {"bytes after the lists", [](Bytes& b) { b.resize(b.size() + 40, 0x55); }, false, 5},
    };
    for (const Case& c : cases) {
        FakeTable t = Cheats();
        Bytes file = GoodFile(t);
        c.damage(file);
        for (bool readOnly : {false, true}) {
            t.readOnly = readOnly;
            MemIdx idx;
            idx.Bytes() = file;
            TVaultIndexSet set(t.layout, t);
            // A rewrite is requested only when the file was faulty and the table is writable.
            EXPECT_EQ(set.Load(idx.file), c.mustSave && !readOnly) << c.what;
            ASSERT_EQ(set.Count(), c.indexes) << c.what;
            // The set's file counter differs from the table's exactly when the file was faulty,
            // read-only or not.
            EXPECT_EQ(set.FileChangeCounter() != t.counter, c.mustSave) << c.what;
            // Every list is right, whatever the file held.
            TVaultIndexSet fresh(t.layout, t);
            fresh.CreateAutomaticIndexes(true);
            fresh.AddIndex("ByZahl", "Zahl", "", "", 0);
            for (int i = 0; i < set.Count(); ++i) {
                EXPECT_EQ(set.Def(i).name, fresh.Def(i).name) << c.what;
                EXPECT_EQ(set.List(i), fresh.List(i)) << c.what << " " << set.Def(i).name;
            }
            if (readOnly) continue;
            // Written again, the file loads as it is.
            set.Save(idx.file);
            TVaultIndexSet reloaded(t.layout, t);
            // Once written again, the same state loads with nothing left to write.
            EXPECT_FALSE(reloaded.Load(idx.file)) << c.what;
            EXPECT_EQ(reloaded.Count(), c.indexes) << c.what;
        }
    }
}

}  // namespace
