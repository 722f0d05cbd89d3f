/*
 * The inner file system of one container file. Directory items sit in a chain of DIR pages, each
 * file's data pages are listed in its own chain of map pages, and open files are reached through
 * numbered handles that carry a position and a key. The constructor opens the page file (through a
 * rollback journal when writing), checks the password and loads every item into memory, where
 * byName_ finds them by parent and folded name. Reads and writes turn a position into data pages
 * through GetMaps and move runs of adjacent pages at once; growing and shrinking go through
 * SetPageCount. Each item change goes through WriteItem, which rewrites its DIR page, and Flush
 * commits the journal.
 */
#include "container/store/vsfs.h"

#include "container/crypto/checks.h"
#include "container/crypto/cipher.h"
#include "container/crypto/password.h"
#include "container/store/le.h"
#include "container/store/store_error.h"
#include "platform/datetime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vault {

namespace {

// A leading separator of either kind marks the path absolute and is skipped; empty components are
// kept, so "a\b\" gives {"a", "b", ""} and "" gives {""}.
std::vector<std::string> SplitPath(const std::string& path, bool* absolute) {
    std::vector<std::string> parts;
    *absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
    std::string current;
    size_t i = *absolute ? 1 : 0;
    for (; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '\\' || c == '/') {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

// Names are kept to kMaxName bytes, the most an item stores, so lookups compare the same prefix
// that TDirItem::Store writes.
std::string CutName(const std::string& name) {
    return name.size() > static_cast<size_t>(TDirItem::kMaxName) ? name.substr(0, TDirItem::kMaxName) : name;
}

// Maps lower-case bytes to upper case: 'a'..'z' and 0xE0..0xFE (except 0xF7) drop by 32, four
// other bytes go to fixed partners, and every other byte stays as it is.
uint8_t FoldChar(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<uint8_t>(c - 32);
    switch (c) {
        case 0x9A: return 0x8A;
        case 0x9C: return 0x8C;
        case 0x9E: return 0x8E;
        case 0xFF: return 0x9F;
        default: return c;
    }
}

// Recursive wildcard match of n from i against m from j: '*' takes any run of bytes, including
// none, and '?' takes exactly one byte. A run of stars counts as one, and a star at the end of the
// mask matches whatever is left.
bool MatchFrom(const std::string& n, size_t i, const std::string& m, size_t j) {
    while (j < m.size()) {
        if (m[j] == '*') {
            while (j < m.size() && m[j] == '*') ++j;
            if (j == m.size()) return true;
            for (size_t k = i; k <= n.size(); ++k) {
                if (MatchFrom(n, k, m, j)) return true;
            }
            return false;
        }
        // A literal or '?' needs a byte of the name still unmatched.
        if (i >= n.size()) return false;
        if (m[j] != '?' && m[j] != n[i]) return false;
        ++i;
        ++j;
    }
    // The match only holds when the whole name was used up.
    return i == n.size();
}

}  // namespace

// Folds byte by byte; the name index and the mask matching both use it, so names that differ only
// in case are the same name.
std::string FoldName(const std::string& name) {
    std::string out(name);
    for (auto& c : out) c = static_cast<char>(FoldChar(static_cast<uint8_t>(c)));
    return out;
}

// Both sides are folded, so matching ignores case. Example: mask "data.*" matches "DATA" through
// the no-extension case below and "Data.tbl" through the plain match.
bool MatchesMask(const std::string& name, const std::string& mask) {
    if (mask == "*.*" || mask == "*") return true;
    const std::string n = FoldName(name), m = FoldName(mask);
    // "name.*" also matches a name without extension, as on Windows.
    if (m.size() >= 2 && m.compare(m.size() - 2, 2, ".*") == 0 && n.find('.') == std::string::npos &&
        MatchFrom(n, 0, m.substr(0, m.size() - 2), 0))
        return true;
    return MatchFrom(n, 0, m, 0);
}

// ---- directory items ----

void TDirItem::Load(const uint8_t* in) {
    // Item layout, little endian: first map page at 0, size at 4, the three times at 12, 20 and
    // 28, attributes at 36, parent at 40, the password record from 48, the three flags at 220..222
    // and the name from 224.
    firstMapPageNo = le::I32(in);
    size = le::I64(in + 4);
    creationTime = le::U64(in + 12);
    lastWriteTime = le::U64(in + 20);
    lastAccessTime = le::U64(in + 28);
    attributes = le::I32(in + 36);
    parent = le::I32(in + 40);
    std::memcpy(passwordRecord.data(), in + 48, passwordRecord.size());
    isDirectory = in[220] != 0;
    deleted = in[221] != 0;
    ownPassword = in[222] != 0;
    const char* n = reinterpret_cast<const char*>(in + 224);
    // The name runs to its first NUL byte or to kMaxName bytes, whichever comes first.
    name.assign(n, strnlen(n, kMaxName));
}

void TDirItem::Store(uint8_t* out) const {
    // The whole slot is zeroed first, so gaps and the bytes after a short name are zeros and such
    // a name ends in a NUL.
    std::memset(out, 0, kSize);
    le::PutI32(out, firstMapPageNo);
    le::PutI64(out + 4, size);
    le::PutU64(out + 12, creationTime);
    le::PutU64(out + 20, lastWriteTime);
    le::PutU64(out + 28, lastAccessTime);
    le::PutI32(out + 36, attributes);
    le::PutI32(out + 40, parent);
    std::memcpy(out + 48, passwordRecord.data(), passwordRecord.size());
    out[220] = isDirectory ? 1 : 0;
    out[221] = deleted ? 1 : 0;
    out[222] = ownPassword ? 1 : 0;
    // A name longer than kMaxName keeps only its first kMaxName bytes.
    std::memcpy(out + 224, name.data(), std::min<size_t>(name.size(), kMaxName));
}

// ---- opening and closing ----

TVSingleFileSystem::TVSingleFileSystem(platform::Env* env, const std::string& fileName, int64_t maxPartSize,
                                       int32_t extentSize, int32_t pageSize, bool inMemory,
                                       const std::string& password, int openMode, bool openIfExists)
    : env_(env ? env : platform::Env::Default()), fileName_(fileName) {
    // Asking to create a file that already exists, with openIfExists, opens it read-write instead,
    // so its contents are kept.
    if (openMode == kOpenCreate && openIfExists && env_->FileExists(fileName)) openMode = TPageFileManager::kOpenReadWrite;
    // A container on disk that is opened for writing reaches its part files
    // through a rollback journal: the changes since the last flush are
    // undone when the program ends before the next one.
    platform::Env* partEnv = env_;
    // Only disk containers that already exist can have a journal left behind: it is played back
    // before any page is read.
    if (!inMemory && openMode != kOpenCreate) {
        PlayBackJournal();
        // A mode with either of its low two bits set asks for writing; only then do the part files
        // go through a new journal.
        if ((openMode & 3) != 0) {
            journal_ = std::make_unique<platform::RollbackJournal>(env_, platform::RollbackJournal::PathFor(fileName));
            partEnv = journal_->env();
        }
    }
    // The page file gets partEnv, so while writing every change to a part file passes through the
    // journal.
    pages_ = std::make_unique<TPageFileManager>(partEnv, fileName, maxPartSize, extentSize, pageSize, inMemory, password,
                                                openMode);
    ContainerHeader& h = pages_->Header();
    // For an encrypted container the password is checked against the header's record, which also
    // gives the data key; a wrong password throws.
    if (h.encrypted) {
        std::string dataKey;
        if (!crypto::CheckPassword(h.passwordRecord, password, &dataKey))
            throw EVSFSError("TVSingleFileSystem.Create - invalid password specified, file name = \"" + fileName +
                             "\"");
        containerKey_ = std::make_unique<crypto::Cipher>(dataKey);
    }
    // Past this many pages a file's or the directory's page requests are marked as large in the
    // calls to GetPages.
    uniformThreshold_ = h.extentSize;
    // Each DIR page holds as many whole items as fit in its data, and each map page holds one
    // 4-byte page number per entry; e.g. 4096 data bytes give 1024 map entries.
    itemsPerPage_ = pages_->DataSize() / TDirItem::kSize;
    mapEntries_ = pages_->DataSize() / 4;
    // LoadDirectory comes last because it needs itemsPerPage_ and the container key.
    space_ = std::make_unique<TFreeSpaceManager>(*pages_);
    LoadDirectory();
}

// Handles are dropped first. A flush error is swallowed, because the destructor must not throw.
TVSingleFileSystem::~TVSingleFileSystem() {
    handles_.clear();
    try {
        if (pages_) pages_->Flush();
    } catch (...) {
    }
    // Complete (or, after a failed change, undone) before the files close.
    if (journal_) journal_->Commit();
}

// Undoes the changes a writer left unflushed when it ended, before the container is read.
void TVSingleFileSystem::PlayBackJournal() {
    const std::string path = platform::RollbackJournal::PathFor(fileName_);
    if (!env_->FileExists(path)) return;
    // Only while nobody writes the container: a writer's journal is in use.
    platform::Status st;
    // Opening for writing while denying other writers fails while a writer holds the container;
    // its journal is then in use and is left alone.
    std::unique_ptr<platform::File> lock = env_->OpenFile(fileName_, platform::Access::ReadWrite,
                                                          platform::ShareMode::DenyWrite,
                                                          platform::Disposition::OpenExisting, &st);
    if (!lock) return;
    std::string message;
    // The container file held open here is passed to the recovery; only a failed recovery stops
    // the open.
    if (platform::RollbackJournal::Recover(env_, path, {lock.get()}, &message) ==
        platform::RollbackJournal::Recovery::Failed)
        throw EVSFSError("TVSingleFileSystem.Create - the rollback journal cannot be played back: " + message);
}

// Opens read only with the smallest page size and no password, only to read the header; any store
// error (a missing or unreadable file too) answers false.
bool TVSingleFileSystem::IsEncrypted(platform::Env* env, const std::string& fileName) {
    try {
        TPageFileManager pf(env, fileName, -1, 1, kMinPageSize, false, std::string(), TPageFileManager::kOpenReadOnly);
        return pf.Header().encrypted;
    } catch (const EVSFSError&) {
        return false;
    }
}

// Reads every directory item into items_ and rebuilds the name index and the list of free slots.
void TVSingleFileSystem::LoadDirectory() {
    ContainerHeader& h = pages_->Header();
    // The DIR pages must have room for itemCount items and cannot outnumber all the pages of the
    // container.
    if (static_cast<int64_t>(h.dirPageCount) * itemsPerPage_ < h.itemCount ||
        h.dirPageCount > h.totalPageCount)
        throw EVSFSError("TVSingleFileSystem.LoadHeader - Invalid VSFS file, header is corrupted.");
    const int bytes = itemsPerPage_ * TDirItem::kSize;
    std::vector<uint8_t> buf(static_cast<size_t>(bytes));
    int32_t page = h.firstDirPage;
    items_.clear();
    // Follows the chain from firstDirPage exactly dirPageCount times; a page number outside
    // 1..totalPageCount-1 or a page that cannot be read or decrypted throws.
    for (int32_t i = 0; i < h.dirPageCount; ++i) {
        PageHeader ph;
        if (page < 1 || page >= h.totalPageCount ||
            !pages_->ReadPage(page, &ph, buf.data(), bytes, false, containerKey_.get()))
            throw EVSFSError("TDIRManager.Load - can not load page, pageNo = " + std::to_string(page));
        dirPages_.push_back(page);
        // The last DIR page may be partly used: slots past itemCount are not loaded.
        for (int32_t s = 0; s < itemsPerPage_ && static_cast<int32_t>(items_.size()) < h.itemCount; ++s) {
            TDirItem item;
            item.Load(buf.data() + s * TDirItem::kSize);
            items_.push_back(item);
        }
        page = ph.next;
    }
    // Each item starts with no open handles.
    openCount_.assign(items_.size(), 0);
    // Deleted items are kept as free slots for AddItem and are left out of the name index, so
    // lookups never find them.
    for (int32_t i = 0; i < static_cast<int32_t>(items_.size()); ++i) {
        if (items_[i].deleted) deleted_.insert(i);
        else IndexItem(i);
    }
}

// Bounds-checked access: an item number outside the list throws.
const TDirItem& TVSingleFileSystem::Item(int32_t itemNo) const {
    if (itemNo < 0 || itemNo >= static_cast<int32_t>(items_.size()))
        throw EVSFSError("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(itemNo));
    return items_[static_cast<size_t>(itemNo)];
}

// Writes out the pages and header and commits the journal; a failed commit throws after the
// container is rolled back.
void TVSingleFileSystem::Flush() {
    // Nothing changed since the last flush, which pushed every part to disk
    // (the three files of a table are flushed one after the other).
    if (journal_ && !journal_->Pending() && !journal_->Failed()) return;
    // Forgetting the remembered DIR page bytes makes the first write of each DIR page after a
    // flush always reach the disk.
    dirWritten_.clear();
    pages_->Flush();
    // A flush completes the changes made since the last one.
    if (journal_ && !journal_->Commit())
        throw EVSFSError(
            "TVSingleFileSystem.Flush - the changes could not all be written; the container is back as it was at "
            "its last flush.");
}

// Returns the current time as a file time, cut down to a multiple of 2 seconds.
uint64_t TVSingleFileSystem::Now() const {
    // Local time cut to the 2 seconds of a DOS time, then taken to UTC (the
    // zone offset is whole minutes, so the cut survives the shift).
    const double day = env_->Now();
    // The value depends on the local second alone: worked out once for it.
    const platform::CivilTime c = platform::DecodeDateTime(day);
    // One number per local second (the fields packed with room to spare), used to tell whether the
    // cached value still holds.
    const int64_t second = ((((static_cast<int64_t>(c.year) * 13 + c.month) * 32 + c.day) * 24 + c.hour) * 60 +
                            c.minute) * 60 + c.second;
    if (second == nowSecond_) return nowValue_;
    // File times count 100 ns units. Example: 37004999 rounds to the millisecond 37000000, and
    // 37000000 % 20000000 = 17000000 is taken off, leaving 20000000, an even 2 seconds.
    uint64_t ft = platform::LocalDayNumberToFileTime(day);
    ft = (ft + 5000) / 10000 * 10000;  // the clock's millisecond, free of rounding noise
    nowSecond_ = second;
    nowValue_ = ft - ft % 20000000ULL;
    return nowValue_;
}

// Records the no-room code and lets the owner react through the optional callback.
void TVSingleFileSystem::DiskFull() {
    lastError_ = kVsfsNoRoom;
    if (onDiskFull) onDiskFull();
}

// ---- names ----

void TVSingleFileSystem::IndexItem(int32_t itemNo) {
    // byName_ is keyed by parent and folded name; the item number is the value.
    const TDirItem& it = items_[static_cast<size_t>(itemNo)];
    byName_.emplace(std::make_pair(it.parent, FoldName(it.name)), itemNo);
}

// Removes the entry of this very item, matching on the item number because a key can hold more
// than one entry. The key is worked out from the item as it stands now, so this must run before
// the item's name or parent changes; a missing entry throws.
void TVSingleFileSystem::UnindexItem(int32_t itemNo) {
    const TDirItem& it = items_[static_cast<size_t>(itemNo)];
    auto range = byName_.equal_range(std::make_pair(it.parent, FoldName(it.name)));
    for (auto i = range.first; i != range.second; ++i) {
        if (i->second == itemNo) {
            byName_.erase(i);
            return;
        }
    }
    throw EVSFSError("TDIRArray.UpdateItem - old name position not found. Position = " + std::to_string(itemNo) +
                     ", ItemCount = " + std::to_string(items_.size()) + ", FileName = \"" + it.name + "\"");
}

// -1 is the root; the root, an unknown item and a parent out of range all give the root, so ".."
// at the root stays there.
int32_t TVSingleFileSystem::ParentOf(int32_t itemNo) const {
    if (itemNo < 0 || itemNo >= ItemCount()) return -1;
    const int32_t parent = items_[static_cast<size_t>(itemNo)].parent;
    return parent >= 0 && parent < ItemCount() ? parent : -1;
}

// -4 when there is no such child; callers treat any negative value as not found. The name is cut
// and folded just as it was when indexed.
int32_t TVSingleFileSystem::FindChild(int32_t parent, const std::string& name) const {
    auto i = byName_.find(std::make_pair(parent, FoldName(CutName(name))));
    return i == byName_.end() ? -4 : i->second;
}

// Resolves a path to an item; item -1 is the root. "" is an empty component, "\" alone is the
// root, and an empty component anywhere else (as in "a\\b" or "a\") is an error. Absolute and
// relative paths both start from the root.
TVSingleFileSystem::PathResult TVSingleFileSystem::Lookup(const std::string& path) const {
    PathResult r;
    if (path.empty()) return {kVsfsEmptyComponent, -1};
    bool absolute = false;
    auto parts = SplitPath(path, &absolute);
    if (absolute && parts.size() == 1 && parts[0].empty()) return {0, -1};
    int32_t current = -1;
    for (const auto& part : parts) {
        if (part.empty()) return {kVsfsEmptyComponent, -1};
        if (part == "..") {
            current = ParentOf(current);
            continue;
        }
        if (part == ".") continue;
        // Only a directory can be stepped into: "t.dat\x" fails here.
        if (current >= 0 && !items_[static_cast<size_t>(current)].isDirectory) return {kVsfsPathNotFound, -1};
        const int32_t child = FindChild(current, part);
        if (child < 0) return {kVsfsPathNotFound, -1};
        current = child;
    }
    r.item = current;
    return r;
}

// Splits off the last component and resolves the folder before it. Example: "a\b\c.dat" gives
// folder "a\b" and leaf "c.dat"; "\x" keeps "\" and so lands on the root. Fails for an empty, "."
// or ".." leaf, and for a folder that is missing or is a file.
bool TVSingleFileSystem::SplitParent(const std::string& path, int32_t* parent, std::string* leaf) const {
    const size_t cut = path.find_last_of("\\/");
    std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    *leaf = CutName(cut == std::string::npos ? path : path.substr(cut + 1));
    if (leaf->empty() || *leaf == "." || *leaf == "..") return false;
    if (dir.empty()) {
        *parent = -1;
        return true;
    }
    if (dir.size() > 1) dir.pop_back();  // "a\b\" -> "a\b"; a lone "\" stays the root
    PathResult r = Lookup(dir);
    if (r.code != 0) return false;
    if (r.item >= 0 && !items_[static_cast<size_t>(r.item)].isDirectory) return false;
    *parent = r.item;
    return true;
}

// ---- directory pages ----

void TVSingleFileSystem::WriteDirPage(int32_t pageIndex, bool readHeader, const char* loadError,
                                      const char* saveError) {
    // Rewrites DIR page pageIndex from the items in memory; slots with no item are written as
    // zeros.
    const int32_t pageNo = dirPages_[static_cast<size_t>(pageIndex)];
    PageHeader ph;
    // With readHeader the page's own header (its next link) is read and kept; otherwise a fresh
    // header is written.
    if (readHeader && !pages_->ReadPage(pageNo, &ph, nullptr, 0, true, nullptr))
        throw EVSFSError(std::string(loadError) + std::to_string(pageNo));
    ph.type = kPageDir;
    ph.encryption = Encrypted() ? 1 : 0;
    ph.checkKind = 0;
    const int bytes = itemsPerPage_ * TDirItem::kSize;
    std::vector<uint8_t> buf(static_cast<size_t>(bytes), 0);
    for (int32_t s = 0; s < itemsPerPage_; ++s) {
        const size_t i = static_cast<size_t>(pageIndex) * itemsPerPage_ + s;
        if (i < items_.size()) items_[i].Store(buf.data() + s * TDirItem::kSize);
    }
    // The page holds these very bytes already (header included: it is
    // written back as read, and the encryption is the same for the same data).
    auto last = dirWritten_.find(pageIndex);
    // The write is skipped only when the header came from disk and the bytes match those written
    // last, so a fresh page is always written.
    if (readHeader && last != dirWritten_.end() && last->second == buf) return;
    // The old copy goes before the write, so a failed write leaves no copy that could cause a
    // later skip.
    if (last != dirWritten_.end()) dirWritten_.erase(last);
    if (!pages_->WritePage(pageNo, ph, buf.data(), bytes, containerKey_.get()))
        throw EVSFSError(std::string(saveError) + std::to_string(pageNo));
    dirWritten_[pageIndex] = std::move(buf);
}

// Places a new item and returns its number, or kVsfsNoRoom. A free slot from deleted_ is taken
// first and goes through WriteItem; the header and the lists stay as they are.
int TVSingleFileSystem::AddItem(const TDirItem& item) {
    if (!deleted_.empty()) {
        const int32_t reuse = *deleted_.begin();
        WriteItem(reuse, item);
        return reuse;
    }
    ContainerHeader& h = pages_->Header();
    const int32_t count = static_cast<int32_t>(items_.size());
    // The header and the lists in memory take the new item only once its
    // page is written: a write that fails leaves them as they were, so that
    // a later header save cannot name a DIR page or an item never written.
    const ContainerHeader before = h;
    const size_t dirPagesBefore = dirPages_.size();
    int32_t newPage = -1;
    try {
        // Every DIR page is full. Example: 10 items a page, 2 pages and 20 items: a third page is
        // taken, near the last one.
        if (count >= static_cast<int32_t>(dirPages_.size()) * itemsPerPage_) {
            std::vector<int32_t> got;
            const int32_t hint = dirPages_.empty() ? 1 : dirPages_.back();
            if (!space_->GetPages(1, hint, static_cast<int32_t>(dirPages_.size()) > uniformThreshold_, &got)) {
                DiskFull();
                return kVsfsNoRoom;
            }
            newPage = got[0];
            // The old last page gets only its next link changed: its header is rewritten and its
            // data left as it is.
            if (!dirPages_.empty()) {
                const int32_t last = dirPages_.back();
                PageHeader ph;
                if (!pages_->ReadPage(last, &ph, nullptr, 0, true, nullptr))
                    throw EVSFSError("TDIRManager.AddItem - can not load last page, pageNo = " + std::to_string(last));
                ph.next = newPage;
                // Readers follow the header's DIR page count, not the chain:
                // the link alone changes nothing they see.
                if (!pages_->WritePage(last, ph, nullptr, 0, nullptr))
                    throw EVSFSError("TDIRManager.AddItem - can not save last page, pageNo = " + std::to_string(last));
            }
            dirPages_.push_back(newPage);
        }
        items_.push_back(item);
        openCount_.push_back(0);
        // When the new item starts its page there is no header on disk worth keeping, so none is
        // read.
        WriteDirPage(count / itemsPerPage_, count % itemsPerPage_ != 0,
                     "TDIRManager.AddItem - can not load  page, pageNo = ",
                     "TDIRManager.AddItem - can not save page, pageNo = ");
    } catch (...) {
        // Everything is put back to how it was before the call, then the error goes on to the
        // caller.
        items_.resize(static_cast<size_t>(count));
        openCount_.resize(static_cast<size_t>(count));
        dirPages_.resize(dirPagesBefore);
        h.firstDirPage = before.firstDirPage;
        h.dirPageCount = before.dirPageCount;
        h.itemCount = before.itemCount;
        if (newPage >= 0) {
            try {
                space_->FreePages({newPage});
            } catch (...) {
                // The page stays marked used: lost room, nothing worse.
            }
        }
        throw;
    }
    // The header counts change only after the page was written; firstDirPage is set only for the
    // very first DIR page.
    if (newPage >= 0) {
        if (dirPagesBefore == 0) h.firstDirPage = newPage;
        h.dirPageCount = static_cast<int32_t>(dirPages_.size());
    }
    h.itemCount = static_cast<int32_t>(items_.size());
    const int32_t itemNo = count;
    if (item.deleted) deleted_.insert(itemNo);
    else IndexItem(itemNo);
    // The header is saved with every new item, so the item count on disk follows at once.
    pages_->SaveHeader();
    return itemNo;
}

// Replaces an item in memory, keeps the name index and the free slots in step, and rewrites its
// DIR page.
void TVSingleFileSystem::WriteItem(int32_t itemNo, const TDirItem& item) {
    if (itemNo < 0 || itemNo >= static_cast<int32_t>(items_.size()))
        throw EVSFSError("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(itemNo));
    const size_t i = static_cast<size_t>(itemNo);
    // The entry under the old name and parent goes before the item is overwritten.
    if (!items_[i].deleted) UnindexItem(itemNo);
    items_[i] = item;
    if (item.deleted) {
        deleted_.insert(itemNo);
        // A deleted item has no open handles.
        openCount_[i] = 0;
    } else {
        deleted_.erase(itemNo);
        IndexItem(itemNo);
    }
    WriteDirPage(itemNo / itemsPerPage_, true, "TDIRManager.WriteItem - can not load  page, pageNo = ",
                 "TDIRManager.WriteItem - can not save page, pageNo = ");
}

// ---- page maps ----

TVSingleFileSystem::FileMap& TVSingleFileSystem::GetMaps(int32_t itemNo) {
    // Answers from the cache when it can. A reference from here stays valid only until the next
    // call that may clear or erase the cache.
    auto cached = mapCache_.find(itemNo);
    if (cached != mapCache_.end()) return cached->second;
    const TDirItem& item = items_[static_cast<size_t>(itemNo)];
    // -1 means the file has no pages; DataPagesOf and MapPagesOf check this before calling.
    if (item.firstMapPageNo == -1)
        throw EVSFSError("TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo");
    const int32_t d = pages_->DataSize();
    // Counts come from the size: with 4000 data bytes a page, a size of 10001 needs 3 data pages,
    // and with 1000 entries a map page, 1 map page.
    const int64_t dataPages = (item.size + d - 1) / d;
    const int64_t mapPages = (dataPages + mapEntries_ - 1) / mapEntries_;
    FileMap map;
    std::vector<uint8_t> buf(static_cast<size_t>(d));
    int32_t page = item.firstMapPageNo;
    // A file of size 0 that still holds its first map page keeps it listed.
    for (int64_t k = 0; k < std::max<int64_t>(mapPages, 1); ++k) {
        // Each map page number must be inside the container; map pages are read without a key.
        if (page < 1 || page >= pages_->TotalPageCount())
            throw EVSFSError("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
        PageHeader ph;
        if (!pages_->ReadPage(page, &ph, buf.data(), d, true, nullptr))
            throw EVSFSError("TUserFilePageMapManager.GetMaps - Error on reading map page.");
        map.mapPages.push_back(page);
        // The last map page may be partly used: only as many entries as there are data pages are
        // taken.
        for (int32_t e = 0; e < mapEntries_ && static_cast<int64_t>(map.dataPages.size()) < dataPages; ++e)
            map.dataPages.push_back(le::I32(buf.data() + 4 * e));
        page = ph.next;
    }
    // The cache is not trimmed one entry at a time: at 100 files it is emptied.
    if (mapCache_.size() >= 100) mapCache_.clear();
    return mapCache_[itemNo] = std::move(map);
}

// A copy of the file's data page numbers; empty when the file has no map.
std::vector<int32_t> TVSingleFileSystem::DataPagesOf(int32_t itemNo) {
    if (Item(itemNo).firstMapPageNo == -1) return {};
    return GetMaps(itemNo).dataPages;
}

// A copy of the file's map page numbers; empty when the file has no map.
std::vector<int32_t> TVSingleFileSystem::MapPagesOf(int32_t itemNo) {
    if (Item(itemNo).firstMapPageNo == -1) return {};
    return GetMaps(itemNo).mapPages;
}

// Writes map page index of the chain: its slice of data page numbers (zeros after the last one)
// and a link to the next map page, or -1 for the last. Map pages carry no encryption.
bool TVSingleFileSystem::WriteMapPage(const FileMap& map, size_t index) {
    const int32_t d = pages_->DataSize();
    std::vector<uint8_t> buf(static_cast<size_t>(d), 0);
    const size_t first = index * static_cast<size_t>(mapEntries_);
    for (size_t e = 0; e < static_cast<size_t>(mapEntries_) && first + e < map.dataPages.size(); ++e)
        le::PutI32(buf.data() + 4 * e, map.dataPages[first + e]);
    PageHeader ph;
    ph.next = index + 1 < map.mapPages.size() ? map.mapPages[index + 1] : -1;
    ph.type = kPageMap;
    return pages_->WritePage(map.mapPages[index], ph, buf.data(), d, nullptr);
}

// Adds count data pages to the end of the file, plus any map pages they need, and sets
// item.firstMapPageNo; the item is left for the caller to write. 0, or a negative code.
int TVSingleFileSystem::AppendPages(int32_t itemNo, TDirItem& item, int64_t count, int64_t noZeroFrom) {
    if (count <= 0) throw EVSFSError("TUserFilePageMapManager.AppendPages - PageCount <= 0.");
    FileMap map;
    if (item.firstMapPageNo != -1) map = GetMaps(itemNo);
    const size_t oldMaps = map.mapPages.size();
    const size_t oldData = map.dataPages.size();
    // Example: 1000 data pages, 1000 entries a map page and count 1 give 2 map pages, so one new
    // map page is taken.
    const int64_t wantMaps = (static_cast<int64_t>(oldData) + count + mapEntries_ - 1) / mapEntries_;
    std::vector<int32_t> newMaps, newData;
    if (wantMaps > static_cast<int64_t>(oldMaps)) {
        // New pages are asked for right after the last one, or from page 1 when there is none or
        // it is the largest page number.
        const int32_t hint = oldMaps == 0 || map.mapPages.back() == std::numeric_limits<int32_t>::max() ? 1 : map.mapPages.back() + 1;
        if (!space_->GetPages(static_cast<int32_t>(wantMaps - oldMaps), hint, false, &newMaps)) return kVsfsNoRoom;
    }
    const int32_t dataHint =
        oldData == 0 || map.dataPages.back() == std::numeric_limits<int32_t>::max() ? 1 : map.dataPages.back() + 1;
    // When the data pages cannot be had, the map pages just taken are given back.
    if (count > std::numeric_limits<int32_t>::max() ||
        !space_->GetPages(static_cast<int32_t>(count), dataHint, uniformThreshold_ < static_cast<int64_t>(oldData) + count,
                          &newData)) {
        space_->FreePages(newMaps);
        return kVsfsNoRoom;
    }
    // Only this copy of the map grows; the cache gets it once everything is written.
    map.mapPages.insert(map.mapPages.end(), newMaps.begin(), newMaps.end());
    map.dataPages.insert(map.dataPages.end(), newData.begin(), newData.end());

    // New data pages first, then the new map pages, and the old last map page
    // that links them last: the old chain stays whole until the end.
    const int32_t d = pages_->DataSize();
    std::vector<uint8_t> zeros(static_cast<size_t>(d), 0);
    // New pages below noZeroFrom are written as zeros. Example: 4000 data bytes a page, 1 page,
    // and a write of 100 bytes at 12000: pages 1 and 2 are zeroed, and page 3 is left for the
    // write itself.
    for (size_t i = oldData; i < map.dataPages.size(); ++i) {
        if (static_cast<int64_t>(i) >= noZeroFrom) break;
        PageHeader ph;
        ph.type = kPageData;
        if (!pages_->WritePage(map.dataPages[i], ph, zeros.data(), d, nullptr)) {
            lastError_ = pages_->LastError();
            return lastError_;
        }
    }
    // The old last map page is rewritten too, because its entries and its next link change. Going
    // backwards writes each new map page before the page that links to it.
    const size_t firstRewrite = oldMaps == 0 ? 0 : oldMaps - 1;
    for (size_t i = map.mapPages.size(); i-- > firstRewrite;) {
        if (!WriteMapPage(map, i)) {
            lastError_ = pages_->LastError();
            return lastError_;
        }
    }
    // The caller's item gets the head of the chain; nothing is written to the directory here.
    item.firstMapPageNo = map.mapPages.empty() ? -1 : map.mapPages[0];
    if (mapCache_.size() >= 100 && !mapCache_.count(itemNo)) mapCache_.clear();
    mapCache_[itemNo] = std::move(map);
    return 0;
}

// Frees the last count data pages (at most all of them) and the map pages no longer needed; 0, or
// a negative code.
int TVSingleFileSystem::DeletePagesFromEOF(int32_t itemNo, TDirItem& item, int64_t count) {
    if (item.firstMapPageNo == -1)
        throw EVSFSError("TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.");
    FileMap map = GetMaps(itemNo);
    count = std::min<int64_t>(count, static_cast<int64_t>(map.dataPages.size()));
    const size_t remaining = map.dataPages.size() - static_cast<size_t>(count);
    // Example: 1000 data pages left with 1000 entries a map page keep 1 map page; 0 left keep
    // none.
    const size_t keepMaps = (remaining + mapEntries_ - 1) / mapEntries_;
    std::vector<int32_t> doomed(map.mapPages.begin() + static_cast<std::ptrdiff_t>(keepMaps), map.mapPages.end());
    doomed.insert(doomed.end(), map.dataPages.begin() + static_cast<std::ptrdiff_t>(remaining), map.dataPages.end());
    map.mapPages.resize(keepMaps);
    map.dataPages.resize(remaining);
    // No map page left: the item has no map and no cache entry.
    if (keepMaps == 0) {
        item.firstMapPageNo = -1;
        mapCache_.erase(itemNo);
    } else {
        // The last kept map page is rewritten so that it ends the chain and lists only the pages
        // kept.
        if (!WriteMapPage(map, keepMaps - 1)) {
            lastError_ = pages_->LastError();
            return lastError_;
        }
        mapCache_[itemNo] = map;
    }
    // Pages go back only after the map has let go of them, so no chain names a free page.
    space_->FreePages(doomed);
    return 0;
}

// Grows or shrinks the file to the pages that newSize needs. Example: 4000 data bytes a page and
// 8001 bytes give 3 pages; a size of 0 gives none, which drops the map.
int TVSingleFileSystem::SetPageCount(int32_t itemNo, TDirItem& item, int64_t newSize, int64_t noZeroFrom) {
    const int64_t d = pages_->DataSize();
    const int64_t needed = (newSize + d - 1) / d;
    const int64_t current =
        item.firstMapPageNo == -1 ? 0 : static_cast<int64_t>(GetMaps(itemNo).dataPages.size());
    if (needed < current) return DeletePagesFromEOF(itemNo, item, current - needed);
    if (needed > current) return AppendPages(itemNo, item, needed - current, noZeroFrom);
    return 0;
}

// ---- handles and file data ----

TVSingleFileSystem::Handle* TVSingleFileSystem::GetHandle(int handle) {
    // An unknown handle gives null and kVsfsNotFound.
    auto i = handles_.find(handle);
    if (i == handles_.end()) {
        lastError_ = kVsfsNotFound;
        return nullptr;
    }
    return &i->second;
}

// A file's own key wins; otherwise the container key, which is null for a container that is not
// encrypted.
const crypto::Cipher* TVSingleFileSystem::KeyFor(const Handle& h) const {
    if (h.key) return h.key.get();
    return containerKey_.get();
}

// Makes an empty file and returns its item number, or a negative code. A file of the same name is
// replaced unless it is a directory or is open.
int TVSingleFileSystem::FileCreate(const std::string& name, const std::string& password) {
    lastError_ = 0;
    if (ReadOnly()) return lastError_ = kVsfsNotFound;
    int32_t parent = -1;
    std::string leaf;
    if (!SplitParent(name, &parent, &leaf)) return lastError_ = kVsfsNotFound;
    const int32_t existing = FindChild(parent, leaf);
    if (existing >= 0) {
        if (items_[static_cast<size_t>(existing)].isDirectory) return lastError_ = kVsfsNotFound;
        if (openCount_[static_cast<size_t>(existing)] > 0) return lastError_ = kVsfsFileIsOpen;
        if (!DeleteFile(name)) return lastError_ = kVsfsNotFound;
    }
    TDirItem item;
    item.creationTime = item.lastWriteTime = item.lastAccessTime = Now();
    item.parent = parent;
    item.name = leaf;
    // A file with a password gets its own record; one without uses the container key.
    if (!password.empty()) {
        item.passwordRecord = crypto::MakePasswordRecord(password);
        item.ownPassword = true;
    }
    const int r = AddItem(item);
    if (r < 0) lastError_ = r;
    return r;
}

// Walks the path and makes each folder that is missing. Empty and "." components are skipped and
// ".." goes up. A file in the way, or a read-only container that would need a new folder, fails;
// folders made before the failure stay.
bool TVSingleFileSystem::ForceDirectories(const std::string& path) {
    lastError_ = 0;
    bool absolute = false;
    auto parts = SplitPath(path, &absolute);
    int32_t current = -1;
    for (const auto& raw : parts) {
        if (raw.empty() || raw == ".") continue;
        if (raw == "..") {
            current = ParentOf(current);
            continue;
        }
        const std::string part = CutName(raw);
        int32_t child = FindChild(current, part);
        if (child >= 0) {
            if (!items_[static_cast<size_t>(child)].isDirectory) {
                lastError_ = kVsfsNotFound;
                return false;
            }
            current = child;
            continue;
        }
        if (ReadOnly()) {
            lastError_ = kVsfsNotFound;
            return false;
        }
        TDirItem dir;
        dir.creationTime = dir.lastWriteTime = dir.lastAccessTime = Now();
        dir.attributes = kAttrDirectory;
        dir.isDirectory = true;
        dir.parent = current;
        dir.name = part;
        const int r = AddItem(dir);
        if (r < 0) {
            lastError_ = r;
            return false;
        }
        current = r;
    }
    return true;
}

// Returns a handle number from 1 up, or a negative code. kOpenCreate creates or replaces the file;
// other modes look it up.
int TVSingleFileSystem::FileOpen(const std::string& name, int mode, const std::string& password) {
    lastError_ = 0;
    int32_t itemNo;
    if (mode == kOpenCreate) {
        itemNo = FileCreate(name, password);
        if (itemNo < 0) return itemNo;
    } else {
        PathResult r = Lookup(name);
        if (r.code != 0 || r.item < 0) return lastError_ = kVsfsNotFound;
        itemNo = r.item;
    }
    TDirItem item = items_[static_cast<size_t>(itemNo)];
    if (item.isDirectory) return lastError_ = kVsfsNotFound;
    // Writing is wanted for kOpenCreate or for any mode with either low bit set; a read-only
    // container refuses such an open.
    const bool wantWrite = mode == kOpenCreate || (mode & 3) != 0;
    if (wantWrite && ReadOnly()) return lastError_ = kVsfsNotFound;
    Handle h;
    h.item = itemNo;
    h.mode = mode;
    h.readOnly = !wantWrite;
    if (item.ownPassword) {
        std::string dataKey;
        std::string pw = password;
        // A wrong password is retried with what onPassword gives; with no callback, or when the
        // callback declines, the open fails.
        while (!crypto::CheckPassword(item.passwordRecord, pw, &dataKey)) {
            if (!onPassword || !onPassword(item.name, &pw)) return lastError_ = kVsfsNotFound;
        }
        h.key = std::make_shared<crypto::Cipher>(dataKey);
    }
    // The lowest handle number not in use: with 1 and 3 open, the next one is 2.
    int number = 1;
    while (handles_.count(number)) ++number;
    handles_[number] = h;
    ++openCount_[static_cast<size_t>(itemNo)];
    // The access time is recorded only where the container can be written.
    if (!ReadOnly()) {
        item.lastAccessTime = Now();
        WriteItem(itemNo, item);
    }
    return number;
}

// Frees a handle; an unknown handle throws, with its own text for an empty table.
void TVSingleFileSystem::FileClose(int handle) {
    auto i = handles_.find(handle);
    if (i == handles_.end()) {
        if (handles_.empty()) throw EVSFSError("TSortedPtrArray.Delete - no elements in array!");
        throw EVSFSError("TSortedPtrArray.Delete - element not found, key = " + std::to_string(handle) +
                         ", itemCount = " + std::to_string(handles_.size()) + "!");
    }
    int& count = openCount_[static_cast<size_t>(i->second.item)];
    // Never below zero: deleting an item already resets its count.
    if (count > 0) --count;
    handles_.erase(i);
}

// -1 for an unknown handle.
int64_t TVSingleFileSystem::FileSize(int handle) {
    Handle* h = GetHandle(handle);
    return h ? items_[static_cast<size_t>(h->item)].size : -1;
}

int64_t TVSingleFileSystem::FilePosition(int handle) {
    Handle* h = GetHandle(handle);
    return h ? h->position : -1;
}

// An unknown handle counts as read only.
bool TVSingleFileSystem::HandleReadOnly(int handle) {
    Handle* h = GetHandle(handle);
    return !h || h->readOnly || ReadOnly();
}

// origin 0, 1 or 2 as for TAbstractFile::Seek. A position past the end is allowed (a later write
// zero-fills the gap); a negative one returns -1 and leaves the position unchanged. Example: size
// 100, Seek(-10, 2) gives 90.
int64_t TVSingleFileSystem::FileSeek(int handle, int64_t offset, int origin) {
    Handle* h = GetHandle(handle);
    if (!h) return -1;
    int64_t target = offset;
    if (origin == 1) target = h->position + offset;
    else if (origin == 2) target = items_[static_cast<size_t>(h->item)].size + offset;
    if (target < 0) {
        lastError_ = kVsfsNotFound;
        return -1;
    }
    h->position = target;
    return target;
}

// Largest run of pages handed to the disk in one transfer.
static constexpr size_t kRunPages = 256;

// The buffer only grows and is reused between calls; the old one is freed before the bigger one is
// made. A pointer from here holds until a larger request.
uint8_t* TVSingleFileSystem::RunBuffer(size_t bytes) {
    if (bytes > runBufferSize_) {
        runBuffer_.reset();
        // Not zero filled: every byte is read or written before it is used.
        runBuffer_.reset(new uint8_t[bytes]);
        runBufferSize_ = bytes;
    }
    return runBuffer_.get();
}

// Returns the bytes read and moves the position by them; 0 at or past the end of the file.
// Example: 4000 data bytes a page, position 3990 and 20 bytes give pages 0 to 1.
int64_t TVSingleFileSystem::FileRead(int handle, void* buffer, int64_t count) {
    lastError_ = 0;
    Handle* h = GetHandle(handle);
    if (!h) return 0;
    const TDirItem& item = items_[static_cast<size_t>(h->item)];
    const int64_t n = std::min(count, item.size - h->position);
    if (n <= 0) return 0;
    const int64_t d = pages_->DataSize();
    const int64_t ps = pages_->PageSize();
    const FileMap& map = GetMaps(h->item);
    const int64_t firstIndex = h->position / d;
    const int64_t lastIndex = (h->position + n - 1) / d;
    // The map must cover every byte below the size; if it does not, this throws.
    if (lastIndex >= static_cast<int64_t>(map.dataPages.size()))
        throw EVSFSError("TVSingleFileSystem.FileRead - no pages were found by UFM.");
    const crypto::Cipher* key = KeyFor(*h);
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    int64_t index = firstIndex;
    while (index <= lastIndex) {
        // A run is the pages that lie next to each other in the container, up to kRunPages of
        // them, so that each run needs one transfer.
        size_t len = 1;
        while (index + static_cast<int64_t>(len) <= lastIndex && len < kRunPages &&
               static_cast<int64_t>(map.dataPages[index + len]) == static_cast<int64_t>(map.dataPages[index]) + static_cast<int64_t>(len))
            ++len;
        uint8_t* const run = RunBuffer(len * static_cast<size_t>(ps));
        // When the run cannot be read in one go, each of its pages is read again on its own.
        const bool whole = pages_->ReadPageRun(map.dataPages[index], static_cast<int32_t>(len), run);
        for (size_t k = 0; k < len; ++k, ++index) {
            uint8_t* page = run + k * ps;
            // Only the first page can start inside a page; later ones start at 0.
            const int64_t from = (h->position + done) % d;
            const int64_t take = std::min(d - from, n - done);
            // A page wanted whole is decoded straight into the caller's buffer.
            const bool direct = whole && take == d;
            uint8_t* const data = direct ? out + done : page + PageHeader::kSize;
            bool ok = whole ? pages_->DecodePage(page, nullptr, data, static_cast<int>(d), false, key)
                            : pages_->ReadPage(map.dataPages[index], nullptr, data, static_cast<int>(d), false, key);
            // A page that fails ends the read with the bytes done so far; the position moves by
            // them.
            if (!ok) {
                lastError_ = pages_->LastError();
                h->position += done;
                return done;
            }
            if (!direct) std::memcpy(out + done, data + from, static_cast<size_t>(take));
            done += take;
        }
    }
    h->position += done;
    return done;
}

// Zeros the bytes from the old size to the end of its page or to the new end, whichever comes
// first.
bool TVSingleFileSystem::ZeroTail(int32_t itemNo, const Handle& h, int64_t from, int64_t to) {
    // Bytes past the old end in the old last page may hold what a shrink
    // left there: they must read as zeros once the file grows over them.
    const int64_t d = pages_->DataSize();
    // An old size on a page boundary leaves nothing to clear, and neither does a file that is not
    // growing.
    if (from % d == 0 || to <= from) return true;
    const FileMap& map = GetMaps(itemNo);
    const int64_t index = from / d;
    if (index >= static_cast<int64_t>(map.dataPages.size())) return true;
    std::vector<uint8_t> data(static_cast<size_t>(d));
    const crypto::Cipher* key = KeyFor(h);
    PageHeader ph;
    if (!pages_->ReadPage(map.dataPages[index], &ph, data.data(), static_cast<int>(d), false, key)) return false;
    // Example: 4000 data bytes a page, from 5000 to 9000: page 1, offsets 1000..3999.
    const int64_t end = std::min(to, (index + 1) * d);
    std::memset(data.data() + from % d, 0, static_cast<size_t>(end - from));
    const TDirItem& item = items_[static_cast<size_t>(itemNo)];
    ph.next = -1;
    ph.type = kPageData;
    ph.encryption = (item.ownPassword || Encrypted()) ? 1 : 0;
    ph.checkKind = 0;
    return pages_->WritePage(map.dataPages[index], ph, data.data(), static_cast<int>(d), key);
}

// Returns the bytes written; the size grows to the new position. A failure returns what reached
// the disk, in whole runs, and gives back the pages that were added but not filled.
int64_t TVSingleFileSystem::FileWrite(int handle, const void* buffer, int64_t count) {
    lastError_ = 0;
    Handle* h = GetHandle(handle);
    if (!h || count <= 0) return 0;
    if (h->readOnly || ReadOnly()) {
        lastError_ = kVsfsNotFound;
        return 0;
    }
    const int32_t itemNo = h->item;
    TDirItem item = items_[static_cast<size_t>(itemNo)];
    const int64_t d = pages_->DataSize();
    const int64_t ps = pages_->PageSize();
    const int64_t start = h->position;
    const int64_t end = start + count;
    // The page count before growing: pages at or past it are new and hold nothing worth reading.
    const int64_t oldPages = item.firstMapPageNo == -1 ? 0 : static_cast<int64_t>(GetMaps(itemNo).dataPages.size());
    // Writing past the end: the old tail of the last page must read as zeros.
    if (start > item.size && !ZeroTail(itemNo, *h, item.size, start)) {
        lastError_ = pages_->LastError();
        return 0;
    }
    if (item.firstMapPageNo == -1 || end > item.size) {
        // start / d: the pages from the write's first page on are filled by this call, so
        // AppendPages zeros only the pages before it.
        const int r = SetPageCount(itemNo, item, end, start / d);
        if (r != 0) {
            if (r == kVsfsNoRoom) DiskFull();
            else lastError_ = r;
            // The item still describes the old file; forget any half-made map.
            mapCache_.erase(itemNo);
            return 0;
        }
        // A first map page is recorded in the item before any data goes there.
        if (item.firstMapPageNo != items_[static_cast<size_t>(itemNo)].firstMapPageNo) WriteItem(itemNo, item);
    }
    const FileMap& map = GetMaps(itemNo);
    const crypto::Cipher* key = KeyFor(*h);
    const uint8_t encryption = (item.ownPassword || Encrypted()) ? 1 : 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    uint8_t* pageData[kRunPages];
    const uint8_t* pageSource[kRunPages];
    uint32_t checks[kRunPages];
    int64_t index = start / d;
    const int64_t lastIndex = (end - 1) / d;
    bool failed = false;
    while (index <= lastIndex && !failed) {
        size_t len = 1;
        while (index + static_cast<int64_t>(len) <= lastIndex && len < kRunPages &&
               static_cast<int64_t>(map.dataPages[index + len]) == static_cast<int64_t>(map.dataPages[index]) + static_cast<int64_t>(len))
            ++len;
        uint8_t* const run = RunBuffer(len * static_cast<size_t>(ps));
        int64_t runBytes = 0;
        for (size_t k = 0; k < len; ++k) {
            const int64_t i = index + static_cast<int64_t>(k);
            uint8_t* page = run + k * ps;
            uint8_t* data = page + PageHeader::kSize;
            // Only the first page of the write can start inside a page.
            const int64_t from = (start + done + runBytes) % d;
            const int64_t take = std::min(d - from, count - done - runBytes);
            if (take < d) {
                // A page only partly written keeps the rest: what it held, or zeros when new.
                if (i >= oldPages) {
                    std::memset(data, 0, static_cast<size_t>(d));
                } else if (!pages_->ReadPage(map.dataPages[i], nullptr, data, static_cast<int>(d), false, key)) {
                    failed = true;
                    len = k;
                    break;
                }
            }
            pageData[k] = data;
            // A whole page with a key is encrypted from the caller's bytes into the run buffer,
            // without a copy first.
            if (take == d && encryption == 1 && key) {
                // A whole page is encrypted straight from the caller's bytes.
                pageSource[k] = in + done + runBytes;
            } else {
                std::memcpy(data + from, in + done + runBytes, static_cast<size_t>(take));
                pageSource[k] = data;
            }
            runBytes += take;
        }
        if (len > 0 && encryption == 1) {
            // Encryption is due but there is no key: the page file's last error is set and nothing
            // of this run is written.
            if (!key) {
                pages_->SetLastError(kPageEncrypt);
                failed = true;
                break;
            }
            // The pages of a run are encrypted together; each is still its own chain.
            key->EncryptMany(pageSource, pageData, len, static_cast<size_t>(d), checks);
        }
        for (size_t k = 0; k < len; ++k) {
            PageHeader ph;
            ph.type = kPageData;
            ph.encryption = encryption;
            // An encrypted page takes its check from EncryptMany; any other page takes the XOR32
            // of its data.
            ph.check = encryption == 1 ? checks[k] : crypto::XOR32(pageData[k], static_cast<size_t>(d));
            // The header goes in the room in front of the page data in the run buffer, so the run
            // leaves in one transfer.
            ph.Store(pageData[k] - PageHeader::kSize);
        }
        if (len > 0) {
            if (!pages_->WritePageRun(map.dataPages[index], static_cast<int32_t>(len), run)) {
                failed = true;
                break;
            }
            // Count only whole pages that reached the disk.
            done += runBytes;
            index += static_cast<int64_t>(len);
        }
    }
    if (failed) lastError_ = pages_->LastError();
    // The position moves by what was written, even after a failure.
    h->position = start + done;
    if (h->position > item.size) item.size = h->position;
    if (failed) {
        // Pages added for bytes that never arrived are given back.
        SetPageCount(itemNo, item, item.size, std::numeric_limits<int64_t>::max());
    }
    // The item is written even after a failure, so the size and the pages on disk stay in step.
    item.lastWriteTime = Now();
    WriteItem(itemNo, item);
    return done;
}

// Returns the new size, or a negative code.
int64_t TVSingleFileSystem::FileSetSize(int handle, int64_t size) {
    lastError_ = 0;
    Handle* h = GetHandle(handle);
    if (!h) return kVsfsNotFound;
    if (h->readOnly || ReadOnly() || size < 0) return lastError_ = kVsfsNotFound;
    const int32_t itemNo = h->item;
    TDirItem item = items_[static_cast<size_t>(itemNo)];
    // Growing zeros the rest of the old last page; every new page is zeroed too (no noZeroFrom
    // limit).
    if (size > item.size && !ZeroTail(itemNo, *h, item.size, size)) return lastError_ = pages_->LastError();
    const int r = SetPageCount(itemNo, item, size, std::numeric_limits<int64_t>::max());
    if (r != 0) {
        // The item is unchanged, so a map left half-changed in the cache is dropped.
        mapCache_.erase(itemNo);
        if (r == kVsfsNoRoom) {
            DiskFull();
            return kVsfsNoRoom;
        }
        return lastError_ = r;
    }
    item.lastWriteTime = Now();
    // The size changes only after the pages were added or freed.
    item.size = size;
    WriteItem(itemNo, item);
    return size;
}

// ---- names of inner files ----

bool TVSingleFileSystem::FileExists(const std::string& name) {
    // True only for a file; directories and the root answer false.
    PathResult r = Lookup(name);
    return r.code == 0 && r.item >= 0 && !items_[static_cast<size_t>(r.item)].isDirectory;
}

// The root ("\") counts as a directory.
bool TVSingleFileSystem::DirectoryExists(const std::string& name) {
    PathResult r = Lookup(name);
    return r.code == 0 && (r.item < 0 || items_[static_cast<size_t>(r.item)].isDirectory);
}

// Marks the item deleted and frees its pages. Open files and non-empty directories are refused;
// the slot stays for AddItem to reuse.
bool TVSingleFileSystem::DeleteFile(const std::string& name) {
    lastError_ = 0;
    PathResult r = Lookup(name);
    if (r.code != 0 || r.item < 0 || ReadOnly()) {
        lastError_ = kVsfsNotFound;
        return false;
    }
    const int32_t itemNo = r.item;
    TDirItem item = items_[static_cast<size_t>(itemNo)];
    if (openCount_[static_cast<size_t>(itemNo)] > 0) {
        lastError_ = kVsfsNotFound;
        return false;
    }
    if (item.isDirectory) {
        // Only an empty directory goes.
        auto child = byName_.lower_bound(std::make_pair(itemNo, std::string()));
        if (child != byName_.end() && child->first.first == itemNo) {
            lastError_ = kVsfsNotFound;
            return false;
        }
    }
    std::vector<int32_t> doomed;
    // The pages are listed before the item lets go of its map.
    if (item.firstMapPageNo != -1) {
        const FileMap& map = GetMaps(itemNo);
        doomed = map.mapPages;
        doomed.insert(doomed.end(), map.dataPages.begin(), map.dataPages.end());
    }
    item.deleted = true;
    item.lastWriteTime = item.lastAccessTime = Now();
    item.size = 0;
    item.firstMapPageNo = -1;
    // The item lets go of its pages before they are handed back.
    WriteItem(itemNo, item);
    mapCache_.erase(itemNo);
    space_->FreePages(doomed);
    return true;
}

// lastError_ is set to not found up front and cleared only on success.
bool TVSingleFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
    lastError_ = kVsfsNotFound;
    if (ReadOnly()) return false;
    PathResult from = Lookup(oldName);
    if (from.code != 0 || from.item < 0) return false;
    const int32_t itemNo = from.item;
    if (openCount_[static_cast<size_t>(itemNo)] > 0) return false;
    PathResult to = Lookup(newName);
    // A name held by another item fails; renaming to the item's own name, e.g. another case, goes
    // on.
    if (to.code == 0 && to.item != itemNo) return false;
    const size_t cut = newName.find_last_of("\\/");
    // The folders of the new name are made before the checks below; a failure to make them throws.
    if (cut != std::string::npos && cut > 0 && !ForceDirectories(newName.substr(0, cut)))
        throw EVSFSError("TDIRManager.ForceDirectories - ForceDirectories error!");
    int32_t parent = -1;
    std::string leaf;
    if (!SplitParent(newName, &parent, &leaf)) return false;
    // A directory cannot move below itself.
    int32_t depth = 0;
    // Walks up from the new parent; the depth bound stops the walk if the parent links ever go
    // round in a loop.
    for (int32_t p = parent; p >= 0 && depth <= ItemCount(); p = ParentOf(p), ++depth) {
        if (p == itemNo) return false;
    }
    TDirItem item = items_[static_cast<size_t>(itemNo)];
    item.name = leaf;
    item.parent = parent;
    item.lastWriteTime = item.lastAccessTime = Now();
    // WriteItem moves the name index entry to the new name and parent.
    WriteItem(itemNo, item);
    lastError_ = 0;
    return true;
}

// ---- search ----

namespace {
// Packs local time into a DOS date (high 16 bits) and time (low 16 bits). A year outside
// 1980..2107 gives month 1, day 1 of the first year and time 0. Example time: 10:20:30 gives
// (10<<11)|(20<<5)|15 = 21135, the seconds halved.
int32_t DosDateTime(uint64_t fileTime) {
    const platform::CivilTime t = platform::DecodeDateTime(platform::FileTimeToLocalDayNumber(fileTime));
    if (t.year < 1980 || t.year > 2107) return (1 << 5 | 1) << 16;
    const uint32_t date = static_cast<uint32_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
    const uint32_t time = static_cast<uint32_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
    return static_cast<int32_t>((date << 16) | time);
}
}  // namespace

// Lists the items of one folder that match the mask after the last separator, and fills rec with
// the first; 0 when one is found, -1 when none. Without a folder part, or with a lone leading
// separator, the folder is the root.
int TVSingleFileSystem::FindFirst(const std::string& pattern, int attributes, TVSFSSearchRec& rec) {
    rec = TVSFSSearchRec{};
    const size_t cut = pattern.find_last_of("\\/");
    const std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    int32_t dir = -1;
    if (cut != std::string::npos && cut > 0) {
        PathResult r = Lookup(pattern.substr(0, cut));
        if (r.code != 0 || (r.item >= 0 && !items_[static_cast<size_t>(r.item)].isDirectory)) {
            lastError_ = kVsfsNotFound;
            return -1;
        }
        dir = r.item;
    }
    // An item with any of attribute bits 0x1E that the caller did not ask for is left out; other
    // bits never exclude an item.
    const int excluded = ~attributes & 0x1E;
    // Deleted items are not in byName_, so they are never listed; the matches come in the order of
    // their folded names.
    for (auto i = byName_.lower_bound(std::make_pair(dir, std::string())); i != byName_.end() && i->first.first == dir;
         ++i) {
        const TDirItem& item = items_[static_cast<size_t>(i->second)];
        if ((item.attributes & excluded) != 0) continue;
        if (!MatchesMask(item.name, mask)) continue;
        rec.found.push_back(i->second);
    }
    return FindNext(rec);
}

// Skips items deleted or gone since FindFirst; 0 when it fills rec, -1 when the list is used up.
int TVSingleFileSystem::FindNext(TVSFSSearchRec& rec) {
    while (rec.next < rec.found.size()) {
        const int32_t itemNo = rec.found[rec.next++];
        if (itemNo >= static_cast<int32_t>(items_.size())) continue;
        const TDirItem& item = items_[static_cast<size_t>(itemNo)];
        if (item.deleted) continue;
        rec.name = item.name;
        rec.size = item.size;
        rec.attributes = item.attributes;
        rec.time = DosDateTime(item.lastWriteTime);
        rec.creationTime = item.creationTime;
        rec.lastWriteTime = item.lastWriteTime;
        rec.lastAccessTime = item.lastAccessTime;
        return 0;
    }
    return -1;
}

// Empties the list so that FindNext finds nothing more.
void TVSingleFileSystem::FindClose(TVSFSSearchRec& rec) {
    rec.found.clear();
    rec.next = 0;
}

}  // namespace vault
