/*
 * Keeps one process-wide registry, guarded by a recursive mutex, of the sessions and of the
 * database and dataset components that name them. Default() makes the default session on first
 * use. The public constructor, Lookup and Sessions call it before anything else, so the default
 * session comes first in the list. Sessions match names without regard to case. AutoSessionName
 * builds a name from the owner plus a free slot number and passes it to the owner's registered
 * components. Lock and Unlock enter and leave the shared VaultSessionLock() with a nesting count,
 * and the first entry activates the session.
 */
#include "container/session.h"

#include "container/database.h"
#include "container/store/store_error.h"
#include "container/table/data_manager.h"
#include "container/vault_dataset.h"
#include "db/variant.h"

#include <algorithm>
#include <mutex>

namespace vault {

// Equal when the engine's Windows-1252 text comparison returns 0, so names match without regard to
// case.
bool SameTextCI(const std::string& a, const std::string& b) { return db::CompareText1252(a, b) == 0; }

namespace {

// The session list and the registered components, under one critical section.
struct Registry {
    // Guards every vector below and defaultSession; being recursive, a thread already holding it
    // may lock it again.
    std::recursive_mutex mutex;
    std::vector<TVaultSession*> sessions;
    std::vector<TVaultDatabase*> databases;
    std::vector<TVaultDataset*> datasets;
    // Slot i is true while an auto-named session holds the number i + 1, or after that name was
    // found taken by another session.
    std::vector<bool> autoSlots;
    TVaultSession* defaultSession = nullptr;
};

// Function-local static initialization runs once even under concurrent first calls.
Registry& Reg() {
    // Never destroyed: components may outlive static destruction order.
    static Registry* r = new Registry;
    return *r;
}

// Replaces only the first "%s"; text without one comes back unchanged, e.g. Format("Invalid
// session name '%s'", "X") gives "Invalid session name 'X'".
std::string Format(const std::string& text, const std::string& arg) {
    const size_t at = text.find("%s");
    if (at == std::string::npos) return text;
    return text.substr(0, at) + arg + text.substr(at + 2);
}

}  // namespace

// isDefault_ lets NamesThis claim components whose session name is empty.
TVaultSession::TVaultSession(DefaultTag) : componentName_(), sessionName_("Default"), isDefault_(true) {}

TVaultSession& TVaultSession::Default() {
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    if (!r.defaultSession) {
        r.defaultSession = new TVaultSession(DefaultTag{});
        // Inserted at the front so that Lookup and Sessions meet it first.
        r.sessions.insert(r.sessions.begin(), r.defaultSession);
    }
    return *r.defaultSession;
}

TVaultSession::TVaultSession(TVaultOwner* owner, std::string componentName)
    : owner_(owner), componentName_(std::move(componentName)) {
    // Runs before this constructor takes the lock, so the default session is already listed ahead
    // of this one.
    Default();
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    if (owner_) {
        // An owner with an auto-named session accepts no further session, because that session
        // renames the owner's components.
        for (TVaultSession* s : r.sessions) {
            if (s->owner_ == owner_ && s->autoSessionName_)
                throw ETblException(kErrAutoSessionExists,
                                    Format("Cannot add a session to the form or data-module while session '%s' "
                                           "has AutoSessionName enabled",
                                           s->sessionName_),
                                    componentName_);
        }
    }
    r.sessions.push_back(this);
}

TVaultSession::~TVaultSession() {
    // Closes this session's databases; any exception is dropped so that the destructor itself does
    // not throw.
    try {
        SetActive(false);
    } catch (...) {
    }
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    // Frees the auto slot so that its number can be given out again.
    if (autoSlot_ >= 0 && autoSlot_ < static_cast<int>(r.autoSlots.size())) r.autoSlots[autoSlot_] = false;
    r.sessions.erase(std::remove(r.sessions.begin(), r.sessions.end(), this), r.sessions.end());
}

void TVaultSession::Raise(int code, const std::string& message) const {
    throw ETblException(code, message, componentName_);
}

TVaultSession* TVaultSession::Lookup(const std::string& name) {
    // Default() also makes sure "Default" exists for the name search below.
    if (name.empty()) return &Default();
    Default();
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    for (TVaultSession* s : r.sessions)
        if (SameTextCI(s->sessionName_, name)) return s;
    return nullptr;
}

TVaultSession& TVaultSession::Find(const std::string& name, const std::string& component) {
    TVaultSession* s = Lookup(name);
    if (!s) throw ETblException(kErrInvalidSessionName, Format("Invalid session name '%s'", name), component);
    return *s;
}

std::vector<TVaultSession*> TVaultSession::Sessions() {
    Default();
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    return r.sessions;
}

bool TVaultSession::NamesThis(const std::string& sessionName) const {
    // Components with an empty session name belong to the default session only.
    if (sessionName.empty()) return isDefault_;
    return !sessionName_.empty() && SameTextCI(sessionName, sessionName_);
}

void TVaultSession::SetActive(bool active) {
    // Calls that do not change the state return at once, and OnStartup does not run again.
    if (active == active_) return;
    if (active) {
        if (sessionName_.empty()) Raise(kErrSessionNameMissing, "Session name missing");
        // Activating any named session activates the default session first.
        if (!isDefault_) Default().SetActive(true);
        active_ = true;
        if (OnStartup) OnStartup(*this);
        return;
    }
    // Databases close under the process-wide session lock, so they are not closed during a dataset
    // operation that holds that lock.
    std::lock_guard<std::recursive_mutex> lock(VaultSessionLock());
    for (TVaultDatabase* db : Databases()) db->Close();
    active_ = false;
}

void TVaultSession::SetSessionName(const std::string& name) {
    // Checked before the active test, so setting the same name again succeeds even on an active
    // session.
    if (name == sessionName_) return;
    if (active_) Raise(kErrSessionActive, "Cannot perform this operation on an active session");
    if (autoSessionName_) Raise(kErrAutoSessionNameSet, "Cannot modify SessionName while AutoSessionName is enabled");
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    // Empty names are not checked, so several sessions may share an empty name.
    for (TVaultSession* s : r.sessions)
        if (s != this && !name.empty() && SameTextCI(s->sessionName_, name))
            Raise(kErrDuplicateSessionName, Format("Duplicate session name '%s'", name));
    sessionName_ = name;
}

void TVaultSession::SetAutoSessionName(bool on) {
    if (on == autoSessionName_) return;
    if (active_) Raise(kErrSessionActive, "Cannot perform this operation on an active session");
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    // Turning the option off keeps the generated name but releases its slot.
    if (!on) {
        autoSessionName_ = false;
        if (autoSlot_ >= 0 && autoSlot_ < static_cast<int>(r.autoSlots.size())) r.autoSlots[autoSlot_] = false;
        autoSlot_ = -1;
        return;
    }
    if (owner_) {
        for (TVaultSession* s : r.sessions)
            if (s != this && s->owner_ == owner_)
                Raise(kErrAutoSessionMultiple,
                      "Cannot enable AutoSessionName property with more than one session on a form or data-module");
    }
    MakeAutoName();
    autoSessionName_ = true;
    if (!owner_) return;
    // Moves the owner's already registered databases and datasets into the newly generated session
    // name.
    for (TVaultDatabase* db : r.databases)
        if (db->Owner() == owner_) db->SetSessionName(sessionName_);
    for (TVaultDataset* ds : r.datasets)
        if (ds->Owner() == owner_) ds->SetSessionName(sessionName_);
}

void TVaultSession::MakeAutoName() {
    Registry& r = Reg();
    const std::string base = owner_ ? owner_->Name() : std::string("Session");
    // Reads the registry unlocked, so callers must hold its mutex. Example: owner "Form1" with
    // slots [true, false] picks slot 1 and the name "Form1_2". If another session is called
    // "form1_2", slot 1 stays marked, and the next pass appends slot 2 and the name "Form1_3".
    for (;;) {
        size_t slot = 0;
        while (slot < r.autoSlots.size() && r.autoSlots[slot]) ++slot;
        if (slot == r.autoSlots.size()) r.autoSlots.push_back(false);
        r.autoSlots[slot] = true;
        const std::string name = base + "_" + std::to_string(slot + 1);
        bool taken = false;
        for (TVaultSession* s : r.sessions) taken = taken || (s != this && SameTextCI(s->sessionName_, name));
        if (taken) continue;  // the slot stays marked: that name belongs to someone else
        autoSlot_ = static_cast<int>(slot);
        sessionName_ = name;
        return;
    }
}

std::vector<TVaultDatabase*> TVaultSession::Databases() const {
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    std::vector<TVaultDatabase*> out;
    for (TVaultDatabase* db : r.databases)
        if (NamesThis(db->SessionName())) out.push_back(db);
    return out;
}

TVaultDatabase* TVaultSession::FindDatabase(const std::string& databaseName, const std::string& fileName) const {
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    for (TVaultDatabase* db : r.databases) {
        if (!NamesThis(db->SessionName())) continue;
        // A non-empty databaseName decides alone; fileName is consulted only when databaseName is
        // empty.
        if (!databaseName.empty()) {
            if (SameTextCI(db->DatabaseName(), databaseName)) return db;
        } else if (!fileName.empty() && SameTextCI(db->DatabaseFileName(), fileName)) {
            return db;
        }
    }
    return nullptr;
}

void TVaultSession::Lock() {
    VaultSessionLock().lock();
    // The count changes only while the critical section is held. If activation fails, the count
    // and the lock are both undone before the exception goes on.
    if (lockCount_++ == 0 && !active_) {
        try {
            SetActive(true);
        } catch (...) {
            --lockCount_;
            VaultSessionLock().unlock();
            throw;
        }
    }
}

void TVaultSession::Unlock() {
    // Must pair with an earlier Lock on the same thread; the session stays active after the count
    // reaches zero.
    --lockCount_;
    VaultSessionLock().unlock();
}

void TVaultSession::RegisterDatabase(TVaultDatabase* db) {
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    r.databases.push_back(db);
    // A component registered after its owner's session turned on AutoSessionName takes that
    // session's name at once.
    if (db->Owner())
        for (TVaultSession* s : r.sessions)
            if (s->owner_ == db->Owner() && s->autoSessionName_) db->SetSessionName(s->sessionName_);
}

void TVaultSession::UnregisterDatabase(TVaultDatabase* db) {
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    // The erase-remove idiom drops every occurrence of the pointer.
    r.databases.erase(std::remove(r.databases.begin(), r.databases.end(), db), r.databases.end());
}

void TVaultSession::RegisterDataset(TVaultDataset* ds) {
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    r.datasets.push_back(ds);
    if (ds->Owner())
        for (TVaultSession* s : r.sessions)
            if (s->owner_ == ds->Owner() && s->autoSessionName_) ds->SetSessionName(s->sessionName_);
}

void TVaultSession::UnregisterDataset(TVaultDataset* ds) {
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    r.datasets.erase(std::remove(r.datasets.begin(), r.datasets.end(), ds), r.datasets.end());
}

}  // namespace vault
