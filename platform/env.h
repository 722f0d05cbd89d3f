// The seam around the operating system for files, names and time. Engines
// take an Env* (usually Env::Default()); tests may pass their own.
#pragma once

#include "platform/file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Env {
public:
    virtual ~Env() = default;
    // The Env that engines use when they are given none: the one set with
    // SetDefault, else the fault-injecting one that the TIP_FAULT_*
    // environment variables ask for (platform/fault_env.h), else System().
    static Env* Default();
    // The operating system's files, names and time.
    static Env* System();
    // Makes env the default (null: back to the above); returns the previous
    // setting. The Env must outlive its use as the default.
    static Env* SetDefault(Env* env);

    // Names come from Windows, where letter case does not matter: when the
    // exact path does not exist, each component is matched without regard
    // to case (as Wine does). A new file keeps the name as given.
    virtual std::string ResolvePath(const std::string& path) = 0;

    virtual std::unique_ptr<File> OpenFile(const std::string& path, Access access, ShareMode share,
                                           Disposition disposition, Status* status) = 0;
    virtual bool FileExists(const std::string& path) = 0;
    virtual bool DirectoryExists(const std::string& path) = 0;
    virtual Status DeleteFile(const std::string& path) = 0;
    virtual Status RenameFile(const std::string& from, const std::string& to) = 0;
    virtual Status CreateDirectories(const std::string& path) = 0;
    // Plain names (no folder) of the entries of a folder; empty when it cannot be read.
    virtual std::vector<std::string> ListDirectory(const std::string& path) = 0;

    // Local date and time as a day number since 30 December 1899, the fraction the time of day.
    virtual double Now() = 0;
    // Milliseconds since some fixed point, never going back.
    virtual uint64_t TickCount() = 0;
};

}  // namespace platform
