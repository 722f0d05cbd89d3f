/*
 * Wraps the one-shot cipher for table records and BLOB values, turning every failure into
 * TableCipherError. Writing a record first computes the check string of the plain field data into
 * the slot, then encrypts the data. Reading decrypts, recomputes the check string and compares it
 * with the slot. The same comparison, run on a decrypted copy of record 0, decides whether a table
 * password fits.
 */
#include "container/crypto/table_cipher.h"

#include "container/crypto/checks.h"
#include "container/crypto/cipher.h"

#include <cstring>
#include <vector>

namespace vault::crypto {

namespace {

constexpr char kChange[] = "Error in TVaultDataManager.ChangeBufferEncryption - ";

[[noreturn]] void Fail(const std::string& text) { throw TableCipherError(text); }

// Both sides are strings, so a slot whose length byte is over 12 reads as empty and matches only
// an empty check string.
bool SlotMatches(const uint8_t* fieldData, size_t dataSize, const uint8_t* checkSlot) {
    return CheckSlotString(checkSlot) == RecordCheckString(fieldData, dataSize);
}

}  // namespace

std::string CheckSlotString(const uint8_t* checkSlot) {
    const size_t len = checkSlot[0];
    // After the length byte the slot has room for at most 12 characters.
    if (len > kCheckSlotSize - 1) return std::string();
    return std::string(reinterpret_cast<const char*>(checkSlot + 1), len);
}

void EncodeRecordBuffer(std::string_view tablePassword, uint8_t* fieldData, size_t dataSize, uint8_t* checkSlot) {
    if ((fieldData == nullptr && dataSize > 0) || checkSlot == nullptr) Fail(std::string(kChange) + "buffer 0 pointer.");
    const std::string check = RecordCheckString(fieldData, dataSize);
    // This is checked before the slot is touched, so on this failure both slot and data are
    // unchanged.
    if (check.size() > kCheckSlotSize - 1) Fail("Error in TVaultDataManager.CountBufferCrc - crc calc error, encoding");
    // Zeroing first leaves every byte after the check string zero.
    std::memset(checkSlot, 0, kCheckSlotSize);
    checkSlot[0] = static_cast<uint8_t>(check.size());
    std::memcpy(checkSlot + 1, check.data(), check.size());
    // Encryption comes after the check string, which must describe the plain bytes that
    // DecodeRecordBuffer will recover.
    if (!Encrypt(tablePassword, fieldData, dataSize)) Fail(std::string(kChange) + "encoding error.");
}

void DecodeRecordBuffer(std::string_view tablePassword, uint8_t* fieldData, size_t dataSize, const uint8_t* checkSlot) {
    if ((fieldData == nullptr && dataSize > 0) || checkSlot == nullptr) Fail(std::string(kChange) + "buffer 0 pointer.");
    if (!Decrypt(tablePassword, fieldData, dataSize)) Fail(std::string(kChange) + "decoding error.");
    // On this failure the field data has already been decrypted in place and stays so when the
    // error is raised.
    if (!SlotMatches(fieldData, dataSize, checkSlot)) Fail(std::string(kChange) + "crc error, decoding");
}

bool TablePasswordMatches(std::string_view password, const uint8_t* record0FieldData, size_t dataSize,
                          const uint8_t* checkSlot) {
    // This is tested before the null-record case, so an empty password is refused even for a table
    // without records.
    if (password.empty()) return false;
    if (record0FieldData == nullptr) return true;
    if (checkSlot == nullptr) return false;
    // Decrypting a copy leaves the caller's record bytes encrypted whatever the outcome.
    std::vector<uint8_t> copy(record0FieldData, record0FieldData + dataSize);
    if (!Decrypt(password, copy.data(), copy.size())) return false;
    return SlotMatches(copy.data(), copy.size(), checkSlot);
}

void EncryptBlobValue(std::string_view tablePassword, uint8_t* stored, size_t length) {
    // Raised before any stored byte is changed.
    if (tablePassword.empty()) Fail("Error in TVaultDataManager.vtWriteBLOBValue - no password specified.");
    // The engine's message for a failed write says "decoding" too.
    if (!Encrypt(tablePassword, stored, length)) Fail("Error in TVaultDataManager.vtWriteBLOBValue - decoding error.");
}

void DecryptBlobValue(std::string_view tablePassword, uint8_t* stored, size_t length) {
    if (tablePassword.empty()) Fail("Error in TVaultDataManager.vtReadBLOBValue - no password specified.");
    if (!Decrypt(tablePassword, stored, length)) Fail("Error in TVaultDataManager.vtReadBLOBValue - decoding error.");
}

}  // namespace vault::crypto
