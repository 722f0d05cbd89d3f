/*
 * Keeps the files of a MemoryEnv as byte vectors in one Shared store, keyed by resolved path, with
 * folders held in a set or implied by the paths below them. Each public call first runs its path
 * through ResolvePath, which matches names without regard to letter case, and then works on the
 * store. Handles hold shared pointers to the store and to a file's node, so the bytes outlive a
 * delete and the Env itself. Each node adds its size to Shared::used, which is checked against
 * capacity whenever a file grows. Each node also lists its open handles, which OpenFile checks to
 * apply the share-mode rules.
 */
#include "platform/memory_env.h"

#include "platform/text.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// One open handle's access and share mode, recorded in a Node and checked by OpenFile.
struct Opener {
    Access access;
    ShareMode share;
};

// The empty path, "/" and "." all count as a root, which is always a folder and ends the parent
// walk in SetFile.
bool IsRoot(const std::string& p) { return p.empty() || p == "/" || p == "."; }

// Join("a/", "b") and Join("a", "b") both give "a/b"; an empty or "." folder leaves the name
// alone, so relative paths get no leading slash.
std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir == ".") return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Empty parts are dropped, so "/a//b/" gives {"a", "b"}; callers note for themselves whether the
// path was absolute.
std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// The folder part of a path ("" for a plain name, "/" for a name at the root).
std::string FolderOf(const std::string& path) {
    // For "a/b/c" the last slash is at index 3, giving "a/b".
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A lone "/" is kept so the root survives; "a//" becomes "a".
std::string StripTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

Status Fail(FileError e, const std::string& what, const std::string& path) {
    Status s;
    s.error = e;
    s.message = what + " \"" + path + "\"";
    return s;
}

}  // namespace

// The store shared by the Env and its handles: paths map to nodes, explicit folders sit in a set,
// and used counts the bytes of all live nodes.
struct MemoryEnv::Shared {
    // One file's bytes plus its open handles, keyed by ids from nextId so each handle removes only
    // its own entry.
    struct Node {
        Shared* owner = nullptr;
        std::vector<uint8_t> bytes;
        std::map<int, Opener> openers;
        int nextId = 0;
        // Gives the bytes back to the count when the last pointer goes, which may be a handle held
        // after the name was deleted.
        ~Node() { owner->used -= static_cast<int64_t>(bytes.size()); }
        // Resizes within the capacity; false when the bytes would not fit.
        bool Resize(int64_t n) {
            if (n < 0) return false;
            const int64_t old = static_cast<int64_t>(bytes.size());
            // Only growth is checked. With capacity 100, used 90 and a 5-byte file, growing to 20
            // needs 15 more bytes and fails; shrinking always passes.
            if (n > old && n - old > owner->capacity - owner->used) return false;
            try {
                bytes.resize(static_cast<size_t>(n));
            } catch (const std::bad_alloc&) {
                return false;
            }
            // used changes only after the vector really has the new size.
            owner->used += n - old;
            return true;
        }
    };

    int64_t capacity = INT64_MAX;
    int64_t used = 0;
    // Ordered by path, so all names below a folder follow "folder/" as one contiguous range.
    std::map<std::string, std::shared_ptr<Node>> files;
    // Folders from CreateDirectories or implied by SetFile; folders that have files below them
    // need no entry here.
    std::set<std::string> folders;

    std::shared_ptr<Node> Find(const std::string& path) const {
        auto it = files.find(path);
        return it == files.end() ? nullptr : it->second;
    }
    bool IsFolder(const std::string& path) const {
        const std::string p = StripTrailingSlash(path);
        if (IsRoot(p)) return true;
        if (folders.count(p)) return true;
        const std::string prefix = p + "/";
        auto it = files.lower_bound(prefix);
        // lower_bound finds the first name at or after "p/". Every name with that prefix sorts
        // there, so checking that one name is enough.
        if (it != files.end() && it->first.compare(0, prefix.size(), prefix) == 0) return true;
        auto ft = folders.lower_bound(prefix);
        return ft != folders.end() && ft->compare(0, prefix.size(), prefix) == 0;
    }
    // Names of the files and folders directly inside folder dir.
    std::vector<std::string> Children(const std::string& dir) const {
        const std::string d = StripTrailingSlash(dir);
        // The prefix to strip is none for the relative root, "/" for the absolute root and "d/"
        // otherwise.
        std::string prefix = (d.empty() || d == ".") ? "" : (d == "/" ? "/" : d + "/");
        std::set<std::string> names;
        auto take = [&](const std::string& p) {
            if (p.compare(0, prefix.size(), prefix) != 0 || p.size() == prefix.size()) return;
            // At the relative root, absolute paths are skipped, so "" and "/" list separate trees.
            if (prefix.empty() && p[0] == '/') return;
            const std::string rest = p.substr(prefix.size());
            // Only the first part after the prefix is kept, and the set merges duplicates: "a/b/c"
            // and "a/b/d" both give "b".
            names.insert(rest.substr(0, rest.find('/')));
        };
        for (const auto& f : files) take(f.first);
        for (const auto& f : folders) take(f);
        return {names.begin(), names.end()};
    }
};

namespace {

// A File over one Node. Reads and writes go straight to the shared vector, so every handle on a
// file sees the others' writes at once.
class MemoryHandle final : public File {
public:
    MemoryHandle(std::shared_ptr<MemoryEnv::Shared> shared, std::shared_ptr<MemoryEnv::Shared::Node> node,
                 std::string path, Access access, ShareMode share)
        : shared_(std::move(shared)), node_(std::move(node)), path_(std::move(path)), access_(access) {
        // Registers this handle among the node's openers; the destructor removes the same id, so
        // sharing checks see only live handles.
        id_ = node_->nextId++;
        node_->openers[id_] = Opener{access, share};
    }
    ~MemoryHandle() override { node_->openers.erase(id_); }

    int64_t ReadAt(int64_t offset, void* buf, int64_t n) override {
        if (offset < 0 || n < 0) return -1;
        const int64_t size = static_cast<int64_t>(node_->bytes.size());
        // Reading at or past the end, or reading zero bytes, returns 0 rather than -1; a read of
        // 10 at offset 8 in a 12-byte file copies 4.
        if (offset >= size || n == 0) return 0;
        const int64_t got = std::min(n, size - offset);
        std::memcpy(buf, node_->bytes.data() + offset, static_cast<size_t>(got));
        return got;
    }
    bool WriteAt(int64_t offset, const void* buf, int64_t n) override {
        // The last test keeps offset + n from overflowing; read-only handles never write.
        if (access_ != Access::ReadWrite || offset < 0 || n < 0 || offset > INT64_MAX - n) return false;
        if (n == 0) return true;
        // The file grows only when the write reaches past the end, and the resize zero-fills any
        // gap before offset.
        if (offset + n > static_cast<int64_t>(node_->bytes.size()) && !node_->Resize(offset + n)) return false;
        std::memcpy(node_->bytes.data() + offset, buf, static_cast<size_t>(n));
        return true;
    }
    int64_t Size() override { return static_cast<int64_t>(node_->bytes.size()); }
    bool SetSize(int64_t n) override { return access_ == Access::ReadWrite && node_->Resize(n); }
    bool Flush() override { return true; }
    const std::string& Path() const override { return path_; }
    Access access() const override { return access_; }

private:
    // Keeps the store alive as long as the handle, even after the Env is gone.
    std::shared_ptr<MemoryEnv::Shared> shared_;
    std::shared_ptr<MemoryEnv::Shared::Node> node_;
    std::string path_;
    Access access_;
    int id_ = 0;
};

}  // namespace

MemoryEnv::MemoryEnv(int64_t capacity) : shared_(std::make_shared<Shared>()) {
    // A negative capacity becomes 0, so every later growth is refused.
    shared_->capacity = capacity < 0 ? 0 : capacity;
}

MemoryEnv::~MemoryEnv() = default;

bool MemoryEnv::SetFile(const std::string& path, const uint8_t* data, size_t size) {
    return SetFile(path, std::vector<uint8_t>(data, data + size));
}

// Reuses any node already at the resolved path, so open handles see the new bytes; only growth
// over the old size counts against capacity.
bool MemoryEnv::SetFile(const std::string& path, std::vector<uint8_t> bytes) {
    const std::string resolved = ResolvePath(path);
    if (shared_->IsFolder(resolved)) return false;
    std::shared_ptr<Shared::Node> node = shared_->Find(resolved);
    const int64_t old = node ? static_cast<int64_t>(node->bytes.size()) : 0;
    const int64_t n = static_cast<int64_t>(bytes.size());
    if (n > old && n - old > shared_->capacity - shared_->used) return false;
    if (!node) {
        node = std::make_shared<Shared::Node>();
        node->owner = shared_.get();
        shared_->files[resolved] = node;
    }
    shared_->used += n - old;
    node->bytes = std::move(bytes);
    // Records every parent as an explicit folder: "a/b/f" adds "a/b" and "a", while for "/a/f" the
    // walk stops at "/" after adding "/a".
    for (std::string dir = FolderOf(resolved); !IsRoot(dir); dir = FolderOf(dir)) shared_->folders.insert(dir);
    return true;
}

std::optional<std::vector<uint8_t>> MemoryEnv::FileBytes(const std::string& path) {
    std::shared_ptr<Shared::Node> node = shared_->Find(ResolvePath(path));
    if (!node) return std::nullopt;
    // Returns a copy, so changing it does not change the file.
    return node->bytes;
}

int64_t MemoryEnv::BytesUsed() const { return shared_->used; }

// Maps a path to the spelling stored in the Env. An exact file or folder hit is returned as given.
// Otherwise each part is matched among its folder's children by folded case; for example,
// "A/B.TXT" resolves to a stored "a/b.txt". Once a part matches nothing, the rest is kept as
// written.
std::string MemoryEnv::ResolvePath(const std::string& path) {
    if (path.empty() || shared_->Find(path) || shared_->IsFolder(path)) return path;
    const bool absolute = path[0] == '/';
    const bool trailingSlash = path.size() > 1 && path.back() == '/';
    std::string cur = absolute ? "/" : "";
    bool folderExists = true;
    for (const std::string& part : Split(path)) {
        const std::string exact = Join(cur, part);
        // An existing exact spelling wins over folding; "." and ".." are carried literally, not
        // collapsed.
        if (!folderExists || part == "." || part == ".." || shared_->Find(exact) || shared_->IsFolder(exact)) {
            // A "." or ".." that names nothing turns off folding for the parts after it.
            if (folderExists && !shared_->Find(exact) && !shared_->IsFolder(exact)) folderExists = false;
            cur = exact;
            continue;
        }
        const std::string folded = FoldCaseUtf8(part);
        std::string match;
        for (const std::string& name : shared_->Children(cur))
            if (FoldCaseUtf8(name) == folded && (match.empty() || name < match)) match = name;
        if (match.empty()) {
            folderExists = false;
            cur = exact;
        } else {
            cur = Join(cur, match);
        }
    }
    // Restores the caller's trailing slash, so "A/" resolves to "a/".
    if (trailingSlash && (cur.empty() || cur.back() != '/')) cur += '/';
    return cur;
}

// The checks run in a fixed order: empty or folder path, CreateNew on an existing file,
// OpenExisting on a missing one, missing parent folder, then sharing. A node is created or
// truncated only after all of them pass.
std::unique_ptr<File> MemoryEnv::OpenFile(const std::string& path, Access access, ShareMode share,
                                          Disposition disposition, Status* status) {
    Status local;
    // Uses the caller's Status when one is given, otherwise a local one; it is reset first, so
    // success leaves None.
    Status& st = status != nullptr ? *status : local;
    st = Status{};
    const std::string resolved = ResolvePath(path);
    if (resolved.empty() || shared_->IsFolder(resolved)) {
        st = Fail(FileError::AccessDenied, "Cannot open file", resolved);
        return nullptr;
    }
    std::shared_ptr<Shared::Node> node = shared_->Find(resolved);
    if (node && disposition == Disposition::CreateNew) {
        st = Fail(FileError::AlreadyExists, "Cannot open file", resolved);
        return nullptr;
    }
    if (!node && disposition == Disposition::OpenExisting) {
        st = Fail(FileError::NotFound, "Cannot open file", resolved);
        return nullptr;
    }
    // A new file needs an existing folder; a plain name checks "", which counts as the root.
    if (!node && !shared_->IsFolder(FolderOf(resolved))) {
        st = Fail(FileError::NotFound, "Cannot open file", resolved);
        return nullptr;
    }
    if (node) {
        const bool wantsWrite = access == Access::ReadWrite;
        // Each live opener is tested against the new request. For example, an earlier DenyWrite
        // reader refuses a ReadWrite open, and a new Exclusive open fails while any handle is
        // open.
        for (const auto& [id, o] : node->openers) {
            (void)id;
            const bool heDeniesWrite = o.share == ShareMode::DenyWrite || o.share == ShareMode::Exclusive;
            const bool conflict = (wantsWrite && heDeniesWrite) || o.share == ShareMode::Exclusive ||
                                  (share == ShareMode::DenyWrite && o.access == Access::ReadWrite) ||
                                  share == ShareMode::Exclusive;
            if (conflict) {
                st = Fail(FileError::SharingViolation, "The file is in use by another process:", resolved);
                return nullptr;
            }
        }
        // Truncation comes after the sharing check, so a refused CreateAlways leaves the bytes
        // alone.
        if (disposition == Disposition::CreateAlways) node->Resize(0);
    } else {
        // A new node holds no bytes, so it uses no capacity until written.
        node = std::make_shared<Shared::Node>();
        node->owner = shared_.get();
        shared_->files[resolved] = node;
    }
    return std::make_unique<MemoryHandle>(shared_, node, resolved, access, share);
}

bool MemoryEnv::FileExists(const std::string& path) { return shared_->Find(ResolvePath(path)) != nullptr; }

bool MemoryEnv::DirectoryExists(const std::string& path) { return shared_->IsFolder(ResolvePath(path)); }

Status MemoryEnv::DeleteFile(const std::string& path) {
    const std::string resolved = ResolvePath(path);
    // As on Linux, open handles keep the bytes; the name goes at once.
    if (shared_->files.erase(resolved) == 0) return Fail(FileError::NotFound, "Cannot delete file", resolved);
    return {};
}

// Resolves the source and the target's folder, but keeps the target's last name as written, so a
// rename can change just the letter case.
Status MemoryEnv::RenameFile(const std::string& from, const std::string& to) {
    const std::string src = ResolvePath(from);
    std::shared_ptr<Shared::Node> node = shared_->Find(src);
    if (!node) return Fail(FileError::NotFound, "Cannot rename file", src);
    std::string dir = FolderOf(to), name = to.substr(to.find_last_of('/') == std::string::npos ? 0 : to.find_last_of('/') + 1);
    if (!dir.empty()) dir = StripTrailingSlash(ResolvePath(dir + "/"));
    if (!dir.empty() && !shared_->IsFolder(dir)) return Fail(FileError::NotFound, "Cannot rename file", src);
    const std::string dst = dir.empty() ? name : Join(dir, name);
    // An existing target stays, unless it is the source under another letter case.
    const std::string folded = FoldCaseUtf8(name);
    for (const std::string& child : shared_->Children(dir)) {
        if (FoldCaseUtf8(child) != folded) continue;
        const std::string existing = dir.empty() ? child : Join(dir, child);
        // Only the source itself may clash. Renaming "a.txt" to "A.TXT" passes, dropping the old
        // key and adding the new spelling.
        if (shared_->Find(existing) != node) return Fail(FileError::AlreadyExists, "Cannot rename to", existing);
    }
    // Open handles keep their node and report their old Path().
    shared_->files.erase(src);
    shared_->files[dst] = node;
    return {};
}

// Adds every level of the resolved path from the top down. A file at any level stops the walk with
// AlreadyExists, and the levels above it stay added.
Status MemoryEnv::CreateDirectories(const std::string& path) {
    const std::string resolved = StripTrailingSlash(ResolvePath(path));
    if (IsRoot(resolved)) return {};
    std::string cur = resolved[0] == '/' ? "/" : "";
    for (const std::string& part : Split(resolved)) {
        cur = Join(cur, part);
        if (shared_->Find(cur)) return Fail(FileError::AlreadyExists, "Not a folder:", cur);
        shared_->folders.insert(cur);
    }
    return {};
}

std::vector<std::string> MemoryEnv::ListDirectory(const std::string& path) {
    const std::string resolved = ResolvePath(path);
    // A path that is not a folder lists as empty, the same as an empty folder.
    if (!shared_->IsFolder(resolved)) return {};
    return shared_->Children(resolved);
}

}  // namespace platform
