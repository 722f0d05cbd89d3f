// Password records of the container and of inner files with their own
// password, the master key and the data key string.
//
// Record layout (172 bytes; container header offset 52, directory item offset 48):
//    0  32  master key, encrypted under the password's cipher key (one call)
//   32  32  recovery block, zero
//   64   4  u32 CRC-16 of the 32 plain master-key bytes, zero-extended
//   68   4  u32 recovery check, zero
//   72 100  recovery question, zero
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vault::crypto {

inline constexpr size_t kPasswordRecordSize = 172;
inline constexpr size_t kMasterKeySize = 32;
inline constexpr size_t kMaxPasswordLength = 32;
inline constexpr size_t kDataKeyStringSize = kMasterKeySize + 1;

using PasswordRecord = std::array<uint8_t, kPasswordRecordSize>;
using MasterKey = std::array<uint8_t, kMasterKeySize>;

// Raised when a password record cannot be made (password too long).
class PasswordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A new record for the password with a fresh random master key. A password
// longer than 32 characters raises PasswordError
// "Password length should be shorter then 32".
PasswordRecord MakePasswordRecord(std::string_view password);
// The same with a given master key (for callers that must reproduce bytes).
PasswordRecord MakePasswordRecord(std::string_view password, const MasterKey& masterKey);

// True when the password opens the record; then *dataKeyString (when not
// null) receives the 33-byte data key string. record must point to 172 bytes
// (only bytes 0..31 and 64..67 are read). An empty password is checked like
// any other.
bool CheckPassword(const uint8_t* record, std::string_view password, std::string* dataKeyString);
inline bool CheckPassword(const PasswordRecord& record, std::string_view password, std::string* dataKeyString) {
    return CheckPassword(record.data(), password, dataKeyString);
}

// The 32 master-key bytes followed by one zero byte.
std::string DataKeyString(const MasterKey& masterKey);

// Fills the buffer from the operating system's secure random source.
void RandomBytes(void* buffer, size_t length);
MasterKey NewMasterKey();

}  // namespace vault::crypto
