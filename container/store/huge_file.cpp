/*
 * Presents one byte stream stored across a chain of part files. Each part opens with a header
 * holding a signature, the maximum part size and the name of the next part. An offset picks its
 * part by division by Capacity(), and each part's base is where its data starts, so the first
 * header may sit inside a larger file. Open follows an existing chain, and Create starts a
 * one-part chain. Either must come before reads and writes, and SetSize and WriteAt add or delete
 * parts and relink their headers.
 */
#include "container/store/huge_file.h"

#include "container/store/memory_file.h"
#include "container/store/store_error.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace vault {

namespace {

constexpr char kPartSignature[8] = {'A', 'A', 'M', 'V', 'H', 'F', 'S', 'S'};
constexpr char kContainerSignature[8] = {'A', 'A', 'S', 'F', 'S', 'S', 'G', 'N'};
// Header layout: the signature in bytes 0 to 7, the maximum part size as a little-endian 64-bit
// value at 8, and the next part's bare name from 16 on.
constexpr size_t kNameOffset = 16;
constexpr size_t kNameField = 261;
// A broken chain could name its own parts again; no real container comes near this.
constexpr int kMaxParts = 100000;

// Little-endian: p[0] is the lowest byte and p[7] the highest.
int64_t GetI64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

void PutI64(uint8_t* p, int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// valid stays false when the header cannot be read whole or its signature differs, and the other
// fields then keep their defaults.
struct PartHeader {
    bool valid = false;
    int64_t maxPartSize = 0;
    std::string next;
};

PartHeader ReadPartHeader(platform::File& file, int64_t offset) {
    PartHeader h;
    uint8_t raw[TVSFSHugeFile::kPartHeaderSize];
    if (file.ReadAt(offset, raw, sizeof raw) != static_cast<int64_t>(sizeof raw)) return h;
    if (std::memcmp(raw, kPartSignature, 8) != 0) return h;
    h.valid = true;
    h.maxPartSize = GetI64(raw + 8);
    const char* name = reinterpret_cast<const char*>(raw + kNameOffset);
    // strnlen stops at the first zero byte, or after kNameField bytes if the field holds none.
    h.next.assign(name, strnlen(name, kNameField));
    return h;
}

}  // namespace

// A null env selects the default environment and a negative size the default part size; Open
// replaces the size with the one stored in the first header.
TVSFSHugeFile::TVSFSHugeFile(platform::Env* env, std::string fileName, int64_t maxPartSize, bool inMemory,
                             bool exclusive, bool readOnly)
    : env_(env ? env : platform::Env::Default()),
      fileName_(std::move(fileName)),
      maxPartSize_(maxPartSize < 0 ? kDefaultMaxPartSize : maxPartSize),
      inMemory_(inMemory),
      exclusive_(exclusive),
      readOnly_(readOnly) {}

TVSFSHugeFile::~TVSFSHugeFile() { Close(); }

// The trailing slash is kept so a part name can be appended directly; with no slash the result is
// empty and names are used as given.
std::string TVSFSHugeFile::Folder() const {
    const size_t slash = fileName_.find_last_of('/');
    return slash == std::string::npos ? std::string() : fileName_.substr(0, slash + 1);
}

std::string TVSFSHugeFile::BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> TVSFSHugeFile::PartPaths() const {
    std::vector<std::string> out;
    for (const auto& p : parts_) out.push_back(p.path);
    return out;
}

// In memory mode, CreateAlways returns an empty MemoryFile. Otherwise the disk file is copied into
// one in kCopyBlockSize blocks until a read returns 0, and a failed read fails the open with
// status set.
std::unique_ptr<platform::File> TVSFSHugeFile::OpenPart(const std::string& path, platform::Disposition disposition,
                                                        platform::Status* status) {
    if (inMemory_) {
        auto mem = std::make_unique<MemoryFile>(path);
        if (disposition == platform::Disposition::CreateAlways) return mem;
        // Load the part from disk; the disk file is only read.
        auto disk = env_->OpenFile(path, platform::Access::Read, platform::ShareMode::DenyNone,
                                   platform::Disposition::OpenExisting, status);
        if (!disk) return nullptr;
        std::vector<uint8_t> block(kCopyBlockSize);
        int64_t offset = 0;
        for (;;) {
            const int64_t got = disk->ReadAt(offset, block.data(), kCopyBlockSize);
            if (got < 0) {
                if (status) *status = {platform::FileError::Other, "read error"};
                return nullptr;
            }
            if (got == 0) break;
            mem->WriteAt(offset, block.data(), got);
            offset += got;
        }
        return mem;
    }
    const platform::Access access = readOnly_ ? platform::Access::Read : platform::Access::ReadWrite;
    // Exclusive opens shut others out, read-only opens deny nothing, and writable opens deny
    // others write access.
    const platform::ShareMode share = exclusive_ ? platform::ShareMode::Exclusive
                                      : readOnly_ ? platform::ShareMode::DenyNone
                                                  : platform::ShareMode::DenyWrite;
    return env_->OpenFile(path, access, share, disposition, status);
}

// Returns the offset of the part header inside the first file, or 0. A hit counts only when the
// part signature starts there and the container signature sits right after the part header.
int64_t TVSFSHugeFile::FindEmbeddedOffset(platform::File& file) {
    const int64_t fileSize = file.Size();
    if (fileSize < kPartHeaderSize + 8) return 0;
    std::vector<uint8_t> block(kScanBlockSize);
    // Blocks overlap by three bytes so that a signature across two blocks is found too.
    for (int64_t start = 0; start < fileSize; start += kScanBlockSize - 3) {
        const int64_t got = file.ReadAt(start, block.data(), kScanBlockSize);
        if (got < 4) break;
        for (int64_t i = 0; i + 4 <= got; ++i) {
            if (block[i] != 'A' || block[i + 1] != 'A' || block[i + 2] != 'M' || block[i + 3] != 'V') continue;
            const int64_t h = start + i;
            // A candidate too close to the end to hold both signatures ends the search with 0.
            if (fileSize - h < kPartHeaderSize + 8) return 0;
            uint8_t a[8], b[8];
            if (file.ReadAt(h, a, 8) == 8 && file.ReadAt(h + kPartHeaderSize, b, 8) == 8 &&
                std::memcmp(a, kPartSignature, 8) == 0 && std::memcmp(b, kContainerSignature, 8) == 0) {
                return h;
            }
        }
        // A short block means the end of the file has been read.
        if (got < kScanBlockSize) break;
    }
    return 0;
}

void TVSFSHugeFile::Open() {
    if (open_) throw EVSFSError("TVSFSHugeFile.InternalOpen - File is already open.");
    if (!parts_.empty()) throw EVSFSError("TVSFSHugeFile.InternalOpen - File was not closed.");
    if (!env_->FileExists(fileName_)) {
        if (inMemory_) throw EVSFSError("TVSFSMemoryFile.Open - File cannot be open, only creation is available.");
        throw EVSFSError("File '" + fileName_ + "' not found");
    }
    platform::Status status;
    auto first = OpenPart(fileName_, platform::Disposition::OpenExisting, &status);
    if (!first) throw EVSFSError("TVSFSHugeFile.InternalOpen - Cannot open file \"" + fileName_ + "\": " + status.message);

    const std::string corrupted = "File " + BaseName(fileName_) + " has corrupted header.";
    embedded_ = FindEmbeddedOffset(*first);
    PartHeader header = ReadPartHeader(*first, embedded_);
    // The stored part size replaces the constructor's value, and a size below kMinPartSize counts
    // as a corrupted header.
    if (!header.valid || header.maxPartSize < kMinPartSize) throw EVSFSError(corrupted);
    maxPartSize_ = header.maxPartSize;

    Part part0;
    part0.file = std::move(first);
    part0.path = fileName_;
    // The first part's data starts right after its header wherever that is embedded; later parts
    // keep their header at offset 0.
    part0.base = embedded_ + kPartHeaderSize;
    parts_.push_back(std::move(part0));

    // seen and kMaxParts end a chain that loops back on itself.
    std::set<std::string> seen{fileName_};
    for (;;) {
        Part& last = parts_.back();
        // A part shorter than the maximum ends the chain even when it names another.
        if (header.next.empty() || last.file->Size() - (last.base - kPartHeaderSize) < maxPartSize_) break;
        // Next names are resolved in the first part's folder.
        const std::string path = Folder() + header.next;
        if (seen.count(path) || static_cast<int>(parts_.size()) >= kMaxParts) break;
        platform::Status st;
        auto file = OpenPart(path, platform::Disposition::OpenExisting, &st);
        // A part that cannot be opened, or whose header is bad, ends the chain without an error,
        // so the stream is just shorter.
        if (!file) break;
        PartHeader next = ReadPartHeader(*file, 0);
        if (!next.valid) break;
        seen.insert(path);
        Part p;
        p.file = std::move(file);
        p.path = path;
        p.base = kPartHeaderSize;
        parts_.push_back(std::move(p));
        header = next;
    }
    // With capacity C and three parts whose last holds 100 data bytes, size_ = 2 * C + 100. A last
    // part larger than C counts as C, and one shorter than its header counts as 0.
    const int64_t lastData = std::max<int64_t>(0, parts_.back().file->Size() - parts_.back().base);
    size_ = static_cast<int64_t>(parts_.size() - 1) * Capacity() + std::min(lastData, Capacity());
    position_ = 0;
    open_ = true;
}

void TVSFSHugeFile::Create() {
    if (open_) throw EVSFSError("TVSFSHugeFile.InternalOpen - File is already open.");
    if (maxPartSize_ < kMinPartSize)
        throw EVSFSError("File part size is too small. Minimal part size is " + std::to_string(kMinPartSize));
    if (!inMemory_) {
        // Replace the old container with every part that its chain names.
        std::vector<std::string> doomed;
        std::string path = fileName_;
        std::set<std::string> seen;
        // The old chain is followed through headers at offset 0 until a path repeats, a file is
        // missing or unreadable, or a header names no next part.
        while (!seen.count(path) && env_->FileExists(path)) {
            seen.insert(path);
            doomed.push_back(path);
            platform::Status st;
            auto f = env_->OpenFile(path, platform::Access::Read, platform::ShareMode::DenyNone,
                                    platform::Disposition::OpenExisting, &st);
            if (!f) break;
            PartHeader h = ReadPartHeader(*f, 0);
            if (!h.valid || h.next.empty()) break;
            path = Folder() + h.next;
        }
        // Index 0 is fileName_ itself, which CreateAlways below overwrites.
        for (size_t i = 1; i < doomed.size(); ++i) env_->DeleteFile(doomed[i]);
    }
    platform::Status status;
    auto file = OpenPart(fileName_, platform::Disposition::CreateAlways, &status);
    if (!file) throw EVSFSError("Cannot create file \"" + fileName_ + "\": " + status.message);
    parts_.clear();
    Part p;
    p.file = std::move(file);
    p.path = fileName_;
    p.base = kPartHeaderSize;
    parts_.push_back(std::move(p));
    embedded_ = 0;
    // The header names no next part, so the chain ends here until AddPart links another.
    WritePartHeader(parts_[0], 0, "");
    size_ = 0;
    position_ = 0;
    open_ = true;
}

// The destructor also runs Close, which works on a file with no parts.
void TVSFSHugeFile::Close() {
    for (auto& p : parts_) {
        if (p.file) p.file->Flush();
    }
    parts_.clear();
    open_ = false;
    size_ = 0;
    position_ = 0;
}

// The buffer is zero-filled and the name is cut to kNameField - 1 bytes, so unused bytes stay
// zero. headerOffset is nonzero only for an embedded first part.
void TVSFSHugeFile::WritePartHeader(Part& part, int64_t headerOffset, const std::string& nextName) {
    uint8_t raw[kPartHeaderSize] = {};
    std::memcpy(raw, kPartSignature, 8);
    PutI64(raw + 8, maxPartSize_);
    std::memcpy(raw + kNameOffset, nextName.data(), std::min(nextName.size(), kNameField - 1));
    if (!part.file->WriteAt(headerOffset, raw, kPartHeaderSize))
        throw EVSFSError("TVSFSHugeFile.WriteBuffer - Stream write error");
}

// Candidates are fileName_ followed by 1, 2 and so on, such as name1 and name2. A candidate is
// skipped when a current part uses it or, on disk, when a file of that name exists.
std::string TVSFSHugeFile::NextFreePartPath() {
    for (int n = 1;; ++n) {
        const std::string candidate = fileName_ + std::to_string(n);
        bool used = false;
        for (const auto& p : parts_) used = used || p.path == candidate;
        if (used) continue;
        if (inMemory_ || !env_->FileExists(candidate)) return candidate;
    }
}

void TVSFSHugeFile::AddPart() {
    Part& last = parts_.back();
    // The last part is padded to full size first, because Open ends the chain at any part shorter
    // than the maximum.
    if (!last.file->SetSize(last.base + Capacity())) throw EVSFSError("TVSFSHugeFile.WriteBuffer - Stream write error");
    const std::string path = NextFreePartPath();
    platform::Status status;
    auto file = OpenPart(path, platform::Disposition::CreateAlways, &status);
    if (!file) throw EVSFSError("Cannot create file \"" + path + "\": " + status.message);
    Part p;
    p.file = std::move(file);
    p.path = path;
    p.base = kPartHeaderSize;
    // The new part ends the chain; prev's header lies at base minus the header size, which also
    // covers an embedded first part.
    WritePartHeader(p, 0, "");
    // Link the new part only once it exists.
    Part& prev = parts_.back();
    WritePartHeader(prev, prev.base - kPartHeaderSize, BaseName(path));
    parts_.push_back(std::move(p));
}

// The first part is never deleted, and the caller must clear the new last part's next name, as
// SetSize does.
void TVSFSHugeFile::DeleteLastPart() {
    if (parts_.size() <= 1) throw EVSFSError("TVSFSHugeFile.DeleteLastPartFile - No parts to delete.");
    const std::string path = parts_.back().path;
    parts_.pop_back();
    if (!inMemory_) env_->DeleteFile(path);
}

void TVSFSHugeFile::SetSize(int64_t newSize) {
    if (!open_) throw EVSFSError("TVSFSHugeFile.SetSize - File is not open.");
    if (readOnly_) throw EVSFSError("TVSFSHugeFile.WriteBuffer - Stream write error");
    if (newSize < 0) newSize = 0;
    const int64_t c = Capacity();
    // Parts needed are ceil(newSize / c), at least one. With c = 1000, 2500 bytes need 3 parts
    // with 500 in the last, 2000 need 2 with the last full, and 0 needs 1 empty part.
    const int64_t needed = newSize == 0 ? 1 : (newSize - 1) / c + 1;
    while (static_cast<int64_t>(parts_.size()) < needed) AddPart();
    if (static_cast<int64_t>(parts_.size()) > needed) {
        while (static_cast<int64_t>(parts_.size()) > needed) DeleteLastPart();
        Part& last = parts_.back();
        // After deleting parts, the new last header must stop naming a part that no longer exists.
        WritePartHeader(last, last.base - kPartHeaderSize, "");
    }
    Part& last = parts_.back();
    const int64_t rest = newSize - static_cast<int64_t>(parts_.size() - 1) * c;
    // Full parts keep their padded size; only the last part's file is resized to hold the
    // remainder.
    if (!last.file->SetSize(last.base + rest)) throw EVSFSError("TVSFSHugeFile.WriteBuffer - Stream write error");
    size_ = newSize;
}

// Reads at most size_ - offset bytes, split at part boundaries. With c = 1000, offset 950 and
// count 100, it reads 50 bytes from part 0 at 950 and 50 from part 1 at 0. It returns -1 when
// closed or given a negative argument, and 0 at or past the end.
int64_t TVSFSHugeFile::ReadAt(int64_t offset, void* buffer, int64_t count) {
    if (!open_ || offset < 0 || count < 0) return -1;
    int64_t n = std::min(count, size_ - offset);
    if (n <= 0) return 0;
    const int64_t c = Capacity();
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < n) {
        const int64_t pos = offset + done;
        const size_t index = static_cast<size_t>(pos / c);
        if (index >= parts_.size()) break;
        const int64_t within = pos % c;
        const int64_t chunk = std::min(n - done, c - within);
        Part& part = parts_[index];
        const int64_t got = part.file->ReadAt(part.base + within, out + done, chunk);
        // A failed read after some progress returns the bytes read so far; a short read stops the
        // loop.
        if (got < 0) return done > 0 ? done : -1;
        done += got;
        if (got < chunk) break;
    }
    return done;
}

// Writes all count bytes or returns false, and chunks written before a failure stay written.
bool TVSFSHugeFile::WriteAt(int64_t offset, const void* buffer, int64_t count) {
    if (!open_ || readOnly_ || offset < 0 || count < 0) return false;
    if (count == 0) return true;
    const int64_t c = Capacity();
    const int64_t end = offset + count;
    if (end > size_) {
        const int64_t needed = (end - 1) / c + 1;
        // Grow through SetSize when new parts are due; within the last part
        // the write itself extends the file and the gap reads as zeros.
        if (needed > static_cast<int64_t>(parts_.size())) SetSize(end);
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t pos = offset + done;
        const size_t index = static_cast<size_t>(pos / c);
        if (index >= parts_.size()) return false;
        const int64_t within = pos % c;
        const int64_t chunk = std::min(count - done, c - within);
        Part& part = parts_[index];
        if (!part.file->WriteAt(part.base + within, in + done, chunk)) return false;
        done += chunk;
    }
    // size_ grows only after every chunk has been written.
    size_ = std::max(size_, end);
    return true;
}

// Positions past the end are allowed; only a negative target throws.
int64_t TVSFSHugeFile::Seek(int64_t offset, int origin) {
    int64_t target = offset;
    if (origin == kFromCurrent) target = position_ + offset;
    else if (origin == kFromEnd) target = size_ + offset;
    if (target < 0) throw EVSFSError("TVSFSHugeFile.Seek - Offset < 0 from file beginning.");
    position_ = target;
    return position_;
}

int64_t TVSFSHugeFile::Read(void* buffer, int64_t count) {
    // Throws when the position lies past the end; near the end it returns fewer bytes than asked.
    if (position_ > size_) throw EVSFSError("TVSFSHugeFile.Read - Stream read error.");
    const int64_t got = ReadAt(position_, buffer, count);
    if (got < 0) throw EVSFSError("TVSFSHugeFile.Read - Stream read error.");
    position_ += got;
    return got;
}

int64_t TVSFSHugeFile::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // A failed write returns 0 and leaves the position unchanged.
    if (!WriteAt(position_, buffer, count)) return 0;
    position_ += count;
    return count;
}

// ReadBuffer and WriteBuffer turn any short transfer into an exception.
void TVSFSHugeFile::ReadBuffer(void* buffer, int64_t count) {
    if (Read(buffer, count) != count) throw EVSFSError("TVSFSHugeFile.ReadBuffer - Stream read error");
}

void TVSFSHugeFile::WriteBuffer(const void* buffer, int64_t count) {
    if (Write(buffer, count) != count) throw EVSFSError("TVSFSHugeFile.WriteBuffer - Stream write error");
}

void TVSFSHugeFile::Flush() {
    for (auto& p : parts_) p.file->Flush();
}

}  // namespace vault
