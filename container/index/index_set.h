// The indexes of one container table: definitions, complete sorted lists of
// record numbers kept in memory, their upkeep, and the ".idx" file.
//
// (The ".idx" layout and the comparison rules are written at the top of
// index_set.cpp.)
#pragma once

#include "container/index/collation.h"
#include "container/index/record_layout.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vault {

class TAbstractFile;

enum TVaultIndexOption : uint8_t {
    ixPrimary = 1,
    ixUnique = 2,
    ixDescending = 4,
    ixCaseInsensitive = 8,
};

// IndexHeaderType.
struct TVaultIndexDef {
    std::string name;
    std::vector<int32_t> fields;           // positions among the stored fields, -1 for the record ID
    std::vector<uint8_t> ascending;        // per key field: 1 ascending, 0 descending
    std::vector<uint8_t> caseInsensitive;  // per key field: 1 compares without case
    bool caseInsensitiveFlag = false;      // every string key field compares without case
    bool descendingFlag = false;           // every key field sorts descending
    uint8_t options = 0;                   // TVaultIndexOption bits
};

// What the indexes need from their table.
class TIndexHost {
public:
    virtual ~TIndexHost() = default;
    virtual int32_t RecordCount() = 0;
    // The plain (decrypted) buffer of record r. The pointer is good until the
    // next call of RecordBuffer: copy what must outlive it.
    virtual const uint8_t* RecordBuffer(int32_t r) = 0;
    virtual int32_t ChangeCounter() = 0;
    virtual bool ReadOnly() = 0;
    // An index build started (0), goes on, or is complete (100): passed on to
    // the table's datasets.
    virtual void IndexProgress(int /*percent*/) {}
};

class TVaultIndexSet {
public:
    // The layout (its version included) must outlive the set.
    TVaultIndexSet(const TRecordLayout& layout, TIndexHost& host);

    int Count() const;
    const TVaultIndexDef& Def(int index) const;
    bool Built(int index) const;
    void MarkUnbuilt(int index);
    void MarkAllUnbuilt();
    // Index number by name without regard to case; -1 when there is none.
    int IndexNo(const std::string& name) const;
    bool IndexExists(const std::string& name) const { return IndexNo(name) >= 0; }
    // The sorted list of an index, built first when needed.
    const std::vector<int32_t>& List(int index);

    // Key order of record buffers x and y under an index: -1, 0 or 1.
    int Compare(const uint8_t* x, const uint8_t* y, int index, bool caseInsensitive = false,
                bool partialKey = false) const;

    void BuildIndex(int index);
    void RebuildAll();

    // The record-ID index "@" + record-ID name, and with perField the "@" and
    // "@@" indexes of the fields (automatic-index flag).
    void CreateAutomaticIndexes(bool perField);

    // Defines and builds an index; names are separated by ";". Returns its
    // number. Raises the engine's messages (ETblException 1067 for an unknown
    // field). Saving is the caller's: Save() unless deferred.
    int AddIndex(const std::string& name, const std::string& fieldNames, const std::string& caseInsensitiveNames,
                 const std::string& descendingNames, uint8_t options);
    // AddIndex under a fresh "$_IDX_" + number name; returns the name.
    std::string AddTemporaryIndex(const std::string& fieldNames, const std::string& caseInsensitiveNames,
                                  const std::string& descendingNames);
    // Removes an index; refuses the last one. Saving is the caller's.
    void DeleteIndex(const std::string& name);
    void Clear();

    // Upkeep. maintainAll false: only currentIndex is kept, the others are
    // marked unbuilt (small tables in a burst). Each returns the position in
    // currentIndex (-1 when currentIndex < 0).
    // Record r has just been appended (RecordCount() is now r + 1).
    int32_t Insert(int32_t r, int currentIndex, bool maintainAll);
    // Record r changes from oldRec to newRec (RecordBuffer(r) may still return
    // the old values).
    int32_t Update(int32_t r, const uint8_t* oldRec, const uint8_t* newRec, int currentIndex, bool maintainAll);
    // Record r is deleted and the record numbered last moves into slot r.
    // Raises "TVaultDataManager.vtDeleteRecord - invalid record Number, ..." when
    // a record is not found (before any list is changed). Call before the
    // table's count shrinks; returns the position r had.
    int32_t Delete(int32_t r, int32_t last, int currentIndex, bool maintainAll);

    // Position of record r among the first listLength entries of an index
    // (binary search on its key, then on its number: records with equal keys
    // are kept in ascending record number); -1 when it is not there.
    int32_t FindRecordPosition(int index, int32_t r, int32_t listLength);
    // First position in an index whose record is not before key under the
    // comparison (for Locate): binary search with Compare(record, key, ...).
    int32_t LowerBound(int index, const uint8_t* key, bool caseInsensitive, bool partialKey);

    // ".idx": Load reads what it can (see index_set.cpp for the fallbacks) and
    // reports whether the file must be written again (never for a read-only
    // table). Load reads no records: lists to rebuild are marked unbuilt and
    // built when first needed, lists read from the file are checked against
    // the records when first needed. Save writes the file (building the
    // lists it writes) and cuts it after the last byte; the change counter
    // it writes is the table's, except when a saved index has a text key
    // field and the table more than one record: then a value that cannot
    // match the table's is written, so that every reader rebuilds the lists
    // (another program orders text in its own way).
    bool Load(TAbstractFile& idx);
    void Save(TAbstractFile& idx);
    // The table change counter whose state the file holds since it was
    // loaded or last saved; compared with the table's at close.
    int32_t FileChangeCounter() const;

private:
    // One key field as compared: where it is in a record and in a key copied
    // out of a record (a null byte, then the field's bytes; 4 bytes for the
    // record ID).
    struct KeyPart {
        int32_t field = -1;
        uint8_t type = 0;
        int32_t offset = 0;
        int32_t size = 0;
        int32_t keyOffset = 0;
        bool descending = false;
        bool caseInsensitive = false;
    };
    struct KeyPlan {
        std::vector<KeyPart> parts;
        int32_t keySize = 0;
    };
    struct Entry {
        TVaultIndexDef def;
        KeyPlan plan;
        std::vector<int32_t> list;
        bool built = false;
        bool loaded = false;  // list read from ".idx", to be checked before use
    };
    struct View;

    const Entry& At(int index) const;
    Entry& At(int index);
    KeyPlan MakePlan(const TVaultIndexDef& def) const;
    int Append(TVaultIndexDef def);
    void ExtractKey(const KeyPlan& plan, const uint8_t* rec, uint8_t* key) const;
    // Whether the key order of a plan is the byte order of its sort keys,
    // and a record's sort key (see index_set.cpp).
    bool HasSortKeys(const KeyPlan& plan) const;
    void AppendSortKey(const KeyPlan& plan, const uint8_t* rec, std::vector<uint8_t>& out) const;
    int CompareViews(const KeyPlan& plan, const View& x, const View& y, bool caseInsensitive, bool partialKey) const;
    const uint8_t* Rec(int32_t r, int32_t overR, const uint8_t* overRec);
    void Build(int index, bool report, int32_t overR, const uint8_t* overRec);
    bool CheckLoadedList(int index);
    int32_t Seek(int index, const uint8_t* rec, int32_t r, int32_t length, int32_t overR, const uint8_t* overRec);
    int32_t Find(int index, const uint8_t* rec, int32_t r, int32_t length, int32_t overR, const uint8_t* overRec);
    int CheckCurrent(int currentIndex) const;
    int FieldPosition(const std::string& name) const;
    bool OldNameSlot() const;

    const TRecordLayout& layout_;
    TIndexHost& host_;
    std::vector<Entry> entries_;
    int32_t fileChangeCounter_ = -1;
};

// Text order of index keys and directory names: the documented collation of
// Windows-1252 and UTF-16 text used everywhere in the engine (see collation.h).

}  // namespace vault
