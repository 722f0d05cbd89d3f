// Leaf files of the flat table indexes (".m?1" files): node input and
// output and the node free list.
#include "flattable/index.h"

#include <algorithm>
#include <set>

namespace flattable {

namespace {

[[noreturn]] void LeafCorrupt() { throw EMiniTbDBError(kMsgIndexCorrupt); }

}  // namespace

int32_t TInd1FOps::NodesInFile() const {
    // A missing leaf file reports size -1 and counts as corruption, as does a failed size query.
    int64_t size = leaf_ ? leaf_->Size() : -1;
    if (size < 0) LeafCorrupt();
    // A partial node at the end of the file is not counted.
    return static_cast<int32_t>(std::min<int64_t>(size / nodeSize_, INT32_MAX));
}

void TInd1FOps::ReadNode(int32_t node, TLeafNode& out) { out = LoadNode(node); }

const TLeafNode& TInd1FOps::LoadNode(int32_t node) {
    // This is a one-node cache. A hit returns without reading, and the reference returned is
    // cache_ itself, which the next load of another node or any WriteNode replaces. Callers that
    // keep a node across other calls copy it with ReadNode.
    if (node == cachedNode_) return cache_;
    // Nodes 0 and 1 are the header node and the table-info node, never leaf nodes.
    if (node < kIdxFirstLeafNode) LeafCorrupt();
    std::vector<uint8_t> buf(static_cast<size_t>(nodeSize_));
    if (leaf_->ReadAt(int64_t(node) * nodeSize_, buf.data(), nodeSize_) != nodeSize_) LeafCorrupt();
    int32_t count = GetLE32(buf.data());
    // A count outside 0..capacity_ cannot come from WriteNode and marks the node as damaged.
    if (count < 0 || count > capacity_) LeafCorrupt();
    cache_.count = count;
    // All capacity_ record words are decoded, including those after count, which free and cleared
    // nodes fill with -1.
    for (int i = 0; i < capacity_; ++i) cache_.rec[size_t(i)] = GetLE32(buf.data() + 4 + 4 * i);
    for (int i = 0; i < capacity_; ++i) {
        // Version 1 nodes have no prefix area, so their prefixes read as zeros.
        if (v2_)
            std::copy_n(buf.data() + kIdxV2PrefixOffset + kIdxPrefixSize * i, kIdxPrefixSize,
                        cache_.prefix[size_t(i)].begin());
        else
            cache_.prefix[size_t(i)].fill(0);
    }
    cachedNode_ = node;
    return cache_;
}

void TInd1FOps::WriteNode(int32_t node, const TLeafNode& in) {
    // Refuses to write the header and table-info nodes or a count that does not fit the node.
    if (node < kIdxFirstLeafNode || in.count < 0 || in.count > capacity_) LeafCorrupt();
    std::vector<uint8_t> buf(static_cast<size_t>(nodeSize_), 0);
    PutLE32(buf.data(), in.count);
    // Record words after count stay zero, and so do their prefixes.
    for (int i = 0; i < in.count; ++i) PutLE32(buf.data() + 4 + 4 * i, in.rec[size_t(i)]);
    // An empty leaf node looks like a freshly cleared one: word 1 = -1.
    if (in.count == 0) PutLE32(buf.data() + 4, -1);
    if (v2_)
        for (int i = 0; i < in.count; ++i)
            std::copy(in.prefix[size_t(i)].begin(), in.prefix[size_t(i)].end(),
                      buf.data() + kIdxV2PrefixOffset + kIdxPrefixSize * i);
    if (!leaf_->WriteAt(int64_t(node) * nodeSize_, buf.data(), nodeSize_)) LeafCorrupt();
    // After the write the cache holds exactly what is on disk.
    cache_ = in;
    cachedNode_ = node;
}

void TInd1FOps::WriteFreeNode(int32_t node, int32_t next) {
    if (node < kIdxFirstLeafNode) LeafCorrupt();
    // A free node: count 0, word 1 the next free node, the other record words -1.
    std::vector<uint8_t> buf(static_cast<size_t>(nodeSize_), 0);
    PutLE32(buf.data(), 0);
    PutLE32(buf.data() + 4, next);
    // Word 1 (slot 0) carries the next link, so only slots 1 onward are set to -1.
    for (int i = 1; i < capacity_; ++i) PutLE32(buf.data() + 4 + 4 * i, -1);
    if (!leaf_->WriteAt(int64_t(node) * nodeSize_, buf.data(), nodeSize_)) LeafCorrupt();
    // The cached copy no longer matches the node on disk, so it is dropped.
    if (cachedNode_ == node) cachedNode_ = -1;
}

void TInd1FOps::WriteHeaderNode() {
    // Header node 0 holds two words: the number of free nodes, and the head of the chain or -1
    // when the chain is empty.
    int32_t words[2] = {static_cast<int32_t>(freeNodes_.size()), freeNodes_.empty() ? -1 : freeNodes_.front()};
    WriteWords(0, words, 2);
}

int32_t TInd1FOps::AllocNode() {
    // When no node is free, the file grows by four nodes chained in order. For example, a file of
    // 10 nodes gains nodes 10 to 13, and node 10 is handed out.
    if (freeNodes_.empty()) {
        // Four fresh free nodes at the end of the file, chained in order.
        int32_t n = NodesInFile();
        // The last new node ends the chain with -1.
        for (int32_t i = 0; i < 4; ++i) WriteFreeNode(n + i, i < 3 ? n + i + 1 : -1);
        for (int32_t i = 0; i < 4; ++i) freeNodes_.push_back(n + i);
    }
    int32_t node = freeNodes_.front();
    // Taking the head keeps the disk chain valid: the header is rewritten to the next node, whose
    // own link is already on disk.
    freeNodes_.erase(freeNodes_.begin());
    WriteHeaderNode();
    return node;
}

void TInd1FOps::ReleaseNode(int32_t node) {
    // The released node links to the current head and becomes the new head, so the chain is last
    // in, first out.
    WriteFreeNode(node, freeNodes_.empty() ? -1 : freeNodes_.front());
    freeNodes_.insert(freeNodes_.begin(), node);
    WriteHeaderNode();
}

void TInd1FOps::ReadFreeChain() {
    freeNodes_.clear();
    int32_t head[2];
    ReadWords(0, head, 2);
    // Only nodes that actually exist in the file are accepted as chain members.
    int32_t nodes = NodesInFile();
    std::set<int32_t> seen;
    // The walk stops at -1, or once head[0] nodes have been collected, even if the chain goes on.
    int32_t next = head[1];
    // Follow the chain as far as it is sound; a shortfall is noticed by the
    // caller's node count check.
    while (next != -1 && int32_t(freeNodes_.size()) < head[0]) {
        // Node numbers out of range, the header and table-info nodes, and any node already seen (a
        // loop) end the walk.
        if (next < kIdxFirstLeafNode || next >= nodes || !seen.insert(next).second) break;
        int32_t words[2];
        ReadWords(next, words, 2);
        // A free node always has count 0, so a non-zero count means the chain runs into a node in
        // use.
        if (words[0] != 0) break;
        freeNodes_.push_back(next);
        next = words[1];
    }
}

void TInd1FOps::WriteFreeChainSorted() {
    std::sort(freeNodes_.begin(), freeNodes_.end());
    // Duplicates are dropped, then every node is rewritten to link to the next larger one, so the
    // chain is ascending and AllocNode hands out the lowest node first.
    freeNodes_.erase(std::unique(freeNodes_.begin(), freeNodes_.end()), freeNodes_.end());
    for (size_t i = 0; i < freeNodes_.size(); ++i)
        WriteFreeNode(freeNodes_[i], i + 1 < freeNodes_.size() ? freeNodes_[i + 1] : -1);
    WriteHeaderNode();
}

void TInd1FOps::ReadWords(int32_t node, int32_t* words, int n) {
    uint8_t buf[4 * 8];
    // At most eight words can be read, all from the start of the node; a short read counts as
    // corruption.
    if (n > 8 || leaf_->ReadAt(int64_t(node) * nodeSize_, buf, 4 * n) != 4 * n) LeafCorrupt();
    for (int i = 0; i < n; ++i) words[i] = GetLE32(buf + 4 * i);
}

void TInd1FOps::WriteWords(int32_t node, const int32_t* words, int n) {
    uint8_t buf[4 * 8];
    if (n > 8) LeafCorrupt();
    for (int i = 0; i < n; ++i) PutLE32(buf + 4 * i, words[i]);
    if (!leaf_->WriteAt(int64_t(node) * nodeSize_, buf, 4 * n)) LeafCorrupt();
    // Only part of the node was written, so the cached copy may be stale and is dropped.
    if (node == cachedNode_) cachedNode_ = -1;
}

}  // namespace flattable
