#include "flattable/readcache.h"

#include "platform/file.h"

#include <algorithm>
#include <cstring>

namespace flattable {

TReadCache::TReadCache() = default;
TReadCache::~TReadCache() = default;

void TReadCache::Attach(platform::File* file, int maxChunks) {
    Clear();
    file_ = file;
    maxChunks_ = maxChunks;
    size_ = file ? file->Size() : 0;
    Map();
}

void TReadCache::Detach() {
    Clear();
    file_ = nullptr;
    size_ = 0;
}

void TReadCache::Clear() {
    chunks_.clear();
    order_.clear();
    view_.reset();
    mapped_ = nullptr;
    mappedSize_ = 0;
}

void TReadCache::Map() {
    view_.reset();
    mapped_ = nullptr;
    mappedSize_ = 0;
    if (!file_ || maxChunks_ <= 0 || size_ <= 0) return;
    // A table's files are mostly read through (passes, searches): make a
    // file of moderate size present at once rather than page by page.
    view_ = file_->MapForReading(size_, size_ <= kPrefaultLimit);
    if (!view_) return;
    mapped_ = view_->Data();
    mappedSize_ = std::min(view_->Size(), size_);
}

const std::vector<uint8_t>* TReadCache::Chunk(int64_t index) {
    auto it = chunks_.find(index);
    if (it != chunks_.end()) return &it->second;
    const int64_t start = index * kChunk;
    const int64_t len = std::min(kChunk, size_ - start);
    if (len <= 0) return nullptr;
    std::vector<uint8_t> data;
    data.reserve(static_cast<size_t>(kChunk));
    data.resize(static_cast<size_t>(len));
    if (file_->ReadAt(start, data.data(), len) != len) return nullptr;
    while (static_cast<int>(chunks_.size()) >= maxChunks_ && !order_.empty()) {
        chunks_.erase(order_.front());
        order_.pop_front();
    }
    order_.push_back(index);
    return &(chunks_[index] = std::move(data));
}

int64_t TReadCache::Read(int64_t offset, void* buf, int64_t n) {
    if (!file_ || offset < 0 || n < 0) return -1;
    if (maxChunks_ <= 0) return file_->ReadAt(offset, buf, n);
    if (mapped_ && offset <= mappedSize_ - n) {
        std::memcpy(buf, mapped_ + offset, static_cast<size_t>(n));
        return n;
    }
    auto* out = static_cast<uint8_t*>(buf);
    int64_t done = 0;
    const int64_t end = std::min(offset + n, size_);
    while (offset + done < end) {
        const int64_t at = offset + done;
        const std::vector<uint8_t>* c = Chunk(at / kChunk);
        if (!c) return file_->ReadAt(offset, buf, n);  // fall back to the file
        const int64_t in = at % kChunk;
        const int64_t take = std::min(end - at, static_cast<int64_t>(c->size()) - in);
        if (take <= 0) break;
        std::memcpy(out + done, c->data() + in, static_cast<size_t>(take));
        done += take;
    }
    return done;
}

bool TReadCache::Write(int64_t offset, const void* buf, int64_t n) {
    if (!file_ || !file_->WriteAt(offset, buf, n)) {
        Clear();
        return false;
    }
    const auto* in = static_cast<const uint8_t*>(buf);
    const int64_t end = offset + n;
    if (end > size_) {
        // The chunk that held the old end of the file now reaches further:
        // whatever lies between the old end and the write reads as zeros.
        const int64_t idx = size_ / kChunk;
        auto it = chunks_.find(idx);
        if (it != chunks_.end()) {
            const int64_t want = std::min(kChunk, end - idx * kChunk);
            if (static_cast<int64_t>(it->second.size()) < want) it->second.resize(static_cast<size_t>(want), 0);
        }
    }
    for (int64_t idx = offset / kChunk; idx * kChunk < end; ++idx) {
        auto it = chunks_.find(idx);
        if (it == chunks_.end()) continue;
        const int64_t start = idx * kChunk;
        const int64_t from = std::max(offset, start), to = std::min(end, start + kChunk);
        std::vector<uint8_t>& c = it->second;
        // Bytes between the old end of the chunk and the write are beyond
        // the old end of the file: zeros.
        if (static_cast<int64_t>(c.size()) < to - start) c.resize(static_cast<size_t>(to - start), 0);
        std::memcpy(c.data() + (from - start), in + (from - offset), static_cast<size_t>(to - from));
    }
    size_ = std::max(size_, end);
    return true;
}

bool TReadCache::SetSize(int64_t n) {
    Clear();  // drops the mapping before the file shrinks
    if (!file_ || !file_->SetSize(n)) return false;
    size_ = n;
    Map();
    return true;
}

}  // namespace flattable
