// The single-file container: a directory tree of named inner files on top
// of the page file and its free-space maps.
//
// Directory item (512 bytes; items numbered from 0 in the order of the DIR pages):
//    0    4  i32 FirstMapPageNo, -1 when the file has no pages
//    4    8  i64 file size in bytes
//   12    8  creation time        (FILETIME, UTC, 2-second resolution)
//   20    8  last write time
//   28    8  last access time
//   36    4  i32 attributes: 0 file, 16 directory
//   40    4  i32 item number of the parent directory, -1 for the root
//   44    4  reserved, zero
//   48  172  the file's own password record, zero when it has none
//  220    1  directory flag
//  221    1  deleted flag
//  222    1  own-password flag
//  223    1  reserved, zero
//  224  260  name, NUL-terminated, at most 259 characters
//  484   28  reserved, zero
// DIR pages (type 1) hold D div 512 items each and are chained through the
// page header's next field from the container header's first DIR page;
// readers follow exactly the header's DIR page count. The data written is
// items-per-page * 512 bytes, encrypted when the container is.
//
// A file's page map is a chain of map pages (type 5, never encrypted), each
// listing up to M = D div 4 data page numbers (i32) and chained through the
// page header's next field from FirstMapPageNo. Byte o of the file lies in
// data page o div D at data offset o mod D; a file of size S owns
// ceil(S / D) data pages (type 6) and ceil(pages / M) map pages.
#pragma once

#include "container/store/free_space.h"
#include "container/store/page_file.h"
#include "platform/rollback_journal.h"

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vault {

namespace crypto {
class Cipher;
}

struct TDirItem {
    static constexpr int kSize = 512;
    static constexpr int kMaxName = 259;

    int32_t firstMapPageNo = -1;
    int64_t size = 0;
    uint64_t creationTime = 0;
    uint64_t lastWriteTime = 0;
    uint64_t lastAccessTime = 0;
    int32_t attributes = 0;
    int32_t parent = -1;
    std::array<uint8_t, 172> passwordRecord{};
    bool isDirectory = false;
    bool deleted = false;
    bool ownPassword = false;
    std::string name;

    void Load(const uint8_t* in);
    void Store(uint8_t* out) const;
};

struct TVSFSSearchRec {
    std::string name;
    int64_t size = 0;
    int32_t attributes = 0;
    int32_t time = 0;  // last write time as a local DOS date (high word) and time (low word)
    uint64_t creationTime = 0;
    uint64_t lastWriteTime = 0;
    uint64_t lastAccessTime = 0;

    std::vector<int32_t> found;  // items still to return
    size_t next = 0;
};

class TVSingleFileSystem {
public:
    static constexpr int kAttrDirectory = 16;
    static constexpr int kOpenCreate = 0xFFFF;

    // openMode as TPageFileManager. With openIfExists a create of a file that
    // already exists opens it read/write instead.
    TVSingleFileSystem(platform::Env* env, const std::string& fileName, int64_t maxPartSize, int32_t extentSize,
                       int32_t pageSize, bool inMemory, const std::string& password, int openMode,
                       bool openIfExists = false);
    ~TVSingleFileSystem();
    TVSingleFileSystem(const TVSingleFileSystem&) = delete;
    TVSingleFileSystem& operator=(const TVSingleFileSystem&) = delete;

    // The encrypted flag of a container file; false when it is no container.
    static bool IsEncrypted(platform::Env* env, const std::string& fileName);

    int FileCreate(const std::string& name, const std::string& password = std::string());
    int FileOpen(const std::string& name, int mode, const std::string& password = std::string());
    void FileClose(int handle);
    int64_t FileRead(int handle, void* buffer, int64_t count);
    int64_t FileWrite(int handle, const void* buffer, int64_t count);
    int64_t FileSeek(int handle, int64_t offset, int origin);
    int64_t FileSetSize(int handle, int64_t size);
    int64_t FileSize(int handle);
    int64_t FilePosition(int handle);
    bool HandleReadOnly(int handle);
    void Flush();

    bool DeleteFile(const std::string& name);
    bool RenameFile(const std::string& oldName, const std::string& newName);
    bool FileExists(const std::string& name);
    bool DirectoryExists(const std::string& name);
    bool ForceDirectories(const std::string& path);
    // 0 and the first match, or -1 when nothing matches.
    int FindFirst(const std::string& pattern, int attributes, TVSFSSearchRec& rec);
    int FindNext(TVSFSSearchRec& rec);
    void FindClose(TVSFSSearchRec& rec);

    int LastError() const { return lastError_; }
    bool ReadOnly() const { return pages_->ReadOnly(); }
    bool Encrypted() const { return pages_->Header().encrypted; }
    const std::string& FileName() const { return fileName_; }

    // Called once per operation that finds no room for new pages (-17).
    std::function<void()> onDiskFull;
    // Asked for the password of an inner file that has its own; return false to cancel.
    std::function<bool(const std::string& fileName, std::string* password)> onPassword;

    TPageFileManager& PageFile() { return *pages_; }
    TFreeSpaceManager& FreeSpace() { return *space_; }
    int32_t ItemCount() const { return static_cast<int32_t>(items_.size()); }
    const TDirItem& Item(int32_t itemNo) const;
    int OpenCount(int32_t itemNo) const { return openCount_.at(static_cast<size_t>(itemNo)); }
    // Data pages and map pages of an inner file (by item number).
    std::vector<int32_t> DataPagesOf(int32_t itemNo);
    std::vector<int32_t> MapPagesOf(int32_t itemNo);

private:
    struct Handle {
        int32_t item = -1;
        int64_t position = 0;
        int mode = 0;
        bool readOnly = false;
        std::shared_ptr<crypto::Cipher> key;
    };
    struct FileMap {
        std::vector<int32_t> mapPages;
        std::vector<int32_t> dataPages;
    };
    struct PathResult {
        int code = 0;  // 0, or -2 / -3
        int32_t item = -1;
    };

    void PlayBackJournal();
    void LoadDirectory();
    PathResult Lookup(const std::string& path) const;
    // Splits into the parent's item (must exist and be a directory) and the leaf name.
    bool SplitParent(const std::string& path, int32_t* parent, std::string* leaf) const;
    int32_t FindChild(int32_t parent, const std::string& name) const;
    int32_t ParentOf(int32_t itemNo) const;  // -1 for the root and for a parent out of range
    int AddItem(const TDirItem& item);
    void WriteItem(int32_t itemNo, const TDirItem& item);
    void WriteDirPage(int32_t pageIndex, bool readHeader, const char* loadError, const char* saveError);
    void IndexItem(int32_t itemNo);
    void UnindexItem(int32_t itemNo);

    FileMap& GetMaps(int32_t itemNo);
    int SetPageCount(int32_t itemNo, TDirItem& item, int64_t newSize, int64_t noZeroFrom);
    int AppendPages(int32_t itemNo, TDirItem& item, int64_t count, int64_t noZeroFrom);
    int DeletePagesFromEOF(int32_t itemNo, TDirItem& item, int64_t count);
    bool WriteMapPage(const FileMap& map, size_t index);
    bool ZeroTail(int32_t itemNo, const Handle& h, int64_t from, int64_t to);
    const crypto::Cipher* KeyFor(const Handle& h) const;
    Handle* GetHandle(int handle);
    void DiskFull();
    uint64_t Now() const;

    platform::Env* env_;
    std::string fileName_;
    // A container open for writing notes the old bytes of every change here
    // until its next flush (see platform/rollback_journal.h).
    std::unique_ptr<platform::RollbackJournal> journal_;
    std::unique_ptr<TPageFileManager> pages_;
    std::unique_ptr<TFreeSpaceManager> space_;
    std::unique_ptr<crypto::Cipher> containerKey_;
    int32_t itemsPerPage_ = 0;
    int32_t mapEntries_ = 0;
    int32_t uniformThreshold_ = 8;
    std::vector<int32_t> dirPages_;
    std::vector<TDirItem> items_;
    std::vector<int> openCount_;
    std::set<int32_t> deleted_;
    // Non-deleted items by (parent, name folded to upper case).
    std::multimap<std::pair<int32_t, std::string>, int32_t> byName_;
    std::map<int32_t, FileMap> mapCache_;
    // The data of each DIR page as written by this object since the last
    // flush: writing the same items again (a file written several times
    // within the same two seconds) would put the same bytes there.
    std::map<int32_t, std::vector<uint8_t>> dirWritten_;
    // Now() for the local second it was last worked out for.
    mutable int64_t nowSecond_ = INT64_MIN;
    mutable uint64_t nowValue_ = 0;
    std::map<int, Handle> handles_;
    int lastError_ = 0;
    // Room for one run of whole pages, kept between calls: file reads and
    // writes go through it without an allocation (or a zero fill) per call.
    std::unique_ptr<uint8_t[]> runBuffer_;
    size_t runBufferSize_ = 0;
    uint8_t* RunBuffer(size_t bytes);
};

// Upper case of a Windows-1252 text, as names are compared.
std::string FoldName(const std::string& name);
// Windows "*" / "?" matching without regard to case; "*.*" matches everything.
bool MatchesMask(const std::string& name, const std::string& mask);

}  // namespace vault
