// Files, names and time for Linux.
//
// Share modes between openers of one file
// ----------------------------------------
// Windows decides at open time whether a second handle may coexist with
// the handles already open on a file: the new open is refused when it asks
// for an access that an earlier handle denies, or denies an access that an
// earlier handle holds. We give the same outcomes between processes and
// between two opens in one process with open-file-description locks
// (fcntl F_OFD_SETLK), which belong to one open() and are released when
// its descriptor closes. Four single bytes far beyond any real data serve
// as flags:
//
//     kLockBase + 0   "holds the file for reading"   (every open)
//     kLockBase + 1   "holds the file for writing"   (Access::ReadWrite)
//     kLockBase + 2   "denies reading"               (ShareMode::Exclusive)
//     kLockBase + 3   "denies writing"               (ShareMode::DenyWrite, Exclusive)
//
// An open first takes shared (read) locks on the bytes of what it holds
// and denies, then asks F_OFD_GETLK whether anybody else has a lock on the
// opposite bytes: for each access it wants, the matching "denies" byte;
// for each access it denies, the matching "holds" byte. A write-lock probe
// reports any other owner's shared lock and never our own. On a conflict
// the descriptor is closed (dropping its locks) and the open fails with a
// sharing violation. Because every opener takes its locks before it looks,
// two racing opens can never both succeed; at worst both are refused.
// Nothing is ever written at these offsets, so the files stay as they are.
// The locks are advisory: programs that do not use this scheme are not
// stopped. On a file system without lock support the open goes ahead
// without share checks.
//
// Letter case of names
// --------------------
// When a path does not exist as spelt, it is resolved component by
// component against the folder entries without regard to letter case,
// as Wine does; among several matches the first in byte order wins. A
// component that matches nothing, and everything below it, keep the
// spelling given, so that new files take the name as the caller wrote it.

#include "platform/env.h"

#include "platform/datetime.h"
#include "platform/fault_env.h"
#include "platform/text.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr off_t kLockBase = off_t{1} << 62;
enum LockByte : off_t { kHoldRead = 0, kHoldWrite = 1, kDenyRead = 2, kDenyWrite = 3 };

FileError ErrorFromErrno(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:
            return FileError::NotFound;
        case EEXIST:
            return FileError::AlreadyExists;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return FileError::AccessDenied;
        default:
            return FileError::Other;
    }
}

Status MakeStatus(FileError e, const std::string& what, const std::string& path, int err = 0) {
    Status s;
    s.error = e;
    s.message = what + " \"" + path + "\"";
    if (err != 0) s.message += ": " + std::string(std::strerror(err));
    return s;
}

// Returns 1 when locked, 0 when the file system has no locks, -1 on another error.
int TakeSharedLock(int fd, LockByte b) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockBase + b;
    fl.l_len = 1;
    while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return 0;
        return -1;
    }
    return 1;
}

// Whether another open of the file has a lock on the byte.
bool OthersHold(int fd, LockByte b) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockBase + b;
    fl.l_len = 1;
    while (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
        if (errno == EINTR) continue;
        return false;
    }
    return fl.l_type != F_UNLCK;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool PathExists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// The entry of folder dir that equals name without regard to case; empty if none.
std::string FindEntryIgnoringCase(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return {};
    const std::string folded = FoldCaseUtf8(name);
    std::string best;
    while (dirent* e = readdir(d)) {
        const std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        if (FoldCaseUtf8(entry) == folded && (best.empty() || entry < best)) best = entry;
    }
    closedir(d);
    return best;
}

class LinuxFileView final : public FileView {
public:
    LinuxFileView(void* p, int64_t n) : p_(p), n_(n) {}
    ~LinuxFileView() override { ::munmap(p_, static_cast<size_t>(n_)); }
    const uint8_t* Data() const override { return static_cast<const uint8_t*>(p_); }
    int64_t Size() const override { return n_; }

private:
    void* p_;
    int64_t n_;
};

class LinuxFile final : public File {
public:
    LinuxFile(int fd, std::string path, Access access) : fd_(fd), path_(std::move(path)), access_(access) {}
    ~LinuxFile() override { ::close(fd_); }

    int64_t ReadAt(int64_t offset, void* buf, int64_t n) override {
        if (offset < 0 || n < 0) return -1;
        auto* p = static_cast<char*>(buf);
        int64_t done = 0;
        while (done < n) {
            const ssize_t r = ::pread(fd_, p + done, static_cast<size_t>(n - done), offset + done);
            if (r < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (r == 0) break;
            done += r;
        }
        return done;
    }

    bool WriteAt(int64_t offset, const void* buf, int64_t n) override {
        if (access_ != Access::ReadWrite || offset < 0 || n < 0) return false;
        const auto* p = static_cast<const char*>(buf);
        int64_t done = 0;
        while (done < n) {
            const ssize_t r = ::pwrite(fd_, p + done, static_cast<size_t>(n - done), offset + done);
            if (r < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (r == 0) return false;
            done += r;
        }
        return true;
    }

    int64_t Size() override {
        struct stat st;
        if (fstat(fd_, &st) != 0) return -1;
        return st.st_size;
    }

    std::unique_ptr<FileView> MapForReading(int64_t n, bool prefault) override {
        if (n <= 0 || static_cast<uint64_t>(n) > SIZE_MAX) return nullptr;
        void* p = ::mmap(nullptr, static_cast<size_t>(n), PROT_READ, MAP_SHARED | (prefault ? MAP_POPULATE : 0),
                         fd_, 0);
        if (p == MAP_FAILED) return nullptr;
        return std::make_unique<LinuxFileView>(p, n);
    }

    bool SetSize(int64_t n) override {
        if (access_ != Access::ReadWrite || n < 0) return false;
        while (ftruncate(fd_, n) != 0) {
            if (errno != EINTR) return false;
        }
        return true;
    }

    bool Flush() override {
        if (access_ != Access::ReadWrite) return true;
        while (fdatasync(fd_) != 0) {
            if (errno == EINTR) continue;
            // Some file systems (pipes, special files) cannot sync; nothing is lost then.
            return errno == EINVAL || errno == EROFS;
        }
        return true;
    }

    const std::string& Path() const override { return path_; }
    Access access() const override { return access_; }

private:
    int fd_;
    std::string path_;
    Access access_;
};

class LinuxEnv final : public Env {
public:
    std::string ResolvePath(const std::string& path) override {
        if (path.empty() || PathExists(path)) return path;
        const bool absolute = path[0] == '/';
        const bool trailingSlash = path.size() > 1 && path.back() == '/';
        std::vector<std::string> parts;
        size_t i = 0;
        while (i < path.size()) {
            size_t j = path.find('/', i);
            if (j == std::string::npos) j = path.size();
            if (j > i) parts.push_back(path.substr(i, j - i));
            i = j + 1;
        }
        std::string cur = absolute ? "/" : "";
        bool folderExists = true;
        for (const std::string& part : parts) {
            const std::string exact = JoinPath(cur, part);
            if (!folderExists || part == "." || part == ".." || PathExists(exact)) {
                cur = exact;
                if (folderExists && !PathExists(exact)) folderExists = false;
                continue;
            }
            const std::string match = FindEntryIgnoringCase(cur, part);
            if (match.empty()) {
                cur = exact;
                folderExists = false;
            } else {
                cur = JoinPath(cur, match);
            }
        }
        if (trailingSlash && (cur.empty() || cur.back() != '/')) cur += '/';
        return cur;
    }

    std::unique_ptr<File> OpenFile(const std::string& path, Access access, ShareMode share,
                                   Disposition disposition, Status* status) override {
        Status local;
        Status& st = status != nullptr ? *status : local;
        st = Status{};
        const std::string resolved = ResolvePath(path);

        int flags = O_CLOEXEC | (access == Access::ReadWrite ? O_RDWR : O_RDONLY);
        switch (disposition) {
            case Disposition::OpenExisting:
                break;
            case Disposition::CreateAlways:
            case Disposition::OpenAlways:
                flags |= O_CREAT;
                break;
            case Disposition::CreateNew:
                flags |= O_CREAT | O_EXCL;
                break;
        }
        int fd;
        do {
            fd = ::open(resolved.c_str(), flags, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            const int e = errno;
            st = MakeStatus(ErrorFromErrno(e), "Cannot open file", resolved, e);
            return nullptr;
        }
        struct stat sb;
        if (fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode)) {
            ::close(fd);
            st = MakeStatus(FileError::AccessDenied, "Cannot open file", resolved, EISDIR);
            return nullptr;
        }

        // Announce what this open holds and denies, then look for conflicts.
        const bool wantsWrite = access == Access::ReadWrite;
        const bool deniesWrite = share == ShareMode::DenyWrite || share == ShareMode::Exclusive;
        const bool deniesRead = share == ShareMode::Exclusive;
        int locking = TakeSharedLock(fd, kHoldRead);
        if (locking > 0 && wantsWrite) locking = TakeSharedLock(fd, kHoldWrite);
        if (locking > 0 && deniesRead) locking = TakeSharedLock(fd, kDenyRead);
        if (locking > 0 && deniesWrite) locking = TakeSharedLock(fd, kDenyWrite);
        if (locking < 0) {
            const int e = errno;
            ::close(fd);
            st = MakeStatus(FileError::Other, "Cannot lock file", resolved, e);
            return nullptr;
        }
        if (locking > 0) {
            const bool conflict = OthersHold(fd, kDenyRead) || (wantsWrite && OthersHold(fd, kDenyWrite)) ||
                                  (deniesRead && OthersHold(fd, kHoldRead)) ||
                                  (deniesWrite && OthersHold(fd, kHoldWrite));
            if (conflict) {
                ::close(fd);
                st = MakeStatus(FileError::SharingViolation,
                                "The file is in use by another process:", resolved);
                return nullptr;
            }
        }

        // Truncation happens only once the open is allowed, as on Windows.
        if (disposition == Disposition::CreateAlways && sb.st_size > 0) {
            const int r = wantsWrite ? ftruncate(fd, 0) : ::truncate(resolved.c_str(), 0);
            if (r != 0) {
                const int e = errno;
                ::close(fd);
                st = MakeStatus(ErrorFromErrno(e), "Cannot truncate file", resolved, e);
                return nullptr;
            }
        }
        return std::make_unique<LinuxFile>(fd, resolved, access);
    }

    bool FileExists(const std::string& path) override {
        struct stat st;
        const std::string r = ResolvePath(path);
        return stat(r.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    }

    bool DirectoryExists(const std::string& path) override {
        struct stat st;
        const std::string r = ResolvePath(path);
        return stat(r.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    Status DeleteFile(const std::string& path) override {
        const std::string r = ResolvePath(path);
        if (::unlink(r.c_str()) != 0) {
            const int e = errno;
            return MakeStatus(ErrorFromErrno(e), "Cannot delete file", r, e);
        }
        return {};
    }

    Status RenameFile(const std::string& from, const std::string& to) override {
        const std::string src = ResolvePath(from);
        if (!PathExists(src)) return MakeStatus(FileError::NotFound, "Cannot rename file", src, ENOENT);
        // The target's folder is resolved; its name keeps the spelling given.
        std::string dir, name = to;
        const size_t slash = to.find_last_of('/');
        if (slash != std::string::npos) {
            dir = ResolvePath(to.substr(0, slash + 1));
            name = to.substr(slash + 1);
        }
        const std::string dst = dir.empty() ? name : JoinPath(dir, name);
        // Like Windows, an existing target is not replaced, unless it is the
        // source itself under another letter case.
        const std::string existing = FindEntryIgnoringCase(dir, name);
        if (!existing.empty()) {
            struct stat a, b;
            const std::string existingPath = dir.empty() ? existing : JoinPath(dir, existing);
            const bool same = lstat(src.c_str(), &a) == 0 && lstat(existingPath.c_str(), &b) == 0 &&
                              a.st_dev == b.st_dev && a.st_ino == b.st_ino;
            if (!same) return MakeStatus(FileError::AlreadyExists, "Cannot rename to", existingPath, EEXIST);
            if (existingPath == dst) return {};
        }
        if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
            int e = errno;
            if (e == EINVAL || e == ENOSYS) {
                if (PathExists(dst)) return MakeStatus(FileError::AlreadyExists, "Cannot rename to", dst, EEXIST);
                if (::rename(src.c_str(), dst.c_str()) == 0) return {};
                e = errno;
            }
            return MakeStatus(ErrorFromErrno(e), "Cannot rename file", src, e);
        }
        return {};
    }

    Status CreateDirectories(const std::string& path) override {
        const std::string r = ResolvePath(path);
        std::string cur;
        size_t i = 0;
        while (i <= r.size()) {
            size_t j = r.find('/', i);
            if (j == std::string::npos) j = r.size();
            cur = r.substr(0, j);
            if (!cur.empty() && ::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) {
                const int e = errno;
                return MakeStatus(ErrorFromErrno(e), "Cannot create folder", cur, e);
            }
            i = j + 1;
        }
        if (!DirectoryExists(r)) return MakeStatus(FileError::AlreadyExists, "Not a folder:", r);
        return {};
    }

    std::vector<std::string> ListDirectory(const std::string& path) override {
        std::vector<std::string> names;
        const std::string r = ResolvePath(path);
        DIR* d = opendir(r.empty() ? "." : r.c_str());
        if (d == nullptr) return names;
        while (dirent* e = readdir(d)) {
            const std::string entry = e->d_name;
            if (entry != "." && entry != "..") names.push_back(entry);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }

    double Now() override { return NowDayNumber(); }
    uint64_t TickCount() override { return platform::TickCount(); }
};

}  // namespace

Env* Env::System() {
    static LinuxEnv env;
    return &env;
}

namespace {
std::atomic<Env*> g_defaultEnv{nullptr};
}  // namespace

Env* Env::SetDefault(Env* env) { return g_defaultEnv.exchange(env); }

Env* Env::Default() {
    if (Env* set = g_defaultEnv.load()) return set;
    if (Env* faults = FaultEnvFromEnvironment()) return faults;
    return System();
}

}  // namespace platform
