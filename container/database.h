// The database component of the container engine (TVaultDatabase) and the
// per-store connection shared by every component that names the same store
// (TVaultDatabaseManager).
//
// A connection's key is the container file name when DatabaseFileName is
// set, otherwise the folder of plain files (a DatabaseName containing ":",
// "\" or "/") or "MEMORY" for an in-memory database; keys compare without
// regard to case. The process-wide list of connections has a critical
// section of its own.
#pragma once

#include "container/session.h"
#include "container/store/page_file.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vault {

class TAbstractPlainFileSystem;
class TVaultDataset;

class TVaultDatabaseManager {
public:
    enum TStoreKind { skContainer, skFolder, skMemory };

    // The connections of the process (tests and tools).
    static std::vector<TVaultDatabaseManager*> Connections();
    static TVaultDatabaseManager* Find(const std::string& key);

    const std::string& Key() const { return key_; }
    TStoreKind StoreKind() const { return kind_; }
    bool ReadOnly() const { return readOnly_; }
    bool InMemory() const { return inMemory_; }
    TDatabaseFileMode FileMode() const { return fileMode_; }
    // The open store; nullptr before the first component opened it.
    TAbstractPlainFileSystem* Store() const { return store_.get(); }
    bool Encrypted() const;
    const std::vector<TVaultDatabase*>& Databases() const { return databases_; }
    const std::vector<TVaultDataset*>& Datasets() const { return datasets_; }

    // Datasets register while they are open; a read-only connection makes
    // them read only (the caller asks ReadOnly()).
    void RegisterDataset(TVaultDataset* ds);
    void UnregisterDataset(TVaultDataset* ds);

private:
    friend class TVaultDatabase;
    TVaultDatabaseManager(std::string key, TStoreKind kind);
    ~TVaultDatabaseManager();
    // Releases the connection when no component and no dataset uses it.
    static void ReleaseIfUnused(TVaultDatabaseManager* m);

    std::string key_;
    TStoreKind kind_;
    bool readOnly_ = false;
    bool inMemory_ = false;
    TDatabaseFileMode fileMode_ = TDatabaseFileMode::dfmNormal;
    std::shared_ptr<TAbstractPlainFileSystem> store_;
    std::vector<TVaultDatabase*> databases_;
    std::vector<TVaultDataset*> datasets_;
};

class TVaultDatabase {
public:
    explicit TVaultDatabase(TVaultOwner* owner = nullptr, std::string name = std::string());
    ~TVaultDatabase();
    TVaultDatabase(const TVaultDatabase&) = delete;
    TVaultDatabase& operator=(const TVaultDatabase&) = delete;

    // The component's name (shown in ETblException texts).
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    TVaultOwner* Owner() const { return owner_; }

    // Published properties.
    const std::string& DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string& name);
    const std::string& DatabaseFileName() const { return databaseFileName_; }
    // A different value (exact comparison) disconnects first, closing every
    // dataset that uses the component; the same value does nothing.
    void SetDatabaseFileName(const std::string& fileName);
    TDatabaseFileMode DatabaseFileMode() const { return fileMode_; }
    void SetDatabaseFileMode(TDatabaseFileMode mode) { fileMode_ = mode; }
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& password) { password_ = password; }
    bool InMemory() const { return inMemory_; }
    void SetInMemory(bool on);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool on) { readOnly_ = on; }
    bool KeepConnection() const { return keepConnection_; }
    void SetKeepConnection(bool on);
    bool HandleShared() const { return handleShared_; }
    void SetHandleShared(bool on) { handleShared_ = on; }
    const std::string& SessionName() const { return sessionName_; }
    void SetSessionName(const std::string& name);
    bool Connected() const { return connection_ != nullptr; }
    void SetConnected(bool on);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }
    // Whether the connected container is encrypted (false when disconnected).
    bool Encrypted() const;
    std::function<void(TVaultDatabase&, int percent)> OnProgress;

    // While the properties are being loaded, setting them only stores them.
    void BeginLoading() { loading_ = true; }
    void EndLoading() { loading_ = false; }
    bool Loading() const { return loading_; }
    // Design time: no container is created, errors of a connect are swallowed
    // and the store-naming properties may change while connected.
    void SetDesigning(bool on) { designing_ = on; }
    bool Designing() const { return designing_; }

    // The session named by SessionName (raises 1072 for an unknown name).
    TVaultSession& Session() const;
    TVaultDatabaseManager* Connection() const { return connection_; }
    TAbstractPlainFileSystem* Store() const;

    // Datasets that opened through this component.
    void AddDataset(TVaultDataset* ds);
    // With KeepConnection off the component disconnects when its last
    // dataset leaves.
    void RemoveDataset(TVaultDataset* ds);
    const std::vector<TVaultDataset*>& Datasets() const { return datasets_; }
    // A component made for a dataset that found none (freed with it).
    bool Temporary() const { return temporary_; }
    void SetTemporary(bool on) { temporary_ = on; }

    // A temporary component for datasets that name no component of their
    // session: shared by every such dataset with the same names, freed when
    // the last of them leaves (ReleaseTemporary).
    static TVaultDatabase* CreateTemporary(const std::string& sessionName, const std::string& databaseName,
                                           const std::string& fileName);
    static void ReleaseTemporary(TVaultDatabase* db);
    // True while the component closes its datasets (it disconnects).
    bool ClosingDatasets() const { return closingDatasets_; }

private:
    void Connect();
    void Disconnect();
    void ConnectContainer();
    void ConnectStore(const std::string& key, TVaultDatabaseManager::TStoreKind kind);
    void Attach(TVaultDatabaseManager* m);
    void Detach();
    void CheckNotConnected();

    TVaultOwner* owner_;
    std::string name_;
    std::string databaseName_;
    std::string databaseFileName_;
    TDatabaseFileMode fileMode_ = TDatabaseFileMode::dfmNormal;
    std::string password_;
    bool inMemory_ = false;
    bool readOnly_ = false;
    bool keepConnection_ = true;
    bool handleShared_ = false;
    std::string sessionName_;
    bool loading_ = false;
    bool designing_ = false;
    bool temporary_ = false;
    bool closingDatasets_ = false;
    TVaultDatabaseManager* connection_ = nullptr;
    std::vector<TVaultDataset*> datasets_;
};

}  // namespace vault
