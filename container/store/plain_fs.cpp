/*
 * Implements the plain file stores that tables are opened through: a disk folder, a temporary
 * folder that deletes the files it created, a name-to-bytes map in memory, and a container reached
 * through TVSingleFileSystem handles. Each store owns the file objects it opens in open_ and hands
 * out raw pointers to them. It refuses a second open of a name already open and destroys an object
 * when CloseFile removes it. File objects keep their own position. TPFSManager is a process-wide
 * registry guarded by a mutex; it shares one store per lowercased name and mode and counts its
 * users.
 */
#include "container/store/plain_fs.h"

#include "container/store/store_error.h"

#include <algorithm>

namespace vault {

namespace {

// Used for registry keys only. ASCII A–Z and bytes 0xC0–0xDE except 0xD7 move up by 32; every
// other byte is kept.
std::string Lower(const std::string& s) {
    std::string out(s);
    for (auto& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 'A' && u <= 'Z') c = static_cast<char>(u + 32);
        else if (u >= 0xC0 && u <= 0xDE && u != 0xD7) c = static_cast<char>(u + 32);
    }
    return out;
}

bool EndsWithFolded(const std::string& name, const std::string& ext) {
    // Compares the tail of name with ext after both go through FoldName. A name shorter than ext
    // never matches.
    if (name.size() < ext.size()) return false;
    return FoldName(name.substr(name.size() - ext.size())) == FoldName(ext);
}

int64_t SeekTarget(int64_t offset, int origin, int64_t position, int64_t size) {
    // Origin 1 counts from position, 2 from size, and any other value from the start: offset -20
    // from the end of a 500-byte file gives 480. Nothing is clamped, so callers refuse negative
    // targets.
    if (origin == 1) return position + offset;
    if (origin == 2) return size + offset;
    return offset;
}

}  // namespace

// ---- file objects ----

void TAbstractFile::ReadBuffer(void* buffer, int64_t count) {
    // Zero or negative counts do nothing; a short transfer raises rather than returning a count.
    if (count > 0 && Read(buffer, count) != count) throw EVSFSError("TAbstractFile.ReadBuffer - Stream read error");
}

void TAbstractFile::WriteBuffer(const void* buffer, int64_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EVSFSError("TAbstractFile.WriteBuffer - Stream write error");
}

TDiskFile::TDiskFile(std::string name, std::unique_ptr<platform::File> file) : file_(std::move(file)) {
    name_ = std::move(name);
    // Read-only follows the access the file was actually opened with, which may be Read after the
    // fallback in OpenFile.
    readOnly_ = file_->access() == platform::Access::Read;
}

int64_t TDiskFile::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const int64_t got = file_->ReadAt(position_, buffer, count);
    // A failed read reports 0 bytes and leaves the position where it was.
    if (got < 0) return 0;
    position_ += got;
    return got;
}

int64_t TDiskFile::Write(const void* buffer, int64_t count) {
    if (count <= 0 || readOnly_) return 0;
    // WriteAt is all or nothing, so the position moves by the full count or not at all.
    if (!file_->WriteAt(position_, buffer, count)) return 0;
    position_ += count;
    return count;
}

int64_t TDiskFile::Seek(int64_t offset, int origin) {
    const int64_t target = SeekTarget(offset, origin, position_, file_->Size());
    // Negative targets fail with -1 and keep the position; targets past the end are accepted.
    if (target < 0) return -1;
    return position_ = target;
}

bool TDiskFile::SetSize(int64_t size) { return !readOnly_ && file_->SetSize(size); }

// The bytes are shared with the memory store's map, so what is written stays there after this
// object is closed. The read-only flag belongs to this object, not to the MemoryFile's access.
TMemoryFile::TMemoryFile(std::string name, std::shared_ptr<MemoryFile> data, bool readOnly) : data_(std::move(data)) {
    name_ = std::move(name);
    readOnly_ = readOnly;
}

int64_t TMemoryFile::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const int64_t got = data_->ReadAt(position_, buffer, count);
    if (got < 0) return 0;
    position_ += got;
    return got;
}

int64_t TMemoryFile::Write(const void* buffer, int64_t count) {
    if (count <= 0 || readOnly_ || !data_->WriteAt(position_, buffer, count)) return 0;
    position_ += count;
    return count;
}

int64_t TMemoryFile::Seek(int64_t offset, int origin) {
    const int64_t target = SeekTarget(offset, origin, position_, data_->Size());
    if (target < 0) return -1;
    return position_ = target;
}

bool TMemoryFile::SetSize(int64_t size) { return !readOnly_ && data_->SetSize(size); }

TVSFSFile::TVSFSFile(std::string name, TVSingleFileSystem& fs, int handle, bool readOnly) : fs_(fs), handle_(handle) {
    name_ = std::move(name);
    readOnly_ = readOnly;
}

// Destroying the object closes its handle, as CloseFile and store teardown do. Exceptions are
// swallowed so none leaves the destructor.
TVSFSFile::~TVSFSFile() {
    try {
        fs_.FileClose(handle_);
    } catch (...) {
    }
}

int64_t TVSFSFile::Read(void* buffer, int64_t count) { return fs_.FileRead(handle_, buffer, count); }

int64_t TVSFSFile::Write(const void* buffer, int64_t count) {
    if (readOnly_) return 0;
    return fs_.FileWrite(handle_, buffer, count);
}

int64_t TVSFSFile::Seek(int64_t offset, int origin) { return fs_.FileSeek(handle_, offset, origin); }

// Succeeds only when the container reports exactly the requested size back.
bool TVSFSFile::SetSize(int64_t size) { return !readOnly_ && fs_.FileSetSize(handle_, size) == size; }

// One container page's data bytes, PageSize - 32.
int64_t TVSFSFile::GrowthUnit() { return fs_.PageFile().DataSize(); }

// ---- stores ----

void TAbstractPlainFileSystem::CloseFile(TAbstractFile* file) {
    auto i = std::find_if(open_.begin(), open_.end(), [file](const auto& f) { return f.get() == file; });
    // Erasing destroys the object, so the caller's pointer is dead afterwards. A pointer not held
    // here is ignored.
    if (i != open_.end()) open_.erase(i);
}

bool TAbstractPlainFileSystem::IsOpen(const std::string& name) const {
    // Names are compared after FoldName, so two spellings with the same folded form count as one
    // open file.
    const std::string key = FoldName(name);
    return std::any_of(open_.begin(), open_.end(), [&](const auto& f) { return FoldName(f->Name()) == key; });
}

void TAbstractPlainFileSystem::CheckNotOpen(const std::string& className, const std::string& name,
                                            const std::string& shown) const {
    if (IsOpen(name)) throw EVSFSError(className + ".OpenFile - File \"" + shown + "\" is already open.");
}

TAbstractFile* TAbstractPlainFileSystem::Adopt(std::unique_ptr<TAbstractFile> file) {
    open_.push_back(std::move(file));
    // The store keeps ownership. The raw pointer stays valid until CloseFile or the store's
    // destruction.
    return open_.back().get();
}

TDiskPlainFileSystem::TDiskPlainFileSystem(platform::Env* env, std::string directory, bool readOnly)
    : env_(env ? env : platform::Env::Default()), directory_(std::move(directory)), readOnly_(readOnly) {
    while (directory_.size() > 1 && (directory_.back() == '/' || directory_.back() == '\\')) directory_.pop_back();
}

std::string TDiskPlainFileSystem::PathOf(const std::string& name) const {
    // With no folder, names resolve against the process's current directory.
    if (directory_.empty()) return name;
    return directory_ + "/" + name;
}

TAbstractFile* TDiskPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) {
    const std::string path = PathOf(name);
    // The check uses the bare name; the message shows the full path.
    CheckNotOpen(ClassName(), name, path);
    readOnly = readOnly || readOnly_;
    // Exclusive wins. Otherwise readers deny nobody and writers deny other writers.
    const platform::ShareMode share = exclusive ? platform::ShareMode::Exclusive
                                      : readOnly ? platform::ShareMode::DenyNone
                                                 : platform::ShareMode::DenyWrite;
    platform::Status status;
    if (create) {
        auto f = env_->OpenFile(path, platform::Access::ReadWrite, share, platform::Disposition::CreateAlways, &status);
        if (!f) throw EVSFSError("Cannot create file \"" + path + "\"");
        return Adopt(std::make_unique<TDiskFile>(name, std::move(f)));
    }
    std::unique_ptr<platform::File> f;
    // Unless read only, read/write is tried first. A failure falls back to a read-only open, so
    // the file still opens, as a read-only TDiskFile.
    if (!readOnly)
        f = env_->OpenFile(path, platform::Access::ReadWrite, share, platform::Disposition::OpenExisting, &status);
    if (!f)
        f = env_->OpenFile(path, platform::Access::Read, exclusive ? platform::ShareMode::Exclusive : platform::ShareMode::DenyNone,
                           platform::Disposition::OpenExisting, &status);
    if (!f) throw EVSFSError("Cannot open file \"" + path + "\"");
    return Adopt(std::make_unique<TDiskFile>(name, std::move(f)));
}

bool TDiskPlainFileSystem::DeleteFile(const std::string& name) {
    if (readOnly_ || IsOpen(name)) return false;
    return env_->DeleteFile(PathOf(name)).ok();
}

bool TDiskPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
    if (readOnly_ || IsOpen(oldName)) return false;
    // The target must not exist, unless both names fold to the same form.
    if (FoldName(oldName) != FoldName(newName) && env_->FileExists(PathOf(newName))) return false;
    return env_->RenameFile(PathOf(oldName), PathOf(newName)).ok();
}

bool TDiskPlainFileSystem::FileExists(const std::string& name) { return env_->FileExists(PathOf(name)); }

std::vector<std::string> TDiskPlainFileSystem::ListTables(const std::string& extension) {
    std::vector<std::string> out;
    for (const auto& entry : env_->ListDirectory(directory_.empty() ? "." : directory_)) {
        // Keeps entries that end with the extension and are not folders, cuts the extension off
        // and sorts: orders.dat with .dat gives orders.
        if (!EndsWithFolded(entry, extension) || env_->DirectoryExists(PathOf(entry))) continue;
        out.push_back(entry.substr(0, entry.size() - extension.size()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TTemporaryPlainFileSystem::~TTemporaryPlainFileSystem() {
    // Open files are closed before the deletes below. Only names created here are deleted, results
    // ignored; files that existed before are left alone.
    open_.clear();
    for (const auto& name : created_) env_->DeleteFile(PathOf(name));
}

TAbstractFile* TTemporaryPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) {
    TAbstractFile* f = TDiskPlainFileSystem::OpenFile(name, create, readOnly, exclusive);
    // Recorded only after a successful create, since the base call raises on failure.
    if (create) created_.push_back(name);
    return f;
}

TAbstractFile* TMemoryPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly, bool) {
    CheckNotOpen("TMemoryPlainFileSystem", name, name);
    const std::string key = FoldName(name);
    auto i = files_.find(key);
    // Create replaces any entry under the same folded name with a new empty file, dropping its old
    // bytes. exclusive has no effect in memory.
    if (create) {
        auto data = std::make_shared<MemoryFile>(name);
        files_[key] = data;
        return Adopt(std::make_unique<TMemoryFile>(name, data, false));
    }
    if (i == files_.end()) throw EVSFSError("Cannot open file \"" + name + "\"");
    return Adopt(std::make_unique<TMemoryFile>(name, i->second, readOnly));
}

bool TMemoryPlainFileSystem::DeleteFile(const std::string& name) {
    if (IsOpen(name)) return false;
    return files_.erase(FoldName(name)) > 0;
}

bool TMemoryPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
    const std::string from = FoldName(oldName), to = FoldName(newName);
    auto i = files_.find(from);
    // Refused when the source is missing or open, or when another file already holds the target's
    // folded name.
    if (i == files_.end() || IsOpen(oldName) || (from != to && files_.count(to))) return false;
    auto data = i->second;
    // Erased before the new entry is made, so a rename to the same folded name works. The bytes
    // move into a new MemoryFile whose path is newName, the name ListTables reports.
    files_.erase(i);
    files_[to] = std::make_shared<MemoryFile>(newName);
    files_[to]->bytes() = std::move(data->bytes());
    return true;
}

bool TMemoryPlainFileSystem::FileExists(const std::string& name) { return files_.count(FoldName(name)) > 0; }

std::vector<std::string> TMemoryPlainFileSystem::ListTables(const std::string& extension) {
    std::vector<std::string> out;
    for (const auto& [key, data] : files_) {
        const std::string& name = data->Path();
        // Reports the name given at create or rename, not the folded key; the list is not sorted.
        if (EndsWithFolded(name, extension)) out.push_back(name.substr(0, name.size() - extension.size()));
    }
    return out;
}

TVSFSPlainFileSystem::TVSFSPlainFileSystem(std::unique_ptr<TVSingleFileSystem> fs) : fs_(std::move(fs)) {}

TVSFSPlainFileSystem::~TVSFSPlainFileSystem() {
    open_.clear();  // file objects close their handles before the container goes
}

TAbstractFile* TVSFSPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly, bool) {
    CheckNotOpen("TVSFSPlainFileSystem", name, name);
    if (create) {
        const int h = fs_->FileOpen(name, TVSingleFileSystem::kOpenCreate);
        if (h < 0) throw EVSFSError("Cannot create file \"" + name + "\"");
        return Adopt(std::make_unique<TVSFSFile>(name, *fs_, h, false));
    }
    int h = -1;
    bool ro = readOnly || fs_->ReadOnly();
    // Read/write first unless read only is asked for or the container is read only. A failure
    // falls back to read only, and the file object is marked that way.
    if (!ro) h = fs_->FileOpen(name, TPageFileManager::kOpenReadWrite);
    if (h < 0) {
        ro = true;
        h = fs_->FileOpen(name, TPageFileManager::kOpenReadOnly);
    }
    if (h < 0) throw EVSFSError("Cannot open file \"" + name + "\"");
    return Adopt(std::make_unique<TVSFSFile>(name, *fs_, h, ro));
}

bool TVSFSPlainFileSystem::DeleteFile(const std::string& name) { return fs_->DeleteFile(name); }

bool TVSFSPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
    return fs_->RenameFile(oldName, newName);
}

bool TVSFSPlainFileSystem::FileExists(const std::string& name) { return fs_->FileExists(name); }

std::vector<std::string> TVSFSPlainFileSystem::ListTables(const std::string& extension) {
    std::vector<std::string> out;
    TVSFSSearchRec rec;
    // Loops while FindFirst and FindNext return 0; FindClose runs after the loop whatever the
    // result.
    for (int r = fs_->FindFirst("\\*", 0, rec); r == 0; r = fs_->FindNext(rec)) {
        if (EndsWithFolded(rec.name, extension)) out.push_back(rec.name.substr(0, rec.name.size() - extension.size()));
    }
    fs_->FindClose(rec);
    return out;
}

// ---- registry ----

TPFSManager& TPFSManager::Instance() {
    // Built once, on first use; C++ runs this initialization once even with concurrent callers.
    static TPFSManager manager;
    return manager;
}

TPFSManager::TPFSManager(platform::Env* env) : env_(env) {}

std::shared_ptr<TAbstractPlainFileSystem> TPFSManager::GetPFSHandle(const std::string& name,
                                                                    const std::string& password, int storeMode,
                                                                    bool readOnly, bool exclusive) {
    std::lock_guard<std::mutex> lock(mutex_);
    platform::Env* env = env_ ? env_ : platform::Env::Default();
    if (storeMode < fsmDisk || storeMode > fsmTemporary)
        throw EVSFSError("TPFSManager.GetPFSHandle - Unsuuported file store mode.");
    const std::string key = Lower(name);
    for (auto& e : entries_) {
        // Reuse needs the same lowercased name and the same mode. The caller's readOnly, exclusive
        // and password then have no effect, and the user count rises.
        if (e.key == key && e.mode == storeMode) {
            ++e.users;
            return e.store;
        }
    }
    std::shared_ptr<TAbstractPlainFileSystem> store;
    switch (storeMode) {
        case fsmDisk: store = std::make_shared<TDiskPlainFileSystem>(env, name, readOnly); break;
        case fsmTemporary: store = std::make_shared<TTemporaryPlainFileSystem>(env, name, readOnly); break;
        case fsmMemory: store = std::make_shared<TMemoryPlainFileSystem>(); break;
        case fsmContainer: {
            // A missing container file returns null and registers nothing.
            if (!env->FileExists(name)) return nullptr;
            if (!readOnly) {
                // A second writer, or a write-protected file, makes this a reader.
                platform::Status status;
                // The probe closes when this block ends, before the container itself is opened.
                auto probe = env->OpenFile(name, platform::Access::ReadWrite,
                                           exclusive ? platform::ShareMode::Exclusive : platform::ShareMode::DenyWrite,
                                           platform::Disposition::OpenExisting, &status);
                if (!probe) readOnly = true;
            }
            int mode = readOnly ? TPageFileManager::kOpenReadOnly : TPageFileManager::kOpenReadWrite;
            // Keeps only the access bits and adds 0x10: read/write 0x22 becomes 0x12, read only
            // 0x40 becomes 0x10.
            if (exclusive) mode = (mode & 3) | 0x10;
            auto fs = std::make_unique<TVSingleFileSystem>(env, name, -1, 8, 4096, false, password, mode);
            store = std::make_shared<TVSFSPlainFileSystem>(std::move(fs));
            break;
        }
    }
    entries_.push_back({key, storeMode, store, 1});
    return store;
}

std::shared_ptr<TAbstractPlainFileSystem> TPFSManager::CreateDatabase(const std::string& fileName,
                                                                      const std::string& password,
                                                                      TDatabaseFileMode mode, bool exclusive) {
    std::lock_guard<std::mutex> lock(mutex_);
    platform::Env* env = env_ ? env_ : platform::Env::Default();
    const std::string key = Lower(fileName);
    // Any registered container under this name leaves the registry whatever its user count;
    // holders of that store keep their shared pointer.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.key == key && e.mode == fsmContainer; }),
                   entries_.end());
    const FileModeGeometry g = GeometryOf(mode);
    auto fs = std::make_unique<TVSingleFileSystem>(env, fileName, -1, g.extentSize, g.pageSize, false, password,
                                                   TVSingleFileSystem::kOpenCreate);
    // Without exclusive the container is only created: fs is destroyed on return and nothing is
    // registered.
    if (!exclusive) return nullptr;
    auto store = std::make_shared<TVSFSPlainFileSystem>(std::move(fs));
    entries_.push_back({key, fsmContainer, store, 1});
    return store;
}

void TPFSManager::ReleasePFSHandle(const std::shared_ptr<TAbstractPlainFileSystem>& store) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto i = entries_.begin(); i != entries_.end(); ++i) {
        if (i->store == store) {
            // The first matching entry loses one user and leaves the registry at zero; a store not
            // found is ignored.
            if (--i->users <= 0) entries_.erase(i);
            return;
        }
    }
}

size_t TPFSManager::OpenStoreCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts registry entries, not their users.
    return entries_.size();
}

}  // namespace vault
