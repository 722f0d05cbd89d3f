// Sessions of the container engine: the process-wide session list with its
// default session "Default", session names, and the session lock under
// which every dataset operation runs.
//
// The session lock: the first entry of a session enters the process-wide
// critical section VaultSessionLock() (shared by all sessions) and makes the
// session active; nested entries only count; the last exit leaves the
// critical section. The list of sessions (and of the components that name
// them) has a critical section of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vault {

class TVaultDatabase;
class TVaultDataset;

// Codes and texts of the session and database errors (ETblException).
enum : int {
    kErrInvalidSessionName = 1072,
    kErrSessionActive = 1073,
    kErrAutoSessionNameSet = 1074,
    kErrDuplicateSessionName = 1075,
    kErrSessionNameMissing = 1076,
    kErrAutoSessionMultiple = 1078,
    kErrAutoSessionExists = 1079,
    kErrDatabaseOpen = 1080,
    kErrHandleOtherSession = 1084,
    kErrNotEditing = 1085,
    kErrFieldNotIndexed = 1086,
};

// The form or data-module that owns components. AutoSessionName names a
// session after it and moves its other components into that session.
class TVaultOwner {
public:
    explicit TVaultOwner(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }

private:
    std::string name_;
};

class TVaultSession {
public:
    // A session joins the process-wide list. The first session of the
    // process is always the default session: it is made before any other.
    explicit TVaultSession(TVaultOwner* owner = nullptr, std::string componentName = std::string());
    ~TVaultSession();
    TVaultSession(const TVaultSession&) = delete;
    TVaultSession& operator=(const TVaultSession&) = delete;

    // The default session "Default", made on first use.
    static TVaultSession& Default();
    // The session of that name (without regard to case); an empty name is
    // the default session. Raises "Invalid session name '%s'" (1072) for an
    // unknown name.
    static TVaultSession& Find(const std::string& name, const std::string& component = std::string());
    // Nullptr when there is none.
    static TVaultSession* Lookup(const std::string& name);
    static std::vector<TVaultSession*> Sessions();

    const std::string& Name() const { return componentName_; }
    TVaultOwner* Owner() const { return owner_; }

    bool Active() const { return active_; }
    // Activating fails without a name ("Session name missing", 1076) and
    // activates the default session as well; deactivating disconnects the
    // session's database components.
    void SetActive(bool active);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    const std::string& SessionName() const { return sessionName_; }
    void SetSessionName(const std::string& name);
    bool AutoSessionName() const { return autoSessionName_; }
    void SetAutoSessionName(bool on);
    bool KeepConnections() const { return keepConnections_; }
    void SetKeepConnections(bool on) { keepConnections_ = on; }

    // OnPassword: asked for a password (return false to give up).
    std::function<bool(TVaultSession&, std::string* password)> OnPassword;
    std::function<void(TVaultSession&)> OnStartup;

    // The database components whose SessionName names this session.
    std::vector<TVaultDatabase*> Databases() const;
    // A database component of this session by DatabaseName (without regard
    // to case); with an empty name, one whose DatabaseFileName equals
    // fileName. Nullptr when there is none.
    TVaultDatabase* FindDatabase(const std::string& databaseName, const std::string& fileName) const;

    // The session lock (see the top of this file). Lock makes the session
    // active.
    void Lock();
    void Unlock();
    int LockCount() const { return lockCount_; }

    // Components register themselves so that sessions can find them.
    static void RegisterDatabase(TVaultDatabase* db);
    static void UnregisterDatabase(TVaultDatabase* db);
    static void RegisterDataset(TVaultDataset* ds);
    static void UnregisterDataset(TVaultDataset* ds);

private:
    struct DefaultTag {};
    TVaultSession(DefaultTag);
    bool NamesThis(const std::string& sessionName) const;
    void MakeAutoName();
    void Raise(int code, const std::string& message) const;

    TVaultOwner* owner_ = nullptr;
    std::string componentName_;
    std::string sessionName_;
    bool active_ = false;
    bool autoSessionName_ = false;
    bool keepConnections_ = true;
    bool isDefault_ = false;
    int autoSlot_ = -1;
    int lockCount_ = 0;
};

// Holds a session's lock for a scope.
class TVaultSessionLock {
public:
    explicit TVaultSessionLock(TVaultSession& session) : session_(session) { session_.Lock(); }
    ~TVaultSessionLock() { session_.Unlock(); }
    TVaultSessionLock(const TVaultSessionLock&) = delete;
    TVaultSessionLock& operator=(const TVaultSessionLock&) = delete;

private:
    TVaultSession& session_;
};

// Text helpers of this layer.
bool SameTextCI(const std::string& a, const std::string& b);

}  // namespace vault
