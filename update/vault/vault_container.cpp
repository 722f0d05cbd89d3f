/*
 * Builds the container database component and its four tables, so one object serves the versions
 * 2003 to 2009 as ContainerObjects. The constructor names each component for its owner and points
 * the database at the container file. Each table reaches that database through the shared session
 * and database names. SetReadOnly and SetDatabaseFileName later retarget the components.
 */
#include "update/vault/vault_container.h"

#include "update/versions.h"

namespace update {

namespace {

// Settings common to every table: the session and database names match the database component's,
// so the table resolves through it; on disk, no automatic indexes, cache on. Table-specific
// settings, such as CTable's BDE-like filter, follow the call.
void Setup(vault::TVaultTable& t, const char* table) {
    t.SetSessionName(kVaultSessionName);
    t.SetDatabaseName(kVaultDatabaseName);
    t.SetTableName(table);
    t.SetInMemory(false);
    t.SetAutoIndexes(false);
    t.SetCacheEnabled(true);
}

}  // namespace

VaultContainer::VaultContainer(vault::TVaultOwner* owner)
    : database_(owner, "VaultDatabase1"),
      cTable_(owner, "CTable"),
      wTable_(owner, "wTable"),
      kTable_(owner, "kTable"),
      update_(owner, "update") {
    database_.SetSessionName(kVaultSessionName);
    database_.SetDatabaseName(kVaultDatabaseName);
    database_.SetPassword(kVaultPassword);
    database_.SetInMemory(false);
    database_.SetDatabaseFileName(std::string(kContainerFileName));
    Setup(cTable_, "cheat");
    cTable_.SetBDELikeFilter(true);
    Setup(wTable_, "walk");
    Setup(kTable_, "konsole");
    Setup(update_, "update");
}

VaultContainer::~VaultContainer() {
    // Each table is closed here; the database component is left to its own destructor.
    for (vault::TVaultTable* t : {&cTable_, &wTable_, &kTable_, &update_}) t->Close();
}

void VaultContainer::SetReadOnly(bool on) {
    // A connection keeps the mode it was made with: drop it first.
    database_.SetConnected(false);
    database_.SetReadOnly(on);
    // Each table is closed before its mode changes, so none stays open in the old mode.
    for (vault::TVaultTable* t : {&cTable_, &wTable_, &kTable_, &update_}) {
        t->Close();
        t->SetReadOnly(on);
    }
}

void VaultContainer::SetDatabaseFileName(const std::string& path) { database_.SetDatabaseFileName(path); }

}  // namespace update
