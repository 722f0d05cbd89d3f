// BLOB values through the storage manager of a real table: rows follow the
// records when records are deleted, and the BLOB files stay readable.
#include "blob_test_util.h"

#include "container/table/data_manager.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using blobtest::Bytes;
using blobtest::Pattern;
using blobtest::Text;
using vault::TVaultDataManager;
namespace le = vault::le;

constexpr int kTitle = 0;
constexpr int kText = 1;
constexpr int kPic = 2;

// Builds a field definition from name, type and size; the other members keep their defaults.
vault::TVaultFieldDef Field(const std::string& name, vault::TVaultFieldType type, int32_t size = 0) {
    vault::TVaultFieldDef f;
    f.name = name;
    f.type = type;
    f.size = size;
    return f;
}

// One connected dataset.
struct Dataset {
    // m is declared before result, so it is initialized first and ConnectDataset in result's
    // initializer has a manager to call.
    std::shared_ptr<TVaultDataManager> m;
    int result;
    // The Dataset's own address identifies the connection. Every Dataset over the same file system
    // gets the manager of table "cheat".
    Dataset(vault::TAbstractPlainFileSystem* store, const vault::TVaultConnectOptions& options = {})
        : m(TVaultDataManager::Get(store, "cheat")), result(m->ConnectDataset(this, options)) {}
    ~Dataset() {
        // Only a dataset that connected disconnects, so a failed open leaves nothing to undo.
        if (result == vault::kOpenOk) m->DisconnectDataset(this);
    }

    // Appends a record with its BLOB row, as the dataset layer posts one.
    void Append(const std::string& title, const Bytes& text, const Bytes& pic = {}) {
        // The new record gets the id after LastRecordNumber, and its memo and graphic fields are
        // null exactly when no value is given. AddBLOBRecord follows AddRecord so the record and
        // its BLOB row share one index, the last one, which r takes.
        const auto& layout = m->Layout();
        std::vector<uint8_t> rec(static_cast<size_t>(layout.recordSize));
        vault::SetFieldValue(layout, rec.data(), kTitle, db::Variant(title));
        layout.SetRecordId(rec.data(), m->LastRecordNumber() + 1);
        layout.SetNull(rec.data(), kText, text.empty());
        layout.SetNull(rec.data(), kPic, pic.empty());
        m->AddRecord(rec.data(), -1);
        m->AddBLOBRecord();
        const int32_t r = m->RecordCount() - 1;
        if (!text.empty()) m->WriteBLOBValue(kText, r, text.data(), text.size());
        if (!pic.empty()) m->WriteBLOBValue(kPic, r, pic.data(), pic.size());
    }
    // The record and its BLOB row are removed at the same index, so both sequences stay aligned.
    void Delete(int32_t r) {
        m->DeleteRecord(-1, r);
        m->DeleteBLOBRecord(r);
    }
    std::string Title(int32_t r) { return vault::GetFieldValue(m->Layout(), m->GetRecord(r), kTitle).AsString(); }
};

struct Store {
    vault::TMemoryPlainFileSystem fs;

    // Creates table "cheat" in the in-memory file system with the three fields the constants above
    // index, the given compression mode and the given password.
    explicit Store(int mode, const std::string& password = "") {
        vault::TVaultCreateOptions o;
        o.compressionMode = mode;
        o.tablePassword = password;
        TVaultDataManager::Get(&fs, "cheat")
            ->CreateTable({Field("Titel", vault::vftString, 40), Field("Text", vault::vftMemo),
                           Field("Pic", vault::vftGraphic)},
                          {}, o);
    }
    Bytes File(const std::string& name) {
        vault::TAbstractFile* f = fs.OpenFile(name, false, true, false);
        Bytes b = blobtest::ReadAll(f);
        fs.CloseFile(f);
        return b;
    }
    void Put(const std::string& name, const Bytes& b) {
        vault::TAbstractFile* f = fs.OpenFile(name, false, false, false);
        blobtest::WriteAll(f, b);
        fs.CloseFile(f);
    }
    Bytes BifImage() {
        vault::TAbstractFile* f = fs.OpenFile("cheat.bif", false, true, false);
        Bytes image = blobtest::BifImage(f);
        fs.CloseFile(f);
        return image;
    }
};

// Thirty lines of text naming i. Values for different one-digit i have equal length, which the
// block reuse check below relies on.
Bytes Entry(int i) {
    std::string s;
    for (int k = 0; k < 30; ++k) s += "Entry " + std::to_string(i) + ", cheat " + std::to_string(k) + ": type IDDQD.\r\n";
    return Text(s);
}

TEST(ManagerBlobs, RowsFollowTheRecordsWhenRecordsAreDeleted) {
    Store s(1);
    const Bytes pic = Pattern(700, 3);
    {
        Dataset d(&s.fs);
        ASSERT_EQ(d.result, vault::kOpenOk);
        d.Append("Anno 1701", Entry(0));
        d.Append("Bioshock", Entry(1));
        d.Append("Crysis", Entry(2), pic);
    }
    // The size of the data file after three values, the baseline for the checks after deleting.
    const size_t bdfSize = s.File("cheat.bdf").size();
    ASSERT_GT(bdfSize, 0u);
    {
        Dataset d(&s.fs);
        ASSERT_EQ(d.result, vault::kOpenOk);
        // Deleting row 0 of three moves the last record into the gap. Crysis becomes row 0 with
        // its memo and picture, and Bioshock stays row 1 without a picture.
        d.Delete(0);
        EXPECT_EQ(d.Title(0), "Crysis");
        EXPECT_EQ(d.m->ReadBLOBValue(kText, 0), Entry(2));
        EXPECT_EQ(d.m->ReadBLOBValue(kPic, 0), pic);
        EXPECT_EQ(d.Title(1), "Bioshock");
        EXPECT_EQ(d.m->ReadBLOBValue(kText, 1), Entry(1));
        EXPECT_TRUE(d.m->ReadBLOBValue(kPic, 1).empty());
    }
    // No block was copied: two rows on disk, the first record's blocks free.
    EXPECT_EQ(s.File("cheat.bdf").size(), bdfSize);
    const Bytes image = s.BifImage();
    ASSERT_GE(image.size(), 24u);
    // The saved index holds 2 at offset 12, the two rows left, and 1 at offset 4 while the first
    // record's blocks lie free.
    EXPECT_EQ(le::I32(image.data() + 12), 2);
    EXPECT_EQ(le::I32(image.data() + 4), 1);
    {
        // A fresh connection must read everything back from the files.
        Dataset d(&s.fs);
        ASSERT_EQ(d.result, vault::kOpenOk);
        EXPECT_EQ(d.Title(0), "Crysis");
        EXPECT_EQ(d.m->ReadBLOBValue(kText, 0), Entry(2));
        EXPECT_EQ(d.m->ReadBLOBValue(kPic, 0), pic);
        EXPECT_EQ(d.m->ReadBLOBValue(kText, 1), Entry(1));
        // A new value of the same size takes the freed blocks.
        d.Append("Doom 3", Entry(3));
        EXPECT_EQ(d.m->ReadBLOBValue(kText, 2), Entry(3));
    }
    EXPECT_EQ(s.File("cheat.bdf").size(), bdfSize);
    EXPECT_EQ(le::I32(s.BifImage().data() + 4), 0);
}

TEST(ManagerBlobs, DeletingEveryRecordCutsTheBlobFiles) {
    Store s(0);
    {
        Dataset d(&s.fs);
        ASSERT_EQ(d.result, vault::kOpenOk);
        for (int i = 0; i < 3; ++i) d.Append("Title " + std::to_string(i), Entry(i));
    }
    EXPECT_GT(s.File("cheat.bdf").size(), 0u);
    {
        Dataset d(&s.fs);
        ASSERT_EQ(d.result, vault::kOpenOk);
        while (d.m->RecordCount() > 0) d.Delete(d.m->RecordCount() - 1);
    }
    // Without rows the data file is cut to nothing, and the index holds the 24-byte image of a
    // table without rows, which its length word shows.
    EXPECT_TRUE(s.File("cheat.bdf").empty());
    const Bytes raw = s.File("cheat.bif");
    EXPECT_EQ(le::I32(raw.data()), 24);
    EXPECT_EQ(le::I32(s.BifImage().data() + 12), 0);
    Dataset d(&s.fs);
    ASSERT_EQ(d.result, vault::kOpenOk);
    d.Append("Again", Entry(9));
    EXPECT_EQ(d.m->ReadBLOBValue(kText, 0), Entry(9));
}

TEST(ManagerBlobs, ReadingWithChangesPendingWritesThemOutFirst) {
    Store s(2);
    Dataset d(&s.fs);
    ASSERT_EQ(d.result, vault::kOpenOk);
    // With automatic flushing off, the value is still queued when it is read back, so the read
    // must write the queue out first.
    d.m->SetAutoFlush(false);
    d.Append("Half-Life 2", Entry(5));
    EXPECT_EQ(d.m->ReadBLOBValue(kText, 0), Entry(5));
}

TEST(ManagerBlobs, EncryptedTableKeepsItsValuesUnreadableOnDisk) {
    Store s(0, "Geheim");
    vault::TVaultConnectOptions o;
    o.tablePassword = "Geheim";
    const Bytes memo = Entry(7);
    {
        Dataset d(&s.fs, o);
        ASSERT_EQ(d.result, vault::kOpenOk);
        d.Append("Far Cry", memo);
    }
    const Bytes bdf = s.File("cheat.bdf");
    // The memo's first 16 bytes must not appear in plain form anywhere in the data file.
    EXPECT_EQ(std::search(bdf.begin(), bdf.end(), memo.begin(), memo.begin() + 16), bdf.end());
    Dataset d(&s.fs, o);
    ASSERT_EQ(d.result, vault::kOpenOk);
    EXPECT_EQ(d.m->ReadBLOBValue(kText, 0), memo);
}

TEST(ManagerBlobs, DamagedBlobIndexFailsTheOpenUnlessRepairing) {
    Store s(1);
    {
        Dataset d(&s.fs);
        ASSERT_EQ(d.result, vault::kOpenOk);
        d.Append("Anno 1701", Entry(0));
        d.Append("Bioshock", Entry(1));
    }
    Bytes raw = s.File("cheat.bif");
    // Overwrites the index's length word with a value far beyond any image, so the index cannot be
    // read.
    le::PutI32(raw.data(), 0x7fffffff);
    s.Put("cheat.bif", raw);
    {
        Dataset d(&s.fs);
        EXPECT_EQ(d.result, vault::kOpenBlobIndexFailed);
    }
    vault::TVaultConnectOptions repair;
    repair.repair = true;
    // A repairing open succeeds on the same files. The records survive, their BLOB values read
    // empty, and a value written anew reads back.
    Dataset d(&s.fs, repair);
    ASSERT_EQ(d.result, vault::kOpenOk);
    EXPECT_EQ(d.m->RecordCount(), 2);
    EXPECT_EQ(d.Title(1), "Bioshock");
    EXPECT_TRUE(d.m->ReadBLOBValue(kText, 1).empty());  // the values are lost, the rows are there
    const Bytes again = Entry(1);
    EXPECT_TRUE(d.m->WriteBLOBValue(kText, 1, again.data(), again.size()));
    EXPECT_EQ(d.m->ReadBLOBValue(kText, 1), again);
}

}  // namespace
