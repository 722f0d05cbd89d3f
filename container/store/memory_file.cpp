/*
 * Reads and writes for MemoryFile over a byte vector. Reads stop at the current end, and an offset
 * at or past it yields 0. Only a ReadWrite object accepts writes or resizing.
 */
#include "container/store/memory_file.h"

#include <algorithm>
#include <cstring>

namespace vault {

int64_t MemoryFile::ReadAt(int64_t offset, void* buf, int64_t n) {
    if (offset < 0 || n < 0) return -1;
    const int64_t size = Size();
    if (offset >= size || n == 0) return 0;
    const int64_t count = std::min(n, size - offset);
    std::memcpy(buf, data_.data() + offset, static_cast<size_t>(count));
    return count;
}

bool MemoryFile::WriteAt(int64_t offset, const void* buf, int64_t n) {
    if (offset < 0 || n < 0 || access_ != platform::Access::ReadWrite) return false;
    if (n == 0) return true;
    // A write past the end zero-fills the gap: with size 10, offset 20 and n 4, the vector grows
    // to 24 bytes and bytes 10..19 are zero.
    const size_t end = static_cast<size_t>(offset + n);
    if (end > data_.size()) data_.resize(end, 0);
    std::memcpy(data_.data() + offset, buf, static_cast<size_t>(n));
    return true;
}

bool MemoryFile::SetSize(int64_t n) {
    if (n < 0 || access_ != platform::Access::ReadWrite) return false;
    data_.resize(static_cast<size_t>(n), 0);
    return true;
}

}  // namespace vault
