// Helpers for the index tests: a small table definition, records kept in
// memory (the index reads them through TRecordReader), a scratch folder and
// raw file access.
#pragma once

#include "flattable/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace flattable::testing {

// Records by number, as the data file would hold them.
class MemRecords : public TRecordReader {
public:
    // Keeps the record length it is given; lookups use only the recs map, which the fixture fills
    // and empties.
    explicit MemRecords(int length) : length_(length) {}
    // Copies the bytes stored for recno into buf. An unknown record number throws
    // EMiniTbRecMgrError with kMsgMtdIo, so the index sees a missing record the way it would see a
    // failed read. Only successful copies count in reads, which lets tests see how often the index
    // fetched records to compare keys.
    void ReadRecordInto(int32_t recno, uint8_t* buf) override {
        auto it = recs.find(recno);
        if (it == recs.end()) throw EMiniTbRecMgrError(kMsgMtdIo);
        // buf must have room for the whole stored vector, which the fixture builds at the table's
        // recordLength.
        std::copy(it->second.begin(), it->second.end(), buf);
        ++reads;
    }
    std::map<int32_t, std::vector<uint8_t>> recs;
    int reads = 0;

private:
    int length_;
};

// Fields: 0 "Titel" S 32, 1 "System" S 16, 2 "Num" I, 3 "Date" D, 4 "Flag" B.
inline TTableDef MakeDef(int versionCode, std::vector<TIndexDesc> indexes) {
    TTableDef def;
    // The float version is derived from the code: 50 gives 5.0, 52 gives 5.2.
    def.version = versionCode / 10.0;
    def.versionCode = versionCode;
    auto field = [](const char* name, char type, int size) {
        TFieldDesc f;
        f.name = name;
        f.type = type;
        f.size = size;
        return f;
    };
    def.fields = {field("Titel", 'S', 32), field("System", 'S', 16), field("Num", 'I', 4), field("Date", 'D', 8),
                  field("Flag", 'B', 2)};
    // Runs after the fields are set and before the indexes are attached. The recordLength that
    // MakeRec and MemRecords use is read from def after this call.
    LayoutRecord(def);
    def.indexes = std::move(indexes);
    return def;
}

// Builds an index description from field numbers in key order; options defaults to 0.
inline TIndexDesc Ix(const char* name, std::vector<int> fields, int options = 0) {
    TIndexDesc d;
    d.name = name;
    d.fields = std::move(fields);
    d.options = options;
    return d;
}

// Unset pointers and false has-flags leave their fields as zero bytes. Flag has no member here, so
// MakeRec always leaves it zero.
struct Rec {
    const char* titel = nullptr;
    const char* system = nullptr;
    bool hasNum = false;
    int32_t num = 0;
    bool hasDate = false;
    double date = 0;
};

inline std::vector<uint8_t> MakeRec(const TTableDef& def, const Rec& r) {
    // Starts from an all-zero buffer of the record length, so any field not written stays zero.
    std::vector<uint8_t> rec(size_t(def.recordLength), 0);
    if (r.titel) SetStringValue(rec.data(), def.fields[0], 0, r.titel);
    if (r.system) SetStringValue(rec.data(), def.fields[1], 1, r.system);
    if (r.hasNum) SetInt32Value(rec.data(), def.fields[2], 2, r.num);
    if (r.hasDate) SetDoubleValue(rec.data(), def.fields[3], 3, r.date);
    return rec;
}

// Always sets Num, to 0 when no number is passed, so Num is never left unset in these records.
inline std::vector<uint8_t> TitleRec(const TTableDef& def, const std::string& t, int32_t num = 0) {
    Rec r;
    r.titel = t.c_str();
    r.hasNum = true;
    r.num = num;
    return MakeRec(def, r);
}

inline std::string TitleOf(const TTableDef& def, const std::vector<uint8_t>& rec) {
    std::string s;
    GetStringValue(rec.data(), def.fields[0], 0, &s);
    return s;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    // Opening at the end makes tellg return the file size. A file that cannot be opened yields an
    // empty vector.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> out;
    if (!in) return out;
    out.resize(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
    return out;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline int32_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
    // Reads a little-endian word. Past the end it returns INT32_MIN instead of reading out of
    // range. Example: with 10 bytes, offset 8 needs 12 > 10, so INT32_MIN.
    return offset + 4 <= bytes.size() ? GetLE32(bytes.data() + offset) : INT32_MIN;
}

// No bounds check: offset + 4 must not exceed bytes.size().
inline void PutWord(std::vector<uint8_t>& bytes, size_t offset, int32_t v) { PutLE32(bytes.data() + offset, v); }

// A table's index files in a fresh folder, records in memory.
class IndexFixture : public ::testing::Test {
public:
    void SetUp() override {
        // Parameterised test names hold a '/': one folder per test all the same.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = (std::filesystem::temp_directory_path() / ("flatidx_" + std::to_string(::getpid()) + "_" + name)).string();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // The path stem that the index file name helpers build on.
        base_ = (std::filesystem::path(dir_) / "News").string();
    }
    void TearDown() override {
        if (ix_) {
            // Close errors are swallowed so that the folder is always removed.
            try {
                ix_->Close();
            } catch (...) {
            }
        }
        ix_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Order matters: def_ must exist before mem_ is sized from its recordLength and before the
    // empty files are written. Open needs Create first.
    void Create(int versionCode, std::vector<TIndexDesc> indexes) {
        def_ = MakeDef(versionCode, std::move(indexes));
        mem_ = std::make_unique<MemRecords>(def_.recordLength);
        CreateEmptyIndexFiles(platform::Env::Default(), base_, def_);
    }
    void Open(bool writable = true) {
        // The index reads records through mem_, so mem_ must outlive ix_. Reopen closes the
        // current index before this replaces it.
        ix_ = std::make_unique<TMiniTableIndex>(def_, mem_.get(), platform::Env::Default());
        ix_->Open(base_, writable);
    }
    void Reopen(bool writable = true) {
        ix_->Close();
        Open(writable);
    }
    // Stores the record and indexes it.
    int32_t Add(const std::vector<uint8_t>& rec) {
        // Numbers only grow and are never reused after Remove. The index is updated before mem_
        // holds the record, so any record read during the insert sees only the earlier records.
        int32_t n = next_++;
        ix_->InsertRecord(n, rec.data());
        mem_->recs[n] = rec;
        return n;
    }
    void Remove(int32_t n) {
        // Passes the stored bytes so the index can find the key. An unknown n makes at() throw
        // std::out_of_range before the index is touched.
        ix_->DeleteRecord(n, mem_->recs.at(n).data());
        mem_->recs.erase(n);
    }
    // Record numbers of index j in key order, walking forward.
    std::vector<int32_t> Walk(int j) {
        std::vector<int32_t> out;
        TIndex& ix = ix_->Index(j);
        // First and Next return a negative number once the index is exhausted.
        for (int32_t r = ix.First(); r >= 0; r = ix.Next()) out.push_back(r);
        return out;
    }
    std::vector<std::string> Titles(int j) {
        std::vector<std::string> out;
        for (int32_t r : Walk(j)) out.push_back(TitleOf(def_, mem_->recs.at(r)));
        return out;
    }
    std::string Leaf(int j) const { return IndexLeafFileName(base_, j); }
    std::string Dir(int j) const { return IndexDirectoryFileName(base_, j); }

    // Checks the files of index j against the records: every live record once,
    // in key order; node counts and directory first records consistent.
    void ExpectSound(int j) {
        const bool v2 = IndexFormatV2(def_.versionCode);
        const int nodeSize = v2 ? kIdxV2NodeSize : kIdxV1NodeSize;
        auto leaf = ReadBytes(Leaf(j));
        auto dir = ReadBytes(Dir(j));
        std::vector<std::pair<int32_t, int32_t>> entries;  // node, first record
        std::vector<std::vector<uint8_t>> prefixes;
        if (v2) {
            int32_t n = Word(dir, 0);
            for (int32_t i = 0; i < n; ++i) {
                // In the v2 directory, word 0 holds the entry count and the first block is a
                // header. Entries are 20 bytes each, 200 to a block: node, first record and a
                // 12-byte prefix. Example: i = 203 gives block 2, slot 3, so off = 2 *
                // kIdxDirV2BlockSize + 60.
                size_t off = size_t(kIdxDirV2BlockSize) * (1 + i / 200) + size_t(20 * (i % 200));
                entries.emplace_back(Word(dir, off), Word(dir, off + 4));
                prefixes.emplace_back(dir.begin() + long(off) + 8, dir.begin() + long(off) + 20);
            }
        } else {
            // A v1 directory has no header; it is a run of 8-byte node and first-record pairs up
            // to the end of the file.
            for (size_t off = 0; off + 8 <= dir.size(); off += 8) entries.emplace_back(Word(dir, off), Word(dir, off + 4));
        }
        std::vector<int32_t> all;
        TIndex& ix = ix_->Index(j);
        for (size_t i = 0; i < entries.size(); ++i) {
            // Each node starts with a count word, followed by record numbers from byte 4. In v2
            // the 12-byte key prefixes start at byte 1024 of the node.
            size_t nodeOff = size_t(entries[i].first) * size_t(nodeSize);
            int32_t count = Word(leaf, nodeOff);
            // Only a lone node may be empty; with two or more nodes each must hold at least one
            // record.
            ASSERT_GE(count, entries.size() == 1 ? 0 : 1);
            ASSERT_LE(count, v2 ? kIdxV2Capacity : kIdxV1Capacity);
            // The directory's first record must match the node's first entry, or be -1 for an
            // empty node.
            EXPECT_EQ(entries[i].second, count ? Word(leaf, nodeOff + 4) : -1);
            for (int32_t e = 0; e < count; ++e) {
                int32_t r = Word(leaf, nodeOff + 4 + size_t(4 * e));
                all.push_back(r);
                if (v2) {
                    TKeyPrefix want = ix.BuildPrefix(mem_->recs.at(r).data());
                    std::vector<uint8_t> got(leaf.begin() + long(nodeOff) + 1024 + 12 * e,
                                             leaf.begin() + long(nodeOff) + 1024 + 12 * e + 12);
                    EXPECT_EQ(got, std::vector<uint8_t>(want.begin(), want.end())) << "entry of record " << r;
                    if (e == 0) {
                        // The first prefix of each node is also copied into its directory entry.
                        EXPECT_EQ(prefixes[i], got);
                    }
                }
            }
        }
        // Together with the strict ordering below, equal sizes mean each live record appears
        // exactly once.
        ASSERT_EQ(all.size(), mem_->recs.size());
        for (size_t i = 1; i < all.size(); ++i)
            EXPECT_LT(ix_->Compare(mem_->recs.at(all[i - 1]).data(), mem_->recs.at(all[i]).data(), j, true), 0)
                << "records " << all[i - 1] << " and " << all[i];
        EXPECT_EQ(all, Walk(j));
    }

    std::string dir_, base_;
    TTableDef def_;
    std::unique_ptr<MemRecords> mem_;
    std::unique_ptr<TMiniTableIndex> ix_;
    int32_t next_ = 0;
};

}  // namespace flattable::testing
