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

namespace vault {

// A numbered error of the table engine. what() is the rendered text: the
// component's name and ": " when one is known, the message, " - Native
// error: " and the code in five digits ("... - Native error: 01067").
class ETblException : public std::runtime_error {
public:
    ETblException(int code, const std::string& message, const std::string& component = std::string())
        : std::runtime_error(Render(code, message, component)), code_(code), message_(message),
          component_(component) {}
    static std::string Render(int code, const std::string& message, const std::string& component) {
        std::string digits = std::to_string(code < 0 ? -code : code);
        while (digits.size() < 5) digits.insert(digits.begin(), '0');
        std::string text = component.empty() ? std::string() : component + ": ";
        return text + message + " - Native error: " + digits;
    }
    int Code() const { return code_; }
    const std::string& Message() const { return message_; }
    const std::string& Component() const { return component_; }

private:
    int code_;
    std::string message_;
    std::string component_;
};

// The other errors of the table, index and BLOB storage: the engine's own
// text, e.g. "Error in TVaultDataManager.CreateTable - Unsupported DB type!".
class EVaultError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vault
