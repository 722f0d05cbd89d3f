#include "container/crypto/password.h"

#include "container/crypto/checks.h"
#include "container/crypto/cipher.h"
#include "platform/env.h"

#include <crypto++/osrng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace vault::crypto {

namespace {

constexpr size_t kCheckOffset = 64;

void PutU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

void RandomBytes(void* buffer, size_t length) {
    if (length == 0) return;
    // Non-blocking system source (getrandom / /dev/urandom).
    CryptoPP::OS_GenerateRandomBlock(false, static_cast<CryptoPP::byte*>(buffer), length);
}

MasterKey NewMasterKey() {
    MasterKey key;
    RandomBytes(key.data(), key.size());
    return key;
}

std::string DataKeyString(const MasterKey& masterKey) {
    std::string s(reinterpret_cast<const char*>(masterKey.data()), masterKey.size());
    s.push_back('\0');
    return s;
}

PasswordRecord MakePasswordRecord(std::string_view password, const MasterKey& masterKey) {
    if (password.size() > kMaxPasswordLength) {
        throw PasswordError("Password length should be shorter then " + std::to_string(kMaxPasswordLength));
    }
    PasswordRecord record{};
    PutU32(record.data() + kCheckOffset, CRC16(masterKey.data(), masterKey.size()));
    std::memcpy(record.data(), masterKey.data(), kMasterKeySize);
    Cipher(password).Encrypt(record.data(), kMasterKeySize);
    return record;
}

PasswordRecord MakePasswordRecord(std::string_view password) {
    if (password.size() > kMaxPasswordLength) {
        throw PasswordError("Password length should be shorter then " + std::to_string(kMaxPasswordLength));
    }
    MasterKey key = NewMasterKey();
    PasswordRecord record = MakePasswordRecord(password, key);
    std::memset(key.data(), 0, key.size());
    return record;
}

bool CheckPassword(const uint8_t* record, std::string_view password, std::string* dataKeyString) {
    if (record == nullptr) return false;
    MasterKey key;
    std::memcpy(key.data(), record, kMasterKeySize);
    Cipher(password).Decrypt(key.data(), key.size());
    const bool ok = CRC16(key.data(), key.size()) == GetU32(record + kCheckOffset);
    if (ok && dataKeyString) *dataKeyString = DataKeyString(key);
    std::memset(key.data(), 0, key.size());
    return ok;
}

// ---------------------------------------------------------------------------
// Reading the encrypted flag of a container file. The container header is
// page 0 of the logical stream, which begins after the 280-byte header of
// the first part file (itself possibly embedded at an offset in a larger
// file) and may continue in further part files.

namespace {

constexpr int64_t kPartHeaderSize = 280;
constexpr int64_t kScanBlock = 65535;
constexpr size_t kContainerHeaderSize = 256;
constexpr size_t kEncryptedFlagOffset = 224;
constexpr char kPartSignature[] = "AAMVHFSS";
constexpr char kContainerSignature[] = "AASFSSGN";

bool ReadExact(platform::File& f, int64_t offset, void* buf, int64_t n) { return f.ReadAt(offset, buf, n) == n; }

// The offset of the first part header inside the file: the first "AAMV" (not
// straddling a scan block) followed by both signatures; 0 when none is found.
int64_t FindEmbeddedOffset(platform::File& f) {
    const int64_t size = f.Size();
    if (size < 0) return 0;
    std::vector<uint8_t> block(kScanBlock);
    for (int64_t start = 0; start < size; start += kScanBlock) {
        const int64_t got = f.ReadAt(start, block.data(), kScanBlock);
        if (got <= 0) break;
        for (int64_t i = 0; i + 4 <= got; ++i) {
            if (std::memcmp(block.data() + i, "AAMV", 4) != 0) continue;
            const int64_t h = start + i;
            if (size - h < kPartHeaderSize + 8) continue;
            char a[8], b[8];
            if (ReadExact(f, h, a, 8) && ReadExact(f, h + kPartHeaderSize, b, 8) &&
                std::memcmp(a, kPartSignature, 8) == 0 && std::memcmp(b, kContainerSignature, 8) == 0) {
                return h;
            }
        }
        if (got < kScanBlock) break;
    }
    return 0;
}

struct PartHeader {
    int64_t maxSize = 0;
    std::string nextName;
};

bool ReadPartHeader(platform::File& f, int64_t at, PartHeader* out) {
    uint8_t h[kPartHeaderSize];
    if (!ReadExact(f, at, h, kPartHeaderSize)) return false;
    if (std::memcmp(h, kPartSignature, 8) != 0) return false;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | h[8 + i];
    out->maxSize = static_cast<int64_t>(v);
    const char* name = reinterpret_cast<const char*>(h + 16);
    out->nextName.assign(name, strnlen(name, 261));
    return true;
}

}  // namespace

bool IsEncrypted(platform::Env& env, const std::string& containerFileName) {
    platform::Status status;
    auto first = env.OpenFile(containerFileName, platform::Access::Read, platform::ShareMode::DenyNone,
                              platform::Disposition::OpenExisting, &status);
    if (!first || !status.ok()) return false;
    const int64_t embedded = FindEmbeddedOffset(*first);
    PartHeader part;
    if (!ReadPartHeader(*first, embedded, &part)) return false;
    const int64_t capacity = part.maxSize - kPartHeaderSize;
    if (capacity <= 0) return false;

    const std::string& path = first->Path().empty() ? containerFileName : first->Path();
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);

    // Gather the 256 header bytes, following the part chain when a part holds less.
    uint8_t header[kContainerHeaderSize];
    size_t have = 0;
    std::unique_ptr<platform::File> current = std::move(first);
    int64_t base = embedded;
    while (have < kContainerHeaderSize) {
        const int64_t take = std::min<int64_t>(capacity, static_cast<int64_t>(kContainerHeaderSize - have));
        const int64_t got = current->ReadAt(base + kPartHeaderSize, header + have, take);
        if (got <= 0) return false;
        have += static_cast<size_t>(got);
        if (got < take) return false;
        if (have == kContainerHeaderSize) break;
        if (part.nextName.empty()) return false;
        auto next = env.OpenFile(folder + part.nextName, platform::Access::Read, platform::ShareMode::DenyNone,
                                 platform::Disposition::OpenExisting, &status);
        if (!next || !status.ok()) return false;
        PartHeader nextPart;
        if (!ReadPartHeader(*next, 0, &nextPart)) return false;
        current = std::move(next);
        part.nextName = nextPart.nextName;
        base = 0;
    }
    if (std::memcmp(header, kContainerSignature, 8) != 0) return false;
    return header[kEncryptedFlagOffset] != 0;
}

}  // namespace vault::crypto
