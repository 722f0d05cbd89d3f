// The check of a flat table file set: definition, data file with its free
// records and the table info, every index (node directory, leaf nodes,
// their free list, entries, order and key prefixes) and the memo file
// (free chain, the chain of every value with its owner and field words).
#include "check/report.h"

#include "flattable/fields.h"
#include "flattable/index.h"

#include <algorithm>
#include <exception>
#include <set>

namespace check::detail {

namespace {

using flattable::TFieldDesc;
using flattable::TTableDef;

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

class FlatCheck {
public:
    FlatCheck(platform::Env* env, const std::string& definitionPath, Report& report)
        : env_(env), defPath_(definitionPath), r_(report) {}

    // Each step needs what the one before it set up: the parsed definition, the base name taken
    // from the definition path, then the data records. Any failure that makes the later steps
    // meaningless ends the run early. The index and memo checks run only after both the data check
    // and the table-info check.
    void Run() {
        // A missing file and an unreadable one are reported under different kinds, and either one
        // ends the run, because nothing else can be found without the definition.
        const FileImage defFile = ReadWhole(env_, defPath_);
        if (!defFile.exists) {
            r_.Damage(defPath_, "missing", "The definition file is missing.");
            return;
        }
        if (!defFile.readable) {
            r_.Damage(defPath_, "unreadable", "The definition file cannot be read.");
            return;
        }
        try {
            // A parse failure arrives as an exception, and its message text is copied into the
            // report.
            def_ = flattable::ParseDefinition(defFile.bytes);
        } catch (const std::exception& e) {
            r_.Damage(defPath_, "definition",
                      std::string("The definition file cannot be read as a table structure: ") + e.what() + ".");
            return;
        }
        // Besides validating, CheckDefinition fills options_. Compare depends on options_, so this
        // call has to come before any CheckIndex.
        if (!CheckDefinition()) return;
        base_ = flattable::TableBaseName(defPath_);
        if (!CheckData()) return;
        CheckTableInfo();
        // Every index is checked on its own. A damaged index does not stop the indexes after it.
        for (int j = 0; j < static_cast<int>(def_.indexes.size()); ++j) CheckIndex(j);
        // The memo file is looked at only when the definition declares one.
        if (def_.hasMemo) CheckMemo();
    }

private:
    // ---- definition ------------------------------------------------------

    bool CheckDefinition() {
        // f is also the number of presence-flag bytes at the start of each record, one byte per
        // field at offset k.
        const int f = static_cast<int>(def_.fields.size());
        if (def_.indexes.empty()) {
            r_.Damage(defPath_, "definition", "The table has no index, so it cannot be opened.");
            return false;
        }
        // The first f bytes are flags, so a record length of f or less leaves no byte for values.
        // For example, 3 fields with a record length of 3 are rejected here.
        if (def_.recordLength <= f) {
            r_.Damage(defPath_, "definition",
                      "The record length " + Num(def_.recordLength) + " leaves no room for the values of the " +
                          Num(f) + " fields.");
            return false;
        }
        bool ok = true;
        for (int k = 0; k < f; ++k) {
            const TFieldDesc& fd = def_.fields[static_cast<size_t>(k)];
            // Each field must start after the flag bytes and end within the record. With 3 fields
            // and record length 20, a field at offset 2 overlaps a flag, and offset 16 with size 8
            // ends at 24. Both are reported, because the loop keeps going past the first bad
            // field.
            if (fd.offset < f || fd.size <= 0 || fd.offset + fd.size > def_.recordLength) {
                r_.Damage(defPath_, "field layout",
                          "Field " + Quote(fd.name) + " does not lie in the record after the presence flags (offset " +
                              Num(fd.offset) + ", size " + Num(fd.size) + ", record length " +
                              Num(def_.recordLength) + ").");
                ok = false;
            }
        }
        for (int j = 0; j < static_cast<int>(def_.indexes.size()); ++j) {
            const flattable::TIndexDesc& ix = def_.indexes[static_cast<size_t>(j)];
            // options_ receives one entry per index, in definition order, so options_[j] belongs
            // to index j. The value is derived from the index number, its stored options and the
            // version code.
            options_.push_back(flattable::EffectiveIndexOptions(j, ix.options, def_.versionCode));
            for (int k : ix.fields) {
                const char t = def_.fields[static_cast<size_t>(k)].type;
                // A memo-typed or unknown-kind key field cannot be compared. It makes the
                // definition fail, so Run stops before the data file is read.
                if (flattable::IsMemoType(t) || flattable::FieldTypeInfo(t).kind == flattable::TFieldKind::Unknown) {
                    r_.Damage(defPath_, "index key",
                              "Index " + Quote(ix.name) + " has key field " +
                                  Quote(def_.fields[static_cast<size_t>(k)].name) +
                                  ", whose type cannot be compared: every change to the table fails.");
                    ok = false;
                }
            }
        }
        // Returning false stops Run. Every bad field and key is reported before that happens.
        return ok;
    }

    // ---- data file -------------------------------------------------------

    bool CheckData() {
        dataPath_ = base_ + ".MTD";
        data_ = ReadWhole(env_, dataPath_);
        // Without a readable data file no record can be checked, so both cases end the run.
        if (!data_.exists || !data_.readable) {
            r_.Damage(dataPath_, "missing",
                      data_.exists ? "The data file cannot be read." : "The data file is missing, so the table cannot be opened.");
            return false;
        }
        dataPath_ = data_.path;
        const int64_t len = def_.recordLength;
        if (data_.size() % len != 0)
            r_.Damage(dataPath_, "length",
                      "The data file is " + Num(data_.size()) + " bytes long, not a whole number of records of " +
                          Num(len) + " bytes: the last record is cut off.");
        // The count is capped at INT32_MAX so that every record number fits the 32-bit values used
        // for record numbers in this code.
        records_ = static_cast<int32_t>(std::min<int64_t>(data_.size() / len, INT32_MAX));
        live_.assign(static_cast<size_t>(records_), false);
        free_.assign(static_cast<size_t>(records_), false);
        const int f = static_cast<int>(def_.fields.size());
        for (int32_t n = 0; n < records_; ++n) {
            const uint8_t* rec = Rec(n);
            // Only the first byte decides whether a record is free. The rest of a free record is
            // not flag-checked, and CheckTableInfo reads its chain link at offset 4.
            if (rec[0] == 0xFF) {
                free_[static_cast<size_t>(n)] = true;
                continue;
            }
            bool ok = true;
            // Every presence byte must be 0 or 1. The first bad flag is reported and the record
            // becomes neither live nor free, so an index that lists it is later reported as naming
            // a non-live record. For example, flags 1, 0, 2 report the third field.
            for (int k = 0; k < f && ok; ++k) {
                if (rec[k] > 1) {
                    r_.Damage(dataPath_, "record flags",
                              "Record " + Num(n) + " is neither a live record nor a free one (presence flag of field " +
                                  Quote(def_.fields[static_cast<size_t>(k)].name) + " is " + Num(rec[k]) + ").");
                    ok = false;
                }
            }
            if (ok) {
                live_[static_cast<size_t>(n)] = true;
                ++liveCount_;
            }
        }
        return true;
    }

    // n must be below records_, the count of whole records, for the pointer to stay inside the
    // image.
    const uint8_t* Rec(int32_t n) const {
        return data_.bytes.data() + static_cast<int64_t>(n) * def_.recordLength;
    }

    // ---- table info, free records, AutoInc -------------------------------

    void CheckTableInfo() {
        // The table info sits in node 1 of the leaf file of index 0, right after the header node,
        // as three 32-bit words: free count, first free record and AutoInc counter.
        const FileImage leaf = ReadWhole(env_, flattable::IndexLeafFileName(base_, 0));
        const int ns = def_.IndexVersion2() ? flattable::kIdxV2NodeSize : flattable::kIdxV1NodeSize;
        if (!leaf.exists || leaf.size() < 2LL * ns) return;  // reported with the index
        const uint8_t* info = leaf.bytes.data() + ns;
        const int32_t freeCount = I32(info);
        const int32_t firstFree = I32(info + 4);
        const int32_t autoInc = I32(info + 8);

        // The free-record chain as the open follows it.
        std::vector<bool> onChain(static_cast<size_t>(records_), false);
        // The walk ends after freeCount steps, at -1, or at a number outside the records. An
        // out-of-range number ends it silently and shows up only as a count mismatch. For example,
        // freeCount 3 with the chain 5 → 9 → -1 follows 2 records and gives a harmless mismatch.
        int32_t followed = 0;
        int32_t p = firstFree;
        bool broken = false;
        while (followed < freeCount && p != -1 && p >= 0 && p < records_) {
            // A link to a live record, or to one with bad flags, makes the chain unusable when the
            // table is opened.
            if (!free_[static_cast<size_t>(p)]) {
                r_.Damage(dataPath_, "free chain",
                          "The chain of free records leads to record " + Num(p) +
                              ", which is not free: the table does not open (\"I/O error on mtd file\").");
                broken = true;
                break;
            }
            // onChain doubles as the visited set, so a loop is caught on its first repeated
            // record.
            if (onChain[static_cast<size_t>(p)]) {
                r_.Damage(dataPath_, "free chain",
                          "The chain of free records runs in a circle at record " + Num(p) +
                              ": the table does not open (\"I/O error on mtd file\").");
                broken = true;
                break;
            }
            onChain[static_cast<size_t>(p)] = true;
            ++followed;
            p = I32(Rec(p) + 4);
        }
        // A negative count is damage. Any other disagreement between the count and the walk is
        // only harmless.
        if (!broken && freeCount < 0)
            r_.Damage(dataPath_, "free chain", "The table info counts " + Num(freeCount) + " free records.");
        else if (!broken && followed != freeCount)
            r_.Harmless(dataPath_, "free chain",
                        "The table info counts " + Num(freeCount) + " free records, its chain holds " +
                            Num(followed) + ".");
        if (!broken) {
            int32_t outside = 0;
            // This counts records marked free by their 0xFF byte that the walk never reached.
            for (int32_t n = 0; n < records_; ++n) outside += free_[static_cast<size_t>(n)] && !onChain[static_cast<size_t>(n)];
            if (outside > 0)
                r_.Harmless(dataPath_, "free outside chain",
                            Num(outside) +
                                " free records are not in the chain of free records: their room is not used again "
                                "until the data file is compacted.");
        }

        if (def_.autoIncField >= 0) {
            const TFieldDesc& fd = def_.fields[static_cast<size_t>(def_.autoIncField)];
            // Starting at INT64_MIN lets any 32-bit value win. When no live record yields a value,
            // at stays -1 and the counter is not judged.
            int64_t highest = INT64_MIN;
            int32_t at = -1;
            for (int32_t n = 0; n < records_; ++n) {
                int32_t v;
                if (live_[static_cast<size_t>(n)] && flattable::GetInt32Value(Rec(n), fd, def_.autoIncField, &v) &&
                    v > highest) {
                    highest = v;
                    at = n;
                }
            }
            // For example, if record 7 holds the highest value 41, a counter of 41 is damage and a
            // counter of 42 passes.
            if (at >= 0 && autoInc <= highest)
                r_.Damage(leaf.path, "autoinc",
                          "The AutoInc counter is " + Num(autoInc) + ", but record " + Num(at) + " already holds " +
                              Num(highest) + " in " + Quote(fd.name) + ": a new entry would repeat a number.");
        }
    }

    // ---- indexes ---------------------------------------------------------

    int Compare(const uint8_t* a, const uint8_t* b, int j, bool tieBreak) const {
        // The fields of index ix are compared in order, and the first difference decides. The sign
        // is flipped for a descending index, and case-insensitivity is passed down to each field
        // comparison.
        auto by = [&](int ix) {
            const int opts = options_[static_cast<size_t>(ix)];
            for (int k : def_.indexes[static_cast<size_t>(ix)].fields) {
                const int c = flattable::CompareFieldValues(def_.fields[static_cast<size_t>(k)], k, a, b,
                                                            (opts & flattable::ixCaseInsensitive) != 0);
                if (c != 0) return (opts & flattable::ixDescending) ? -c : c;
            }
            return 0;
        };
        int c = by(j);
        // For a secondary index, ties are broken by the keys of index 0. Two records therefore
        // compare equal only when their primary keys match as well. Index 0 itself gets no second
        // pass.
        if (c == 0 && tieBreak && j != 0) c = by(0);
        return c;
    }

    // One part of a stored key prefix: the field number, how many bytes it takes, and where those
    // bytes begin inside the prefix.
    struct PrefixPart {
        int field;
        int length;
        int offset;
    };

    std::vector<PrefixPart> PrefixLayout(int j) const {
        std::vector<PrefixPart> layout;
        std::vector<int> walk = def_.indexes[static_cast<size_t>(j)].fields;
        // A secondary index's prefix continues with the primary key fields after its own.
        if (j != 0) walk.insert(walk.end(), def_.indexes[0].fields.begin(), def_.indexes[0].fields.end());
        int used = 0;
        for (int k : walk) {
            const TFieldDesc& f = def_.fields[static_cast<size_t>(k)];
            int len = f.size;
            // Only strings are cut to the room that is left. Any other field that does not fit
            // whole ends the walk. For example, an Integer key (4 bytes) followed by a 40-byte
            // string gives the string kIdxPrefixSize - 4 bytes whenever 44 would exceed the prefix
            // size.
            if (f.type == 'S' && used + len > flattable::kIdxPrefixSize) len = flattable::kIdxPrefixSize - used;
            if (len <= 0 || used + len > flattable::kIdxPrefixSize) break;
            layout.push_back({k, len, used});
            // At most three parts are taken. Filling the prefix exactly also ends the walk.
            if (layout.size() == 3 || used + len == flattable::kIdxPrefixSize) break;
            used += len;
        }
        return layout;
    }

    // Whether the stored prefix agrees with the record, part by part. Parts
    // whose pattern the format leaves open (Boolean, 6-byte real) are not compared.
    bool PrefixMatches(const std::vector<PrefixPart>& layout, const uint8_t* rec, const uint8_t* stored) const {
        for (const PrefixPart& part : layout) {
            const TFieldDesc& f = def_.fields[static_cast<size_t>(part.field)];
            // want starts as zeros, so an empty field (flag not 1) must be stored as all zero
            // bytes.
            uint8_t want[flattable::kIdxPrefixSize] = {};
            const uint8_t* src = rec + f.offset;
            const bool empty = rec[part.field] != 1;
            switch (f.type) {
                case 'A':
                case 'I':
                    // An integer part cut short of 4 bytes is not compared.
                    if (part.length != 4) continue;
                    if (!empty) {
                        std::copy_n(src, 4, want);
                        // The value is copied with the top bit of its last byte inverted. For
                        // example, bytes 05 00 00 00 are expected as 05 00 00 80.
                        want[3] ^= 0x80;
                    }
                    break;
                case 'C':
                case 'D':
                case 'F':
                    if (part.length != 8) continue;
                    if (!empty) {
                        std::copy_n(src, 8, want);
                        // +0.0 and -0.0 differ only in byte 7, so both are expected with byte 7
                        // set to 0x80 and all other bytes zero.
                        if (flattable::GetLEDouble(src) == 0.0) want[7] = 0x80;
                    }
                    break;
                case 'S':
                    if (!empty) {
                        // At most f.size - 1 bytes are copied, and copying stops at the first zero
                        // byte. For example, "AB" in a 6-byte part is expected as 41 42 00 00 00
                        // 00.
                        const int n = std::min(part.length, f.size - 1);
                        for (int i = 0; i < n && src[i] != 0; ++i) want[i] = src[i];
                    }
                    break;
                default:
                    continue;
            }
            // Only the part's own bytes at its offset are compared. Bytes past the last part are
            // never checked.
            if (!std::equal(want, want + part.length, stored + part.offset)) return false;
        }
        return true;
    }

    // Reads the leaf and directory files, then checks in turn the node count, the directory, the
    // node free list, the node headers, the record entries and finally key order and prefixes.
    // Structural faults return early because the later steps rely on the node list.
    void CheckIndex(int j) {
        const flattable::TIndexDesc& ix = def_.indexes[static_cast<size_t>(j)];
        const bool v2 = def_.IndexVersion2();
        const int ns = v2 ? flattable::kIdxV2NodeSize : flattable::kIdxV1NodeSize;
        const int cap = v2 ? flattable::kIdxV2Capacity : flattable::kIdxV1Capacity;
        const std::string leafName = flattable::IndexLeafFileName(base_, j);
        const std::string dirName = flattable::IndexDirectoryFileName(base_, j);
        const FileImage leaf = ReadWhole(env_, leafName);
        const FileImage dir = ReadWhole(env_, dirName);
        const std::string what = "index " + Quote(ix.name);
        if (!leaf.exists || !leaf.readable || !dir.exists || !dir.readable) {
            r_.Damage(!leaf.exists || !leaf.readable ? leafName : dirName, "missing",
                      "A file of " + what + " is missing or cannot be read, so the table cannot be opened.");
            return;
        }
        // Trailing bytes are harmless. nodes counts only whole nodes.
        if (leaf.size() % ns != 0)
            r_.Harmless(leaf.path, "length",
                        "The leaf file ends in " + Num(leaf.size() % ns) + " bytes that make no whole node.");
        const int64_t nodes = leaf.size() / ns;
        // Node 0 holds the free list and node 1 the table info, so a working index needs at least
        // one more node for entries.
        if (nodes < 3) {
            r_.Damage(leaf.path, "length",
                      "The leaf file of " + what + " holds " + Num(nodes) + " nodes, fewer than the 3 every index has.");
            return;
        }
        // k must be below nodes.
        auto node = [&](int64_t k) { return leaf.bytes.data() + k * ns; };

        // Node directory.
        std::vector<flattable::TDirEntry> entries;
        if (v2) {
            const int64_t blocks = dir.size() / flattable::kIdxDirV2BlockSize;
            // The entry count is the first word of block 0. A file too short for that word gets
            // -1, which fails the test below.
            const int64_t count = dir.size() >= 4 ? I32(dir.bytes.data()) : -1;
            // Block 0 is the header and entries start in block 1, so the count must fit the blocks
            // after it.
            if (blocks < 2 || count < 1 || count > (blocks - 1) * flattable::kIdxDirV2EntriesPerBlock) {
                r_.Damage(dir.path, "directory",
                          "The node directory of " + what + " says it holds " + Num(count) +
                              " entries, which do not fit its " + Num(dir.size()) +
                              " bytes: the table reports \"Index structure may be corrupted. Suggest rebuild\".");
                return;
            }
            for (int64_t i = 0; i < count; ++i) {
                // Entry i lives in block 1 + i / per-block, at slot i % per-block. For example,
                // entry per-block + 2 is slot 2 of block 2. Each entry holds the node, the first
                // record and then the prefix.
                const uint8_t* e = dir.bytes.data() + (1 + i / flattable::kIdxDirV2EntriesPerBlock) *
                                                          flattable::kIdxDirV2BlockSize +
                                   (i % flattable::kIdxDirV2EntriesPerBlock) * flattable::kIdxDirV2EntrySize;
                flattable::TDirEntry d;
                d.node = I32(e);
                d.firstRec = I32(e + 4);
                std::copy_n(e + 8, flattable::kIdxPrefixSize, d.prefix.begin());
                entries.push_back(d);
            }
        } else {
            // Version-1 entries carry only a node and a first record, with no prefix. That is why
            // prefix checks below run only for v2.
            if (dir.size() % flattable::kIdxDirV1EntrySize != 0 || dir.size() == 0) {
                r_.Damage(dir.path, "directory",
                          "The node directory of " + what + " is " + Num(dir.size()) +
                              " bytes long, not a whole number of 8-byte entries.");
                return;
            }
            for (int64_t i = 0; i < dir.size() / flattable::kIdxDirV1EntrySize; ++i) {
                const uint8_t* e = dir.bytes.data() + i * flattable::kIdxDirV1EntrySize;
                flattable::TDirEntry d;
                d.node = I32(e);
                d.firstRec = I32(e + 4);
                entries.push_back(d);
            }
        }

        // Node free list from the header node.
        std::vector<uint8_t> role(static_cast<size_t>(nodes), 0);  // 1 free, 2 listed
        // Nodes 0 and 1 are marked 3 so they can never be taken as free or listed. A 0 means a
        // node has not been reached yet.
        role[0] = role[1] = 3;
        const int32_t freeNodes = I32(node(0));
        int32_t followed = 0;
        bool freeBroken = false;
        // The free count is word 0 of node 0 and the first free node is word 1. Each free node
        // links to the next through its own word 1.
        for (int32_t p = I32(node(0) + 4); followed < freeNodes && p != -1; ++followed) {
            // A free node must be a data node that has not been seen, holding zero entries. The
            // first one that fails marks the list broken, and nodes already marked stay free.
            if (p < 2 || p >= nodes || role[static_cast<size_t>(p)] != 0 || I32(node(p)) != 0) {
                freeBroken = true;
                break;
            }
            role[static_cast<size_t>(p)] = 1;
            p = I32(node(p) + 4);
        }

        // Entries in directory order.
        std::vector<int32_t> list;
        std::vector<const uint8_t*> prefixes;
        // An empty index is exactly one directory entry whose first record is -1. Its node must
        // hold no entries, and it is the only node examined.
        const bool empty = entries.size() == 1 && entries[0].firstRec == -1;
        bool structure = true;
        for (size_t d = 0; d < entries.size() && structure; ++d) {
            const flattable::TDirEntry& e = entries[d];
            if (e.node < 2 || e.node >= nodes) {
                r_.Damage(dir.path, "directory",
                          "Directory entry " + Num(static_cast<int64_t>(d)) + " of " + what + " names node " +
                              Num(e.node) + ", outside the leaf file of " + Num(nodes) + " nodes.");
                structure = false;
                break;
            }
            if (role[static_cast<size_t>(e.node)] == 2) {
                r_.Damage(dir.path, "directory",
                          "Node " + Num(e.node) + " is listed twice in the node directory of " + what + ".");
                structure = false;
                break;
            }
            // This is reported but does not end the loop, since the node's contents can still be
            // read.
            if (role[static_cast<size_t>(e.node)] == 1) {
                r_.Damage(leaf.path, "free node used",
                          "Node " + Num(e.node) + " of " + what +
                              " is in use and in the free list: a later insert would overwrite it.");
            }
            role[static_cast<size_t>(e.node)] = 2;
            const uint8_t* n = node(e.node);
            const int32_t c = I32(n);
            if (empty) {
                if (c != 0) {
                    r_.Damage(leaf.path, "node",
                              "The only node of " + what + " holds " + Num(c) +
                                  " entries while the directory says it is empty.");
                    structure = false;
                }
                break;
            }
            // The count must be at least 1 because only the empty index may have an empty node.
            if (c < 1 || c > cap) {
                r_.Damage(leaf.path, "node",
                          "Node " + Num(e.node) + " of " + what + " says it holds " + Num(c) +
                              " entries (1 to " + Num(cap) +
                              " are possible): \"Index structure may be corrupted. Suggest rebuild\".");
                structure = false;
                break;
            }
            // Word 1 of a node is its first record number, which the directory entry has to
            // repeat.
            if (I32(n + 4) != e.firstRec)
                r_.Damage(dir.path, "directory first",
                          "Directory entry " + Num(static_cast<int64_t>(d)) + " of " + what + " names record " +
                              Num(e.firstRec) + " as the first of node " + Num(e.node) + ", which begins with record " +
                              Num(I32(n + 4)) + ": searches go astray.");
            if (v2 && !std::equal(e.prefix.begin(), e.prefix.end(), n + flattable::kIdxV2PrefixOffset))
                r_.Damage(dir.path, "directory prefix",
                          "Directory entry " + Num(static_cast<int64_t>(d)) + " of " + what +
                              " carries another key prefix than the first entry of its node: searches go astray.");
            // Records are appended in directory order. prefixes stays parallel to list and holds
            // null for v1; it is only read when v2 holds.
            for (int32_t i = 0; i < c; ++i) {
                list.push_back(I32(n + 4 + 4 * i));
                prefixes.push_back(v2 ? n + flattable::kIdxV2PrefixOffset + flattable::kIdxPrefixSize * i : nullptr);
            }
        }
        if (!structure) return;

        // Every node after the first two should be either free or listed. For example, 10 nodes
        // with 3 free need 5 directory entries, because 10 - 3 = 5 + 2.
        if (freeBroken || nodes - followed != static_cast<int64_t>(entries.size()) + 2)
            r_.Harmless(leaf.path, "node free list",
                        "The free-node list of " + what +
                            " does not match the nodes in use; it is built again when the table is next opened for "
                            "writing.");
        int64_t stray = 0;
        // Counting starts at node 2 because the two header nodes are marked 3.
        for (int64_t k = 2; k < nodes; ++k) stray += role[static_cast<size_t>(k)] == 0;
        if (stray > 0)
            r_.Harmless(leaf.path, "stray nodes",
                        Num(stray) + " nodes of the leaf file of " + what + " are neither used nor free.");

        // Every live record exactly once, and nothing else.
        std::vector<bool> seen(static_cast<size_t>(records_), false);
        std::vector<size_t> valid;  // positions in list whose record can be compared
        // A bad or repeated entry is reported and left out of valid. Only the first occurrence of
        // a record counts.
        for (size_t i = 0; i < list.size(); ++i) {
            const int32_t rno = list[i];
            if (rno < 0 || rno >= records_ || !live_[static_cast<size_t>(rno)]) {
                r_.Damage(leaf.path, "entry",
                          "Entry " + Num(static_cast<int64_t>(i) + 1) + " of " + what + " names record " + Num(rno) +
                              ", which is not a live record of the data file.");
                continue;
            }
            if (seen[static_cast<size_t>(rno)]) {
                r_.Damage(leaf.path, "entry twice", "Record " + Num(rno) + " is listed twice in " + what + ".");
                continue;
            }
            seen[static_cast<size_t>(rno)] = true;
            valid.push_back(i);
        }
        const int64_t listed = static_cast<int64_t>(valid.size());
        // Because bad and repeated entries are already excluded, this count equals the live count
        // only when every live record appears once.
        if (listed != liveCount_)
            r_.Damage(leaf.path, "missing entries",
                      "Index " + Quote(ix.name) + " lists " + Num(listed) + " of the " + Num(liveCount_) +
                          " entries of the table: a reader that follows it misses entries.");

        // Key order and prefixes.
        const std::vector<PrefixPart> layout = v2 ? PrefixLayout(j) : std::vector<PrefixPart>();
        for (size_t v = 0; v < valid.size(); ++v) {
            const size_t i = valid[v];
            const uint8_t* rec = Rec(list[i]);
            if (v2 && !PrefixMatches(layout, rec, prefixes[i]))
                r_.Damage(leaf.path, "prefix",
                          "The key prefix kept with record " + Num(list[i]) + " in " + what +
                              " does not match the record: searches may miss it.");
            if (v == 0) continue;
            // Neighbours are compared among valid entries only, so an entry that was skipped does
            // not break the order check.
            const uint8_t* prev = Rec(list[valid[v - 1]]);
            int c;
            try {
                c = Compare(prev, rec, j, true);
            } catch (const std::exception&) {
                continue;  // an unusable key type is reported with the definition
            }
            // Because tieBreak is set, c == 0 means both the index key and the primary key are
            // equal.
            if (c > 0)
                r_.Damage(leaf.path, "order",
                          "In " + what + " record " + Num(list[valid[v - 1]]) + " comes before record " +
                              Num(list[i]) + ", though its key sorts after it: searches go astray.");
            else if (c == 0)
                r_.Damage(leaf.path, "duplicate key",
                          "Records " + Num(list[valid[v - 1]]) + " and " + Num(list[i]) +
                              " have the same primary key: \"Key violation due to duplicate record.\" on changes.");
        }
    }

    // ---- memo file -------------------------------------------------------

    void CheckMemo() {
        const std::string memoName = base_ + ".blb";
        const FileImage blb = ReadWhole(env_, memoName);
        if (!blb.exists || !blb.readable) {
            r_.Damage(memoName, "missing", "The memo file is missing or cannot be read, so the table cannot be opened.");
            return;
        }
        const std::string& path = blb.path;
        if (blb.size() < 8) {
            r_.Damage(path, "header", "The memo file is too short for its header.");
            return;
        }
        // Word 0 gives the block size. It must exceed 24, the six header words of a block, and fit
        // inside the file.
        const int64_t b = I32(blb.bytes.data());
        if (b <= 24 || b > blb.size()) {
            r_.Damage(path, "header",
                      "The memo file names a block size of " + Num(b) + " bytes, which its " + Num(blb.size()) +
                          " bytes cannot hold: no entry text can be read.");
            return;
        }
        if (blb.size() % b != 0)
            r_.Damage(path, "length",
                      "The memo file is " + Num(blb.size()) + " bytes long, not a whole number of " + Num(b) +
                          "-byte blocks: closing the table after a change fails (\"Internal error in blob access\").");
        const int64_t blocks = blb.size() / b;
        // For example, a block size of 64 leaves 40 bytes of text per block.
        const int64_t payload = b - 24;
        // word(block, w) is the w-th 32-bit word of a block. block must be below blocks.
        auto word = [&](int64_t block, int w) { return I32(blb.bytes.data() + block * b + 4 * w); };

        // 0 unused, 1 free, 2 used
        std::vector<uint8_t> state(static_cast<size_t>(blocks), 0);
        // Block 0 is the file header and can belong to no chain.
        state[0] = 2;
        int free = 0;
        int64_t last = 0;
        bool sorted = true;
        // The first free offset is at bytes 4 to 7, and each free block links to the next through
        // word 4. The walk ends at an offset of 0 or less, or one past the file end.
        for (int64_t o = I32(blb.bytes.data() + 4); o > 0 && o < blb.size(); o = word(o / b, 4)) {
            if (o % b != 0) {
                r_.Damage(path, "free chain",
                          "The free-block chain points into the middle of a block (offset " + Num(o) + ").");
                break;
            }
            // A free block has a negative word 2.
            if (word(o / b, 2) >= 0) break;  // the open stops at a block that is not free
            // The && skips the counting step for a repeated block. The eleventh distinct free
            // block triggers the report.
            if (state[static_cast<size_t>(o / b)] != 0 || ++free > 10) {
                r_.Damage(path, "free chain",
                          "The free-block chain holds more than 10 blocks or runs in a circle: the table does not "
                          "open (\"Internal error in blob access\").");
                break;
            }
            state[static_cast<size_t>(o / b)] = 1;
            if (o < last) sorted = false;
            last = o;
        }
        if (!sorted)
            r_.Harmless(path, "free order", "The free-block chain is not in ascending order; closing the table sorts it.");

        const int f = static_cast<int>(def_.fields.size());
        for (int32_t n = 0; n < records_; ++n) {
            if (!live_[static_cast<size_t>(n)]) continue;
            const uint8_t* rec = Rec(n);
            // Fields beyond the field count, and values whose presence flag is not 1, are skipped.
            for (int k : def_.memoFields) {
                if (k >= f || rec[k] != 1) continue;
                const TFieldDesc& fd = def_.fields[static_cast<size_t>(k)];
                // The record's field holds the byte offset of the value's first block.
                const int64_t first = I32(rec + fd.offset);
                const std::string value = "the " + Quote(fd.name) + " value of record " + Num(n);
                // The offset must be a whole block after the header. For example, with b 64 and a
                // 640-byte file, only multiples of 64 from 64 to 576 pass.
                if (first < b || first > blb.size() - b || first % b != 0) {
                    r_.Damage(path, "memo pointer",
                              "Record " + Num(n) + " points to " + Num(first) + " for its " + Quote(fd.name) +
                                  " value, which is not a block of the memo file: it cannot be read.");
                    continue;
                }
                // Word 3 of a first block names the owning record.
                if (word(first / b, 3) != n) {
                    r_.Damage(path, "memo owner",
                              "The first block of " + value + " names record " + Num(word(first / b, 3)) +
                                  " as its owner: reading it fails (\"Internal error in blob access\").");
                    continue;
                }
                // Word 4 of the first block holds the value's length, and every block of the chain
                // has to repeat it.
                const int64_t total = word(first / b, 4);
                int64_t sum = 0;
                int64_t prev = -1;
                bool ok = true;
                // steps bounds the walk to the block count. A block already in state is caught
                // earlier, since any revisit shows up in state.
                for (int64_t o = first, steps = 0; ok; ++steps) {
                    const int64_t blk = o / b;
                    if (o < b || o > blb.size() - b || o % b != 0 || steps >= blocks) {
                        r_.Damage(path, "memo chain",
                                  "The chain of " + value + " leaves the memo file or runs in a circle.");
                        ok = false;
                        break;
                    }
                    const uint8_t st = state[static_cast<size_t>(blk)];
                    // state is shared by all values, so when two values share a block only the one
                    // walked second is reported.
                    if (st != 0) {
                        r_.Damage(path, "memo shared",
                                  "Block " + Num(blk) + " of " + value + " is " +
                                      (st == 1 ? "also in the free chain: a later write overwrites it."
                                               : "used by another value too."));
                        ok = false;
                        break;
                    }
                    state[static_cast<size_t>(blk)] = 2;
                    const int32_t used = word(blk, 2);
                    // Word 2 is the bytes used, word 1 the previous block's offset (-1 for the
                    // first), word 5 the field number, and word 3 -1 on every block after the
                    // first.
                    if (used < 0 || used > payload || word(blk, 4) != total || word(blk, 1) != prev ||
                        word(blk, 5) != k || (o != first && word(blk, 3) != -1)) {
                        r_.Damage(path, "memo block",
                                  "Block " + Num(blk) + " of " + value +
                                      " does not fit its chain (its length, total, previous block, owner or field "
                                      "word is wrong).");
                        ok = false;
                        break;
                    }
                    sum += used;
                    const int64_t next = word(blk, 0);
                    // A next of -1 ends the chain, and only this last block may be partly filled.
                    if (next == -1) break;
                    // For example, with a payload of 40, a 100-byte value fills blocks holding 40,
                    // 40 and 20 bytes, each with total 100.
                    if (used != payload) {
                        r_.Damage(path, "memo block",
                                  "Block " + Num(blk) + " of " + value + " is not full, yet the chain goes on.");
                        ok = false;
                        break;
                    }
                    prev = o;
                    o = next;
                }
                if (ok && sum != total)
                    r_.Damage(path, "memo length",
                              "The blocks of " + value + " hold " + Num(sum) + " bytes, its length says " +
                                  Num(total) + ".");
            }
        }
        int64_t stray = 0;
        // Block 0 is skipped because it is the header.
        for (int64_t k = 1; k < blocks; ++k) stray += state[static_cast<size_t>(k)] == 0;
        if (stray > 0)
            r_.Harmless(path, "stray blocks",
                        Num(stray) + " blocks of the memo file are neither used nor free; their room is lost until "
                                     "the table is compacted.");
    }

    // The platform environment every file is read through.
    platform::Env* env_;
    std::string defPath_;
    Report& r_;
    TTableDef def_;
    // One effective option set per index, filled by CheckDefinition and read by Compare.
    std::vector<int> options_;
    std::string base_;
    std::string dataPath_;
    FileImage data_;
    // The number of whole records in the data file, capped at INT32_MAX.
    int32_t records_ = 0;
    // Records with valid flags that are not free. Each index is expected to list exactly this
    // many.
    int64_t liveCount_ = 0;
    // Indexed by record number. A record is in at most one of the two; one with bad flags is in
    // neither.
    std::vector<bool> live_, free_;
};

}  // namespace

// Runs a complete check of the table whose definition file is given. Every finding goes into
// report.
void CheckFlatTable(platform::Env* env, const std::string& definitionPath, Report& report) {
    FlatCheck(env, definitionPath, report).Run();
}

}  // namespace check::detail
