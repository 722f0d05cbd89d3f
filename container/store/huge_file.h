// Part files: the byte stream of a container split over one or more disk
// files ("tipstrove.edb", "tipstrove.edb1", "tipstrove.edb2", ...).
//
// Every part starts with a 280-byte part header:
//    0    8  signature "AAMVHFSS"
//    8    8  i64 maximum part size in bytes, header included
//   16  261  file name (no folder) of the next part, NUL-terminated; all zero in the last part
//  277    3  reserved, zero
// followed by at most (maximum part size - 280) bytes of the logical stream.
// With C that capacity, logical offset L lies in part L div C at byte
// 280 + L mod C. The first part may sit at an embedded offset E inside a
// larger file; then every position in the first part is shifted by E and
// the logical size is the sum of (part size - 280) minus E.
#pragma once

#include "platform/env.h"
#include "platform/file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vault {

class TVSFSHugeFile {
public:
    static constexpr int64_t kPartHeaderSize = 280;
    static constexpr int64_t kMinPartSize = 380;
    // New containers use one fixed maximum part size: in practice one part.
    static constexpr int64_t kDefaultMaxPartSize = 0x7FFFFFFFFFFFFFFELL;
    static constexpr int64_t kScanBlockSize = 65535;
    static constexpr int64_t kCopyBlockSize = 61440;

    // maxPartSize < 0 takes the default; the value stored in an existing
    // container's first part governs once it is opened.
    TVSFSHugeFile(platform::Env* env, std::string fileName, int64_t maxPartSize, bool inMemory, bool exclusive,
                  bool readOnly);
    ~TVSFSHugeFile();
    TVSFSHugeFile(const TVSFSHugeFile&) = delete;
    TVSFSHugeFile& operator=(const TVSFSHugeFile&) = delete;

    void Open();
    void Create();
    void Close();
    bool IsOpen() const { return open_; }

    // Stream interface over the logical bytes.
    enum Origin { kFromBeginning = 0, kFromCurrent = 1, kFromEnd = 2 };
    int64_t Seek(int64_t offset, int origin);
    int64_t Position() const { return position_; }
    int64_t Read(void* buffer, int64_t count);         // raises when the position lies past the end
    int64_t Write(const void* buffer, int64_t count);  // returns the count written
    void ReadBuffer(void* buffer, int64_t count);      // raises on a short transfer
    void WriteBuffer(const void* buffer, int64_t count);

    // Positioned forms used by the page file; they do not move the position.
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count);   // count read, -1 on error
    bool WriteAt(int64_t offset, const void* buffer, int64_t count);

    int64_t Size() const { return size_; }
    void SetSize(int64_t newSize);
    void Flush();

    const std::string& FileName() const { return fileName_; }
    int64_t MaxPartSize() const { return maxPartSize_; }
    int64_t EmbeddedOffset() const { return embedded_; }
    bool ReadOnly() const { return readOnly_; }
    int PartCount() const { return static_cast<int>(parts_.size()); }
    std::vector<std::string> PartPaths() const;

private:
    struct Part {
        std::unique_ptr<platform::File> file;
        std::string path;
        int64_t base = 0;  // physical offset of the part's first logical byte
    };

    int64_t Capacity() const { return maxPartSize_ - kPartHeaderSize; }
    std::unique_ptr<platform::File> OpenPart(const std::string& path, platform::Disposition disposition,
                                             platform::Status* status);
    int64_t FindEmbeddedOffset(platform::File& file);
    void WritePartHeader(Part& part, int64_t headerOffset, const std::string& nextName);
    std::string NextFreePartPath();
    void AddPart();
    void DeleteLastPart();
    std::string Folder() const;
    static std::string BaseName(const std::string& path);

    platform::Env* env_;
    std::string fileName_;
    int64_t maxPartSize_;
    bool inMemory_;
    bool exclusive_;
    bool readOnly_;
    bool open_ = false;
    int64_t embedded_ = 0;
    int64_t size_ = 0;
    int64_t position_ = 0;
    std::vector<Part> parts_;
};

}  // namespace vault
