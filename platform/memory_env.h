// An Env whose files live in memory: for tools and tests that hand the
// engines file images they made or received (and for reading damaged
// images without touching a disk).
//
// Paths are plain strings; folders exist by the files below them and by
// CreateDirectories. Names resolve without regard to letter case, as on
// disk. The share-mode rules of platform/file.h hold between the handles
// of one MemoryEnv. A file lives as long as the Env or a handle on it does.
//
// A capacity limits the bytes all files may hold together: a write or a
// growth past it fails as on a full disk, so that a damaged file cannot make
// an engine fill the memory.
#pragma once

#include "platform/env.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {

class MemoryEnv final : public Env {
public:
    explicit MemoryEnv(int64_t capacity = INT64_MAX);
    ~MemoryEnv() override;
    MemoryEnv(const MemoryEnv&) = delete;
    MemoryEnv& operator=(const MemoryEnv&) = delete;

    // Puts a file in place (replacing one of that name, folders implied) and
    // returns false when it does not fit the capacity.
    bool SetFile(const std::string& path, std::vector<uint8_t> bytes);
    bool SetFile(const std::string& path, const uint8_t* data, size_t size);
    // The bytes of a file, nothing when there is none (the name resolves).
    std::optional<std::vector<uint8_t>> FileBytes(const std::string& path);
    // Bytes held by all files together.
    int64_t BytesUsed() const;
    // The clock that Now() and TickCount() read; both stand still unless set.
    void SetNow(double dayNumber) { now_ = dayNumber; }
    void SetTickCount(uint64_t ms) { ticks_ = ms; }

    std::string ResolvePath(const std::string& path) override;
    std::unique_ptr<File> OpenFile(const std::string& path, Access access, ShareMode share,
                                   Disposition disposition, Status* status) override;
    bool FileExists(const std::string& path) override;
    bool DirectoryExists(const std::string& path) override;
    Status DeleteFile(const std::string& path) override;
    Status RenameFile(const std::string& from, const std::string& to) override;
    Status CreateDirectories(const std::string& path) override;
    std::vector<std::string> ListDirectory(const std::string& path) override;
    double Now() override { return now_; }
    uint64_t TickCount() override { return ticks_; }

    struct Shared;  // the store behind the Env and its handles

private:
    std::shared_ptr<Shared> shared_;
    double now_ = 40179.0;  // 1 January 2010
    uint64_t ticks_ = 0;
};

}  // namespace platform
