// Container table storage: the ".dat" bytes of tables made by CreateTable
// and written through the storage manager, read back from a real container.
#include "container/crypto/checks.h"
#include "container/store/store_error.h"
#include "table_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

using namespace vault;
using tabletest::Base;
using tabletest::F;
using tabletest::F64;
using tabletest::I32;
using tabletest::MessageOf;
using tabletest::ShortString;
using tabletest::Table;

// Gets the table's manager from the store and calls CreateTable on it. Failures surface as
// exceptions, which the tests catch with MessageOf.
void Create(Base& base, const std::string& name, const std::vector<TVaultFieldDef>& fields,
            const std::vector<TVaultIndexDefInput>& indexes = {}, const TVaultCreateOptions& options = {}) {
    TVaultDataManager::Get(base.store(), name)->CreateTable(fields, indexes, options);
}

// fields names the indexed field or fields as one string; options is passed through unchanged.
TVaultIndexDefInput Ix(const std::string& name, const std::string& fields, uint8_t options = 0) {
    TVaultIndexDefInput ix;
    ix.name = name;
    ix.fields = fields;
    ix.options = options;
    return ix;
}

// Each of these helpers returns default connect options with exactly one member set.
TVaultConnectOptions ReadOnlyOptions() {
    TVaultConnectOptions o;
    o.readOnly = true;
    return o;
}
TVaultConnectOptions RepairOptions() {
    TVaultConnectOptions o;
    o.repair = true;
    return o;
}
TVaultConnectOptions SmallCacheOptions() {
    TVaultConnectOptions o;
    o.smallCache = true;
    return o;
}
TVaultConnectOptions PasswordOptions(const std::string& password) {
    TVaultConnectOptions o;
    o.tablePassword = password;
    return o;
}

// ---- sizes and headers ----

struct SizeCase {
    const char* what;
    std::vector<TVaultFieldDef> fields;
    // D is the field data size, B the number of null-flag bytes, R the record size and H the size
    // of the .dat header.
    int32_t D, B, R, H;
    const char* idName;  // null: "id" and digits
};

std::vector<TVaultFieldDef> Strings(int n, int32_t size) {
    std::vector<TVaultFieldDef> f;
    for (int i = 0; i < n; ++i) f.push_back(F("S" + std::to_string(i), vftString, size));
    return f;
}

TEST(TableLayout, SizesHeadersAndFirstRecord) {
    const std::vector<SizeCase> cases = {
        {"3 strings of 20", Strings(3, 20), 63, 1, 95, 1085, nullptr},
        {"200 one-byte strings", Strings(200, 0), 200, 25, 242, 284 + 267 * 200, nullptr},
        {"every type, auto-increment first",
         {F("Nr", vftAutoInc), F("Titel", vftString, 10), F("Klein", vftSmallint), F("Zahl", vftInteger),
          F("Wort", vftWord), F("Ja", vftBoolean), F("Wert", vftFloat), F("Geld", vftCurrency), F("Bcd", vftBCD),
          F("Tag", vftDate), F("Zeit", vftTime), F("Stempel", vftDateTime), F("Roh", vftBytes, 5),
          F("Text", vftMemo), F("Breit", vftWideString, 4), F("Gross", vftLargeint)},
         88, 2, 120, 284 + 267 * 15, "Nr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Base base;
        Create(base, "t", c.fields);
        {
            Table t(base.store(), "t");
            ASSERT_EQ(t.result(), kOpenOk);
            EXPECT_EQ(t.L().dataSize, c.D);
            EXPECT_EQ(t.L().nullBytes, c.B);
            EXPECT_EQ(t.L().recordSize, c.R);
            // Adding a record with no values leaves every field null.
            t.Add({});
        }
        const auto dat = base.Read("t.dat");
        ASSERT_EQ(dat.size(), static_cast<size_t>(c.H + c.R));
        // Only fields that have their own header count; the auto-increment field is left out.
        const int32_t n = static_cast<int32_t>(c.fields.size()) - (c.idName ? 1 : 0);
        EXPECT_EQ(I32(dat, 0), 1);  // last record number
        // Offset 4 holds a short string with the record ID name. Without an auto-increment field
        // that name is "id" followed by digits.
        const std::string idName = ShortString(dat, 4);
        if (c.idName) {
            EXPECT_EQ(idName, c.idName);
        } else {
            EXPECT_EQ(idName.substr(0, 2), "id");
            EXPECT_GT(idName.size(), 2u);
            EXPECT_EQ(idName.find_first_not_of("0123456789", 2), std::string::npos) << idName;
        }
        // The header holds the field count at 260, the record count at 264 and the version 4.5 as
        // a double at 268. Bytes 276, 278 and 279 hold fixed expected values; 278 is the
        // encryption flag that TableEncryption sees set to 1.
        EXPECT_EQ(I32(dat, 260), n);
        EXPECT_EQ(I32(dat, 264), 1);
        EXPECT_EQ(F64(dat, 268), 4.5);
        EXPECT_EQ(dat[276], 252);
        EXPECT_EQ(dat[278], 0);
        EXPECT_EQ(I32(dat, 280), 1);  // change counter
        EXPECT_EQ(dat[279], 1);
        // Field headers in order, the auto-increment field left out.
        int32_t k = 0;
        for (const auto& f : c.fields) {
            if (f.type == vftAutoInc) continue;
            // Field headers are 267 bytes each, starting at 284: a short string name, the type at
            // +256 and the size at +259.
            const size_t at = 284 + 267 * static_cast<size_t>(k++);
            EXPECT_EQ(ShortString(dat, at), f.name);
            EXPECT_EQ(dat[at + 256], f.type);
        }
        // The record: ID after the field data, every null bit set.
        EXPECT_EQ(I32(dat, static_cast<size_t>(c.H + c.D)), 1);
        for (int32_t i = 0; i < n; ++i)
            EXPECT_TRUE((dat[static_cast<size_t>(c.H + c.D + 4 + i / 8)] >> (i % 8)) & 1) << i;
    }
}

// ---- values ----

TEST(TableValues, StoredBytesOfEveryTypeAndBack) {
    Base base;
    Create(base, "v",
           {F("Titel", vftString, 10), F("Klein", vftSmallint), F("Zahl", vftInteger), F("Wort", vftWord),
            F("Ja", vftBoolean), F("Wert", vftFloat), F("Tag", vftDate), F("Zeit", vftTime),
            F("Stempel", vftDateTime), F("Roh", vftBytes, 3), F("Breit", vftWideString, 4), F("Gross", vftLargeint)});
    // Going by the offsets checked below, the record holds the string in 11 bytes and the
    // smallint, integer, word and boolean in 10 bytes from 11. Float, date, time and date-time use
    // 8-byte slots at 21, 29, 37 and 45, the bytes field takes 53 to 55, the wide string 56 to 61
    // and the largeint 62 to 69, so D = 70.
    const std::vector<db::Variant> values = {
        db::Variant("Anno 1701 Gold"),  // cut to 10
        db::Variant(-2),
        db::Variant(123456),
        db::Variant(65535),
        db::Variant(true),
        db::Variant(40148.5),
        db::Variant::FromDateTime(40148),  // 1 December 2009
        db::Variant::FromDateTime(0.5),
        db::Variant::FromDateTime(-1.25),  // 29 December 1899, 06:00
        db::Variant(std::string("\x01\x02", 2)),
        db::Variant("\xC3\x84\xE2\x82\xAC"),  // "Ä€" as UTF-8
        db::Variant(static_cast<long long>(-5000000000LL)),
    };
    {
        Table t(base.store(), "v");
        ASSERT_EQ(t.result(), kOpenOk);
        t.Add(values);
        t.Add({});
    }
    base.Reopen();
    const auto dat = base.Read("v.dat");
    const size_t H = 284 + 267 * 12;
    const uint8_t* rec = dat.data() + H;
    // The text is cut to 10 characters and ends with a NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec), 11), std::string("Anno 1701 \0", 11));
    // Stored little-endian: -2 is FE FF, 123456 (0x0001E240) is 40 E2 01 00, 65535 is FF FF, and
    // true is stored as FF FF.
    const std::vector<uint8_t> expected = {0xFE, 0xFF, 0x40, 0xE2, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(rec + 11, rec + 21), expected);  // -2, 123456, 65535, true
    EXPECT_EQ(F64(dat, H + 21), 40148.5);
    // 40148 days after the 30 December 1899 origin, plus 693594 days from year 1 to that origin,
    // gives 733742.
    EXPECT_EQ(I32(dat, H + 29), 733742);                   // day number from 1 January of year 1
    // Half a day is 12 * 3600000 = 43200000 ms.
    EXPECT_EQ(I32(dat, H + 37), 43200000);                 // milliseconds since midnight
    // -1.25 means one day before the origin (693594 - 1 = 693593 days) plus a quarter day of
    // 21600000 ms, counted forward from that day.
    EXPECT_EQ(F64(dat, H + 45), 693593.0 * 86400000.0 + 21600000.0);
    EXPECT_EQ(std::vector<uint8_t>(rec + 53, rec + 56), (std::vector<uint8_t>{1, 2, 0}));
    // "Ä€" is stored as UTF-16LE code units C4 00, AC 20, followed by a zero unit.
    EXPECT_EQ(std::vector<uint8_t>(rec + 56, rec + 62), (std::vector<uint8_t>{0xC4, 0, 0xAC, 0x20, 0, 0}));
    EXPECT_EQ(storetest::I64(dat, H + 62), -5000000000LL);
    EXPECT_EQ(rec[70 + 4] | (rec[70 + 5] << 8), 0);  // no null bits

    Table t(base.store(), "v");
    ASSERT_EQ(t.result(), kOpenOk);
    // The stored string is returned without trimming, so the trailing space stays.
    EXPECT_EQ(t.Value(0, 0), db::Variant("Anno 1701 "));
    for (int i = 1; i < 12; ++i) {
        SCOPED_TRACE(i);
        // The boolean is compared through AsBoolean. The bytes field is compared with its zero pad
        // included. Every other field is compared through its string form.
        if (i == 4) EXPECT_TRUE(t.Value(0, i).AsBoolean());
        else if (i == 9) EXPECT_EQ(t.Value(0, i), db::Variant(std::string("\x01\x02\x00", 3)));
        else EXPECT_EQ(t.Value(0, i).AsString(), values[static_cast<size_t>(i)].AsString());
        EXPECT_TRUE(t.Value(1, i).IsNull());
    }
    EXPECT_EQ(t.Value(0, 8).AsFloat(), -1.25);
    // Column -1 reads the record ID.
    EXPECT_EQ(t.Value(0, -1), db::Variant(1));
}

TEST(TableValues, OutOfRangeValuesAreRefused) {
    // The layout is built by hand, and Compute derives its sizes and offsets without a table.
    TRecordLayout layout;
    layout.fields = {{"Klein", vftSmallint, 2, false, 0}, {"Wort", vftWord, 2, false, 0}};
    layout.Compute();
    std::vector<uint8_t> rec(static_cast<size_t>(layout.recordSize), 0);
    // 40000 is above the smallint maximum of 32767, and "zwei" is not a number for a word field.
    EXPECT_EQ(MessageOf([&] { SetFieldValue(layout, rec.data(), 0, db::Variant(40000)); }),
              "Error in TVaultDataManager.SetFieldValue - value out of range for field \"Klein\".");
    EXPECT_EQ(MessageOf([&] { SetFieldValue(layout, rec.data(), 1, db::Variant("zwei")); }),
              "Error in TVaultDataManager.SetFieldValue - invalid value for field \"Wort\".");
    // A refused value leaves the record buffer untouched.
    EXPECT_EQ(rec, std::vector<uint8_t>(rec.size(), 0));
}

// ---- files ----

TEST(TableFiles, BlobFilesOnlyWithBlobFields) {
    Base base;
    Create(base, "cheat", {F("Titel", vftString, 20), F("Text", vftMemo)});
    // A memo field brings a .bif and a .bdf file. An empty .bif starts with the int32 24.
    EXPECT_TRUE(base.Exists("cheat.bif"));
    EXPECT_TRUE(base.Exists("cheat.bdf"));
    const auto bif = base.Read("cheat.bif");
    ASSERT_GE(bif.size(), 4u);
    EXPECT_EQ(I32(bif, 0), 24);  // the empty BLOB index image
    // Creating the table again without a BLOB field removes both BLOB files and leaves a .dat that
    // holds only the header (284 + 267 for one field).
    Create(base, "cheat", {F("Titel", vftString, 20)});
    EXPECT_FALSE(base.Exists("cheat.bif"));
    EXPECT_FALSE(base.Exists("cheat.bdf"));
    EXPECT_TRUE(base.Exists("cheat.dat"));
    EXPECT_TRUE(base.Exists("cheat.idx"));
    EXPECT_EQ(base.Read("cheat.dat").size(), 284u + 267u);
}

TEST(TableFiles, ExtraBytesAfterTheLastRecordAreCut) {
    Base base;
    Create(base, "t", Strings(3, 20));
    {
        Table t(base.store(), "t");
        t.Add({db::Variant("a")});
    }
    auto dat = base.Read("t.dat");
    ASSERT_EQ(dat.size(), 1085u + 95u);
    const auto clean = dat;
    // 40 stray bytes after the last complete record.
    dat.insert(dat.end(), 40, 0xEE);
    base.Write("t.dat", dat);
    {
        Table t(base.store(), "t", ReadOnlyOptions());
        ASSERT_EQ(t.result(), kOpenOk);
    }
    EXPECT_EQ(base.Read("t.dat").size(), dat.size());  // a read-only table is left alone
    {
        Table t(base.store(), "t");
        ASSERT_EQ(t.result(), kOpenOk);
        EXPECT_EQ(t->RecordCount(), 1);
    }
    // A read-write open cuts the file back to header plus records, exactly the image before the
    // junk was added.
    EXPECT_EQ(base.Read("t.dat"), clean);
}

TEST(TableFiles, OpenResults) {
    Base base;
    Table missing(base.store(), "none");
    EXPECT_EQ(missing.result(), kOpenDatMissing);
    Create(base, "m", {F("Text", vftMemo)});
    // With the .dat present but the .bdf gone, the open fails on the table's files.
    base.store()->DeleteFile("m.bdf");
    Table noBdf(base.store(), "m");
    EXPECT_EQ(noBdf.result(), kOpenFilesFailed);
    Create(base, "m", {F("Text", vftMemo)});
    // The .bif keeps its leading 24 but is followed by 3 stray bytes, so its BLOB index is
    // refused; with the repair option the open succeeds.
    base.Write("m.bif", {24, 0, 0, 0, 1, 2, 3});
    Table badBif(base.store(), "m");
    EXPECT_EQ(badBif.result(), kOpenBlobIndexFailed);
    Table repaired(base.store(), "m", RepairOptions());
    EXPECT_EQ(repaired.result(), kOpenOk);
}

TEST(TableFiles, DamagedHeadersAreRefusedWithAMessage) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::string message;
    };
    // Overwrites a little-endian int32 at the given offset of the file image.
    auto put = [](std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); };
    const std::string prefix = "Error in TVaultDataManager.OpenTable - table \"t\" is damaged: ";
    const std::vector<Case> cases = {
        {"short", [](auto& b) { b.resize(20); }, prefix + "the file is too short for a table header"},
        {"field count", [&](auto& b) { put(b, 260, 1000000); }, prefix + "the field count 1000000 does not fit the file"},
        {"negative count", [&](auto& b) { put(b, 264, -1); }, prefix + "the record count -1 is negative"},
        {"record count", [&](auto& b) { put(b, 264, 5); }, prefix + "the header counts 5 records, the file holds 1"},
        {"type", [](auto& b) { b[284 + 256] = 99; }, prefix + "field header 0 (type 99, size 4) is not valid"},
        {"size", [&](auto& b) { put(b, 284 + 259, 2); }, prefix + "field header 0 (type 3, size 2) is not valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Base base;
        Create(base, "t", {F("Zahl", vftInteger)});
        {
            Table t(base.store(), "t");
            t.Add({db::Variant(1)});
        }
        auto dat = base.Read("t.dat");
        c.damage(dat);
        base.Write("t.dat", dat);
        auto m = TVaultDataManager::Get(base.store(), "t");
        // The dataset is identified to the manager by the address of this token.
        int token = 0;
        EXPECT_EQ(MessageOf([&] { m->ConnectDataset(&token, {}); }), c.message);
        EXPECT_FALSE(m->IsOpen());
        // The damaged image is left on disk as it was, which also shows that the failed open
        // released the files.
        EXPECT_EQ(base.Read("t.dat"), dat);  // the files are closed again
    }
}

// ---- record operations ----

TEST(TableRecords, DeletingRecordZeroMovesTheLastIntoItsSlot) {
    Base base;
    // Deleting record 0 of 3 moves the last record (ID 3, "b") into slot 0. The ID index "@" +
    // recordIdName then lists ID 2 at slot 1 before ID 3 at slot 0, giving {1, 0}, and ByName
    // lists b (0) before c (1).
    Create(base, "t", {F("Name", vftString, 10), F("Text", vftMemo)}, {Ix("ByName", "Name")});
    std::vector<uint8_t> third;
    {
        Table t(base.store(), "t");
        ASSERT_EQ(t.result(), kOpenOk);
        t.Add({db::Variant("a"), db::Variant("m1")});
        t.Add({db::Variant("c"), db::Variant("m2")});
        t.Add({db::Variant("b"), db::Variant("m3")});
        t->FlushBuffers();
        // The raw bytes of record 2 are kept, to show that the moved record is copied byte for
        // byte.
        third.assign(t->GetRecord(2), t->GetRecord(2) + t.L().recordSize);
        t->DeleteRecord(-1, 0);
        // The record and its BLOB entry are removed by two separate calls, and the BLOB of the
        // moved record follows it to slot 0.
        t->DeleteBLOBRecord(0);
        EXPECT_EQ(t->RecordCount(), 2);
        EXPECT_EQ(std::vector<uint8_t>(t->GetRecord(0), t->GetRecord(0) + t.L().recordSize), third);
        // Record 0 is now ID 3 "b", record 1 ID 2 "c".
        auto& ix = t->Indexes();
        EXPECT_EQ(ix.List(ix.IndexNo("@" + t.L().recordIdName)), (std::vector<int32_t>{1, 0}));
        EXPECT_EQ(ix.List(ix.IndexNo("ByName")), (std::vector<int32_t>{0, 1}));
        EXPECT_EQ(t.Blob(0, 1), "m3");
        EXPECT_EQ(t.Blob(1, 1), "m2");
        t->FlushBuffers();
        EXPECT_EQ(t.Value(0, 0), db::Variant("b"));
    }
    base.Reopen();
    const auto dat = base.Read("t.dat");
    // R = 11 + 32 means the memo field adds no bytes to the record's field data.
    const size_t H = 284 + 2 * 267, R = 11 + 32;
    ASSERT_EQ(dat.size(), H + 2 * R);
    EXPECT_EQ(std::vector<uint8_t>(dat.begin() + H, dat.begin() + H + R), third);
    EXPECT_EQ(I32(dat, 264), 2);
    Table t(base.store(), "t");
    ASSERT_EQ(t.result(), kOpenOk);
    auto& ix = t->Indexes();
    EXPECT_EQ(ix.List(ix.IndexNo("@" + t.L().recordIdName)), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(ix.List(ix.IndexNo("ByName")), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(t.Blob(0, 1), "m3");
    EXPECT_EQ(t.Blob(1, 1), "m2");
}

// A BLOB value written with no record change since the last flush still
// reaches the files when the table closes.
TEST(TableRecords, BlobWriteAloneIsFlushed) {
    Base base;
    Create(base, "t", {F("Name", vftString, 10), F("Text", vftMemo)});
    {
        Table t(base.store(), "t");
        t.Add({db::Variant("a"), db::Variant("alt")});
        t->FlushBuffers();
        const std::string text = "neu und l\xE4nger";
        t->WriteBLOBValue(1, 0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    base.Reopen();
    Table t(base.store(), "t");
    ASSERT_EQ(t.result(), kOpenOk);
    EXPECT_EQ(t.Blob(0, 1), "neu und l\xE4nger");
}

// Many records through a small cache and the write log, against a copy kept here.
TEST(TableRecords, ManyChangesThroughASmallCache) {
    Base base;
    Create(base, "t", {F("Name", vftString, 12), F("Zahl", vftInteger)}, {Ix("ByZahl", "Zahl")});
    std::vector<std::vector<uint8_t>> model;
    {
        Table t(base.store(), "t", SmallCacheOptions());
        ASSERT_EQ(t.result(), kOpenOk);
        for (int i = 0; i < 1500; ++i) {
            // (i * 7919) % 1000 scatters the index keys, so the ByZahl order differs from
            // insertion order.
            auto rec = t.Record({db::Variant("n" + std::to_string(i)), db::Variant((i * 7919) % 1000)});
            t->AddRecord(rec.data(), -1);
            model.push_back(rec);
        }
        for (int i = 0; i < 1500; i += 7) {
            auto rec = model[static_cast<size_t>(i)];
            SetFieldValue(t.L(), rec.data(), 1, db::Variant(-i));
            // Every seventh record gets Zahl = -i and is written back at position i; the model
            // copy is updated the same way.
            t->UpdateRecord(rec.data(), i, -1);
            model[static_cast<size_t>(i)] = rec;
        }
        for (int32_t r : {0, 700, 1200, 5, 1490}) {
            t->DeleteRecord(-1, r);
            // The model applies the same rule as the table: the last record fills the deleted
            // slot. Positions refer to the table as already shrunk, so 1490 is still valid (1496
            // records left).
            model[static_cast<size_t>(r)] = model.back();
            model.pop_back();
        }
        // The comparison against the model runs with auto flush off, and auto flush is switched
        // back on before the table closes.
        t->SetAutoFlush(false);
        for (size_t r = 0; r < model.size(); r += 3)
            ASSERT_EQ(std::memcmp(t->GetRecord(static_cast<int32_t>(r)), model[r].data(), model[r].size()), 0) << r;
        t->SetAutoFlush(true);
    }
    base.Reopen();
    const auto dat = base.Read("t.dat");
    const size_t H = 284 + 2 * 267, R = model[0].size();
    // The file holds exactly the surviving records in model order.
    ASSERT_EQ(dat.size(), H + model.size() * R);
    for (size_t r = 0; r < model.size(); ++r)
        ASSERT_EQ(std::memcmp(dat.data() + H + r * R, model[r].data(), R), 0) << r;
    Table t(base.store(), "t");
    ASSERT_EQ(t.result(), kOpenOk);
    // Deletes do not lower the last record number.
    EXPECT_EQ(t->LastRecordNumber(), 1500);
    const auto& byZahl = t->Indexes().List(t->Indexes().IndexNo("ByZahl"));
    ASSERT_EQ(byZahl.size(), model.size());
    // ByZahl must be in ascending order; <= allows repeated keys.
    for (size_t k = 1; k < byZahl.size(); ++k)
        EXPECT_LE(t.Value(byZahl[k - 1], 1).AsInteger(), t.Value(byZahl[k], 1).AsInteger());
}

// ---- encryption ----

TEST(TableEncryption, RecordsAreEncryptedAndNeedTheirPassword) {
    Base base;
    TVaultCreateOptions options;
    options.tablePassword = "geheim";
    Create(base, "s", {F("Titel", vftString, 15), F("Text", vftMemo)}, {}, options);
    {
        Table t(base.store(), "s", PasswordOptions("geheim"));
        ASSERT_EQ(t.result(), kOpenOk);
        t.Add({db::Variant("Half-Life 2"), db::Variant("god mode: buddha")});
        t.Add({db::Variant("Doom")});
        // A second connect to the open table with another password is refused. The message text is
        // matched exactly as the engine writes it.
        EXPECT_EQ(MessageOf([&] {
                      int other = 0;
                      t->ConnectDataset(&other, PasswordOptions("falsch"));
                  }),
                  "TVaultDataManager.ConnectDataset - Inavlid password for table \"s\"");
    }
    const auto dat = base.Read("s.dat");
    // A string of 15 takes 16 data bytes.
    const size_t H = 284 + 2 * 267, D = 16;
    EXPECT_EQ(dat[278], 1);
    std::string plain(16, '\0');
    std::memcpy(plain.data(), "Half-Life 2", 11);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(dat.data() + H), D), plain);
    // The check slot after the record ID and the null flags: the check string of the plain field data.
    EXPECT_EQ(dat[H + D + 4 + 1], 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dat.data() + H + D + 6), 8),
              crypto::RecordCheckString(plain.data(), D));

    for (const auto& [password, result] : std::vector<std::pair<std::string, int>>{
             {"falsch", kOpenWrongPassword}, {"", kOpenPasswordCancelled}, {"geheim", kOpenOk}}) {
        SCOPED_TRACE(password);
        Table t(base.store(), "s", PasswordOptions(password));
        EXPECT_EQ(t.result(), result);
        if (result != kOpenOk) continue;
        EXPECT_EQ(t.Value(0, 0), db::Variant("Half-Life 2"));
        EXPECT_EQ(t.Value(1, 0), db::Variant("Doom"));
        EXPECT_EQ(t.Blob(0, 1), "god mode: buddha");
    }
    // Without records any non-empty password opens.
    Create(base, "e", {F("Titel", vftString, 15)}, {}, options);
    Table t(base.store(), "e", PasswordOptions("irgendwas"));
    EXPECT_EQ(t.result(), kOpenOk);
}

// ---- CreateTable checks ----

TEST(TableCreate, Messages) {
    const std::string tail =
        ". Make sure that the name doen't contain a period (.),bracket ([]) leading or trailing space, or "
        "non-printable character such as a carriage return";
    // 254 characters is one more than the 253 allowed for field and index names.
    const std::string longName(254, 'x');
    struct Case {
        std::vector<TVaultFieldDef> fields;
        std::vector<TVaultIndexDefInput> indexes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{F(longName, vftInteger)},
         {},
         "Field name must have <= 253 chars. Please shorten field name \"" + longName + "\""},
        {{F("a", vftInteger)},
         {Ix(longName, "a")},
         "Index name must have <= 253 chars. Please shorten index name \"" + longName + "\""},
        {{F("a", vftInteger)}, {Ix("", "a")}, "Index name cannot be not blank. Please set non-blank index name."},
        {{F("a.b", vftInteger)}, {}, "Invalid field name \"a.b\"" + tail},
        {{F("a[1]", vftInteger)}, {}, "Invalid field name \"a[1]\"" + tail},
        {{F(" a", vftInteger)}, {}, "Invalid field name \" a\"" + tail},
        {{F("a", vftInteger)}, {Ix("by a ", "a")}, "Invalid index name \"by a \"" + tail},
        {{F("a", static_cast<TVaultFieldType>(13))}, {}, "Error in TVaultDataManager.CreateTable - Unsupported DB type!"},
        {{F("a", vftString, -1)}, {}, "Error in TVaultDataManager.CreateTable - illegal string size !"},
        {{F("a", vftBytes, 0)}, {}, "Error in TVaultDataManager.CreateTable - illegal ftBytes size !"},
        {{F("a", vftWideString, -2)}, {}, "Error in TVaultDataManager.CreateTable - illegal wide string size !"},
        {{F("", vftInteger)}, {}, "TVaultDataManager.CreateTable - field name is empty."},
        {{F("a", vftInteger)},
         {Ix("ix", "b")},
         ETblException::Render(1067, "Cannot add index. Field 'b' not found", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Base base;
        // Each case must make CreateTable throw exactly this message and leave the manager closed.
        EXPECT_EQ(MessageOf([&] { Create(base, "t", c.fields, c.indexes); }), c.message);
        EXPECT_FALSE(TVaultDataManager::Get(base.store(), "t")->IsOpen());
    }
}

TEST(TableCreate, RecordIdNameAndAutomaticIndexes) {
    Base base;
    TVaultCreateOptions options;
    options.autoIndexes = true;
    Create(base, "t", {F("Nr", vftAutoInc), F("Titel", vftString, 10), F("Zahl", vftInteger)}, {}, options);
    Table t(base.store(), "t");
    ASSERT_EQ(t.result(), kOpenOk);
    // The auto-increment field becomes the record ID. FieldNo gives it -1, matching its name
    // without regard to case, and the other fields are numbered without it.
    EXPECT_EQ(t.L().recordIdName, "Nr");
    EXPECT_EQ(t->FieldNo("nr"), -1);
    EXPECT_EQ(t->FieldNo("TITEL"), 0);
    EXPECT_EQ(t->FieldNo("Zahl"), 1);
    // An unknown name gives -2, or throws when the second argument is true.
    EXPECT_EQ(t->FieldNo("Text"), -2);
    EXPECT_EQ(MessageOf([&] { t->FieldNo("Text", true); }),
              "Error in TVaultDataManager.InternalGetFieldNo - field \"Text\" not found!");
    // With autoIndexes set, the table ends up with four indexes.
    EXPECT_EQ(t->Indexes().Count(), 4);
}

// ---- older tables ----

// A table of the older layout: 56-byte header, 32-byte field headers.
std::vector<uint8_t> OldTable(double version, const std::vector<std::pair<std::string, int32_t>>& rows) {
    // Below version 1.24 there are 8 null bytes, otherwise 1. Either way R = 15 + max(B + 17, 32)
    // = 47.
    const int32_t B = version < 1.24 ? 8 : 1;
    const int32_t D = 11 + 4, R = D + std::max(B + 17, 32);
    std::vector<uint8_t> dat(56 + 2 * 32 + rows.size() * static_cast<size_t>(R), 0);
    auto put32 = [&](size_t at, int32_t v) { std::memcpy(dat.data() + at, &v, 4); };
    // Old header: int32 at 0 and at 32 set to the row count, a length byte at 4 with "RecN" after
    // it, field count at 28, version double at 40, the byte 240 at 48 and the int32 7 at 52.
    put32(0, static_cast<int32_t>(rows.size()));
    dat[4] = 4;
    std::memcpy(dat.data() + 5, "RecN", 4);
    put32(28, 2);
    put32(32, static_cast<int32_t>(rows.size()));
    std::memset(dat.data() + 36, 0xAB, 4);  // not written by the engine
    std::memcpy(dat.data() + 40, &version, 8);
    dat[48] = 240;
    put32(52, 7);
    // Old field headers are 32 bytes each from 56: a length byte and the name, the type at +21 and
    // the size at +24.
    dat[56] = 5;
    std::memcpy(dat.data() + 57, "Titel", 5);
    dat[56 + 21] = vftString;
    put32(56 + 24, 11);
    dat[88] = 4;
    std::memcpy(dat.data() + 89, "Zahl", 4);
    dat[88 + 21] = vftInteger;
    put32(88 + 24, 4);
    for (size_t r = 0; r < rows.size(); ++r) {
        // Records start at 120 = 56 + 2 * 32. Titel fills bytes 0 to 10, Zahl sits at 11 and the
        // record ID at D = 15.
        const size_t at = 120 + r * static_cast<size_t>(R);
        std::memcpy(dat.data() + at, rows[r].first.data(), rows[r].first.size());
        put32(at + 11, rows[r].second);
        put32(at + static_cast<size_t>(D), static_cast<int32_t>(r + 1));
    }
    return dat;
}

TEST(TableOldLayout, ReadAndWrittenBackInItsLayout) {
    Base base;
    base.Write("alt.dat", OldTable(3.0, {{"Quake", 3}, {"Doom", 1}}));
    {
        Table t(base.store(), "alt");
        ASSERT_EQ(t.result(), kOpenOk);
        // Version 3.0 is opened in place without conversion, and records are addressed in the old
        // layout.
        EXPECT_EQ(t->Version(), 3.0);
        EXPECT_EQ(t.L().recordIdName, "RecN");
        EXPECT_EQ(t->RecordCount(), 2);
        EXPECT_EQ(t.Value(0, 0), db::Variant("Quake"));
        EXPECT_EQ(t.Value(1, 1), db::Variant(1));
        EXPECT_EQ(t.Value(1, -1), db::Variant(2));
        t.Add({db::Variant("Myst"), db::Variant(9)});
    }
    const auto dat = base.Read("alt.dat");
    // The added record is written in the 47-byte old layout, so the file grows to 120 + 3 * 47.
    ASSERT_EQ(dat.size(), 120u + 3 * 47u);
    EXPECT_EQ(I32(dat, 0), 3);
    EXPECT_EQ(I32(dat, 32), 3);
    EXPECT_EQ(F64(dat, 40), 3.0);
    // The 4 bytes at 36 keep their 0xAB filler, while the int32 at 52 goes from 7 to 8.
    EXPECT_EQ(I32(dat, 36), static_cast<int32_t>(0xABABABAB));
    EXPECT_EQ(dat[48], 240);
    EXPECT_EQ(I32(dat, 52), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dat.data() + 120 + 2 * 47), 4), "Myst");
}

TEST(TableOldLayout, TablesBelow2199AreConverted) {
    Base base;
    base.Write("alt.dat", OldTable(1.2, {{"Quake", 3}, {"Doom", 1}}));
    {
        // Read only, a missing ".idx" cannot be made.
        Table t(base.store(), "alt", ReadOnlyOptions());
        // Version 1.2 needs conversion, which has to create a .idx; in read-only mode that fails.
        EXPECT_EQ(t.result(), kOpenFilesFailed);
    }
    // An empty .idx supplies the missing file, but a read-only connect still refuses the
    // conversion with this message.
    base.Write("alt.idx", {});
    EXPECT_EQ(MessageOf([&] {
                  auto m = TVaultDataManager::Get(base.store(), "alt");
                  int token = 0;
                  m->ConnectDataset(&token, ReadOnlyOptions());
              }),
              "Error in TVaultDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
    {
        Table t(base.store(), "alt");
        ASSERT_EQ(t.result(), kOpenOk);
        // After conversion the table uses the current layout at version 4.5, with 1 null byte and
        // an index named "@@Titel".
        EXPECT_EQ(t->Version(), 4.5);
        EXPECT_EQ(t.L().nullBytes, 1);
        EXPECT_TRUE(t->Indexes().IndexExists("@@Titel"));
        EXPECT_EQ(t.Value(1, 0), db::Variant("Doom"));
    }
    const auto dat = base.Read("alt.dat");
    // Converted records are 15 + 32 bytes. The ID of the second record (2) follows its 15 data
    // bytes.
    const size_t H = 284 + 2 * 267, R = 15 + 32;
    ASSERT_EQ(dat.size(), H + 2 * R);
    EXPECT_EQ(F64(dat, 268), 4.5);
    EXPECT_EQ(ShortString(dat, 4), "RecN");
    EXPECT_EQ(ShortString(dat, 284 + 267), "Zahl");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dat.data() + H + R), 4), "Doom");
    EXPECT_EQ(I32(dat, H + R + 15), 2);
}

// ---- the list of managers ----

TEST(TableManagers, OnePerTableAndStore) {
    Base base;
    auto a = TVaultDataManager::Get(base.store(), "Cheat");
    // Managers are shared per store and table name, matching the name without regard to case. A
    // different name or a different store gets its own manager.
    EXPECT_EQ(TVaultDataManager::Get(base.store(), "CHEAT"), a);
    EXPECT_NE(TVaultDataManager::Get(base.store(), "walk"), a);
    TMemoryPlainFileSystem other;
    EXPECT_NE(TVaultDataManager::Get(&other, "cheat"), a);
    TVaultDataManager* before = a.get();
    a.reset();
    // Once the last reference is released, Get still returns a manager for the same name.
    auto b = TVaultDataManager::Get(base.store(), "cheat");
    EXPECT_NE(b.get(), nullptr);
    (void)before;
}

TEST(TableManagers, DeleteAndRename) {
    Base base;
    Create(base, "cheat", {F("Titel", vftString, 10), F("Text", vftMemo)});
    auto m = TVaultDataManager::Get(base.store(), "cheat");
    Create(base, "walk", {F("Titel", vftString, 10)});
    // Renaming onto the existing table "walk" moves all four of cheat's files. walk.dat then has
    // two field headers, cheat's layout, so the old walk table is replaced.
    m->RenameTable("walk");
    for (const char* ext : {".dat", ".idx", ".bif", ".bdf"}) {
        EXPECT_FALSE(base.Exists(std::string("cheat") + ext));
        EXPECT_TRUE(base.Exists(std::string("walk") + ext));
    }
    EXPECT_EQ(base.Read("walk.dat").size(), 284u + 2 * 267u);
    // DeleteTable removes all four files of the table under its current name.
    m->DeleteTable();
    for (const char* ext : {".dat", ".idx", ".bif", ".bdf"}) EXPECT_FALSE(base.Exists(std::string("walk") + ext));
}

}  // namespace
