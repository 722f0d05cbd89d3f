/*
 * Builds and checks password records. A fresh or given master key is encrypted under the password
 * with one Cipher call into bytes 0..31, and a CRC16 of the plain key goes little-endian into
 * bytes 64..67. CheckPassword reverses this on a copy and accepts the password when the two check
 * values agree. It then hands out the master key as the 33-byte data key string, and key copies on
 * the stack are zeroed afterwards.
 */
#include "container/crypto/password.h"

#include "container/crypto/checks.h"
#include "container/crypto/cipher.h"

#include <crypto++/osrng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace vault::crypto {

namespace {

// Offset of the u32 check value in the record; every other byte outside 0..31 stays zero from the
// value-initialised record.
constexpr size_t kCheckOffset = 64;

// Little-endian: 0x0000ABCD is stored as CD AB 00 00, and GetU32 reads it back the same way.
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
    // Returning early lets a null buffer pass when length is 0.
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
    // record{} zero-fills all 172 bytes; only 0..31 and 64..67 are written below.
    PasswordRecord record{};
    PutU32(record.data() + kCheckOffset, CRC16(masterKey.data(), masterKey.size()));
    std::memcpy(record.data(), masterKey.data(), kMasterKeySize);
    // Two full blocks in one call, so the second block chains from the first and the whole key
    // starts at F0.
    Cipher(password).Encrypt(record.data(), kMasterKeySize);
    return record;
}

PasswordRecord MakePasswordRecord(std::string_view password) {
    if (password.size() > kMaxPasswordLength) {
        throw PasswordError("Password length should be shorter then " + std::to_string(kMaxPasswordLength));
    }
    MasterKey key = NewMasterKey();
    PasswordRecord record = MakePasswordRecord(password, key);
    // From here the key exists only inside the record; the local copy is wiped.
    std::memset(key.data(), 0, key.size());
    return record;
}

bool CheckPassword(const uint8_t* record, std::string_view password, std::string* dataKeyString) {
    if (record == nullptr) return false;
    MasterKey key;
    std::memcpy(key.data(), record, kMasterKeySize);
    // A wrong password still yields 32 bytes; only the CRC comparison tells it apart.
    Cipher(password).Decrypt(key.data(), key.size());
    const bool ok = CRC16(key.data(), key.size()) == GetU32(record + kCheckOffset);
    if (ok && dataKeyString) *dataKeyString = DataKeyString(key);
    std::memset(key.data(), 0, key.size());
    return ok;
}

}  // namespace vault::crypto
