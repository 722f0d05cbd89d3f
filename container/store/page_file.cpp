/*
 * Reads, validates and writes the container header in page 0 and the pages after it, with per-page
 * check values and optional encryption. TPageFileManager owns the part-file stream. Its
 * constructor either creates a new container and saves a fresh header, or opens one and rejects a
 * header whose signature, check value or sizes are unsound. Single pages go through ReadPage and
 * WritePage, which clamp the length to D and pass data through CheckAndDecrypt or EncodePage. Runs
 * of whole pages move as stored through ReadPageRun and WritePageRun and are decoded one by one
 * with DecodePage.
 */
#include "container/store/page_file.h"

#include "container/crypto/checks.h"
#include "container/crypto/cipher.h"
#include "container/crypto/password.h"
#include "container/store/le.h"
#include "container/store/store_error.h"

#include <algorithm>
#include <cstring>

namespace vault {

namespace {
constexpr char kSignature[8] = {'A', 'A', 'S', 'F', 'S', 'S', 'G', 'N'};
constexpr uint8_t kVersion[4] = {0x66, 0x66, 0x26, 0x40};  // float 2.6
const char* const kCorruptHeader = "TVSingleFileSystem.LoadHeader - Invalid VSFS file, header is corrupted.";
}  // namespace

// Any value not listed, dfmNormal included, gets 4096-byte pages in extents of 8.
FileModeGeometry GeometryOf(TDatabaseFileMode mode) {
    switch (mode) {
        case TDatabaseFileMode::dfmCompact: return {544, 2};
        case TDatabaseFileMode::dfmLarge: return {8192, 16};
        case TDatabaseFileMode::dfmNormal: break;
    }
    return {4096, 8};
}

void PageHeader::Store(uint8_t* raw) const {
    // Zeroing first keeps the reserved bytes 11..31 at zero.
    std::memset(raw, 0, kSize);
    le::PutI32(raw, next);
    le::PutU32(raw + 4, check);
    raw[8] = type;
    raw[9] = encryption;
    raw[10] = checkKind;
}

PageHeader PageHeader::Load(const uint8_t* raw) {
    PageHeader h;
    h.next = le::I32(raw);
    h.check = le::U32(raw + 4);
    h.type = raw[8];
    h.encryption = raw[9];
    h.checkKind = raw[10];
    return h;
}

void ContainerHeader::Store(uint8_t* out) {
    // A header never loaded has no signature in raw, so it starts from zeros plus signature and
    // version. A loaded one keeps its bytes, so reserved and unknown fields are written back as
    // read.
    if (std::memcmp(raw.data(), kSignature, 8) != 0) {
        raw.fill(0);
        std::memcpy(raw.data(), kSignature, 8);
        std::memcpy(raw.data() + 12, kVersion, 4);
    }
    uint8_t* r = raw.data();
    le::PutI32(r + 16, pageSize);
    le::PutI32(r + 20, extentSize);
    le::PutI32(r + 24, firstManagedPage);
    le::PutI32(r + 28, gamPageCount);
    le::PutI32(r + 32, pfsPageCount);
    le::PutI32(r + 36, dirPageCount);
    le::PutI32(r + 40, firstDirPage);
    le::PutI32(r + 44, itemCount);
    le::PutI32(r + 48, totalPageCount);
    std::memcpy(r + kPasswordOffset, passwordRecord.data(), kPasswordSize);
    r[224] = encrypted ? 1 : 0;
    // Computed last, over bytes 12..255 after every field is in place, so the check covers the new
    // values.
    le::PutU32(r + 8, crypto::XOR32(r + 12, kSize - 12));
    std::memcpy(out, r, kSize);
}

bool ContainerHeader::Load(const uint8_t* in) {
    // raw and the fields change only after both signature and check value pass, so a failed Load
    // leaves the header as it was.
    if (std::memcmp(in, kSignature, 8) != 0) return false;
    if (le::U32(in + 8) != crypto::XOR32(in + 12, kSize - 12)) return false;
    std::memcpy(raw.data(), in, kSize);
    pageSize = le::I32(in + 16);
    extentSize = le::I32(in + 20);
    firstManagedPage = le::I32(in + 24);
    gamPageCount = le::I32(in + 28);
    pfsPageCount = le::I32(in + 32);
    dirPageCount = le::I32(in + 36);
    firstDirPage = le::I32(in + 40);
    itemCount = le::I32(in + 44);
    totalPageCount = le::I32(in + 48);
    std::memcpy(passwordRecord.data(), in + kPasswordOffset, kPasswordSize);
    encrypted = in[224] == 1;
    return true;
}

TPageFileManager::TPageFileManager(platform::Env* env, const std::string& fileName, int64_t maxPartSize,
                                   int32_t extentSize, int32_t pageSize, bool inMemory, const std::string& password,
                                   int openMode)
    : env_(env ? env : platform::Env::Default()) {
    // kOpenReadOnly 0x40 has low bits 0 and is read only. kOpenReadWrite 0x22 has low bits 2.
    // Neither sets 0x10, so exclusive sharing needs it added. Creating is never read only or
    // exclusive.
    created_ = openMode == kOpenCreate;
    readOnly_ = !created_ && (openMode & 3) == 0;
    const bool exclusive = !created_ && (openMode & 0x10) != 0;
    if (created_) {
        if (pageSize < kMinPageSize)
            throw EVSFSError("TPageFileManager.Create - page size should be >= " + std::to_string(kMinPageSize) +
                             "bytes .");
        if (extentSize < 1) throw EVSFSError("TPageFileManager.Create - extent page count should be >= 1 Page.");
        // Both sides are scaled by 8, so the test is extentSize > D: with 4096-byte pages an
        // extent may hold up to 4064 pages.
        if (pageSize > kMaxPageSize || static_cast<int64_t>(extentSize) * 8 > static_cast<int64_t>(pageSize - 32) * 8)
            throw EVSFSError("TPageFileManager.Create - extent page count is too large for the page size.");
        header_.pageSize = pageSize;
        header_.extentSize = extentSize;
        if (!password.empty()) {
            // Made before the old file is replaced: a refused password leaves it alone.
            header_.passwordRecord = crypto::MakePasswordRecord(password);
            header_.encrypted = true;
        }
        // SaveHeader writes the 256 header bytes at logical offset 0; totalPageCount starts at 1,
        // counting page 0 alone.
        file_ = std::make_unique<TVSFSHugeFile>(env_, fileName, maxPartSize, inMemory, false, false);
        file_->Create();
        SaveHeader();
        return;
    }
    file_ = std::make_unique<TVSFSHugeFile>(env_, fileName, maxPartSize, inMemory, exclusive, readOnly_);
    file_->Open();
    uint8_t raw[ContainerHeader::kSize];
    // A short read, as from a file under 256 bytes, counts as a corrupt header.
    if (file_->ReadAt(0, raw, sizeof raw) != static_cast<int64_t>(sizeof raw) || !header_.Load(raw))
        throw EVSFSError(kCorruptHeader);
    // The page size first: the data size is only computed from a sound one.
    if (header_.pageSize < kMinPageSize || header_.pageSize > kMaxPageSize) throw EVSFSError(kCorruptHeader);
    const int32_t d = header_.pageSize - PageHeader::kSize;
    // The same extent limit as on create, plus a first managed page of 1 and counts that are not
    // negative.
    if (header_.extentSize < 1 || header_.extentSize > d || header_.totalPageCount < 1 || header_.firstManagedPage != 1 ||
        header_.itemCount < 0 || header_.dirPageCount < 0 || header_.gamPageCount < 0 || header_.pfsPageCount < 0)
        throw EVSFSError(kCorruptHeader);
}

TPageFileManager::~TPageFileManager() {
    if (file_ && file_->IsOpen()) file_->Close();
}

void TPageFileManager::SaveHeader() {
    // A read-only container returns without writing or raising.
    if (readOnly_) return;
    uint8_t raw[ContainerHeader::kSize];
    header_.Store(raw);
    if (!file_->WriteAt(0, raw, sizeof raw)) throw EVSFSError("TVSFSHugeFile.WriteBuffer - Stream write error");
}

void TPageFileManager::Flush() { file_->Flush(); }

void TPageFileManager::AppendPages(int32_t count) {
    if (count <= 0) return;
    const int32_t total = header_.totalPageCount + count;
    // The file grows before the count is raised and saved: 10 pages of 4096 bytes plus 3 give a
    // size of 13 * 4096 = 53248 bytes.
    file_->SetSize(PageOffset(total));
    header_.totalPageCount = total;
    SaveHeader();
}

bool TPageFileManager::CheckAndDecrypt(const PageHeader& h, uint8_t* data, int length, bool raw,
                                       const crypto::Cipher* key) {
    bool good = true;
    // The check runs over the bytes as stored, before decryption, since EncodePage computes it
    // after encryption. Check kinds other than 0 and 1 skip it and count as good.
    if (h.checkKind == 0) good = crypto::XOR32(data, static_cast<size_t>(length)) == h.check;
    else if (h.checkKind == 1) good = crypto::CRC16(data, static_cast<size_t>(length)) == h.check;
    if (!good) {
        lastError_ = kPageCheckMismatch;
        return false;
    }
    // With raw set, or an encryption byte other than 1, the bytes are returned as stored.
    if (!raw && h.encryption == 1) {
        if (!key) {
            lastError_ = kPageDecrypt;
            return false;
        }
        key->Decrypt(data, static_cast<size_t>(length));
    }
    return true;
}

bool TPageFileManager::DecodePage(const uint8_t* page, PageHeader* header, uint8_t* data, int length, bool raw,
                                  const crypto::Cipher* key) {
    const PageHeader h = PageHeader::Load(page);
    if (header) *header = h;
    // Only the header is filled here. length is not clamped in this method, so the caller keeps it
    // within D.
    if (length == 0) return true;
    // Only encrypted, XOR-checked pages with a key take the one-pass path; every other case copies
    // the bytes and uses CheckAndDecrypt.
    if (!raw && h.encryption == 1 && h.checkKind == 0 && key) {
        // Check value and decryption in one pass (straight into data when it
        // lies elsewhere); on a mismatch the data are not to be used.
        if (key->DecryptChecked(page + PageHeader::kSize, data, static_cast<size_t>(length)) != h.check) {
            lastError_ = kPageCheckMismatch;
            return false;
        }
        return true;
    }
    // When data already points at this page's data bytes inside the run buffer, decoding happens
    // in place with no copy.
    if (page + PageHeader::kSize != data) std::memcpy(data, page + PageHeader::kSize, static_cast<size_t>(length));
    return CheckAndDecrypt(h, data, length, raw, key);
}

bool TPageFileManager::ReadPage(int32_t pageNo, PageHeader* header, uint8_t* data, int length, bool raw,
                                const crypto::Cipher* key) {
    lastError_ = 0;
    const int32_t d = DataSize();
    // With 4096-byte pages, length -1 or 5000 becomes 4064.
    if (length < 0 || length > d) length = d;
    if (length > 0 && !data) throw EVSFSError("TPageFileManager.ReadPage - pData is nil.");
    // Page 0 holds the container header, not a page header, so it is refused.
    if (pageNo < 1) {
        lastError_ = kPageHeaderRead;
        return false;
    }
    uint8_t hraw[PageHeader::kSize];
    const int64_t offset = PageOffset(pageNo);
    if (file_->ReadAt(offset, hraw, PageHeader::kSize) != PageHeader::kSize) {
        lastError_ = kPageHeaderRead;
        return false;
    }
    // Header and data are read separately, at pageNo * PageSize and 32 bytes further. The header
    // out value is set only when both reads succeed.
    if (length > 0 && file_->ReadAt(offset + PageHeader::kSize, data, length) != length) {
        lastError_ = kPageDataRead;
        return false;
    }
    const PageHeader h = PageHeader::Load(hraw);
    if (header) *header = h;
    if (length == 0) return true;
    return CheckAndDecrypt(h, data, length, raw, key);
}

bool TPageFileManager::EncodePage(PageHeader& header, uint8_t* data, int length, const crypto::Cipher* key) {
    // Only encryption values 0 and 1 are known; anything larger raises instead of setting an error
    // code.
    if (header.encryption > 1) throw EVSFSError("TPageFileManager.EncodeBuffer - Unknown encryption type");
    if (header.encryption == 1) {
        if (!key) {
            lastError_ = kPageEncrypt;
            return false;
        }
        key->Encrypt(data, static_cast<size_t>(length));
    }
    // Computed after encryption, so the check matches the bytes as stored. The result lands in the
    // caller's header.
    if (header.checkKind == 0) header.check = crypto::XOR32(data, static_cast<size_t>(length));
    else if (header.checkKind == 1) header.check = crypto::CRC16(data, static_cast<size_t>(length));
    else header.check = 0;
    return true;
}

bool TPageFileManager::WritePage(int32_t pageNo, PageHeader& header, const uint8_t* data, int length,
                                 const crypto::Cipher* key) {
    lastError_ = 0;
    const int32_t d = DataSize();
    if (length < 0 || length > d) length = d;
    if (readOnly_ || pageNo < 1) {
        lastError_ = kPageHeaderWrite;
        return false;
    }
    const int64_t offset = PageOffset(pageNo);
    // Header-only writes keep header.check as given; nothing is encrypted or recomputed.
    if (length == 0 || !data) {
        uint8_t hraw[PageHeader::kSize];
        header.Store(hraw);
        if (!file_->WriteAt(offset, hraw, PageHeader::kSize)) {
            lastError_ = kPageHeaderWrite;
            return false;
        }
        return true;
    }
    // The data are copied into scratch_ so encryption never changes the caller's buffer; header
    // and data then go out in one write.
    scratch_.resize(static_cast<size_t>(PageHeader::kSize + length));
    std::memcpy(scratch_.data() + PageHeader::kSize, data, static_cast<size_t>(length));
    if (!EncodePage(header, scratch_.data() + PageHeader::kSize, length, key)) return false;
    // Stored after EncodePage because that call sets the check value.
    header.Store(scratch_.data());
    if (!file_->WriteAt(offset, scratch_.data(), static_cast<int64_t>(scratch_.size()))) {
        lastError_ = kPageHeaderWrite;
        return false;
    }
    return true;
}

bool TPageFileManager::ReadPageRun(int32_t firstPage, int32_t count, uint8_t* buffer) {
    lastError_ = 0;
    // Widened to 64 bits before multiplying: 512 pages of 1 << 24 bytes make 2^33 bytes, past
    // int32.
    const int64_t bytes = static_cast<int64_t>(count) * header_.pageSize;
    // Pages move as stored, headers included, with no check or decryption. A short read fails the
    // whole run.
    if (firstPage < 1 || file_->ReadAt(PageOffset(firstPage), buffer, bytes) != bytes) {
        lastError_ = kPageDataRead;
        return false;
    }
    return true;
}

bool TPageFileManager::WritePageRun(int32_t firstPage, int32_t count, const uint8_t* buffer) {
    lastError_ = 0;
    const int64_t bytes = static_cast<int64_t>(count) * header_.pageSize;
    // Refused for a read-only container and for page 0, which would overwrite the container
    // header.
    if (readOnly_ || firstPage < 1 || !file_->WriteAt(PageOffset(firstPage), buffer, bytes)) {
        lastError_ = kPageDataWrite;
        return false;
    }
    return true;
}

}  // namespace vault
