// The exception raised by the container store layers. Its text is the
// engine's message, e.g. "TVSFSHugeFile.Seek - Offset < 0 from file beginning.".
#pragma once

#include <stdexcept>
#include <string>

namespace vault {

class EVSFSError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Result codes kept as the last error of the page file and the file system.
enum : int {
    kVsfsOk = 0,
    kVsfsNotFound = -1,          // not found, not openable or not creatable
    kVsfsEmptyComponent = -2,    // a path component is empty
    kVsfsPathNotFound = -3,      // a path component does not exist
    kPageHeaderRead = -7,
    kPageHeaderWrite = -8,
    kPageDataRead = -9,
    kPageDataWrite = -10,
    kPageCheckMismatch = -11,
    kPageDecrypt = -12,
    kPageEncrypt = -13,
    kVsfsFileIsOpen = -16,       // the file to be replaced by FileCreate is open
    kVsfsNoRoom = -17,           // no room for new pages
};

}  // namespace vault
