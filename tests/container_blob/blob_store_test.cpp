/*
 * Tests a store that keeps large field values in 512-byte blocks of a ".bdf" data file. Each row
 * holds one header per blob field, listing block ranges, sizes and a check string. The ".bif"
 * index is saved as a 4-byte length followed by a compressed image. The BlobTable fixture drives
 * writes, reads, deletes and saves through the store and a host whose settings (compression mode,
 * encryption, password, keeping log entries) decide how values are stored. Reopen reloads from the
 * files, so a value that still reads after it was really saved.
 */
#include "blob_test_util.h"

#include "container/crypto/checks.h"
#include "container/store/store_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using blobtest::BifImage;
using blobtest::BlobTable;
using blobtest::Bytes;
using blobtest::MessageOf;
using blobtest::Pattern;
using blobtest::PutBifImage;
using blobtest::Ranges;
using blobtest::ReadAll;
using blobtest::Text;
using blobtest::WriteAll;
using vault::TBlockRange;
namespace le = vault::le;

// Only these two field numbers are blob fields; 0, 3 and -1 are refused further down.
constexpr int kText = BlobTable::kText;
constexpr int kPic = BlobTable::kPic;

// 600 bytes need two 512-byte blocks, so the value takes range {0,2} and the data file grows to
// 1024 bytes. Rewriting a value of the same size reuses that range, so the free list stays empty
// and the block count stays 2.
TEST(BlobStore, MemoOf600BytesTakesTwoBlocksAndReusesThemWhenWrittenAgain) {
    BlobTable t;
    t.Rows(1);
    const Bytes memo = Pattern(600, 1);
    EXPECT_TRUE(t.Write(kText, 0, memo));
    const auto& h = t.store->Header(kText, 0);
    EXPECT_EQ(h.partsCount, 1);
    EXPECT_EQ(h.ranges, (Ranges{{0, 2}}));
    EXPECT_EQ(h.storedSize, 600);
    EXPECT_EQ(h.valueSize, 600);
    EXPECT_EQ(h.check, vault::crypto::RecordCheckString(memo.data(), memo.size()));
    EXPECT_EQ(t.bdf->Size(), 1024);
    const Bytes onDisk = ReadAll(t.bdf);
    // Only the first 600 of the 1024 bytes are the value; the rest of block 1 is not compared.
    EXPECT_EQ(Bytes(onDisk.begin(), onDisk.begin() + 600), memo);
    EXPECT_EQ(t.Read(kText, 0), memo);

    const Bytes other = Pattern(600, 2);
    EXPECT_TRUE(t.Write(kText, 0, other));
    EXPECT_EQ(t.store->Header(kText, 0).ranges, (Ranges{{0, 2}}));
    EXPECT_TRUE(t.store->FreeList().empty());
    EXPECT_EQ(t.store->BdfBlockCount(), 2);
    EXPECT_EQ(t.Read(kText, 0), other);

    // An empty value frees the blocks; the caller sets the null bit.
    EXPECT_FALSE(t.Write(kText, 0, Bytes()));
    EXPECT_EQ(t.store->Header(kText, 0).partsCount, 0);
    EXPECT_EQ(t.store->Header(kText, 0).storedSize, 0);
    // The whole range {0,2} goes back to the free list as one entry.
    EXPECT_EQ(t.store->FreeList(), (Ranges{{0, 2}}));
    EXPECT_TRUE(t.Read(kText, 0).empty());
}

// The three values need 1, 2 and 3 blocks, using blocks 0-5. Deleting rows 0 then 1 adds {0,1}
// then {1,2} in that order; adjacent ranges are not merged.
TEST(BlobStore, BlocksComeFromTheEndOfTheFreeListThenFromTheEndOfTheDataFile) {
    BlobTable t;
    t.Rows(3);
    t.Write(kText, 0, Pattern(100, 1));   // block 0
    t.Write(kText, 1, Pattern(1000, 2));  // blocks 1-2
    t.Write(kText, 2, Pattern(1500, 3));  // blocks 3-5
    t.store->DeleteBLOBValue(kText, 0);
    t.store->DeleteBLOBValue(kText, 1);
    EXPECT_EQ(t.store->FreeList(), (Ranges{{0, 1}, {1, 2}}));

    // Four blocks: the last free range whole, then the one before, then one appended.
    const Bytes big = Pattern(2000, 4);
    t.Write(kPic, 0, big);
    // 2000 bytes need 4 blocks: {1,2} is taken from the end of the list, then {0,1}, then block 6
    // is appended after the used blocks 0-5, so the file becomes 7 blocks.
    EXPECT_EQ(t.store->Header(kPic, 0).ranges, (Ranges{{1, 2}, {0, 1}, {6, 1}}));
    EXPECT_TRUE(t.store->FreeList().empty());
    EXPECT_EQ(t.bdf->Size(), 7 * 512);
    EXPECT_EQ(t.Read(kPic, 0), big);

    // A larger free range gives its first blocks and keeps the rest.
    t.store->DeleteBLOBValue(kText, 2);
    // Deleting row 2 frees {3,3}; the 10-byte value needs one block and takes block 3, which
    // leaves {4,2} on the list.
    t.Write(kText, 1, Pattern(10, 5));
    EXPECT_EQ(t.store->Header(kText, 1).ranges, (Ranges{{3, 1}}));
    EXPECT_EQ(t.store->FreeList(), (Ranges{{4, 2}}));
}

// A picture value that starts 1,0,0,1, then four bytes, then "BM" loses its first 8 bytes on
// write. The stored size, the check and the disk bytes then describe only the bitmap. Other first
// bytes, a missing "BM", or fewer than 10 bytes keep the value as written.
TEST(BlobStore, GraphicHeaderIsDroppedOnWriteAndNotReturnedOnRead) {
    const Bytes bitmap = Text("BM this is the bitmap");
    // Bytes 4-7 hold 21 little-endian, which is the length of the bitmap text that follows.
    Bytes stream = {0x01, 0x00, 0x00, 0x01, 0x15, 0x00, 0x00, 0x00};
    stream.insert(stream.end(), bitmap.begin(), bitmap.end());
    const Bytes noBM = {1, 0, 0, 1, 'x', 'x', 'x', 'x', 'X', 'M', '.', '.'};
    const Bytes otherStart = {1, 0, 0, 2, 'x', 'x', 'x', 'x', 'B', 'M', '.', '.'};
    // Nine bytes: the full prefix plus only the "B", one short of the 10-byte minimum.
    const Bytes short9(stream.begin(), stream.begin() + 9);
    struct Case {
        const char* what;
        Bytes in;
        Bytes stored;
    } cases[] = {
        {"graphic header", stream, bitmap},
        {"no BM after it", noBM, noBM},
        {"other first bytes", otherStart, otherStart},
        {"shorter than 10", short9, short9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh table, so its value starts at block 0 and the first bytes on disk
        // are the value.
        BlobTable t;
        t.Rows(1);
        t.Write(kPic, 0, c.in);
        EXPECT_EQ(t.store->Header(kPic, 0).valueSize, static_cast<int32_t>(c.stored.size()));
        EXPECT_EQ(t.store->Header(kPic, 0).check, vault::crypto::RecordCheckString(c.stored.data(), c.stored.size()));
        const Bytes onDisk = ReadAll(t.bdf);
        EXPECT_EQ(Bytes(onDisk.begin(), onDisk.begin() + static_cast<long>(c.stored.size())), c.stored);
        EXPECT_EQ(t.Read(kPic, 0), c.stored);
    }
}

// Deleting row 0 moves the last row's headers into slot 0 and frees row 0's ranges. Only headers
// move, so no log entry is made and the data file bytes stay the same.
TEST(BlobStore, DeletingRowZeroOfThreeMovesTheLastRowWithoutCopyingBlocks) {
    BlobTable t;
    t.Rows(3);
    const Bytes a = Pattern(700, 1), b = Pattern(300, 2), c = Pattern(900, 3), cPic = Pattern(50, 4);
    t.Write(kText, 0, a);
    t.Write(kText, 1, b);
    t.Write(kText, 2, c);
    t.Write(kPic, 2, cPic);
    const Ranges aRanges = t.store->Header(kText, 0).ranges;
    const Ranges bRanges = t.store->Header(kText, 1).ranges;
    const Ranges cRanges = t.store->Header(kText, 2).ranges;
    const int logged = t.host.entriesLogged;
    const Bytes bdfBefore = ReadAll(t.bdf);

    t.store->DeleteBLOBRecord(0);
    EXPECT_EQ(t.store->RowCount(), 2);
    EXPECT_EQ(t.host.entriesLogged, logged);
    EXPECT_EQ(ReadAll(t.bdf), bdfBefore);
    EXPECT_EQ(t.store->Header(kText, 0).ranges, cRanges);
    EXPECT_EQ(t.store->FreeList(), aRanges);
    EXPECT_EQ(t.Read(kText, 0), c);
    EXPECT_EQ(t.Read(kPic, 0), cPic);
    EXPECT_EQ(t.Read(kText, 1), b);

    // Rows after the delete start empty; the saved index is in the new order.
    t.store->AddBLOBRecord();
    EXPECT_TRUE(t.Read(kText, 2).empty());
    EXPECT_TRUE(t.Read(kPic, 2).empty());
    // Saving and reopening shows that the index was written in the new row order, together with
    // the free list.
    t.store->Save();
    t.Reopen();
    EXPECT_EQ(t.store->RowCount(), 3);
    EXPECT_EQ(t.Read(kText, 0), c);
    EXPECT_EQ(t.Read(kPic, 0), cPic);
    EXPECT_EQ(t.Read(kText, 1), b);
    EXPECT_EQ(t.store->FreeList(), aRanges);

    // Rows removed from the end by a repair give their blocks back too.
    t.store->RemoveLastRow();
    t.store->RemoveLastRow();
    EXPECT_EQ(t.store->RowCount(), 1);
    Ranges freed = aRanges;
    freed.insert(freed.end(), bRanges.begin(), bRanges.end());
    EXPECT_EQ(t.store->FreeList(), freed);
    EXPECT_EQ(t.Read(kText, 0), c);
}

// When the host keeps entries, a write goes to its log and not to disk: the data file stays empty
// and one entry is pending. Reading the value makes the host write the log out once, and the index
// file changes as well. After reopening nothing is pending, so the write-out count stays 1.
TEST(BlobStore, ReadingWhileTheLogHoldsEntriesWritesItOutAndSavesTheIndexFirst) {
    BlobTable t;
    t.host.keepEntries = true;
    t.Rows(1);
    t.store->Save();
    const Bytes savedEmpty = ReadAll(t.bif);
    const Bytes memo = Pattern(600, 7);
    t.Write(kText, 0, memo);
    EXPECT_EQ(t.bdf->Size(), 0);
    EXPECT_EQ(t.host.Pending(), 1u);

    EXPECT_EQ(t.Read(kText, 0), memo);
    EXPECT_EQ(t.host.writeOuts, 1);
    EXPECT_EQ(t.host.Pending(), 0u);
    EXPECT_NE(ReadAll(t.bif), savedEmpty);
    t.Reopen();
    EXPECT_EQ(t.Read(kText, 0), memo);
    EXPECT_EQ(t.host.writeOuts, 1);  // nothing pending: no second write-out
}

// Save writes the index only when something changed since the last save. A byte appended by mark
// survives a save that writes nothing, so comparing the file shows whether the save wrote.
TEST(BlobStore, AnIndexThatDidNotChangeIsNotWrittenAgain) {
    BlobTable t;
    t.Rows(2);
    const Bytes memo = Pattern(600, 1);
    t.Write(kText, 0, memo);
    t.store->Save();
    // A mark on the file shows whether a save writes it.
    auto mark = [&] {
        Bytes marked = ReadAll(t.bif);
        marked.push_back(0x5A);
        WriteAll(t.bif, marked);
        return marked;
    };
    Bytes marked = mark();
    t.store->Save();
    EXPECT_EQ(ReadAll(t.bif), marked);
    // A read with no pending log entries does not count as a change.
    EXPECT_EQ(t.Read(kText, 0), memo);
    t.store->Save();
    EXPECT_EQ(ReadAll(t.bif), marked);

    // Every change writes it again, and the save after that does not.
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"value written", [&] { t.Write(kPic, 1, Pattern(1100, 2)); }},
        {"value emptied", [&] { t.Write(kText, 0, Bytes()); }},
        {"value deleted", [&] { t.store->DeleteBLOBValue(kPic, 1); }},
        {"row added", [&] { t.store->AddBLOBRecord(); }},
        {"row deleted", [&] { t.store->DeleteBLOBRecord(0); }},
    };
    // After each change, save must replace the file (the mark disappears), and image offset 12
    // (rows) and offset 4 (free entries) must match the store. A second save must leave the new
    // mark in place. The mark is then removed so the file ends each round as the store wrote it.
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        c.change();
        t.store->Save();
        const Bytes image = BifImage(t.bif);
        ASSERT_GE(image.size(), 24u);
        EXPECT_EQ(le::I32(image.data() + 12), t.store->RowCount());
        EXPECT_EQ(le::I32(image.data() + 4), static_cast<int32_t>(t.store->FreeList().size()));
        marked = mark();
        t.store->Save();
        EXPECT_EQ(ReadAll(t.bif), marked);
        WriteAll(t.bif, Bytes(marked.begin(), marked.end() - 1));
    }

    // A table opened again writes the file at its first save.
    const Bytes saved = ReadAll(t.bif);
    // A reopened table writes at its first save even without a change, so the mark is overwritten
    // and the file equals the saved one.
    t.Reopen();
    mark();
    t.store->Save();
    EXPECT_EQ(ReadAll(t.bif), saved);
}

// The parameter is the host's compression mode: 0, 1 or 2.
class BlobModes : public ::testing::TestWithParam<int> {};

TEST_P(BlobModes, ValuesRoundTripThroughTheFiles) {
    BlobTable t;
    t.host.mode = GetParam();
    t.Rows(2);
    Bytes text;
    // 200 near-identical lines compress well. Mode 0 must store the text raw; modes 1 and 2 must
    // store less than a quarter of its size.
    for (int i = 0; i < 200; ++i) {
        const std::string line = "Level " + std::to_string(i) + ": hold L1+R1 and press up, up, down.\r\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    const Bytes noise = Pattern(3000, 9);
    // A one-byte value covers the smallest non-empty case.
    const Bytes one = {42};
    EXPECT_TRUE(t.Write(kText, 0, text));
    EXPECT_TRUE(t.Write(kPic, 0, noise));
    EXPECT_TRUE(t.Write(kText, 1, one));
    if (GetParam() == 0)
        EXPECT_EQ(t.store->Header(kText, 0).storedSize, static_cast<int32_t>(text.size()));
    else
        EXPECT_LT(t.store->Header(kText, 0).storedSize, static_cast<int32_t>(text.size()) / 4);
    EXPECT_EQ(t.store->Header(kText, 0).valueSize, static_cast<int32_t>(text.size()));
    t.store->Save();
    t.Reopen();
    EXPECT_EQ(t.Read(kText, 0), text);
    EXPECT_EQ(t.Read(kPic, 0), noise);
    EXPECT_EQ(t.Read(kText, 1), one);
}

INSTANTIATE_TEST_SUITE_P(Modes, BlobModes, ::testing::Values(0, 1, 2));

// Mode 7 is not accepted. The write fails with a message that gives the mode, the value size 3 and
// hSize 0.
TEST(BlobStore, CompressionModeOutsideTheTableFails) {
    BlobTable t;
    t.host.mode = 7;
    t.Rows(1);
    EXPECT_EQ(MessageOf([&] { t.Write(kText, 0, Text("abc")); }),
              "Error in TVaultDataManager.vtWriteBLOBValue - vtCompress compressing error! mode = 7, tSize = 3, "
              "hSize = 0");
}

// In both modes, an encrypted value must not show its first 16 plain bytes in the data file, and
// it reads back with the right password. A password that differs only in case fails through the
// check in mode 0 and inside decompression in mode 1. An empty password stops both read and write.
TEST(BlobStore, EncryptedValuesNeedTheRightPassword) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        BlobTable t;
        t.host.mode = mode;
        t.host.encrypted = true;
        t.host.password = "Geheim";
        t.Rows(1);
        Bytes memo;
        // 40 repeats of an 8-byte word give a 320-byte value.
        for (int i = 0; i < 40; ++i) memo.insert(memo.end(), {'G', 'o', 'd', 'm', 'o', 'd', 'e', ' '});
        t.Write(kText, 0, memo);
        const Bytes onDisk = ReadAll(t.bdf);
        EXPECT_EQ(std::search(onDisk.begin(), onDisk.end(), memo.begin(), memo.begin() + 16), onDisk.end());
        EXPECT_EQ(t.Read(kText, 0), memo);

        t.host.password = "geheim";
        const std::string wrong = MessageOf([&] { t.Read(kText, 0); });
        if (mode == 0)
            EXPECT_EQ(wrong, "Error in TVaultDataManager.vtReadBLOBValue - crc error");
        else
            EXPECT_EQ(wrong.rfind("Error in TVaultDataManager.vtReadBLOBValue - vtDecompress decompressing error! "
                                  "mode = 1, k = ", 0), 0u)
                << wrong;
        t.host.password.clear();
        EXPECT_EQ(MessageOf([&] { t.Read(kText, 0); }),
                  "Error in TVaultDataManager.vtReadBLOBValue - no password specified.");
        EXPECT_EQ(MessageOf([&] { t.Write(kText, 0, memo); }),
                  "Error in TVaultDataManager.vtWriteBLOBValue - no password specified.");
    }
}

// Changing byte 599, the last byte of the 600-byte value, makes its stored check fail on read.
TEST(BlobStore, DamagedValueBlocksGiveTheCheckMessage) {
    BlobTable t;
    t.Rows(1);
    t.Write(kText, 0, Pattern(600, 3));
    t.bdf->Seek(599, 0);
    t.bdf->WriteBuffer("!", 1);
    EXPECT_EQ(MessageOf([&] { t.Read(kText, 0); }), "Error in TVaultDataManager.vtReadBLOBValue - crc error");
}

// The index file is a 4-byte little-endian image length followed by the image compressed with
// clFastest. Compressing BifImage again must give exactly the stored bytes.
TEST(BlobStore, BifOnDiskIsTheLengthAndTheCompressedImage) {
    BlobTable t;
    t.Rows(2);
    const Bytes a = Pattern(600, 1), b = Pattern(20, 2), c = Pattern(1100, 3);
    t.Write(kText, 0, a);  // blocks 0-1
    t.Write(kPic, 0, b);   // block 2
    t.Write(kPic, 1, c);   // blocks 3-5
    // b's block goes to the free list.
    t.store->DeleteBLOBValue(kPic, 0);
    t.store->Save();

    const Bytes raw = ReadAll(t.bif);
    const Bytes image = BifImage(t.bif);
    ASSERT_EQ(le::I32(raw.data()), static_cast<int32_t>(image.size()));
    Bytes packed;
    vault::vtCompressBuffer(image.data(), image.size(), vault::clFastest, packed);
    EXPECT_EQ(raw.size(), packed.size() + 4);
    EXPECT_EQ(Bytes(raw.begin() + 4, raw.end()), packed);

    // 24 header + 2 rows x 2 headers x 32 + 2 list entries + 1 free entry.
    ASSERT_EQ(image.size(), 24u + 128 + 2 * 8 + 8);
    const uint8_t* p = image.data();
    // Image offset 0 holds the block size.
    EXPECT_EQ(le::I32(p), 512);
    EXPECT_EQ(le::I32(p + 4), 1);   // F
    EXPECT_EQ(le::I32(p + 8), 2);   // K
    EXPECT_EQ(le::I32(p + 12), 2);  // rows
    // Offset 16 holds a double version, 4.5 for a table written by this store.
    double version;
    std::memcpy(&version, p + 16, 8);
    EXPECT_EQ(version, 4.5);
    struct Want {
        int32_t parts, offset, stored, value;
        const Bytes* data;
    } want[] = {{1, 152, 600, 600, &a}, {0, 160, 0, 0, nullptr}, {0, 160, 0, 0, nullptr}, {1, 160, 1100, 1100, &c}};
    // Headers run row by row, text before picture. Each is 32 bytes: parts count, list offset,
    // stored size, value size, then the check length at byte 16 and its text from byte 17.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* h = p + 24 + 32 * i;
        EXPECT_EQ(le::I32(h), want[i].parts);
        EXPECT_EQ(le::I32(h + 4), want[i].offset);
        EXPECT_EQ(le::I32(h + 8), want[i].stored);
        EXPECT_EQ(le::I32(h + 12), want[i].value);
        const std::string check =
            want[i].data ? vault::crypto::RecordCheckString(want[i].data->data(), want[i].data->size()) : "";
        // An empty value has an empty check string.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 17), h[16]), check);
    }
    // The block lists: a in {0,2}, c in {3,3}; then the free list: b's block 2.
    const int32_t tail[][2] = {{0, 2}, {3, 3}, {2, 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(le::I32(p + 152 + 8 * i), tail[i][0]);
        EXPECT_EQ(le::I32(p + 156 + 8 * i), tail[i][1]);
    }
}

// Once the only row is deleted, save cuts the data file to 0 bytes and empties the free list and
// block count. The index holds only the 24-byte header: block size 512, 0 free entries, 2 fields,
// 0 rows.
TEST(BlobStore, SavingWithoutRowsCutsBothFilesToTheEmptyIndex) {
    BlobTable t;
    t.Rows(1);
    t.Write(kText, 0, Pattern(600, 1));
    t.store->DeleteBLOBRecord(0);
    t.store->Save();
    EXPECT_EQ(t.bdf->Size(), 0);
    EXPECT_TRUE(t.store->FreeList().empty());
    EXPECT_EQ(t.store->BdfBlockCount(), 0);
    const Bytes raw = ReadAll(t.bif);
    // The length field is 24 because the image is just the header.
    EXPECT_EQ(le::I32(raw.data()), 24);
    const Bytes image = BifImage(t.bif);
    ASSERT_EQ(image.size(), 24u);
    EXPECT_EQ(le::I32(image.data()), 512);
    EXPECT_EQ(le::I32(image.data() + 4), 0);
    EXPECT_EQ(le::I32(image.data() + 8), 2);
    EXPECT_EQ(le::I32(image.data() + 12), 0);
    t.Reopen();
    EXPECT_EQ(t.store->RowCount(), 0);
}

// Each patch breaks one rule the loader checks, and every case gives the same message naming the
// table "memos".
TEST(BlobStore, DamagedBifGivesTheCorruptedTableMessage) {
    // A valid index to damage: rows 0 and 1, text values in blocks 0-1 and 2,
    // one free range {3,1}.
    auto make = [](BlobTable& t) {
        t.Rows(2);
        t.Write(kText, 0, Pattern(600, 1));
        t.Write(kText, 1, Pattern(100, 2));
        t.Write(kPic, 1, Pattern(100, 3));
        t.store->DeleteBLOBValue(kPic, 1);
        t.store->Save();
    };
    using Patch = std::function<void(Bytes&)>;
    // i32 builds a patch that writes one little-endian int at a byte offset of the image or the
    // file.
    auto i32 = [](size_t at, int32_t v) -> Patch { return [=](Bytes& b) { le::PutI32(b.data() + at, v); }; };
    // Image offsets: headers at 24 (row 0) and 88 (row 1); lists from 152.
    struct ImageCase {
        const char* what;
        Patch patch;
    } imageCases[] = {
        {"image shorter than its header", [](Bytes& b) { b.resize(20); }},
        {"huge row count", i32(12, 0x7fffffff)},
        {"row count past the image", i32(12, 3)},
        {"negative row count", i32(12, -1)},
        {"other field count", i32(8, 3)},
        {"huge free count", i32(4, 0x7fffffff)},
        {"negative free count", i32(4, -2)},
        {"block size 0", i32(0, 0)},
        {"negative parts count", i32(24, -1)},
        {"huge parts count", i32(24, 0x7fffffff)},
        {"list offset before the lists", i32(28, 24)},
        {"list offset past the image", i32(28, 0x7ffffff0)},
        {"negative list offset", i32(28, -8)},
        {"lists longer than their room", i32(24, 2)},
        {"block past the data file", i32(152, 4)},
        {"negative block", i32(152, -1)},
        {"negative block count", i32(156, -1)},
        {"stored size beyond its blocks", i32(32, 1025)},
        {"free range past the data file", [](Bytes& b) { le::PutI32(b.data() + b.size() - 4, 2); }},
    };
    // Offset 24 is row 0's text parts count, 28 its list offset, and 32 its stored size; 1025 is
    // more than its 2 blocks hold. Offset 152 is the first list entry's start block. The data file
    // has blocks 0-3, so block 4, or the free range {3,2}, lies past its end.
    for (const auto& c : imageCases) {
        SCOPED_TRACE(c.what);
        BlobTable t;
        make(t);
        Bytes image = BifImage(t.bif);
        // 176 bytes: the header, 4 headers of 32, 2 list entries and 1 free entry.
        ASSERT_EQ(image.size(), 24u + 128 + 16 + 8);
        c.patch(image);
        PutBifImage(t.bif, image);
        EXPECT_EQ(MessageOf([&] { t.Reopen(); }), "Table is corrupted - blob headers cannot be decompressed. TableName = memos");
    }
    struct FileCase {
        const char* what;
        Patch patch;
    } fileCases[] = {
        {"empty file", [](Bytes& b) { b.clear(); }},
        {"cut to 3 bytes", [](Bytes& b) { b.resize(3); }},
        {"only the length", [](Bytes& b) { b.resize(4); }},
        {"cut in the stream", [](Bytes& b) { b.resize(b.size() / 2); }},
        {"huge length", i32(0, 0x7fffffff)},
        {"negative length", i32(0, -24)},
        {"length below the header", i32(0, 16)},
        {"length one short", [](Bytes& b) { le::PutI32(b.data(), le::I32(b.data()) - 1); }},
        {"garbage stream", [](Bytes& b) { std::fill(b.begin() + 4, b.end(), 0x5a); }},
    };
    // These patches break the length prefix or the compressed stream instead of the image.
    for (const auto& c : fileCases) {
        SCOPED_TRACE(c.what);
        BlobTable t;
        make(t);
        Bytes raw = ReadAll(t.bif);
        c.patch(raw);
        blobtest::WriteAll(t.bif, raw);
        EXPECT_EQ(MessageOf([&] { t.Reopen(); }), "Table is corrupted - blob headers cannot be decompressed. TableName = memos");
    }
    // A data file cut below the blocks the index names.
    BlobTable t;
    make(t);
    // One block is left, while the index names blocks up to 3.
    t.bdf->SetSize(512);
    EXPECT_EQ(MessageOf([&] { t.Reopen(); }), "Table is corrupted - blob headers cannot be decompressed. TableName = memos");
}

// Row 0's text value size (image offset 24+12) is set to the largest int32. The read fails in mode
// 1 with that size and the real stored size, before any decompression.
TEST(BlobStore, ImplausibleValueSizeFailsBeforeDecompressing) {
    BlobTable t;
    t.host.mode = 1;
    t.Rows(1);
    t.Write(kText, 0, Pattern(600, 1));
    t.store->Save();
    const int32_t stored = t.store->Header(kText, 0).storedSize;
    Bytes image = BifImage(t.bif);
    le::PutI32(image.data() + 24 + 12, 0x7fffffff);
    PutBifImage(t.bif, image);
    t.Reopen();
    EXPECT_EQ(MessageOf([&] { t.Read(kText, 0); }),
              "Error in TVaultDataManager.vtReadBLOBValue - vtDecompress decompressing error! mode = 1, k = 0, tSize = "
              "2147483647, hSize = " + std::to_string(stored));
}

TEST(BlobStore, OldTableVersions) {
    // From 1.249 to below 2.199 the index is refused.
    BlobTable refused(2.0);
    EXPECT_EQ(MessageOf([&] { refused.store->Load(); }),
              "Unsupported table format. Contact us at info@tipstrove.example to convert this table to a new format.");

    // Below 1.249 the image lies in ".bif" as it is, without a length.
    BlobTable current;
    current.Rows(1);
    const Bytes memo = Pattern(600, 5);
    current.Write(kText, 0, memo);
    current.store->Save();
    // The old table gets the raw image of a current table and a copy of its data file.
    BlobTable old(1.2);
    blobtest::WriteAll(old.bif, BifImage(current.bif));
    blobtest::WriteAll(old.bdf, ReadAll(current.bdf));
    old.store->Load();
    EXPECT_EQ(old.Read(kText, 0), memo);
    // Mode 1 values need a table of 2.199 or later.
    old.host.mode = 1;
    EXPECT_EQ(MessageOf([&] { old.Read(kText, 0); }),
              "Error in TVaultDataManager.vtReadBLOBValue - table version too old. Try to open it by VaultTable "
              "version 2.20");
}

// Field numbers 0, 3 and -1 are refused with the number after ".", row 1 does not exist in a
// one-row table, and a null buffer is refused even with size 5.
TEST(BlobStore, FieldsThatAreNoBlobFieldsAreRefused) {
    BlobTable t;
    t.Rows(1);
    const Bytes v = Text("x");
    EXPECT_EQ(MessageOf([&] { t.Read(0, 0); }),
              "Error in TVaultDataManager.ReadBLOBValue - 0 pointer to pFieldHeader, fieldNum = .0");
    EXPECT_EQ(MessageOf([&] { t.Write(3, 0, v); }),
              "Error in TVaultDataManager.WriteBLOBValue - 0 pointer to pFieldHeader, fieldNum = .3");
    EXPECT_EQ(MessageOf([&] { t.store->DeleteBLOBValue(-1, 0); }),
              "Error in TVaultDataManager.DeleteBLOBValue - 0 pointer to pFieldHeader, fieldNum = .-1");
    EXPECT_EQ(MessageOf([&] { t.Read(kText, 1); }),
              "Error in TVaultDataManager.ReadBLOBValue - invalid record number, recNo = 1");
    EXPECT_EQ(MessageOf([&] { t.store->WriteBLOBValue(kText, 0, nullptr, 5); }),
              "Error in TVaultDataManager.vtWriteBLOBValue - 0 pointer to buffer.");
}

}  // namespace

namespace {

// Rows 0..n-1 of "Text" in file order, each compared with what was written.
void ExpectRows(BlobTable& t, const std::vector<Bytes>& want, bool backwards) {
    const int n = static_cast<int>(want.size());
    for (int k = 0; k < n; ++k) {
        // With backwards set, r runs from n-1 down to 0.
        const int r = backwards ? n - 1 - k : k;
        EXPECT_EQ(t.Read(kText, r), want[static_cast<size_t>(r)]) << "row " << r << (backwards ? " backwards" : "");
    }
}

}  // namespace

// Values read one after the other in file order share reads of ".bdf"; what
// was written in between (in place, into freed blocks, at the end, with the
// log holding it until the read) is what the next read gives.
TEST(BlobStore, ValuesReadInFileOrderGiveWhatWasWrittenLastInEveryCase) {
    struct Case {
        const char* name;
        bool keepEntries;  // the host holds the blocks until the store reads
        int rewriteEvery;  // rows rewritten after the first pass
        size_t newSize;    // their new size (larger values move to other blocks)
        bool deleteOne;    // row 3 emptied as well
    };
    const Case cases[] = {
        {"same size in place", false, 3, 700, false},
        {"smaller", false, 2, 40, true},
        {"larger, moved to the end", false, 4, 5000, false},
        {"held in the log until read", true, 3, 1200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlobTable t;
        t.host.keepEntries = c.keepEntries;
        const int rows = 60;
        t.Rows(rows);
        std::vector<Bytes> want;
        for (int r = 0; r < rows; ++r) {
            // The size is 100 + (r*37 % 900), so between 100 and 999; for example r=30 gives 1110
            // % 900 = 210, so 310 bytes. The seed r+1 makes each row's bytes differ.
            want.push_back(Pattern(100 + static_cast<size_t>(r) * 37 % 900, static_cast<uint32_t>(r + 1)));
            t.Write(kText, r, want.back());
        }
        ExpectRows(t, want, false);
        // Rewrites of the rows just ahead of the one read, between the reads.
        for (int r = 0; r < rows; ++r) {
            EXPECT_EQ(t.Read(kText, r), want[static_cast<size_t>(r)]) << "row " << r << " while rewriting";
            const int next = r + 1;
            if (next < rows && next % c.rewriteEvery == 0) {
                want[static_cast<size_t>(next)] = Pattern(c.newSize, static_cast<uint32_t>(1000 + next));
                t.Write(kText, next, want[static_cast<size_t>(next)]);
            }
        }
        if (c.deleteOne) {
            t.Write(kText, 3, Bytes());
            want[3].clear();
        }
        ExpectRows(t, want, false);
        // Reading backwards breaks the file order and must give the same values.
        ExpectRows(t, want, true);
        t.store->Save();
        // Reopening checks that the latest values and the emptied row 3 were saved.
        t.Reopen();
        ExpectRows(t, want, false);
    }
}

// A damaged value next to sound ones: each sound value still reads, the
// damaged one gives the check message, whatever order they are read in.
TEST(BlobStore, DamagedValueDoesNotSpoilItsNeighboursReadInFileOrder) {
    BlobTable t;
    t.Rows(5);
    std::vector<Bytes> want;
    for (int r = 0; r < 5; ++r) {
        want.push_back(Pattern(300, static_cast<uint32_t>(r + 7)));
        t.Write(kText, r, want.back());
    }
    // Each 300-byte value takes one block, so row 2's first block times the block size is where
    // its bytes start; 4 bytes are overwritten 10 bytes into it.
    const int64_t at = int64_t{t.store->Header(kText, 2).ranges[0].first} * t.store->BlockSize();
    const uint8_t junk[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    t.bdf->Seek(at + 10, 0);
    t.bdf->WriteBuffer(junk, sizeof junk);
    t.store->Save();
    // Each direction starts from a freshly reopened store, so neither pass reuses state from the
    // other.
    for (bool backwards : {false, true}) {
        t.Reopen();
        for (int k = 0; k < 5; ++k) {
            const int r = backwards ? 4 - k : k;
            if (r == 2) {
                EXPECT_EQ(MessageOf([&] { t.Read(kText, r); }), "Error in TVaultDataManager.vtReadBLOBValue - crc error");
            } else {
                EXPECT_EQ(t.Read(kText, r), want[static_cast<size_t>(r)]) << "row " << r;
            }
        }
    }
}
