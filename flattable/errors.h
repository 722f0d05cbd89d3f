// Exception types of the flat table engine. Each carries the message text
// that the user sees; all derive directly from the general exception type.
#pragma once

#include <stdexcept>
#include <string>

namespace flattable {

// Conversion errors (text to value, values out of range).
class EMTBError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Memo file errors ("Internal error in blob access").
class EBlobError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Data file and record pool errors.
class EMiniTbRecMgrError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A key that already exists in a unique index.
class EDuplicateKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Engine errors: structure, indexes, table operations.
class EMiniTbDBError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Message texts shared by several layers of the engine.
inline constexpr const char* kMsgBlobAccess = "Internal error in blob access";
inline constexpr const char* kMsgMtdIo = "I/O error on mtd file";
inline constexpr const char* kMsgRecordCache = "Internal error - record cache is invalid";
inline constexpr const char* kMsgDuplicateKey = "Key violation due to duplicate record.";
inline constexpr const char* kMsgIndexCorrupt = "Index structure may be corrupted. Suggest rebuild";
inline constexpr const char* kMsgTableOps = "Internal error in table operations";
inline constexpr const char* kMsgTableCorrupt = "Internal error in table - table may be corrupted";
inline constexpr const char* kMsgRangeEmpty = "Current range is empty";
inline constexpr const char* kMsgTooManyFields = "Number of fields in table exceeds maximum";
inline constexpr const char* kMsgTooManyIndexes = "Number of indexes in table exceeds maximum";

}  // namespace flattable
