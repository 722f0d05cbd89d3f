// The page file: the logical stream of the part files seen as an array of
// pages of one fixed size. Page n occupies logical bytes n * PageSize up to
// (n + 1) * PageSize - 1.
//
// Page 0 holds only the 256-byte container header (the rest of page 0 is
// never written):
//    0    8  signature "AASFSSGN"
//    8    4  u32 header check: XOR of the 61 little-endian u32 words at 12..255
//   12    4  format version, float 2.6 (bytes 66 66 26 40)
//   16    4  i32 page size in bytes
//   20    4  i32 extent size in pages (E)
//   24    4  i32 first managed page number, always 1
//   28    4  i32 GAMPageCount (GAM/SGAM page pairs)
//   32    4  i32 PFSPageCount
//   36    4  i32 number of DIR pages
//   40    4  i32 page number of the first DIR page
//   44    4  i32 number of directory items (deleted ones included)
//   48    4  i32 total page count, page 0 included
//   52  172  container password record; zero without a password
//  224    1  encrypted flag
//  225   31  reserved, zero
//
// Every other page starts with a 32-byte page header and then D = PageSize - 32 data bytes:
//    0    4  i32 next page in a chain (DIR pages, map pages), -1 where none
//    4    4  u32 check value of the data exactly as stored (after encryption)
//    8    1  page type: 1 DIR, 2 GAM, 3 SGAM, 4 PFS, 5 user file map, 6 user file data
//    9    1  encryption: 0 none, 1 encrypted with the container's or the inner file's key
//   10    1  check kind: 0 XOR-32 (written), 1 CRC-16 (accepted), other = none
//   11   21  reserved, zero
#pragma once

#include "container/store/huge_file.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vault {

namespace crypto {
class Cipher;
}

enum class TDatabaseFileMode { dfmCompact, dfmNormal, dfmLarge };

struct FileModeGeometry {
    int32_t pageSize;
    int32_t extentSize;
};
FileModeGeometry GeometryOf(TDatabaseFileMode mode);

enum PageType : uint8_t {
    kPageDir = 1,
    kPageGam = 2,
    kPageSgam = 3,
    kPagePfs = 4,
    kPageMap = 5,
    kPageData = 6,
};

struct PageHeader {
    int32_t next = -1;
    uint32_t check = 0;
    uint8_t type = 0;
    uint8_t encryption = 0;
    uint8_t checkKind = 0;

    static constexpr int kSize = 32;
    void Store(uint8_t* raw) const;
    static PageHeader Load(const uint8_t* raw);
};

struct ContainerHeader {
    static constexpr int kSize = 256;
    static constexpr int kPasswordOffset = 52;
    static constexpr int kPasswordSize = 172;

    int32_t pageSize = 0;
    int32_t extentSize = 0;
    int32_t firstManagedPage = 1;
    int32_t gamPageCount = 0;
    int32_t pfsPageCount = 0;
    int32_t dirPageCount = 0;
    int32_t firstDirPage = -1;
    int32_t itemCount = 0;
    int32_t totalPageCount = 1;
    std::array<uint8_t, kPasswordSize> passwordRecord{};
    bool encrypted = false;
    // Bytes as read, so that fields unknown to us (the version among them) survive a rewrite.
    std::array<uint8_t, kSize> raw{};

    void Store(uint8_t* out);  // fills raw and out, check value included
    // False when the signature or the check value is wrong.
    bool Load(const uint8_t* in);
};

// Minimal page size and extent size of a container.
constexpr int32_t kMinPageSize = 544;
constexpr int32_t kMaxPageSize = 1 << 24;

class TPageFileManager {
public:
    static constexpr int kOpenCreate = 0xFFFF;
    static constexpr int kOpenReadOnly = 0x40;   // read, deny none
    static constexpr int kOpenReadWrite = 0x22;  // read/write, deny write

    // openMode 0xFFFF creates (pageSize and extentSize apply then); otherwise
    // the low two bits give the access (0 read only, 2 read/write) and bit 4
    // exclusive sharing. The password makes the password record of a new
    // container; it is checked one layer up.
    TPageFileManager(platform::Env* env, const std::string& fileName, int64_t maxPartSize, int32_t extentSize,
                     int32_t pageSize, bool inMemory, const std::string& password, int openMode);
    ~TPageFileManager();

    bool ReadOnly() const { return readOnly_; }
    bool Created() const { return created_; }
    int32_t PageSize() const { return header_.pageSize; }
    int32_t DataSize() const { return header_.pageSize - PageHeader::kSize; }
    int32_t ExtentSize() const { return header_.extentSize; }
    int32_t TotalPageCount() const { return header_.totalPageCount; }
    ContainerHeader& Header() { return header_; }
    TVSFSHugeFile& Stream() { return *file_; }
    int LastError() const { return lastError_; }
    void SetLastError(int code) { lastError_ = code; }

    // length < 0 means the whole data size; 0 reads the header alone. With
    // raw set the data are not decrypted. Errors: -7, -9, -11, -12.
    bool ReadPage(int32_t pageNo, PageHeader* header, uint8_t* data, int length, bool raw,
                  const crypto::Cipher* key);
    // Encrypts (into a scratch copy) when the header says so, sets the check
    // value and writes header and data. length 0 writes the header alone.
    // Errors: -8, -10, -13.
    bool WritePage(int32_t pageNo, PageHeader& header, const uint8_t* data, int length, const crypto::Cipher* key);

    // Several pages at consecutive numbers in one transfer: buffer holds
    // count * PageSize bytes (page headers included).
    bool ReadPageRun(int32_t firstPage, int32_t count, uint8_t* buffer);
    bool WritePageRun(int32_t firstPage, int32_t count, const uint8_t* buffer);
    // Checks and decrypts one page taken from a run; sets the error code.
    // When the check fails the data bytes are left in no particular state.
    bool DecodePage(const uint8_t* page, PageHeader* header, uint8_t* data, int length, bool raw,
                    const crypto::Cipher* key);
    // Encrypts data in place when the header asks for it, then sets the check value.
    bool EncodePage(PageHeader& header, uint8_t* data, int length, const crypto::Cipher* key);

    void AppendPages(int32_t count);  // grows the page count (and the file) and saves the header
    void SaveHeader();
    void Flush();

    int64_t PageOffset(int32_t pageNo) const { return static_cast<int64_t>(pageNo) * header_.pageSize; }

private:
    // The page's check value over data, then decryption in place when the
    // header says so and raw is false; a page that fails its check is left
    // as it was read. Sets the error code.
    bool CheckAndDecrypt(const PageHeader& h, uint8_t* data, int length, bool raw, const crypto::Cipher* key);

    platform::Env* env_;
    std::unique_ptr<TVSFSHugeFile> file_;
    ContainerHeader header_;
    bool readOnly_ = false;
    bool created_ = false;
    int lastError_ = 0;
    std::vector<uint8_t> scratch_;
};

}  // namespace vault
