/*
 * Connects database components to shared stores. In Connect, each TVaultDatabase picks a folder,
 * container file or memory store, then attaches to a TVaultDatabaseManager found or created under
 * the store key in a process-wide registry. The manager holds the opened store plus lists of
 * attached databases and registered datasets; ReleaseIfUnused releases the store and deletes the
 * manager once both lists are empty. Temporary components are owned by the registry and freed by
 * later sweeps. All registry and manager lists change under one recursive mutex, which nested
 * calls such as ConnectStore calling Find and Attach take again.
 */
#include "container/database.h"

#include "container/crypto/password.h"
#include "container/store/plain_fs.h"
#include "container/store/store_error.h"
#include "container/store/vsfs.h"
#include "container/table/data_manager.h"
#include "container/vault_dataset.h"
#include "platform/env.h"

#include <algorithm>
#include <mutex>

namespace vault {

namespace {

// Managers in list are heap objects deleted only by ReleaseIfUnused; temporaries are owned here
// and destroyed after a sweep moves them out.
struct Connections {
    std::recursive_mutex mutex;
    std::vector<TVaultDatabaseManager*> list;
    std::vector<std::unique_ptr<TVaultDatabase>> temporaries;
};

Connections& Conns() {
    // Allocated once and never destroyed, so the registry stays usable even from code that runs
    // during static destruction.
    static Connections* c = new Connections;
    return *c;
}

const char* const kInvalidPassword = "TVaultDatabase.Open - Invalid password or corrupted database file.";

// Any colon, backslash or slash marks a path: "data/db" is a folder name, "sales" is not.
bool IsFolderName(const std::string& name) {
    return name.find(':') != std::string::npos || name.find('\\') != std::string::npos ||
           name.find('/') != std::string::npos;
}

// The folder part of a file name with its trailing separator; empty for a bare name.
std::string FolderOf(const std::string& fileName) {
    // "dir/sub/a.vdb" gives "dir/sub/"; "a.vdb" gives an empty string.
    const size_t at = fileName.find_last_of("/\\");
    return at == std::string::npos ? std::string() : fileName.substr(0, at + 1);
}

platform::Env* Env() { return platform::Env::Default(); }

}  // namespace

// ---- TVaultDatabaseManager ------------------------------------------------------

TVaultDatabaseManager::TVaultDatabaseManager(std::string key, TStoreKind kind) : key_(std::move(key)), kind_(kind) {}

TVaultDatabaseManager::~TVaultDatabaseManager() = default;

// Returns a copy taken under the lock, so callers can walk it without holding the mutex.
std::vector<TVaultDatabaseManager*> TVaultDatabaseManager::Connections() {
    std::lock_guard<std::recursive_mutex> lock(Conns().mutex);
    return Conns().list;
}

// Keys are matched with SameTextCI; the first match in registration order wins.
TVaultDatabaseManager* TVaultDatabaseManager::Find(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(Conns().mutex);
    for (TVaultDatabaseManager* m : Conns().list)
        if (SameTextCI(m->key_, key)) return m;
    return nullptr;
}

bool TVaultDatabaseManager::Encrypted() const {
    // Only a single-file container store can report encryption; a folder, memory or absent store
    // gives false.
    auto* fs = dynamic_cast<TVSFSPlainFileSystem*>(store_.get());
    return fs && fs->Encrypted();
}

void TVaultDatabaseManager::RegisterDataset(TVaultDataset* ds) {
    std::lock_guard<std::recursive_mutex> lock(Conns().mutex);
    // Registering twice keeps a single entry, so one unregister removes it.
    if (std::find(datasets_.begin(), datasets_.end(), ds) == datasets_.end()) datasets_.push_back(ds);
}

void TVaultDatabaseManager::UnregisterDataset(TVaultDataset* ds) {
    std::lock_guard<std::recursive_mutex> lock(Conns().mutex);
    datasets_.erase(std::remove(datasets_.begin(), datasets_.end(), ds), datasets_.end());
    // This may delete the manager itself; nothing may touch it after this call.
    ReleaseIfUnused(this);
}

void TVaultDatabaseManager::ReleaseIfUnused(TVaultDatabaseManager* m) {
    std::lock_guard<std::recursive_mutex> lock(Conns().mutex);
    // Any attached database or registered dataset keeps the manager and its store alive.
    if (!m->databases_.empty() || !m->datasets_.empty()) return;
    auto& list = Conns().list;
    list.erase(std::remove(list.begin(), list.end(), m), list.end());
    // The manager is removed from the list first, so Find can no longer return it; every outside
    // pointer to it dangles after the delete.
    if (m->store_) TPFSManager::Instance().ReleasePFSHandle(m->store_);
    m->store_.reset();
    delete m;
}

// ---- TVaultDatabase -------------------------------------------------------------

TVaultDatabase::TVaultDatabase(TVaultOwner* owner, std::string name) : owner_(owner), name_(std::move(name)) {
    // Registered with the session for its whole life; the destructor unregisters it.
    TVaultSession::RegisterDatabase(this);
}

TVaultDatabase::~TVaultDatabase() {
    try {
        // Exceptions from closing datasets are swallowed because a destructor must not throw, and
        // the session unregistration below must still run.
        Disconnect();
    } catch (...) {
    }
    TVaultSession::UnregisterDatabase(this);
}

namespace {

// Frees the temporary components that nobody uses any more (one that is
// closing its datasets right now is left for the next sweep).
void SweepTemporaries(std::vector<std::unique_ptr<TVaultDatabase>>& doomed) {
    // Unused temporaries are moved into doomed rather than destroyed here, so their destructors,
    // which disconnect, run after the caller has left the lock scope.
    auto& t = Conns().temporaries;
    for (auto i = t.begin(); i != t.end();) {
        if ((*i)->Datasets().empty() && !(*i)->ClosingDatasets()) {
            doomed.push_back(std::move(*i));
            i = t.erase(i);
        } else {
            ++i;
        }
    }
}

}  // namespace

TVaultDatabase* TVaultDatabase::CreateTemporary(const std::string& sessionName, const std::string& databaseName,
                                                const std::string& fileName) {
    std::vector<std::unique_ptr<TVaultDatabase>> doomed;
    {
        std::lock_guard<std::recursive_mutex> lock(Conns().mutex);
        SweepTemporaries(doomed);
    }
    // Destroys the swept components outside the registry lock.
    doomed.clear();
    auto db = std::make_unique<TVaultDatabase>();
    db->sessionName_ = sessionName;
    db->databaseName_ = databaseName;
    db->databaseFileName_ = fileName;
    db->inMemory_ = SameTextCI(databaseName, "MEMORY");
    // Without keepConnection the connection drops when the last dataset is removed, and the
    // component becomes eligible for a sweep.
    db->keepConnection_ = false;
    db->temporary_ = true;
    std::lock_guard<std::recursive_mutex> lock(Conns().mutex);
    Conns().temporaries.push_back(std::move(db));
    // The returned pointer stays valid only until a later sweep finds the component without
    // datasets.
    return Conns().temporaries.back().get();
}

void TVaultDatabase::ReleaseTemporary(TVaultDatabase* db) {
    // There is no direct removal: a sweep frees every unused temporary, db among them, and doomed
    // is destroyed at function end, after the lock scope.
    if (!db || !db->temporary_ || !db->datasets_.empty() || db->closingDatasets_) return;
    std::vector<std::unique_ptr<TVaultDatabase>> doomed;
    {
        std::lock_guard<std::recursive_mutex> lock(Conns().mutex);
        SweepTemporaries(doomed);
    }
}

TVaultSession& TVaultDatabase::Session() const { return TVaultSession::Find(sessionName_, name_); }

TAbstractPlainFileSystem* TVaultDatabase::Store() const { return connection_ ? connection_->Store() : nullptr; }

bool TVaultDatabase::Encrypted() const { return connection_ && connection_->Encrypted(); }

void TVaultDatabase::CheckNotConnected() {
    if (!connection_) return;
    // In design mode a connected component is quietly disconnected instead of refusing the change.
    if (designing_) {
        Disconnect();
        return;
    }
    throw ETblException(kErrDatabaseOpen, "Cannot perform this operation on an open database", name_);
}

void TVaultDatabase::SetDatabaseName(const std::string& name) {
    // While loading, or when the value is unchanged, no connection check is made.
    if (loading_ || name == databaseName_) {
        databaseName_ = name;
        return;
    }
    CheckNotConnected();
    databaseName_ = name;
}

void TVaultDatabase::SetDatabaseFileName(const std::string& fileName) {
    if (loading_) {
        databaseFileName_ = fileName;
        return;
    }
    if (fileName == databaseFileName_) return;
    // A different file name disconnects instead of refusing, unlike the other setters.
    Disconnect();
    databaseFileName_ = fileName;
}

void TVaultDatabase::SetInMemory(bool on) {
    if (loading_ || on == inMemory_) {
        inMemory_ = on;
        return;
    }
    CheckNotConnected();
    inMemory_ = on;
}

void TVaultDatabase::SetSessionName(const std::string& name) {
    if (loading_ || name == sessionName_) {
        sessionName_ = name;
        return;
    }
    CheckNotConnected();
    sessionName_ = name;
}

void TVaultDatabase::SetKeepConnection(bool on) {
    keepConnection_ = on;
    // Turning it off with no datasets left drops the connection now; otherwise the last
    // RemoveDataset does it.
    if (!on && connection_ && datasets_.empty()) Disconnect();
}

void TVaultDatabase::SetConnected(bool on) {
    if (on == Connected()) return;
    if (!on) {
        Disconnect();
        return;
    }
    // While loading, connecting is skipped; in design mode a failed connect is swallowed instead
    // of raised.
    if (loading_) return;
    try {
        Connect();
    } catch (...) {
        if (!designing_) throw;
    }
}

void TVaultDatabase::AddDataset(TVaultDataset* ds) {
    if (std::find(datasets_.begin(), datasets_.end(), ds) == datasets_.end()) datasets_.push_back(ds);
}

void TVaultDatabase::RemoveDataset(TVaultDataset* ds) {
    datasets_.erase(std::remove(datasets_.begin(), datasets_.end(), ds), datasets_.end());
    // closingDatasets_ keeps a removal made during Disconnect's own closing loop from starting a
    // nested Disconnect.
    if (!keepConnection_ && datasets_.empty() && connection_ && !closingDatasets_) Disconnect();
}

void TVaultDatabase::Attach(TVaultDatabaseManager* m) {
    std::lock_guard<std::recursive_mutex> lock(Conns().mutex);
    // The manager's database list is what ReleaseIfUnused counts, so every Attach needs a matching
    // Detach.
    m->databases_.push_back(this);
    connection_ = m;
}

void TVaultDatabase::Detach() {
    TVaultDatabaseManager* m = connection_;
    if (!m) return;
    std::lock_guard<std::recursive_mutex> lock(Conns().mutex);
    m->databases_.erase(std::remove(m->databases_.begin(), m->databases_.end(), this), m->databases_.end());
    // connection_ is cleared before the release because m may be deleted by it.
    connection_ = nullptr;
    TVaultDatabaseManager::ReleaseIfUnused(m);
}

void TVaultDatabase::Connect() {
    if (connection_) return;
    TVaultSession& session = Session();
    TVaultSessionLock sessionLock(session);
    // Checked again under the session lock: another thread may have connected this component while
    // this one waited.
    if (connection_) return;

    // With handleShared_, a connected component of the same session and database name lends its
    // manager and read-only state, and no store is opened.
    if (handleShared_) {
        for (TVaultDatabase* other : session.Databases()) {
            if (other != this && other->connection_ && SameTextCI(other->databaseName_, databaseName_)) {
                Attach(other->connection_);
                if (connection_->readOnly_) readOnly_ = true;
                return;
            }
        }
    }

    // Folder store when the name is a path, or when no file name is set and the name is neither
    // MEMORY nor in-memory: name "sales" with an empty file name opens folder "sales", which must
    // exist. A file name selects a container; otherwise a memory store under key MEMORY.
    if (IsFolderName(databaseName_) || (databaseFileName_.empty() && !databaseName_.empty() &&
                                        !SameTextCI(databaseName_, "MEMORY") && !inMemory_)) {
        if (!Env()->DirectoryExists(databaseName_))
            throw EVaultError("TVaultDatabase.Open - Directory \"" + databaseName_ + "\" doesn't exist.");
        ConnectStore(databaseName_, TVaultDatabaseManager::skFolder);
        return;
    }
    if (!databaseFileName_.empty()) {
        ConnectContainer();
        return;
    }
    ConnectStore("MEMORY", TVaultDatabaseManager::skMemory);
}

void TVaultDatabase::ConnectContainer() {
    std::lock_guard<std::recursive_mutex> lock(Conns().mutex);
    const std::string& file = databaseFileName_;
    TVaultDatabaseManager* m = TVaultDatabaseManager::Find(file);
    // For an in-memory container the file counts as existing only while a manager already holds
    // its store; on disk the file itself must exist.
    const bool exists = inMemory_ ? (m && m->store_) : Env()->FileExists(file);
    // In design mode a missing file is neither refused nor created here.
    if (!exists && !designing_) {
        if (m && !m->datasets_.empty())
            throw EVaultError("TVaultDatabaseManager.CreateDatabase - Some datasets are connected.");
        if (!inMemory_) {
            const std::string folder = FolderOf(file);
            const std::string head = "TVaultDatabaseManager.CreateDatabase - Cannot create database file \"" + file + "\"";
            if (!folder.empty() && !Env()->DirectoryExists(folder))
                throw EVaultError(head + " as the directory \"" + folder + "\" does not exist");
            try {
                // Creates the file and closes it again (a password over 32
                // characters is refused by the password record).
                TPFSManager::Instance().CreateDatabase(file, password_, fileMode_, false);
            } catch (const std::exception&) {
                // The creator's own message is replaced by the generic one naming the file.
                throw EVaultError(head);
            }
        }
    }
    ConnectStore(file, inMemory_ ? TVaultDatabaseManager::skMemory : TVaultDatabaseManager::skContainer);
}

void TVaultDatabase::ConnectStore(const std::string& key, TVaultDatabaseManager::TStoreKind kind) {
    std::lock_guard<std::recursive_mutex> lock(Conns().mutex);
    TVaultDatabaseManager* m = TVaultDatabaseManager::Find(key);
    if (!m) {
        m = new TVaultDatabaseManager(key, kind);
        // Only a new manager takes this component's flags; a component attaching to an existing
        // one takes read-only from it instead.
        m->readOnly_ = readOnly_;
        m->inMemory_ = inMemory_ || kind == TVaultDatabaseManager::skMemory;
        m->fileMode_ = fileMode_;
        Conns().list.push_back(m);
    }
    // Attached before any check so every failure path can Detach, which deletes a manager created
    // just now.
    Attach(m);
    if (m->inMemory_ != (inMemory_ || kind == TVaultDatabaseManager::skMemory)) {
        Detach();
        throw EVaultError(
            "TVaultDatabaseManager.ConnectDatabase - database is already open with other in-memory mode value.");
    }
    if (m->readOnly_) readOnly_ = true;
    try {
        if (m->kind_ == TVaultDatabaseManager::skContainer) {
            // An unencrypted container is opened with an empty password whatever was given.
            if (!TVSingleFileSystem::IsEncrypted(Env(), key)) password_.clear();
            if (!m->store_) {
                // The store is opened only by the first component; a null handle means the file or
                // password was refused.
                m->store_ = TPFSManager::Instance().GetPFSHandle(key, password_, fsmContainer, readOnly_, false);
                if (!m->store_) throw EVaultError(kInvalidPassword);
                if (m->store_->ReadOnly()) m->readOnly_ = true;
            } else if (auto* fs = dynamic_cast<TVSFSPlainFileSystem*>(m->store_.get()); fs && fs->Encrypted()) {
                // The store is open already: this component must know its password too.
                if (!crypto::CheckPassword(fs->Container().PageFile().Header().passwordRecord, password_, nullptr))
                    throw EVaultError(kInvalidPassword);
            }
        } else if (!m->store_) {
            const int mode = m->kind_ == TVaultDatabaseManager::skFolder ? fsmDisk : fsmMemory;
            m->store_ = TPFSManager::Instance().GetPFSHandle(key, std::string(), mode, readOnly_, false);
        }
    } catch (const std::exception&) {
        // The kind is read before Detach, which can delete m; every container failure surfaces as
        // the invalid-password error.
        const bool container = m->kind_ == TVaultDatabaseManager::skContainer;
        Detach();  // may release m
        if (container) throw EVaultError(kInvalidPassword);
        throw;
    }
    // Repeated because opening the store may have marked the manager read-only.
    if (m->readOnly_) readOnly_ = true;
}

void TVaultDatabase::Disconnect() {
    if (!connection_) return;
    // The session lock is held across closing the datasets and detaching.
    std::lock_guard<std::recursive_mutex> sessionLock(VaultSessionLock());
    closingDatasets_ = true;
    try {
        // The loop runs over a copy, so changes to datasets_ made while a dataset closes do not
        // disturb it.
        for (TVaultDataset* ds : std::vector<TVaultDataset*>(datasets_)) ds->Close();
    } catch (...) {
        // The flag is reset before rethrowing, and the component stays attached.
        closingDatasets_ = false;
        throw;
    }
    closingDatasets_ = false;
    Detach();
}

}  // namespace vault
