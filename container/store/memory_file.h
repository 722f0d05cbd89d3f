// A platform::File held wholly in memory: the parts of an in-memory
// container and the files of the memory store.
#pragma once

#include "platform/file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vault {

class MemoryFile : public platform::File {
public:
    explicit MemoryFile(std::string path, platform::Access access = platform::Access::ReadWrite)
        : path_(std::move(path)), access_(access) {}

    int64_t ReadAt(int64_t offset, void* buf, int64_t n) override;
    bool WriteAt(int64_t offset, const void* buf, int64_t n) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    bool SetSize(int64_t n) override;
    bool Flush() override { return true; }
    const std::string& Path() const override { return path_; }
    platform::Access access() const override { return access_; }

    std::vector<uint8_t>& bytes() { return data_; }

private:
    std::string path_;
    platform::Access access_;
    std::vector<uint8_t> data_;
};

}  // namespace vault
