// The container objects of the main window for the versions 2003 to 2009:
// the database component VaultDatabase1 ("tipstrove", password
// "470215836", session "Default", on disk) and the tables CTable ("cheat",
// BDE-like filter on), wTable ("walk"), kTable ("konsole") and update
// ("update"), all of the database "tipstrove", on disk, automatic indexes
// off, record cache on, closed.
#pragma once

#include <string>

#include "container/database.h"
#include "container/vault_dataset.h"
#include "update/run.h"

namespace update {

inline constexpr const char* kVaultDatabaseName = "tipstrove";
inline constexpr const char* kVaultPassword = "470215836";
inline constexpr const char* kVaultSessionName = "Default";

class VaultContainer : public ContainerObjects {
public:
    // The file name starts as the bare "tipstrove.edb".
    explicit VaultContainer(vault::TVaultOwner* owner = nullptr);
    ~VaultContainer() override;

    vault::TVaultDatabase& VaultDatabase1() { return database_; }

    void SetDatabaseFileName(const std::string& path) override;
    db::TDataSet& CTable() override { return cTable_; }
    db::TDataSet& wTable() override { return wTable_; }
    db::TDataSet& kTable() override { return kTable_; }
    db::TDataSet& update() override { return update_; }
    // The database component and the four tables (closed) read only.
    void SetReadOnly(bool on) override;

private:
    // The tables go before the database they belong to.
    vault::TVaultDatabase database_;
    vault::TVaultTable cTable_, wTable_, kTable_, update_;
};

}  // namespace update
