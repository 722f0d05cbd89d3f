// File stores: one interface through which the table engine reaches its
// files, over four ways to keep a database, and the process-wide registry
// of open stores.
//
//   store mode 1  TDiskPlainFileSystem       plain files in the database folder
//   store mode 2  TVSFSPlainFileSystem       inner files of one container file
//   store mode 3  TMemoryPlainFileSystem     memory streams by name
//   store mode 4  TTemporaryPlainFileSystem  plain files for temporary tables
//
// Nothing here has a layout of its own on disk: the container store keeps
// its files as the directory items of TVSingleFileSystem.
#pragma once

#include "container/store/memory_file.h"
#include "container/store/page_file.h"
#include "container/store/vsfs.h"
#include "platform/env.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vault {

enum TFileStoreMode { fsmDisk = 1, fsmContainer = 2, fsmMemory = 3, fsmTemporary = 4 };

class TAbstractFile {
public:
    virtual ~TAbstractFile() = default;
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // origin 0 from the start, 1 from the position, 2 from the end; the new position.
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    virtual int64_t Size() = 0;
    virtual bool SetSize(int64_t size) = 0;
    virtual void Flush() = 0;
    virtual int64_t Position() = 0;
    // The bytes a file is given room in at a time as it grows (the data of a
    // container page). Where files share one store, the order in which they
    // grow past such a boundary decides where each one's room lies; 0 when
    // growing one file has no bearing on another.
    virtual int64_t GrowthUnit() { return 0; }
    void ReadBuffer(void* buffer, int64_t count);         // raises on a short transfer
    void WriteBuffer(const void* buffer, int64_t count);  // raises on a short transfer

    const std::string& Name() const { return name_; }
    bool ReadOnly() const { return readOnly_; }

protected:
    std::string name_;
    bool readOnly_ = false;
};

class TAbstractPlainFileSystem {
public:
    virtual ~TAbstractPlainFileSystem() = default;
    // The store owns the file object until CloseFile.
    virtual TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) = 0;
    void CloseFile(TAbstractFile* file);
    virtual bool DeleteFile(const std::string& name) = 0;
    virtual bool RenameFile(const std::string& oldName, const std::string& newName) = 0;
    virtual bool FileExists(const std::string& name) = 0;
    // Names without the extension of the plain files whose name ends in it.
    virtual std::vector<std::string> ListTables(const std::string& extension) = 0;
    virtual TFileStoreMode StoreMode() const = 0;
    virtual bool ReadOnly() const { return false; }
    bool IsOpen(const std::string& name) const;

protected:
    TAbstractFile* Adopt(std::unique_ptr<TAbstractFile> file);
    void CheckNotOpen(const std::string& className, const std::string& name, const std::string& shown) const;
    std::vector<std::unique_ptr<TAbstractFile>> open_;
};

class TDiskFile : public TAbstractFile {
public:
    TDiskFile(std::string name, std::unique_ptr<platform::File> file);
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Size() override { return file_->Size(); }
    bool SetSize(int64_t size) override;
    void Flush() override { file_->Flush(); }
    int64_t Position() override { return position_; }

private:
    std::unique_ptr<platform::File> file_;
    int64_t position_ = 0;
};

class TDiskPlainFileSystem : public TAbstractPlainFileSystem {
public:
    TDiskPlainFileSystem(platform::Env* env, std::string directory, bool readOnly = false);
    TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) override;
    bool DeleteFile(const std::string& name) override;
    bool RenameFile(const std::string& oldName, const std::string& newName) override;
    bool FileExists(const std::string& name) override;
    std::vector<std::string> ListTables(const std::string& extension) override;
    TFileStoreMode StoreMode() const override { return fsmDisk; }
    bool ReadOnly() const override { return readOnly_; }
    std::string PathOf(const std::string& name) const;

protected:
    virtual const char* ClassName() const { return "TDiskPlainFileSystem"; }
    platform::Env* env_;
    std::string directory_;
    bool readOnly_;
};

class TTemporaryPlainFileSystem : public TDiskPlainFileSystem {
public:
    using TDiskPlainFileSystem::TDiskPlainFileSystem;
    ~TTemporaryPlainFileSystem() override;
    TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) override;
    TFileStoreMode StoreMode() const override { return fsmTemporary; }

protected:
    const char* ClassName() const override { return "TTemporaryPlainFileSystem"; }

private:
    std::vector<std::string> created_;
};

class TMemoryFile : public TAbstractFile {
public:
    TMemoryFile(std::string name, std::shared_ptr<MemoryFile> data, bool readOnly);
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Size() override { return data_->Size(); }
    bool SetSize(int64_t size) override;
    void Flush() override {}
    int64_t Position() override { return position_; }

private:
    std::shared_ptr<MemoryFile> data_;
    int64_t position_ = 0;
};

class TMemoryPlainFileSystem : public TAbstractPlainFileSystem {
public:
    TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) override;
    bool DeleteFile(const std::string& name) override;
    bool RenameFile(const std::string& oldName, const std::string& newName) override;
    bool FileExists(const std::string& name) override;
    std::vector<std::string> ListTables(const std::string& extension) override;
    TFileStoreMode StoreMode() const override { return fsmMemory; }

private:
    std::map<std::string, std::shared_ptr<MemoryFile>> files_;  // by folded name
};

class TVSFSFile : public TAbstractFile {
public:
    TVSFSFile(std::string name, TVSingleFileSystem& fs, int handle, bool readOnly);
    ~TVSFSFile() override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Size() override { return fs_.FileSize(handle_); }
    bool SetSize(int64_t size) override;
    void Flush() override { fs_.Flush(); }
    int64_t Position() override { return fs_.FilePosition(handle_); }
    int64_t GrowthUnit() override;

private:
    TVSingleFileSystem& fs_;
    int handle_;
};

class TVSFSPlainFileSystem : public TAbstractPlainFileSystem {
public:
    explicit TVSFSPlainFileSystem(std::unique_ptr<TVSingleFileSystem> fs);
    ~TVSFSPlainFileSystem() override;
    TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) override;
    bool DeleteFile(const std::string& name) override;
    bool RenameFile(const std::string& oldName, const std::string& newName) override;
    bool FileExists(const std::string& name) override;
    std::vector<std::string> ListTables(const std::string& extension) override;
    TFileStoreMode StoreMode() const override { return fsmContainer; }
    bool ReadOnly() const override { return fs_->ReadOnly(); }
    bool Encrypted() const { return fs_->Encrypted(); }
    TVSingleFileSystem& Container() { return *fs_; }

private:
    std::unique_ptr<TVSingleFileSystem> fs_;
};

// The process-wide registry of open stores. Stores are shared: every
// GetPFSHandle is matched by one ReleasePFSHandle.
class TPFSManager {
public:
    static TPFSManager& Instance();
    explicit TPFSManager(platform::Env* env = nullptr);

    // The store open under that name (compared in lower case) and mode, or a
    // newly opened one; nothing for a container file that does not exist. A
    // container that cannot be opened for writing (another writer holds it,
    // or it is write-protected) is opened read only.
    std::shared_ptr<TAbstractPlainFileSystem> GetPFSHandle(const std::string& name, const std::string& password,
                                                           int storeMode, bool readOnly, bool exclusive);
    // A new container with the geometry of the file mode, replacing a store of
    // that name. Without the exclusive flag it is closed again at once and
    // nothing is returned.
    std::shared_ptr<TAbstractPlainFileSystem> CreateDatabase(const std::string& fileName, const std::string& password,
                                                             TDatabaseFileMode mode, bool exclusive);
    void ReleasePFSHandle(const std::shared_ptr<TAbstractPlainFileSystem>& store);
    size_t OpenStoreCount();

private:
    struct Entry {
        std::string key;
        int mode;
        std::shared_ptr<TAbstractPlainFileSystem> store;
        int users;
    };
    platform::Env* env_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace vault
