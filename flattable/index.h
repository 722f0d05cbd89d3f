// Indexes of a flat table.
//
// Every index j of a table lives in two files beside the definition file:
//   base + ".m" + letter + "1"  leaf file: fixed-size nodes of record numbers
//                               (32 bytes in version 1, 4096 bytes in version 2)
//   base + ".m" + letter + "2"  node directory: the leaf nodes in key order with
//                               the first record (and its key prefix) of each
// with letter = 'a' + j. Keys are not stored: comparing two entries means
// reading their data records through a TRecordReader. Version-2 indexes keep a
// 12-byte key prefix beside every entry that settles most comparisons without
// a read.
//
// Node 0 of a leaf file is its header (free node count, first free node),
// node 1 of index 0's leaf file is the table info node (five int32 words).
//
// Classes:
//   TMiniTableIndex     the indexes of one open table and the current one
//   TIndex              one index: search, insert, delete, navigation
//   TInd1FOps           base of TIndex: leaf node I/O and the node free list
//   TSecondIndex        node directory; TIndex2V1 (version 1) and
//   TKeyBufSecondIndex  (version 2, helped by THeader) implement it
//
// All operations raise EMiniTbDBError "Index structure may be corrupted.
// Suggest rebuild" on inconsistent structures and EDuplicateKeyError
// "Key violation due to duplicate record." on a duplicate primary key.
#pragma once

#include "flattable/errors.h"
#include "flattable/fields.h"
#include "platform/env.h"
#include "platform/file.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace flattable {

inline constexpr int kIdxV1NodeSize = 32;
inline constexpr int kIdxV1Capacity = 7;
inline constexpr int kIdxV2NodeSize = 4096;
inline constexpr int kIdxV2Capacity = 250;
inline constexpr int kIdxV2PrefixOffset = 1024;
inline constexpr int kIdxPrefixSize = 12;
inline constexpr int kIdxDirV1EntrySize = 8;
inline constexpr int kIdxDirV2BlockSize = 4096;
inline constexpr int kIdxDirV2EntrySize = 20;
inline constexpr int kIdxDirV2EntriesPerBlock = 200;
inline constexpr int kIdxFirstLeafNode = 2;
inline constexpr int kIdxTableInfoNode = 1;
inline constexpr int kIdxTableInfoWords = 5;

// Version code of the table (V * 10 truncated) selects the index formats.
inline bool IndexFormatV2(int versionCode) { return versionCode > 29; }

// Options of index j as the engine uses them: read from the file only from
// version 4.0 on; index 0 is always primary.
int EffectiveIndexOptions(int j, int rawOptions, int versionCode);

// File names of index j for a table whose definition file name without its
// extension is base ("C:/x/News" -> "C:/x/News.ma1", "C:/x/News.ma2").
std::string IndexLeafFileName(const std::string& base, int j);
std::string IndexDirectoryFileName(const std::string& base, int j);
// Definition file name without its extension ("News.mti" -> "News").
std::string TableBaseName(const std::string& definitionName);

// The five words of the table info node (node 1 of index 0's leaf file).
struct TTableInfo {
    int32_t freeCount = 0;      // number of free records in the chain
    int32_t firstFree = -1;     // first free record, -1 when none
    int32_t autoInc = 0;        // value the next inserted record receives
    int32_t changeCounter = 0;  // grows on every change and writable close
    int32_t reserved = 0;       // written back unchanged
};

// Writes the files of a freshly emptied index: leaf file nodes 0, 1 and 2
// (count 0, word 1 = -1; for index 0 node 1 is the table info node of an empty
// table: 0, -1, 0, 0, 0) and a directory of one entry (node 2, first record
// -1; version 2 with a zero prefix). Every other byte is zero. Existing files
// are replaced.
void CreateEmptyIndexFiles(platform::Env* env, const std::string& leafName,
                           const std::string& dirName, int versionCode);
// The same for every index of a table: base is the definition name without
// extension.
void CreateEmptyIndexFiles(platform::Env* env, const std::string& base, const TTableDef& def);

// Layout of the 12-byte key prefix of one index (version 2): up to three parts.
struct TKeyPrefixPart {
    int field = 0;         // field number
    int length = 0;        // bytes of the part
    int offset = 0;        // offset within the 12 bytes
    bool ofPrimary = false;  // comes from index 0's key fields (tie-break walk)
    bool cut = false;      // a string part shorter than the stored field
};
using TKeyPrefix = std::array<uint8_t, kIdxPrefixSize>;

// One entry of the node directory.
struct TDirEntry {
    int32_t node = 0;
    int32_t firstRec = -1;
    TKeyPrefix prefix{};
};

// The node directory of one index, held in memory and written through.
class TSecondIndex {
public:
    virtual ~TSecondIndex() = default;
    virtual void Open(std::unique_ptr<platform::File> file) = 0;
    virtual void Close() = 0;
    int Count() const { return static_cast<int>(entries_.size()); }
    const TDirEntry& At(int i) const;
    void Set(int i, const TDirEntry& e);       // writes through
    void Patch(int i, const TDirEntry& e);     // in memory only (read-only tables)
    void Insert(int i, const TDirEntry& e);    // writes through
    void Remove(int i);                        // writes through
    void Reset(const TDirEntry& e);            // one entry; file cut to it
    platform::File* file() { return file_.get(); }

protected:
    virtual void RefreshHeader() {}
    // Writes entries from index `from` to the end (and the count).
    virtual void WriteFrom(int from) = 0;
    virtual void WriteOne(int i) { WriteFrom(i); }
    std::unique_ptr<platform::File> file_;
    std::vector<TDirEntry> entries_;
};

// Version 1: the whole file is an array of 8-byte entries.
class TIndex2V1 : public TSecondIndex {
public:
    void Open(std::unique_ptr<platform::File> file) override;
    void Close() override;

protected:
    void WriteFrom(int from) override;
    void WriteOne(int i) override;
};

// Version 2, per directory block a copy of its first entry.
class THeader {
public:
    void Rebuild(const std::vector<TDirEntry>& entries);
    int Blocks() const { return static_cast<int>(first_.size()); }
    const TDirEntry& First(int block) const { return first_.at(block); }

private:
    std::vector<TDirEntry> first_;
};

// Version 2: block 0 holds the entry count, blocks 1.. 200 entries of 20 bytes.
// The entries are read at open and kept in memory (a directory entry stands
// for up to 250 records); THeader holds the first entry of every block, which
// the search prefers as midpoints.
class TKeyBufSecondIndex : public TSecondIndex {
public:
    void Open(std::unique_ptr<platform::File> file) override;
    void Close() override;
    const THeader& header() const { return header_; }

protected:
    void RefreshHeader() override;
    void WriteFrom(int from) override;
    void WriteOne(int i) override;

private:
    void WriteCount();
    void WriteBlock(int block);
    THeader header_;
};

// One leaf node in memory (version 1 uses the first 7 entries, no prefixes).
struct TLeafNode {
    int32_t count = 0;
    std::array<int32_t, kIdxV2Capacity + 1> rec{};  // one spare for a split
    std::array<TKeyPrefix, kIdxV2Capacity + 1> prefix{};
};

// Leaf file I/O and the node free list.
class TInd1FOps {
public:
    virtual ~TInd1FOps() = default;
    int NodeSize() const { return nodeSize_; }
    int Capacity() const { return capacity_; }
    int32_t NodesInFile() const;
    const std::vector<int32_t>& FreeNodes() const { return freeNodes_; }
    platform::File* leafFile() { return leaf_.get(); }

protected:
    void ReadNode(int32_t node, TLeafNode& out);
    // The node buffer holding node; valid until the next node access.
    const TLeafNode& LoadNode(int32_t node);
    void WriteNode(int32_t node, const TLeafNode& in);
    void WriteFreeNode(int32_t node, int32_t next);
    void WriteHeaderNode();
    int32_t AllocNode();
    void ReleaseNode(int32_t node);
    void ReadFreeChain();
    void WriteFreeChainSorted();
    void ReadWords(int32_t node, int32_t* words, int n);
    void WriteWords(int32_t node, const int32_t* words, int n);

    std::unique_ptr<platform::File> leaf_;
    bool v2_ = false;
    bool writable_ = false;
    int nodeSize_ = kIdxV1NodeSize;
    int capacity_ = kIdxV1Capacity;
    std::vector<int32_t> freeNodes_;  // in chain order (sorted at open/close)
    // The node buffer: last node read or written.
    int32_t cachedNode_ = -1;
    TLeafNode cache_;
};

// Result of a search.
struct TIndexSearch {
    bool exact = false;     // the key equals an entry (with the primary tie-break)
    int32_t recno = -1;     // first record not smaller than the key, -1 past the end
    int32_t position = 0;   // its 1-based position over the whole index (Count()+1 past the end)
};

class TMiniTableIndex;

class TIndex : public TInd1FOps {
public:
    TIndex(TMiniTableIndex* owner, int number);
    int Number() const { return number_; }
    const TIndexDesc& Desc() const;
    const std::vector<TKeyPrefixPart>& PrefixLayout() const { return layout_; }

    // Number of entries.
    int32_t Count() const;

    // Searches the key record (tie-break on) and makes the resulting position
    // current. The position may be past the end.
    TIndexSearch Search(const uint8_t* key);
    // Searches by the index's own key fields only (no primary-key tie-break).
    // last = false: positions on the first entry whose key is not smaller than
    // the key; last = true: on the last entry whose key is not greater (before
    // the first entry, position 0 and record -1, when there is none). exact:
    // that entry's key equals the key. Locate and range limits use this: of
    // several matching records it finds the first (or last) in index order,
    // also when the given fields belong to the primary key.
    TIndexSearch SearchKey(const uint8_t* key, bool last = false);
    // Inserts recno with the record's key (duplicates raise EDuplicateKeyError);
    // the new entry becomes current.
    void Insert(int32_t recno, const uint8_t* rec);
    // Removes the entry of recno, found by an exact search for rec.
    void Delete(const uint8_t* rec, int32_t recno);
    // Replaces the record number of rec's entry (data file compaction).
    void ReplaceRecNo(const uint8_t* rec, int32_t oldRecno, int32_t newRecno);
    // Positions on the entry of recno whose record is rec; false when absent.
    bool SeekRecord(const uint8_t* rec, int32_t recno);

    // Navigation in key order; each returns the record number there or -1.
    // Next/Prior return -1 at the ends and leave the position unchanged.
    int32_t First();
    int32_t Last();
    int32_t Next();
    int32_t Prior();
    int32_t Current();              // -1 when not on an entry
    int32_t Position() const;       // 1-based over the whole index; 0 before the first
    int32_t SeekPosition(int32_t position);  // 1..Count(); -1 outside

    // The key prefix of a record for this index (zeros in version 1).
    TKeyPrefix BuildPrefix(const uint8_t* rec) const;

    // Entry counts of the leaf nodes in directory order.
    const std::vector<int32_t>& NodeCounts() const { return counts_; }
    const TSecondIndex& Directory() const { return *dir_; }

    // Called by TMiniTableIndex.
    void Open(const std::string& leafName, const std::string& dirName, bool writable,
              platform::ShareMode share);
    void Close(bool writeBack = true);
    void Clear();
    void UpdatePrefix(const uint8_t* rec, int32_t recno);

private:
    friend class TMiniTableIndex;
    struct Pos {
        int dir = 0;    // directory entry
        int entry = 0;  // 1-based entry in the node; 0 = before first
    };
    void BuildLayout();
    int QuickCompare(const uint8_t* key, const TKeyPrefix& prefix, bool tieBreak = true) const;
    int CompareWithRecord(const uint8_t* key, const TKeyPrefix& prefix, int32_t recno, bool tieBreak = true);
    void ReadEntryRecord(int32_t recno);
    TIndexSearch SearchInternal(const uint8_t* key, Pos* pos);
    bool FindEntry(const uint8_t* rec, int32_t recno, Pos* pos);
    void InsertAt(Pos pos, int32_t recno, const TKeyPrefix& prefix);
    void RemoveAt(Pos pos);
    const TLeafNode& LoadDirNode(int d);
    int32_t RecordAt(Pos p);
    Pos Normalize(Pos p) const;
    void CheckOpenStructure();
    void RebuildFreeList();
    void CompactNodes();
    void LoadCounts();
    [[noreturn]] void Corrupt() const;

    TMiniTableIndex* owner_;
    int number_;
    std::unique_ptr<TSecondIndex> dir_;
    std::vector<TKeyPrefixPart> layout_;
    std::vector<int32_t> counts_;
    int64_t total_ = 0;
    Pos pos_;
    std::vector<uint8_t> scratch_;
};

class TMiniTableIndex {
public:
    // def, reader and env must outlive this object.
    TMiniTableIndex(const TTableDef& def, TRecordReader* reader, platform::Env* env);
    ~TMiniTableIndex();
    TMiniTableIndex(const TMiniTableIndex&) = delete;
    TMiniTableIndex& operator=(const TMiniTableIndex&) = delete;

    // Opens the two files of every index (base = definition name without
    // extension). Writable: read-write with the node checks and compaction;
    // otherwise read-only. Raises on failure with everything closed again.
    void Open(const std::string& base, bool writable,
              platform::ShareMode share = platform::ShareMode::DenyWrite);
    // Writes the node free lists back (writable, with writeBack) and closes
    // every file. Without writeBack nothing is written.
    void Close(bool writeBack = true);
    bool IsOpen() const { return !indexes_.empty(); }
    bool Writable() const { return writable_; }

    int IndexCount() const { return static_cast<int>(indexes_.size()); }
    TIndex& Index(int j);
    int CurrentIndex() const { return current_; }
    void SetCurrentIndex(int j);
    TIndex& Current() { return Index(current_); }

    // Per-index convenience forms.
    TIndexSearch Search(const uint8_t* key, int j) { return Index(j).Search(key); }
    int32_t EntryCount(int j = 0) { return Index(j).Count(); }

    // Full comparison of two records for index j: key fields in order
    // (descending negates), then, with tieBreak and j != 0, index 0's key.
    int Compare(const uint8_t* a, const uint8_t* b, int j, bool tieBreak) const;

    // Record-level maintenance over all indexes.
    // Insert: checks every index for a duplicate first (EDuplicateKeyError,
    // nothing written), then inserts recno into every index.
    void InsertRecord(int32_t recno, const uint8_t* rec);
    // Raises EDuplicateKeyError when another record than recno (-1: any) has
    // rec's primary key.
    void CheckDuplicate(const uint8_t* rec, int32_t recno);
    // Delete: removes recno's entry (rec = its current contents) from every index.
    void DeleteRecord(int32_t recno, const uint8_t* rec);
    // Update: call BEFORE the new contents are stored in the data file. Checks
    // for a duplicate primary key, then moves the entries of exactly those
    // indexes whose key differs between oldRec and newRec; refreshes stale
    // prefixes of the others.
    void UpdateRecord(int32_t recno, const uint8_t* oldRec, const uint8_t* newRec);
    // Data file compaction: recno changes, the contents stay.
    void ReplaceRecNo(const uint8_t* rec, int32_t oldRecno, int32_t newRecno);
    // Empties every index.
    void Clear();

    // Table info node (node 1 of index 0's leaf file).
    TTableInfo ReadTableInfo();
    void WriteTableInfo(const TTableInfo& info);
    void ReadTableInfo(int32_t words[kIdxTableInfoWords]);
    void WriteTableInfo(const int32_t words[kIdxTableInfoWords]);

    const TTableDef& def() const { return def_; }
    TRecordReader* reader() { return reader_; }
    platform::Env* env() { return env_; }
    bool V2() const { return v2_; }
    // Options as used (see EffectiveIndexOptions).
    int Options(int j) const { return options_.at(j); }

private:
    friend class TIndex;
    const TTableDef& def_;
    TRecordReader* reader_;
    platform::Env* env_;
    bool v2_ = false;
    bool writable_ = false;
    std::vector<int> options_;
    std::vector<std::unique_ptr<TIndex>> indexes_;
    int current_ = 0;
};

}  // namespace flattable
