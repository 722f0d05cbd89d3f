// Encryption of the records and BLOB values of a table that has its own
// table password. The table engine calls these around its reads and writes;
// failures raise TableCipherError with the engine's message text.
//
// A record of an encrypted table keeps its record number, null flags and
// check slot in the clear; only the field data part is encrypted, in one
// call under the table password. The 13-byte check slot holds the record
// check string of the plain field data as a length byte and its characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vault::crypto {

inline constexpr size_t kCheckSlotSize = 13;

class TableCipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Before writing: stores the check string of the plain field data in the
// slot (length byte 8, eight characters, the rest zero), then encrypts the
// field data in place.
void EncodeRecordBuffer(std::string_view tablePassword, uint8_t* fieldData, size_t dataSize, uint8_t* checkSlot);

// After reading: decrypts the field data in place and compares its check
// string with the slot; a mismatch raises
// "Error in TVaultDataManager.ChangeBufferEncryption - crc error, decoding".
void DecodeRecordBuffer(std::string_view tablePassword, uint8_t* fieldData, size_t dataSize, const uint8_t* checkSlot);

// The check string kept in a slot (empty when its length byte exceeds 12).
std::string CheckSlotString(const uint8_t* checkSlot);

// Whether a password opens an encrypted table: an empty password never
// does; a table without records (record0FieldData null) takes any other;
// otherwise record 0's field data (left untouched) must decrypt to its
// check string.
bool TablePasswordMatches(std::string_view password, const uint8_t* record0FieldData, size_t dataSize,
                          const uint8_t* checkSlot);

// A BLOB value's stored bytes (after compression), in one call. An empty
// password raises "Error in TVaultDataManager.vtWriteBLOBValue - no password
// specified." (vtReadBLOBValue when decrypting).
void EncryptBlobValue(std::string_view tablePassword, uint8_t* stored, size_t length);
void DecryptBlobValue(std::string_view tablePassword, uint8_t* stored, size_t length);

}  // namespace vault::crypto
