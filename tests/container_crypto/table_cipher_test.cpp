/*
 * Covers the table-level wrappers around the page cipher. Record fields are encrypted in place
 * under the table password, and a check slot holds the base64 CRC-32 of the plain fields; decoding
 * verifies that slot. Blob values are encrypted with no slot. Errors surface as TableCipherError
 * with fixed messages, which MessageOf turns into text so each case compares one string.
 * TablePasswordMatches tests a password against a stored record without changing it.
 */
#include "container/crypto/table_cipher.h"

#include "container/crypto/cipher.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace vault::crypto {
namespace {

using testing::Bytes;
using testing::Pattern;

std::string MessageOf(const std::function<void()>& f) {
    // Returns the message of a TableCipherError, or a marker when nothing is thrown; any other
    // exception passes through.
    try {
        f();
    } catch (const TableCipherError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(TableCipherTest, EncodedRecordHoldsTheCheckStringAndEncryptedFields) {
    uint8_t fields[3] = {'a', 'b', 'c'};
    uint8_t slot[kCheckSlotSize];
    // Prefilled with 0xEE so any slot byte the encoder skips shows up.
    std::memset(slot, 0xEE, sizeof slot);
    EncodeRecordBuffer("tablepw", fields, 3, slot);
    // Slot layout: a length byte, the eight-character check string of the plain fields, then zero
    // padding to the slot size.
    const uint8_t expectSlot[kCheckSlotSize] = {8, 'w', 'k', 'E', 'k', 'N', 'Q', '=', '=', 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(slot, expectSlot, sizeof slot));
    uint8_t expectFields[3] = {'a', 'b', 'c'};
    // The fields are encrypted exactly as a Cipher built from the table password would encrypt
    // them.
    Cipher(std::string("tablepw")).Encrypt(expectFields, 3);
    EXPECT_EQ(0, std::memcmp(fields, expectFields, 3));
    EXPECT_EQ(CheckSlotString(slot), "wkEkNQ==");
}

TEST(TableCipherTest, RecordRoundTripAndFailures) {
    const Bytes plain = Pattern(37);
    Bytes fields = plain;
    uint8_t slot[kCheckSlotSize];
    EncodeRecordBuffer("tablepw", fields.data(), fields.size(), slot);
    const Bytes stored = fields;

    DecodeRecordBuffer("tablepw", fields.data(), fields.size(), slot);
    EXPECT_EQ(fields, plain);

    const std::string crcError = "Error in TVaultDataManager.ChangeBufferEncryption - crc error, decoding";
    // Each failing decode starts again from the stored ciphertext, whatever an earlier failed
    // decode left in fields.
    fields = stored;
    // With the wrong password the decrypted fields no longer match the slot's CRC-32, so decoding
    // reports the CRC error.
    EXPECT_EQ(MessageOf([&] { DecodeRecordBuffer("otherpw", fields.data(), fields.size(), slot); }), crcError);
    fields = stored;
    uint8_t badSlot[kCheckSlotSize];
    std::memcpy(badSlot, slot, sizeof slot);
    // One flipped bit in the check string is enough to fail against correctly decrypted fields.
    badSlot[3] ^= 1;
    EXPECT_EQ(MessageOf([&] { DecodeRecordBuffer("tablepw", fields.data(), fields.size(), badSlot); }), crcError);

    const std::string noBuffer = "Error in TVaultDataManager.ChangeBufferEncryption - buffer 0 pointer.";
    EXPECT_EQ(MessageOf([&] { EncodeRecordBuffer("pw", nullptr, 4, slot); }), noBuffer);
    EXPECT_EQ(MessageOf([&] { DecodeRecordBuffer("pw", nullptr, 4, slot); }), noBuffer);
    // A null slot is reported with the same message as a null buffer.
    EXPECT_EQ(MessageOf([&] { EncodeRecordBuffer("pw", fields.data(), 4, nullptr); }), noBuffer);
}

TEST(TableCipherTest, TablePasswordCheck) {
    const Bytes plain = Pattern(20);
    Bytes record0 = plain;
    uint8_t slot[kCheckSlotSize];
    EncodeRecordBuffer("secret", record0.data(), record0.size(), slot);
    const Bytes stored = record0;

    EXPECT_TRUE(TablePasswordMatches("secret", record0.data(), record0.size(), slot));
    EXPECT_EQ(record0, stored);  // checked on a copy
    EXPECT_FALSE(TablePasswordMatches("Secret", record0.data(), record0.size(), slot));
    EXPECT_FALSE(TablePasswordMatches("", record0.data(), record0.size(), slot));
    // A table without records opens with any non-empty password.
    EXPECT_TRUE(TablePasswordMatches("anything", nullptr, 0, nullptr));
    EXPECT_FALSE(TablePasswordMatches("", nullptr, 0, nullptr));
}

TEST(TableCipherTest, BlobValues) {
    const Bytes plain = Pattern(600);
    Bytes stored = plain;
    EncryptBlobValue("secret", stored.data(), stored.size());
    Bytes expect = plain;
    Cipher(std::string("secret")).Encrypt(expect.data(), expect.size());
    // Blob values are encrypted with the plain cipher under the password string and carry no check
    // slot.
    EXPECT_EQ(stored, expect);
    DecryptBlobValue("secret", stored.data(), stored.size());
    EXPECT_EQ(stored, plain);

    EXPECT_EQ(MessageOf([&] { EncryptBlobValue("", stored.data(), stored.size()); }),
              "Error in TVaultDataManager.vtWriteBLOBValue - no password specified.");
    EXPECT_EQ(MessageOf([&] { DecryptBlobValue("", stored.data(), stored.size()); }),
              "Error in TVaultDataManager.vtReadBLOBValue - no password specified.");
    EXPECT_EQ(MessageOf([&] { EncryptBlobValue("pw", nullptr, 3); }),
              "Error in TVaultDataManager.vtWriteBLOBValue - decoding error.");
    EXPECT_EQ(MessageOf([&] { DecryptBlobValue("pw", nullptr, 3); }),
              "Error in TVaultDataManager.vtReadBLOBValue - decoding error.");
    // None of the four failing calls changed the blob, which had been decrypted back to plain
    // above.
    EXPECT_EQ(stored, plain);
}

}  // namespace
}  // namespace vault::crypto
