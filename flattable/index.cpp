// Indexes of a flat table: key prefixes, comparison, search, insert with
// node splits, delete, navigation, node checks and compaction at open.
#include "flattable/index.h"

#include <algorithm>
#include <set>

namespace flattable {

namespace {

std::unique_ptr<platform::File> OpenIndexFile(platform::Env* env, const std::string& name, bool writable,
                                              platform::ShareMode share) {
    platform::Status st;
    auto file = env->OpenFile(env->ResolvePath(name),
                              writable ? platform::Access::ReadWrite : platform::Access::Read, share,
                              platform::Disposition::OpenExisting, &st);
    // The message names the file as given, not the resolved path.
    if (!file) throw EMiniTbDBError("Unable to open index file " + name);
    return file;
}

bool AllZero(const uint8_t* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

int Sign(double x, double y) { return x < y ? -1 : (x > y ? 1 : 0); }

}  // namespace

// ---- free functions ------------------------------------------------------------

int EffectiveIndexOptions(int j, int rawOptions, int versionCode) {
    // Before version code 40 the stored option bits are ignored. Index 0 is always primary: j = 0
    // at version 30 gives just ixPrimary.
    int o = versionCode >= 40 ? rawOptions & (ixPrimary | ixDescending | ixCaseInsensitive) : 0;
    if (j == 0) o |= ixPrimary;
    return o;
}

std::string IndexLeafFileName(const std::string& base, int j) {
    // The index number becomes a letter. For example, base "cust" with j = 1 gives "cust.mb1".
    return base + ".m" + char('a' + j) + "1";
}

std::string IndexDirectoryFileName(const std::string& base, int j) {
    return base + ".m" + char('a' + j) + "2";
}

std::string TableBaseName(const std::string& definitionName) {
    size_t slash = definitionName.find_last_of("/\\");
    size_t dot = definitionName.find_last_of('.');
    // A dot before the last path separator belongs to a directory name. "a.b/c" stays unchanged,
    // while "c.def" gives "c".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return definitionName;
    return definitionName.substr(0, dot);
}

void CreateEmptyIndexFiles(platform::Env* env, const std::string& leafName, const std::string& dirName,
                           int versionCode) {
    const bool v2 = IndexFormatV2(versionCode);
    const int nodeSize = v2 ? kIdxV2NodeSize : kIdxV1NodeSize;
    // Nodes 0 (header: no free nodes), 1 (table info of an empty table, or
    // reserved) and 2 (the one empty leaf node): count 0, word 1 = -1.
    std::vector<uint8_t> leaf(size_t(3 * nodeSize), 0);
    // Word 0, the count, stays 0 in all three nodes, and word 1 becomes -1: "no free node" in the
    // header, and an empty node in the others.
    for (int n = 0; n < 3; ++n) PutLE32(leaf.data() + n * nodeSize + 4, -1);
    std::vector<uint8_t> dir;
    if (v2) {
        dir.assign(size_t(2 * kIdxDirV2BlockSize), 0);
        // Block 0 holds the count 1. Block 1 holds the single entry: leaf node 2, no first record
        // (-1) and a zero prefix.
        PutLE32(dir.data(), 1);
        PutLE32(dir.data() + kIdxDirV2BlockSize, kIdxFirstLeafNode);
        PutLE32(dir.data() + kIdxDirV2BlockSize + 4, -1);
    } else {
        dir.assign(size_t(kIdxDirV1EntrySize), 0);
        // The version 1 directory is the same single entry without the count and without a prefix.
        PutLE32(dir.data(), kIdxFirstLeafNode);
        PutLE32(dir.data() + 4, -1);
    }
    auto write = [env](const std::string& name, const std::vector<uint8_t>& bytes) {
        platform::Status st;
        auto f = env->OpenFile(name, platform::Access::ReadWrite, platform::ShareMode::Exclusive,
                               platform::Disposition::CreateAlways, &st);
        // The size is set to the bytes written, so a longer existing file cannot leave old data
        // behind.
        if (!f || !f->WriteAt(0, bytes.data(), int64_t(bytes.size())) || !f->SetSize(int64_t(bytes.size())))
            throw EMiniTbDBError("Unable to write index file " + name);
    };
    write(leafName, leaf);
    write(dirName, dir);
}

void CreateEmptyIndexFiles(platform::Env* env, const std::string& base, const TTableDef& def) {
    for (int j = 0; j < int(def.indexes.size()); ++j)
        CreateEmptyIndexFiles(env, IndexLeafFileName(base, j), IndexDirectoryFileName(base, j), def.versionCode);
}

// ---- TIndex: structure -------------------------------------------------------------

TIndex::TIndex(TMiniTableIndex* owner, int number) : owner_(owner), number_(number) {}

// at() throws when the index number is outside the definition.
const TIndexDesc& TIndex::Desc() const { return owner_->def_.indexes.at(size_t(number_)); }

void TIndex::Corrupt() const { throw EMiniTbDBError(kMsgIndexCorrupt); }

int32_t TIndex::Count() const { return static_cast<int32_t>(total_); }

// Lays out the stored key prefix. The fields of this index come first; a secondary index then adds
// the primary index's fields for tie-breaking. The parts sit at consecutive offsets within
// kIdxPrefixSize bytes, with at most three parts, and only a string may be cut short to fit.
// Version 1 has no prefix.
void TIndex::BuildLayout() {
    layout_.clear();
    if (!v2_) return;
    const TTableDef& def = owner_->def_;
    std::vector<std::pair<int, bool>> walk;
    for (int k : Desc().fields) walk.emplace_back(k, false);
    // The primary index's fields follow so that entries with equal secondary keys order by primary
    // key.
    if (number_ != 0)
        for (int k : def.indexes.at(0).fields) walk.emplace_back(k, true);
    int used = 0;
    for (auto [k, ofPrimary] : walk) {
        const TFieldDesc& f = def.fields.at(size_t(k));
        int len = f.size;
        bool cut = false;
        // A string that overflows the space keeps just the bytes that fit and is marked cut.
        if (f.type == 'S' && used + len > kIdxPrefixSize) {
            len = kIdxPrefixSize - used;
            cut = true;
        }
        // A field of another type that does not fit ends the layout. Nothing after it can be
        // included, because the prefix must follow key order.
        if (len <= 0 || used + len > kIdxPrefixSize) break;
        layout_.push_back(TKeyPrefixPart{k, len, used, ofPrimary, cut});
        // A full prefix or a third part also ends the layout.
        if (layout_.size() == 3 || used + len == kIdxPrefixSize) break;
        used += len;
    }
}

TKeyPrefix TIndex::BuildPrefix(const uint8_t* rec) const {
    TKeyPrefix out{};
    const TTableDef& def = owner_->def_;
    for (const TKeyPrefixPart& part : layout_) {
        const TFieldDesc& f = def.fields[size_t(part.field)];
        uint8_t* dst = out.data() + part.offset;
        // The byte at index field number is the field's flag. Only flag 1, a value, fills the
        // part; anything else leaves zeros.
        if (rec[part.field] != 1) continue;  // empty: zero bytes
        const uint8_t* src = rec + f.offset;
        switch (f.type) {
            case 'A': case 'I':
                if (part.length != 4) break;
                std::copy_n(src, 4, dst);
                // Inverting bit 31 makes the stored value 0 read 00 00 00 80, and turns
                // -2147483648 into all zeros, the same bytes as an empty field.
                dst[3] ^= 0x80;  // bit 31 inverted: 0 is stored as 0x80000000
                break;
            case 'C': case 'D': case 'F':
                if (part.length != 8) break;
                std::copy_n(src, 8, dst);
                // Setting byte 7 gives the -0.0 pattern, so a stored 0.0 is not all zero and is
                // not read back as empty.
                if (GetLEDouble(src) == 0.0) dst[7] = 0x80;  // the +0.0 pattern means "empty"
                break;
            case 'S': {
                // At most size-1 bytes are copied, stopping at the terminator; the rest of the
                // part stays zero.
                int n = std::min(part.length, f.size - 1);
                int len = 0;
                while (len < n && src[len] != 0) ++len;
                std::copy_n(src, len, dst);
                break;
            }
            default:
                // Boolean, 6-byte real and other codes keep zeros; comparisons
                // against them are left to the full comparison.
                break;
        }
    }
    return out;
}

// Compares the search key with a stored prefix. Returns 0 when the prefix
// cannot tell (then the full comparison decides).
int TIndex::QuickCompare(const uint8_t* key, const TKeyPrefix& prefix, bool tieBreak) const {
    const TTableDef& def = owner_->def_;
    for (const TKeyPrefixPart& part : layout_) {
        // Without tie-breaking, the primary-key parts after the index's own fields are not
        // consulted.
        if (part.ofPrimary && !tieBreak) break;
        const int origin = part.ofPrimary ? 0 : number_;
        // A part follows the descending and case options of the index its field belongs to.
        const int opts = owner_->options_[size_t(origin)];
        const TFieldDesc& f = def.fields[size_t(part.field)];
        const uint8_t flag = key[part.field];
        const uint8_t* p = prefix.data() + part.offset;
        int r = 0;
        // Key flag 2 ranks the key above any stored value. Other flags above 1 leave the decision
        // to the full comparison.
        if (flag == 2) {
            r = 1;
        } else if (flag > 1) {
            return 0;
        } else {
            const bool recEmpty = flag == 0;
            const uint8_t* v = key + f.offset;
            switch (f.type) {
                case 'S': {
                    // With an empty side, the first bytes decide, and an empty key counts as byte
                    // 0. Both empty gives 0, and the next part is tried.
                    if (recEmpty || p[0] == 0) {
                        r = int(recEmpty ? 0 : v[0]) - int(p[0]);
                        break;
                    }
                    int n = std::min(part.length, f.size - 1);
                    r = CompareText(v, p, n, (opts & ixCaseInsensitive) != 0);
                    // A cut part that compares equal only settles the order if the stored text
                    // ended inside it; otherwise the full texts may still differ later.
                    if (r == 0 && part.cut) {
                        // Equal over the part: only settled when the text ended in it.
                        bool ended = false;
                        for (int i = 0; i < n && !ended; ++i) ended = p[i] == 0;
                        if (!ended) return 0;
                    }
                    break;
                }
                case 'C': case 'D': case 'F': {
                    if (part.length != 8) return 0;
                    const bool pe = AllZero(p, 8);
                    // An all-zero prefix is an empty field, and empty sorts first. An empty prefix
                    // against a non-empty key gives 1, the reverse gives -1, and both empty gives
                    // 0.
                    if (pe || recEmpty)
                        r = int(pe) - int(recEmpty);
                    else
                        r = Sign(GetLEDouble(v), GetLEDouble(p));
                    break;
                }
                case 'A': case 'I': {
                    if (part.length != 4) return 0;
                    // The zero pattern is both "empty" and the value -2147483648:
                    // only the full comparison can tell them apart.
                    if (AllZero(p, 4)) return 0;
                    // An empty key sorts before any stored integer whose prefix is not all zero.
                    if (recEmpty) {
                        r = -1;
                    } else {
                        int32_t x = GetLE32(v);
                        // Undoes the bit-31 inversion made in BuildPrefix to get the signed value
                        // back.
                        int32_t y = static_cast<int32_t>(static_cast<uint32_t>(GetLE32(p)) ^ 0x80000000u);
                        r = x < y ? -1 : (x > y ? 1 : 0);
                    }
                    break;
                }
                default:
                    return 0;
            }
        }
        // The first part that differs decides, negated for a descending index.
        if (r != 0) return (opts & ixDescending) ? -r : r;
    }
    return 0;
}

// An entry whose record cannot be read means the index and the data file
// disagree: the search fails as a damaged table.
void TIndex::ReadEntryRecord(int32_t recno) {
    try {
        owner_->reader_->ReadRecordInto(recno, scratch_.data());
    } catch (const EMiniTbRecMgrError&) {
        // The record manager's error is replaced with the table-corrupt error.
        throw EMiniTbDBError(kMsgTableCorrupt);
    }
}

int TIndex::CompareWithRecord(const uint8_t* key, const TKeyPrefix& prefix, int32_t recno, bool tieBreak) {
    if (v2_) {
        // A prefix that decides spares the read of the entry's record.
        int q = QuickCompare(key, prefix, tieBreak);
        if (q != 0) return q;
    }
    // A comparison that needs the record of an entry with no record (-1) means damage.
    if (recno < 0) Corrupt();
    ReadEntryRecord(recno);
    return owner_->Compare(key, scratch_.data(), number_, tieBreak);
}

// ---- TIndex: open and close ----------------------------------------------------

void TIndex::Open(const std::string& leafName, const std::string& dirName, bool writable,
                  platform::ShareMode share) {
    v2_ = owner_->v2_;
    writable_ = writable;
    nodeSize_ = v2_ ? kIdxV2NodeSize : kIdxV1NodeSize;
    capacity_ = v2_ ? kIdxV2Capacity : kIdxV1Capacity;
    cachedNode_ = -1;
    // The scratch buffer holds one record for the full comparisons, and is at least one byte long.
    scratch_.assign(size_t(std::max(owner_->def_.recordLength, 1)), 0);
    leaf_ = OpenIndexFile(owner_->env_, leafName, writable, share);
    if (v2_)
        dir_ = std::make_unique<TKeyBufSecondIndex>();
    else
        dir_ = std::make_unique<TIndex2V1>();
    dir_->Open(OpenIndexFile(owner_->env_, dirName, writable, share));
    BuildLayout();
    // The directory is validated before the free chain is read, because the checks below rely on
    // its node numbers.
    CheckOpenStructure();
    if (writable_) {
        ReadFreeChain();
        std::set<int32_t> used;
        for (int i = 0; i < dir_->Count(); ++i) used.insert(dir_->At(i).node);
        // In a sound file, nodes = free nodes + directory nodes + 2 (nodes 0 and 1). For example,
        // 10 nodes with 3 free and 5 directory entries passes.
        bool sound = NodesInFile() - int32_t(freeNodes_.size()) == dir_->Count() + 2;
        for (int32_t n : freeNodes_) sound = sound && !used.count(n);
        // A wrong count, or a free node that the directory still uses, makes the chain be rebuilt
        // from the directory.
        if (!sound) RebuildFreeList();
        // Six or more free nodes trigger compaction, which leaves four.
        if (freeNodes_.size() >= 6) CompactNodes();
    }
    // This runs after compaction, so the counts and directory corrections use the final node
    // numbers.
    LoadCounts();
    pos_ = Pos{};
}

void TIndex::CheckOpenStructure() {
    int32_t nodes = NodesInFile();
    // There must be at least nodes 0 and 1 plus one leaf node, and at least one directory entry.
    if (nodes < kIdxFirstLeafNode + 1 || dir_->Count() < 1) Corrupt();
    std::set<int32_t> seen;
    for (int i = 0; i < dir_->Count(); ++i) {
        int32_t n = dir_->At(i).node;
        // Each directory node must be a distinct leaf node inside the file.
        if (n < kIdxFirstLeafNode || n >= nodes || !seen.insert(n).second) Corrupt();
    }
}

// Every node from 2 on that the directory does not use is free.
void TIndex::RebuildFreeList() {
    std::set<int32_t> used;
    for (int i = 0; i < dir_->Count(); ++i) used.insert(dir_->At(i).node);
    freeNodes_.clear();
    int32_t nodes = NodesInFile();
    for (int32_t n = kIdxFirstLeafNode; n < nodes; ++n)
        if (!used.count(n)) freeNodes_.push_back(n);
    // The rebuilt chain is written in ascending order.
    WriteFreeChainSorted();
}

// Moves the used nodes at the end of the file into the lowest free nodes and
// cuts the file so that four free nodes remain.
void TIndex::CompactNodes() {
    const int32_t nodes = NodesInFile();
    // limit is the file length that leaves four free nodes. For example, 20 nodes with 8 free
    // gives limit 16: used nodes 16 to 19 move into free nodes below 16.
    const int32_t limit = nodes - int32_t(freeNodes_.size()) + 4;
    std::vector<int32_t> low;
    for (int32_t n : freeNodes_)
        if (n < limit) low.push_back(n);
    std::sort(low.begin(), low.end());
    std::vector<std::pair<int32_t, int>> movers;  // (node, directory entry)
    for (int i = 0; i < dir_->Count(); ++i)
        if (dir_->At(i).node >= limit) movers.emplace_back(dir_->At(i).node, i);
    std::sort(movers.begin(), movers.end());
    // Below limit there should be four more free nodes than movers; fewer means the counts are
    // inconsistent.
    if (movers.size() > low.size()) Corrupt();
    size_t next = 0;
    for (auto [node, entry] : movers) {
        int32_t target = low[next++];
        TLeafNode copy;
        ReadNode(node, copy);
        // Each node is copied before its directory entry is pointed at the copy, so a failure in
        // between leaves the old node still valid.
        WriteNode(target, copy);
        TDirEntry e = dir_->At(entry);
        e.node = target;
        dir_->Set(entry, e);
    }
    // The low free nodes that were not used stay free; the free nodes at or above limit vanish
    // with the cut.
    freeNodes_.assign(low.begin() + long(next), low.end());
    // The file is about to be cut, so the cache is dropped.
    cachedNode_ = -1;
    if (!leaf_->SetSize(int64_t(limit) * nodeSize_)) Corrupt();
    WriteFreeChainSorted();
}

void TIndex::LoadCounts() {
    counts_.clear();
    total_ = 0;
    const int n = dir_->Count();
    for (int i = 0; i < n; ++i) {
        const TDirEntry e = dir_->At(i);
        const TLeafNode& node = LoadNode(e.node);
        // Only the sole node of an index may be empty.
        if (node.count == 0 && n != 1) Corrupt();
        const int32_t count = node.count;
        // The expected entry is the node's first record and prefix, or -1 and a zero prefix for an
        // empty node.
        TDirEntry want{e.node, count ? node.rec[0] : -1, count ? node.prefix[0] : TKeyPrefix{}};
        // A read-only open corrects the entry in memory only, through Patch.
        if (want.firstRec != e.firstRec || (v2_ && want.prefix != e.prefix)) {
            // The node is the authority for its first entry: a stale directory
            // entry would send searches to the wrong record.
            if (writable_)
                dir_->Set(i, want);
            else
                dir_->Patch(i, want);
        }
        counts_.push_back(count);
        total_ += count;
    }
}

void TIndex::Close(bool writeBack) {
    // On a writable close the chain is written sorted.
    if (writeBack && writable_ && leaf_) WriteFreeChainSorted();
    leaf_.reset();
    if (dir_) dir_->Close();
    dir_.reset();
    counts_.clear();
    freeNodes_.clear();
    total_ = 0;
    cachedNode_ = -1;
    pos_ = Pos{};
}

void TIndex::Clear() {
    // Nodes 0 and 2 afresh; node 1 keeps its words from 2 on (the table info
    // node of index 0 holds more than the free chain).
    std::vector<uint8_t> buf(size_t(nodeSize_), 0);
    // Node 0 becomes count 0 and head -1: no free nodes.
    PutLE32(buf.data() + 4, -1);
    if (!leaf_->WriteAt(0, buf.data(), nodeSize_)) Corrupt();
    int32_t words[2] = {0, -1};
    // In node 1 only words 0 and 1 are reset.
    WriteWords(kIdxTableInfoNode, words, 2);
    freeNodes_.clear();
    TLeafNode empty;
    WriteNode(kIdxFirstLeafNode, empty);
    // The file is cut to nodes 0 to 2.
    if (!leaf_->SetSize(int64_t(kIdxFirstLeafNode + 1) * nodeSize_)) Corrupt();
    dir_->Reset(TDirEntry{kIdxFirstLeafNode, -1, TKeyPrefix{}});
    LoadCounts();
    pos_ = Pos{};
}

// ---- TIndex: positions -------------------------------------------------------------

const TLeafNode& TIndex::LoadDirNode(int d) { return LoadNode(dir_->At(d).node); }

TIndex::Pos TIndex::Normalize(Pos p) const {
    // A position one past a node's last entry moves to entry 1 of the next node; at the last node
    // it stays past the end. With counts {3,2}, entry 4 of node 0 becomes entry 1 of node 1.
    if (p.entry > counts_[size_t(p.dir)] && p.dir + 1 < int(counts_.size())) return Pos{p.dir + 1, 1};
    return p;
}

int32_t TIndex::RecordAt(Pos p) {
    // Positions outside the loaded counts give -1, "no entry".
    if (p.dir < 0 || p.dir >= int(counts_.size()) || p.entry < 1 || p.entry > counts_[size_t(p.dir)]) return -1;
    const int32_t r = LoadDirNode(p.dir).rec[size_t(p.entry - 1)];
    // Callers take -1 for "no entry": a damaged entry must not end a walk quietly.
    if (r < 0) Corrupt();
    return r;
}

int32_t TIndex::Current() { return RecordAt(Normalize(pos_)); }

int32_t TIndex::Position() const {
    // Position is the 1-based rank over all nodes: 0 when unpositioned, total_+1 past the end.
    // With counts {3,2}, entry 2 of node 1 gives 5.
    if (pos_.entry < 1 || counts_.empty()) return 0;
    Pos p = Normalize(pos_);
    int64_t before = 0;
    for (int i = 0; i < p.dir; ++i) before += counts_[size_t(i)];
    // Only a position past the end of the last node is left after Normalize.
    if (p.entry > counts_[size_t(p.dir)]) return static_cast<int32_t>(total_ + 1);
    return static_cast<int32_t>(before + p.entry);
}

int32_t TIndex::First() {
    pos_ = Pos{};
    if (total_ == 0) return -1;
    pos_ = Pos{0, 1};
    return RecordAt(pos_);
}

int32_t TIndex::Last() {
    pos_ = Pos{};
    if (total_ == 0) return -1;
    int d = int(counts_.size()) - 1;
    pos_ = Pos{d, counts_[size_t(d)]};
    return RecordAt(pos_);
}

int32_t TIndex::Next() {
    if (total_ == 0) return -1;
    // An unpositioned index starts at the first entry.
    if (pos_.entry < 1) return First();
    Pos p = Normalize(pos_);
    // Moves within the node, then on to the next node; at the last entry of the last node it
    // returns -1 and keeps the position.
    if (p.entry < counts_[size_t(p.dir)])
        p.entry++;
    else if (p.entry == counts_[size_t(p.dir)] && p.dir + 1 < int(counts_.size()))
        p = Pos{p.dir + 1, 1};
    else
        return -1;
    pos_ = p;
    return RecordAt(pos_);
}

int32_t TIndex::Prior() {
    // An unpositioned index has no previous entry.
    if (total_ == 0 || pos_.entry < 1) return -1;
    Pos p = Normalize(pos_);
    // The min brings a position past the node's end back to its last entry.
    if (p.entry > 1)
        p.entry = std::min(p.entry - 1, counts_[size_t(p.dir)]);
    else if (p.dir > 0)
        p = Pos{p.dir - 1, counts_[size_t(p.dir - 1)]};
    else
        return -1;
    pos_ = p;
    return RecordAt(pos_);
}

int32_t TIndex::SeekPosition(int32_t position) {
    // position is 1-based, from 1 to total_.
    if (position < 1 || position > total_) return -1;
    int32_t left = position;
    for (int d = 0; d < int(counts_.size()); ++d) {
        if (left <= counts_[size_t(d)]) {
            pos_ = Pos{d, left};
            return RecordAt(pos_);
        }
        left -= counts_[size_t(d)];
    }
    return -1;
}

// ---- TIndex: search and changes --------------------------------------------------

TIndexSearch TIndex::SearchInternal(const uint8_t* key, Pos* out) {
    TIndexSearch result;
    const int n = dir_->Count();
    int lo = 0;
    // The directory search is skipped for a single node, or when the first node is empty (-1).
    if (n > 1 && dir_->At(0).firstRec != -1) {
        int hi = n - 1;
        while (lo < hi) {
            // Rounding the midpoint up ensures that lo = mid always makes progress.
            int mid = (lo + hi + 1) / 2;
            if (v2_) {
                // Prefer the first entry of a directory block: THeader has it.
                int snap = (mid + kIdxDirV2EntriesPerBlock / 2) / kIdxDirV2EntriesPerBlock * kIdxDirV2EntriesPerBlock;
                if (snap > lo && snap < hi) mid = snap;
            }
            const TDirEntry e = v2_ && mid % kIdxDirV2EntriesPerBlock == 0
                                    ? static_cast<const TKeyBufSecondIndex&>(*dir_).header().First(
                                          mid / kIdxDirV2EntriesPerBlock)
                                    : dir_->At(mid);
            int c = CompareWithRecord(key, e.prefix, e.firstRec);
            // A node whose first entry is equal is searched for the match itself.
            if (c == 0) {
                lo = mid;
                result.exact = true;
                break;
            }
            if (c < 0)
                hi = mid - 1;
            else
                lo = mid;
        }
    }
    const int32_t nodeNo = dir_->At(lo).node;
    // Before LoadCounts has filled counts_, the node's own count is used.
    const int count = counts_.empty() ? LoadNode(nodeNo).count : counts_[size_t(lo)];
    // Binary search within the node; l ends at the equal entry or at the first entry greater than
    // the key. With keys 10, 20, 30 and key 25, l is 3.
    int l = 1, h = count;
    while (l <= h) {
        int mid = (l + h) / 2;
        const TLeafNode& node = LoadNode(nodeNo);
        TKeyPrefix prefix = node.prefix[size_t(mid - 1)];
        int32_t recno = node.rec[size_t(mid - 1)];
        int c = CompareWithRecord(key, prefix, recno);
        if (c == 0) {
            result.exact = true;
            l = mid;
            break;
        }
        if (c < 0)
            h = mid - 1;
        else
            l = mid + 1;
    }
    *out = Pos{lo, l};
    // The position is where the key is, or where it would be inserted, and may be one past the
    // node's end.
    pos_ = *out;
    result.recno = Current();
    result.position = Position();
    return result;
}

TIndexSearch TIndex::SearchKey(const uint8_t* key, bool last) {
    // Lower bound (first entry with key <= entry) or upper bound (first entry
    // with key < entry), comparing the index's key fields only.
    auto beforeEntry = [&](int c) { return last ? c < 0 : c <= 0; };
    const int n = dir_->Count();
    // The last directory entry whose first record still lies before the bound.
    int lo = 0, hi = n - 1;
    // An empty table has one empty node, so the search stays at directory entry 0.
    if (total_ > 0) {
        while (lo < hi) {
            int mid = (lo + hi + 1) / 2;
            const TDirEntry e = dir_->At(mid);
            if (beforeEntry(CompareWithRecord(key, e.prefix, e.firstRec, false)))
                hi = mid - 1;
            else
                lo = mid;
        }
    }
    const int32_t nodeNo = dir_->At(lo).node;
    int l = 1, h = counts_[size_t(lo)];
    while (l <= h) {
        int mid = (l + h) / 2;
        const TLeafNode& node = LoadNode(nodeNo);
        TKeyPrefix prefix = node.prefix[size_t(mid - 1)];
        int32_t recno = node.rec[size_t(mid - 1)];
        if (beforeEntry(CompareWithRecord(key, prefix, recno, false)))
            h = mid - 1;
        else
            l = mid + 1;
    }
    pos_ = Pos{lo, l};
    TIndexSearch result;
    if (last) {
        // The entry just before the upper bound, if any.
        int32_t before = Position() - 1;
        if (before < 1)
            pos_ = Pos{};
        else
            SeekPosition(before);
    }
    result.recno = Current();
    result.position = Position();
    if (result.recno >= 0) {
        ReadEntryRecord(result.recno);
        // exact compares only this index's key fields, without tie-breaking.
        result.exact = owner_->Compare(key, scratch_.data(), number_, false) == 0;
    }
    return result;
}

TIndexSearch TIndex::Search(const uint8_t* key) {
    Pos p;
    return SearchInternal(key, &p);
}

void TIndex::Insert(int32_t recno, const uint8_t* rec) {
    Pos p;
    // The duplicate check runs before anything is written.
    if (SearchInternal(rec, &p).exact) throw EDuplicateKeyError(kMsgDuplicateKey);
    InsertAt(p, recno, BuildPrefix(rec));
}

void TIndex::InsertAt(Pos pos, int32_t recno, const TKeyPrefix& prefix) {
    const int d = pos.dir;
    const int32_t nodeNo = dir_->At(d).node;
    TLeafNode node;
    ReadNode(nodeNo, node);
    const int c = node.count;
    // The clamp keeps the entry between 1 and count+1.
    const int e = std::clamp(pos.entry, 1, c + 1);
    for (int i = c; i >= e; --i) {
        node.rec[size_t(i)] = node.rec[size_t(i - 1)];
        node.prefix[size_t(i)] = node.prefix[size_t(i - 1)];
    }
    node.rec[size_t(e - 1)] = recno;
    node.prefix[size_t(e - 1)] = prefix;
    node.count = c + 1;
    Pos now{d, e};
    if (node.count > capacity_) {
        // Split: the first (C + 1) div 2 entries stay, the rest move to a new node.
        const int keep = (capacity_ + 1) / 2;
        TLeafNode fresh;
        fresh.count = node.count - keep;
        for (int i = 0; i < fresh.count; ++i) {
            fresh.rec[size_t(i)] = node.rec[size_t(keep + i)];
            fresh.prefix[size_t(i)] = node.prefix[size_t(keep + i)];
        }
        node.count = keep;
        // The new node is written before the old one shrinks, and its directory entry is added
        // right after d.
        const int32_t freshNo = AllocNode();
        WriteNode(freshNo, fresh);
        WriteNode(nodeNo, node);
        dir_->Insert(d + 1, TDirEntry{freshNo, fresh.rec[0], fresh.prefix[0]});
        counts_[size_t(d)] = keep;
        counts_.insert(counts_.begin() + d + 1, fresh.count);
        // A position past keep now lies in the new node.
        if (e > keep) now = Pos{d + 1, e - keep};
    } else {
        WriteNode(nodeNo, node);
        counts_[size_t(d)] = node.count;
    }
    // Inserting at entry 1 changes the node's first entry, so its directory entry is updated.
    if (e == 1) dir_->Set(d, TDirEntry{nodeNo, node.rec[0], node.prefix[0]});
    ++total_;
    pos_ = now;
}

void TIndex::RemoveAt(Pos pos) {
    const int d = pos.dir;
    const int32_t nodeNo = dir_->At(d).node;
    TLeafNode node;
    ReadNode(nodeNo, node);
    const int e = pos.entry;
    if (e < 1 || e > node.count) Corrupt();
    for (int i = e; i < node.count; ++i) {
        node.rec[size_t(i - 1)] = node.rec[size_t(i)];
        node.prefix[size_t(i - 1)] = node.prefix[size_t(i)];
    }
    node.count--;
    --total_;
    // An emptied node is released only when other nodes remain; the last node stays, even empty.
    if (node.count == 0 && dir_->Count() > 1) {
        // The node goes to the head of the free list; its directory entry goes.
        ReleaseNode(nodeNo);
        dir_->Remove(d);
        counts_.erase(counts_.begin() + d);
        // The position moves to the next node's first entry, or past the end of the previous node.
        if (d < int(counts_.size()))
            pos_ = Pos{d, 1};
        else
            pos_ = Pos{d - 1, counts_[size_t(d - 1)] + 1};
        return;
    }
    WriteNode(nodeNo, node);
    counts_[size_t(d)] = node.count;
    // A sole node left empty gets a directory entry with no record (-1).
    if (node.count == 0)
        dir_->Set(d, TDirEntry{nodeNo, -1, TKeyPrefix{}});
    else if (e == 1)
        dir_->Set(d, TDirEntry{nodeNo, node.rec[0], node.prefix[0]});
    pos_ = node.count == 0 ? Pos{} : Pos{d, e};
}

// Finds the entry of recno by an exact search for its record.
bool TIndex::FindEntry(const uint8_t* rec, int32_t recno, Pos* out) {
    Pos p;
    if (!SearchInternal(rec, &p).exact) return false;
    // The search may stop one past the end of a node, so the position is normalized first.
    p = Normalize(p);
    if (RecordAt(p) == recno) {
        *out = p;
        return true;
    }
    // Several entries compare equal (only possible in a damaged table): look
    // at the neighbours that still compare equal.
    for (int dirn : {1, -1}) {
        // Each direction starts again from the found position. pos_ is moved here; SeekRecord
        // restores it on failure.
        pos_ = p;
        for (;;) {
            int32_t r = dirn > 0 ? Next() : Prior();
            if (r < 0) break;
            ReadEntryRecord(r);
            // The walk stops at the first neighbour that no longer compares equal with
            // tie-breaking.
            if (owner_->Compare(rec, scratch_.data(), number_, true) != 0) break;
            if (r == recno) {
                *out = Normalize(pos_);
                return true;
            }
        }
    }
    return false;
}

void TIndex::Delete(const uint8_t* rec, int32_t recno) {
    Pos p;
    if (!FindEntry(rec, recno, &p)) throw EMiniTbDBError(kMsgTableOps);
    RemoveAt(p);
}

void TIndex::ReplaceRecNo(const uint8_t* rec, int32_t oldRecno, int32_t newRecno) {
    Pos p;
    if (!FindEntry(rec, oldRecno, &p)) throw EMiniTbDBError(kMsgTableOps);
    const int32_t nodeNo = dir_->At(p.dir).node;
    TLeafNode node;
    ReadNode(nodeNo, node);
    node.rec[size_t(p.entry - 1)] = newRecno;
    WriteNode(nodeNo, node);
    // The directory entry mirrors the node's first record.
    if (p.entry == 1) {
        TDirEntry e = dir_->At(p.dir);
        e.firstRec = newRecno;
        dir_->Set(p.dir, e);
    }
    pos_ = p;
}

void TIndex::UpdatePrefix(const uint8_t* rec, int32_t recno) {
    if (!v2_) return;
    Pos p;
    if (!FindEntry(rec, recno, &p)) throw EMiniTbDBError(kMsgTableOps);
    const int32_t nodeNo = dir_->At(p.dir).node;
    TLeafNode node;
    ReadNode(nodeNo, node);
    TKeyPrefix prefix = BuildPrefix(rec);
    // An unchanged prefix means there is nothing to write.
    if (node.prefix[size_t(p.entry - 1)] == prefix) return;
    node.prefix[size_t(p.entry - 1)] = prefix;
    WriteNode(nodeNo, node);
    if (p.entry == 1) {
        TDirEntry e = dir_->At(p.dir);
        e.prefix = prefix;
        dir_->Set(p.dir, e);
    }
}

bool TIndex::SeekRecord(const uint8_t* rec, int32_t recno) {
    // If the record is not found, the position is left as it was.
    Pos saved = pos_;
    Pos p;
    if (!FindEntry(rec, recno, &p)) {
        pos_ = saved;
        return false;
    }
    pos_ = p;
    return true;
}

// ---- TMiniTableIndex ----------------------------------------------------------------

TMiniTableIndex::TMiniTableIndex(const TTableDef& def, TRecordReader* reader, platform::Env* env)
    : def_(def), reader_(reader), env_(env) {}

TMiniTableIndex::~TMiniTableIndex() {
    try {
        // The destructor swallows any failure from closing.
        Close();
    } catch (...) {
    }
}

void TMiniTableIndex::Open(const std::string& base, bool writable, platform::ShareMode share) {
    // Opening again closes the current files first.
    Close();
    v2_ = IndexFormatV2(def_.versionCode);
    writable_ = writable;
    options_.clear();
    for (int j = 0; j < int(def_.indexes.size()); ++j)
        options_.push_back(EffectiveIndexOptions(j, def_.indexes[size_t(j)].options, def_.versionCode));
    try {
        for (int j = 0; j < int(def_.indexes.size()); ++j) {
            // Each index definition is checked before its files are opened.
            if (def_.indexes[size_t(j)].fields.empty()) throw EMiniTbDBError(kMsgIndexCorrupt);
            for (int k : def_.indexes[size_t(j)].fields)
                if (k < 0 || k >= int(def_.fields.size())) throw EMiniTbDBError(kMsgIndexCorrupt);
            indexes_.push_back(std::make_unique<TIndex>(this, j));
            indexes_.back()->Open(IndexLeafFileName(base, j), IndexDirectoryFileName(base, j), writable, share);
        }
    } catch (...) {
        // Indexes that were already opened are closed without writing back.
        for (auto& ix : indexes_) ix->Close(false);
        indexes_.clear();
        throw;
    }
    current_ = 0;
}

void TMiniTableIndex::Close(bool writeBack) {
    // Every index is closed, even after one fails; the first failure is rethrown at the end.
    std::exception_ptr first;
    for (auto& ix : indexes_) {
        try {
            ix->Close(writeBack);
        } catch (...) {
            if (!first) first = std::current_exception();
            // A second close without write-back releases the files of the index that failed.
            ix->Close(false);
        }
    }
    indexes_.clear();
    current_ = 0;
    if (first) std::rethrow_exception(first);
}

TIndex& TMiniTableIndex::Index(int j) {
    if (j < 0 || j >= IndexCount()) throw EMiniTbDBError("Invalid index number used.");
    return *indexes_[size_t(j)];
}

void TMiniTableIndex::SetCurrentIndex(int j) {
    // Switching to an index leaves it unpositioned.
    Index(j).pos_ = TIndex::Pos{};
    current_ = j;
}

int TMiniTableIndex::Compare(const uint8_t* a, const uint8_t* b, int j, bool tieBreak) const {
    auto compareBy = [&](int ix) {
        const int opts = options_.at(size_t(ix));
        for (int k : def_.indexes[size_t(ix)].fields) {
            // Fields are compared in index order; the first difference decides, negated for a
            // descending index.
            int r = CompareFieldValues(def_.fields[size_t(k)], k, a, b, (opts & ixCaseInsensitive) != 0);
            if (r != 0) return (opts & ixDescending) ? -r : r;
        }
        return 0;
    };
    int r = compareBy(j);
    // A secondary index breaks ties with the primary index's fields.
    if (r == 0 && tieBreak && j != 0) r = compareBy(0);
    return r;
}

void TMiniTableIndex::InsertRecord(int32_t recno, const uint8_t* rec) {
    // Every index is checked before anything is written.
    std::vector<TIndex::Pos> at(indexes_.size());
    // Every index is searched before any is written, so a duplicate leaves every index unchanged;
    // the positions found are reused by InsertAt.
    for (size_t j = 0; j < indexes_.size(); ++j)
        if (indexes_[j]->SearchInternal(rec, &at[j]).exact) throw EDuplicateKeyError(kMsgDuplicateKey);
    // The positions stay valid because each index's insert touches only its own files.
    for (size_t j = 0; j < indexes_.size(); ++j) indexes_[j]->InsertAt(at[j], recno, indexes_[j]->BuildPrefix(rec));
}

void TMiniTableIndex::CheckDuplicate(const uint8_t* rec, int32_t recno) {
    TIndex& ix = Index(0);
    TIndex::Pos saved = ix.pos_, p;
    bool exact = ix.SearchInternal(rec, &p).exact;
    // An exact match on the record itself is allowed, as when an update leaves the primary key
    // unchanged.
    int32_t found = exact ? ix.RecordAt(ix.Normalize(p)) : -1;
    // The check leaves the primary index's position as it was.
    ix.pos_ = saved;
    if (exact && found != recno) throw EDuplicateKeyError(kMsgDuplicateKey);
}

void TMiniTableIndex::DeleteRecord(int32_t recno, const uint8_t* rec) {
    for (auto& ix : indexes_) ix->Delete(rec, recno);
}

void TMiniTableIndex::UpdateRecord(int32_t recno, const uint8_t* oldRec, const uint8_t* newRec) {
    CheckDuplicate(newRec, recno);
    std::vector<size_t> changed;
    // Only indexes whose key, including the tie-break, changes are moved.
    for (size_t j = 0; j < indexes_.size(); ++j)
        if (Compare(oldRec, newRec, int(j), true) != 0) changed.push_back(j);
    for (size_t j : changed) indexes_[j]->Delete(oldRec, recno);
    std::vector<TIndex::Pos> at(indexes_.size());
    bool duplicate = false;
    // The search stops at the first duplicate.
    for (size_t j : changed) duplicate = duplicate || indexes_[j]->SearchInternal(newRec, &at[j]).exact;
    // On a duplicate, the old entries are put back through Insert.
    if (duplicate) {
        // Put the old entries back: the table stays as it was.
        for (size_t j : changed) indexes_[j]->Insert(recno, oldRec);
        throw EDuplicateKeyError(kMsgDuplicateKey);
    }
    for (size_t j : changed) indexes_[j]->InsertAt(at[j], recno, indexes_[j]->BuildPrefix(newRec));
    // An index whose key compares equal can still need new prefix bytes, for example "abc" against
    // "ABC" in a case-insensitive index.
    if (v2_) {
        for (size_t j = 0; j < indexes_.size(); ++j) {
            if (std::find(changed.begin(), changed.end(), j) != changed.end()) continue;
            if (indexes_[j]->BuildPrefix(oldRec) != indexes_[j]->BuildPrefix(newRec))
                indexes_[j]->UpdatePrefix(newRec, recno);
        }
    }
}

void TMiniTableIndex::ReplaceRecNo(const uint8_t* rec, int32_t oldRecno, int32_t newRecno) {
    for (auto& ix : indexes_) ix->ReplaceRecNo(rec, oldRecno, newRecno);
}

void TMiniTableIndex::Clear() {
    for (auto& ix : indexes_) ix->Clear();
}

void TMiniTableIndex::ReadTableInfo(int32_t words[kIdxTableInfoWords]) {
    if (indexes_.empty()) throw EMiniTbDBError(kMsgIndexCorrupt);
    // The table info lives in node 1 of index 0's leaf file.
    indexes_[0]->ReadWords(kIdxTableInfoNode, words, kIdxTableInfoWords);
}

void TMiniTableIndex::WriteTableInfo(const int32_t words[kIdxTableInfoWords]) {
    if (indexes_.empty()) throw EMiniTbDBError(kMsgIndexCorrupt);
    indexes_[0]->WriteWords(kIdxTableInfoNode, words, kIdxTableInfoWords);
}

TTableInfo TMiniTableIndex::ReadTableInfo() {
    int32_t w[kIdxTableInfoWords];
    ReadTableInfo(w);
    // Words 0 to 4 map in order to free count, first free, auto-increment, change counter and the
    // reserved word.
    return TTableInfo{w[0], w[1], w[2], w[3], w[4]};
}

void TMiniTableIndex::WriteTableInfo(const TTableInfo& info) {
    int32_t w[kIdxTableInfoWords] = {info.freeCount, info.firstFree, info.autoInc, info.changeCounter, info.reserved};
    WriteTableInfo(w);
}

}  // namespace flattable
