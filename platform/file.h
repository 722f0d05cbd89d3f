// Files as the storage engines see them: opened with an access mode and a
// share mode, read and written at 64-bit positions.
//
// Share modes follow the Windows rules between two openers of one file,
// realised with advisory locks so that two processes get the same outcomes:
//   the second open is refused when
//     - it asks for writing and an earlier opener denies writing
//       (ShareMode::DenyWrite or ShareMode::Exclusive), or
//     - it asks for reading and an earlier opener is Exclusive, or
//     - it denies writing (DenyWrite) and an earlier opener holds the file
//       for writing, or it is Exclusive and anybody holds the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class Access { Read, ReadWrite };
enum class ShareMode { DenyNone, DenyWrite, Exclusive };
enum class Disposition {
    OpenExisting,  // fails with NotFound when missing
    CreateAlways,  // creates or truncates
    CreateNew,     // fails with AlreadyExists when present
    OpenAlways,    // opens, creating an empty file when missing
};

enum class FileError { None, NotFound, AlreadyExists, SharingViolation, AccessDenied, Other };

// Outcome of an open or a name operation; message is a readable text for logs.
struct Status {
    FileError error = FileError::None;
    std::string message;
    bool ok() const { return error == FileError::None; }
};

// A read-only view of the first Size() bytes of a file, mapped into memory.
// Writes made through the file show in the view; the file must not shrink
// below Size() while the view lives.
class FileView {
public:
    virtual ~FileView() = default;
    virtual const uint8_t* Data() const = 0;
    virtual int64_t Size() const = 0;
};

class File {
public:
    virtual ~File() = default;
    // Reads up to n bytes at offset; returns the count read (short at the end), -1 on error.
    virtual int64_t ReadAt(int64_t offset, void* buf, int64_t n) = 0;
    // Writes n bytes at offset, growing the file as needed; returns false on error.
    virtual bool WriteAt(int64_t offset, const void* buf, int64_t n) = 0;
    virtual int64_t Size() = 0;           // -1 on error
    virtual bool SetSize(int64_t n) = 0;  // truncate or extend with zeros
    virtual bool Flush() = 0;
    virtual const std::string& Path() const = 0;  // the path as resolved on disk
    virtual Access access() const = 0;
    // Maps the first n > 0 bytes for reading; nullptr where the file cannot
    // be mapped (then read with ReadAt). With prefault the whole view is
    // made present at once (reading it in when it is not in memory), instead
    // of page by page as it is touched: for views that will be read through.
    virtual std::unique_ptr<FileView> MapForReading(int64_t n, bool prefault) {
        (void)n;
        (void)prefault;
        return nullptr;
    }
};

}  // namespace platform
