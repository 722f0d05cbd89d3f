/*
 * Writes a "cheat" table in this process through inserts, deletes and updates, while a map keyed
 * by Nr holds the expected rows. It then runs container_db_dump as a child process and compares
 * its whole output with text built from the map, once for each index order. Fnv1a and Line
 * reproduce the dump program's line format exactly, so a change to one must be made in the other.
 */
#include "db_test_util.h"

#include "container/index/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

namespace {

using db::Variant;
using dbtest::TempDir;

struct Entry {
    std::string title;
    std::string system;  // empty: null
    double adate = 0;
    std::string memo;
};

uint64_t Fnv1a(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The length is (i*131 + variant*977) % 3000, and above 20 characters the first 12 are replaced by
// a header. For example, Memo(3, 1) has 1,370 letters and becomes 1,368 with "Cheat 3:\r\n" in
// front.
std::string Memo(int i, int variant) {
    std::string s;
    const int len = (i * 131 + variant * 977) % 3000;
    for (int k = 0; k < len; ++k) s.push_back(static_cast<char>('a' + (k * 7 + i + variant) % 26));
    if (len > 20) s.replace(0, 12, "Cheat " + std::to_string(i) + ":\r\n");
    return s;
}

std::string Line(int nr, const Entry& e) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(e.memo)));
    return std::to_string(nr) + "|" + e.title + "|" + (e.system.empty() ? "<null>" : e.system) + "|" +
           db::FloatToStr(e.adate) + "|" + std::to_string(e.memo.size()) + "|" + hash;
}

// Runs the dump with this file, the table "cheat" and the index in quotes, and collects all of its
// standard output; a failed popen returns a text that no expectation can match.
std::string RunDump(const std::string& file, const std::string& index) {
    const std::string cmd = std::string(TIP_BINARY_DIR) + "/tests/container_db/container_db_dump '" + file +
                            "' 470215836 cheat '" + index + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// A table written, changed and closed here is read back by a fresh process:
// every record with its memo, in the order of each index, from an index
// file that is current.
TEST(VaultTableReopen, AFreshProcessReadsEveryRecordMemoAndIndex) {
    TempDir dir;
    const std::string file = dir / "tipstrove.edb";
    std::map<int, Entry> model;
    {
        vault::TVaultDatabase db(nullptr, "VaultDatabase1");
        db.SetDatabaseName("tipstrove");
        db.SetPassword("470215836");
        db.SetDatabaseFileName(file);
        vault::TVaultTable t(nullptr, "CTable");
        t.SetDatabaseName("tipstrove");
        t.SetTableName("cheat");
        t.SetAutoIndexes(true);
        t.SetBLOBCompression(1);
        t.CreateTable(dbtest::CheatFields(), {{"TitelU", "Titel", "", "", vault::ixUnique}});
        t.Open();
        for (int i = 1; i <= 300; ++i) {
            // (i*37) % 1000 takes 300 distinct values for i from 1 to 300, since 37 and 1000 share
            // no factor, so titles never clash in the unique TitelU index; every fifth record has
            // a null System.
            Entry e{"Game " + std::to_string((i * 37) % 1000) + (i % 3 ? " Gold" : " gold"),
                    i % 5 ? (i % 2 ? "PC" : "PS2") : "", 39000.0 + i + (i % 2 ? 0.5 : 0), Memo(i, 0)};
            t.Append();
            t.FieldByName("Titel").SetAsString(e.title);
            if (!e.system.empty()) t.FieldByName("System").SetAsString(e.system);
            t.FieldByName("ADate").SetAsFloat(e.adate);
            if (!e.memo.empty()) t.FieldByName("Text").SetAsString(e.memo);
            t.Post();
            // Nr is read after Post, which assigns it.
            model[static_cast<int>(t.FieldByName("Nr").AsInteger())] = e;
        }
        for (int nr = 5; nr <= 300; nr += 15) {  // delete 20
            ASSERT_TRUE(t.Locate("Nr", Variant(nr), 0));
            t.Delete();
            model.erase(nr);
        }
        // Deletes hit Nr 5, 20, ..., 290, and updates hit Nr 3, 13, ..., 293. The two sets never
        // overlap, so model[nr] never recreates an erased entry.
        for (int nr = 3; nr <= 300; nr += 10) {  // update 30: title, memo, date
            ASSERT_TRUE(t.Locate("Nr", Variant(nr), 0));
            Entry& e = model[nr];
            e.title = "Changed " + std::to_string(nr);
            e.memo = Memo(nr, 1);
            e.adate += 100;
            t.Edit();
            t.FieldByName("Titel").SetAsString(e.title);
            t.FieldByName("Text").SetAsString(e.memo);
            t.FieldByName("ADate").SetAsFloat(e.adate);
            t.Post();
        }
        // 300 appended minus 20 deleted.
        EXPECT_EQ(t.RecordCount(), 280);
    }
    ASSERT_EQ(model.size(), 280u);

    std::vector<std::pair<int, const Entry*>> rows;
    for (const auto& [nr, e] : model) rows.push_back({nr, &e});
    auto expect = [&](const std::string& index, auto less) {
        auto sorted = rows;
        // Rows start in Nr order, so a stable sort keeps that order among equal keys.
        std::stable_sort(sorted.begin(), sorted.end(), less);
        // "idx current" requires the index file to be saved under the table's latest change
        // counter.
        std::string text = "indexes @Nr @Titel @@Titel @System @@System @ADate @UDate @Flag @NoteFlag @@NoteFlag TitelU\n"
                           "idx current\ncount 280\n";
        for (const auto& [nr, e] : sorted) text += Line(nr, *e) + "\n";
        EXPECT_EQ(RunDump(file, index), text) << index;
    };
    expect("-", [](const auto& a, const auto& b) { return a.first < b.first; });
    expect("TitelU", [](const auto& a, const auto& b) {
        return vault::CollateAnsi(a.second->title, b.second->title, false) < 0;
    });
    expect("@@Titel", [](const auto& a, const auto& b) {
        return vault::CollateAnsi(a.second->title, b.second->title, true) < 0;
    });
    expect("@ADate", [](const auto& a, const auto& b) { return a.second->adate < b.second->adate; });
}

}  // namespace
