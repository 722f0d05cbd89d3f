/*
 * Keeps an undo journal for file changes: before any write, resize, truncating create or delete
 * touches a file, that file's earlier size and the old contents of each affected 4096-byte block
 * are appended to a journal file as CRC-checked records. RollbackJournal owns a State shared,
 * under one mutex, by the JournalEnv it hands out and by every JournaledFile that env opens; any
 * failure sets `failed`, after which further changes are refused and Commit rolls back instead.
 * Commit flushes the changed files and then empties and deletes the journal, while Rollback, or
 * Recover for a journal left by an earlier run, replays the records to put the files back.
 * PlaybackView reads a journal without touching anything and shows the files as they were before
 * its changes.
 */
#include "platform/rollback_journal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <zlib.h>

namespace platform {

namespace {

// The unit in which old bytes are saved: a change to any byte of a block saves the whole block, as
// far as the old size reaches; e.g. writing 10 bytes at 5000 saves block 1, bytes 4096..8191.
constexpr int64_t kBlock = 4096;
// The first 8 bytes of every journal; Parse refuses a file that does not start with them.
constexpr char kMagic[8] = {'T', 'I', 'P', 'J', 'R', 'N', 'L', '1'};
// 64 MiB; Parse takes a record claiming a longer payload as broken and stops there.
constexpr uint32_t kMaxPayload = 64u << 20;

// CRC-32 (polynomial 0xEDB88320), zlib's.
uint32_t Crc32(const uint8_t* p, size_t n) {
    // crc32 with Z_NULL gives the starting value; the data is fed in pieces of at most 2^30 bytes
    // so each length fits uInt.
    uLong c = crc32(0L, Z_NULL, 0);
    while (n > 0) {
        const uInt step = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
        c = crc32(c, p, step);
        p += step;
        n -= step;
    }
    return static_cast<uint32_t>(c);
}

// Little-endian: 0x01020304 is appended as 04 03 02 01; GetU32 and GetI64 read the same order.
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int64_t GetI64(const uint8_t* p) {
    uint64_t v = 0;
    // Reads from the last byte down, so the bytes PutHead writes for -1 (all 0xFF) come back as
    // -1.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

// Keeps the trailing '/': "/data/j.jrn" gives "/data/"; a path without '/' gives an empty folder.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name a file has in the journal: plain when it lies in the journal's folder.
std::string NameIn(const std::string& folder, const std::string& resolved) {
    // Only a file directly in the folder loses the folder part: with folder "/data/",
    // "/data/a.dat" becomes "a.dat" while "/data/sub/a.dat" keeps its full path.
    if (!folder.empty() && resolved.size() > folder.size() && resolved.compare(0, folder.size(), folder) == 0 &&
        resolved.find('/', folder.size()) == std::string::npos)
        return resolved.substr(folder.size());
    if (folder.empty() && resolved.find('/') == std::string::npos) return resolved;
    return resolved;
}

// The reverse of NameIn: a name with a '/' is a full path already, any other name lies in the
// journal's folder.
std::string FullPath(const std::string& folder, const std::string& name) {
    return name.find('/') != std::string::npos ? name : folder + name;
}

// One record as it goes into the journal.
std::vector<uint8_t> Record(const std::vector<uint8_t>& payload) {
    // Layout: u32 payload length, u32 CRC-32 of the payload, then the payload; Note builds the
    // same layout in place.
    std::vector<uint8_t> r;
    r.reserve(payload.size() + 8);
    PutU32(r, static_cast<uint32_t>(payload.size()));
    PutU32(r, Crc32(payload.data(), payload.size()));
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

// All the journal says about one file, gathered by Parse and used by Replay and the playback view.
struct Restore {
    std::string name;
    // Set by the file's first 'S' record; a file with only 'B' records has no size of before and
    // Replay skips it.
    bool sized = false;
    int64_t size = -1;                              // -1: the file did not exist
    std::map<int64_t, std::vector<uint8_t>> blocks;  // by offset; the first note of a block counts
};

// The journal's records up to the first broken one. False when it is no journal.
bool Parse(const std::vector<uint8_t>& bytes, std::vector<Restore>* files) {
    // A torn tail, such as a record cut short by a crash, ends the loop at its length or CRC check
    // and the records before it still count; an empty record list still returns true.
    files->clear();
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
    std::map<std::string, size_t> byName;
    size_t at = sizeof kMagic;
    while (bytes.size() - at >= 8) {
        const uint32_t len = GetU32(bytes.data() + at);
        const uint32_t crc = GetU32(bytes.data() + at + 4);
        // len < 3 leaves no room for kind and name length; the third test stops at a record
        // running past the end of the bytes.
        if (len > kMaxPayload || len < 3 || bytes.size() - at - 8 < len) break;
        const uint8_t* p = bytes.data() + at + 8;
        if (Crc32(p, len) != crc) break;
        at += 8 + len;
        const uint8_t kind = p[0];
        const size_t nameLen = size_t(p[1]) | size_t(p[2]) << 8;
        // The head needs the name and an 8-byte value; any kind other than 'S' or 'B' also ends
        // the reading.
        if (3 + nameLen + 8 > len || (kind != 'S' && kind != 'B')) break;
        const std::string name(reinterpret_cast<const char*>(p + 3), nameLen);
        const int64_t value = GetI64(p + 3 + nameLen);
        auto it = byName.find(name);
        if (it == byName.end()) {
            // Files keep the order of their first record; byName maps each name to its index.
            it = byName.emplace(name, files->size()).first;
            files->push_back(Restore{name, false, -1, {}});
        }
        Restore& r = (*files)[it->second];
        if (kind == 'S') {
            // Only the first 'S' counts, as it holds the size before any change.
            if (!r.sized) {
                r.sized = true;
                r.size = value;
            }
        } else if (value >= 0) {
            const size_t data = 3 + nameLen + 8;
            r.blocks.emplace(value, std::vector<uint8_t>(p + data, p + len));
        }
    }
    return true;
}

// Puts the files back. held: files this program holds open (by resolved path).
bool Replay(Env* base, const std::string& folder, const std::vector<Restore>& files,
            const std::vector<File*>& held, std::string* message) {
    // A failure does not stop the loop, so every file that can be restored still is; message keeps
    // only the first error text.
    bool ok = true;
    auto fail = [&](const std::string& text) {
        if (message && message->empty()) *message = text;
        ok = false;
    };
    for (const Restore& r : files) {
        if (!r.sized) continue;  // never announced: nothing of it was changed
        const std::string full = FullPath(folder, r.name);
        const std::string resolved = base->ResolvePath(full);
        File* file = nullptr;
        // A file this program still holds open is restored through that handle, matched by
        // resolved path; with several matches the last one is used.
        for (File* h : held) {
            if (h && h->Path() == resolved) file = h;
        }
        // The file did not exist before: a held file is emptied, since its handle stays open, and
        // any other file is deleted.
        if (r.size < 0) {
            if (file) {
                if (!file->SetSize(0)) fail("cannot empty " + full);
            } else if (base->FileExists(full)) {
                const Status st = base->DeleteFile(full);
                if (!st.ok()) fail(st.message);
            }
            continue;
        }
        std::unique_ptr<File> own;
        if (!file) {
            Status st;
            // OpenAlways makes the file again when it was deleted after being noted.
            own = base->OpenFile(full, Access::ReadWrite, ShareMode::DenyNone, Disposition::OpenAlways, &st);
            if (!own) {
                fail(st.message);
                continue;
            }
            file = own.get();
        }
        // Blocks go back first, then the size: a file grown from 6000 to 20000 bytes gets blocks 0
        // and 1 (4096 and 1904 bytes) back and is cut to 6000; a file cut to 100 is grown again by
        // the write of block 1.
        for (const auto& [offset, bytes] : r.blocks) {
            if (!file->WriteAt(offset, bytes.data(), static_cast<int64_t>(bytes.size())))
                fail("cannot write " + full);
        }
        if (file->Size() != r.size && !file->SetSize(r.size)) fail("cannot set the size of " + full);
        if (!file->Flush()) fail("cannot flush " + full);
    }
    return ok;
}

}  // namespace

// ---- the journal of one writer -------------------------------------------

struct RollbackJournal::State {
    // The Env all real file work goes through.
    Env* base;
    std::string path;
    // The resolved folder of the journal, with a trailing '/', from which NameIn and FullPath
    // derive file names.
    std::string folder;
    // Guards every field below; JournaledFile, JournalEnv and RollbackJournal each lock it before
    // touching the state.
    std::mutex m;
    // Null until the first record is appended; Pending reports whether it is open.
    std::unique_ptr<File> journal;
    // Where the next record goes: records are written at this offset, not at the file's end.
    int64_t journalSize = 0;
    // One file changed in this session: its size before the first change, the block indices saved
    // already and a handle for Commit to flush and Replay to write through.
    struct Tracked {
        int64_t size = -1;
        std::set<int64_t> noted;
        std::shared_ptr<File> file;
    };
    // Keyed by the name from NameIn, the same name the records carry.
    std::map<std::string, Tracked> tracked;
    bool failed = false;
    bool refusing = false;  // after a rollback nothing more is changed

    // The journal is created on the first record; the magic is written before any record, and if
    // that fails the half-made file is deleted and journal stays null so a later call tries again.
    bool Append(const std::vector<uint8_t>& records) {
        if (!journal) {
            Status st;
            journal = base->OpenFile(path, Access::ReadWrite, ShareMode::DenyWrite, Disposition::CreateAlways, &st);
            if (!journal) return false;
            std::vector<uint8_t> head(kMagic, kMagic + sizeof kMagic);
            if (!journal->WriteAt(0, head.data(), static_cast<int64_t>(head.size()))) {
                journal.reset();
                base->DeleteFile(path);
                return false;
            }
            journalSize = static_cast<int64_t>(head.size());
        }
        // On failure journalSize does not move, so the next record is written over the partial
        // one.
        if (!journal->WriteAt(journalSize, records.data(), static_cast<int64_t>(records.size()))) return false;
        journalSize += static_cast<int64_t>(records.size());
        return true;
    }

    // The length of a payload's head: kind, u16 name length, name, i64 value.
    static size_t HeadSize(const std::string& name) { return 1 + 2 + std::min<size_t>(name.size(), 0xFFFF) + 8; }
    // The name length is clipped to 0xFFFF; e.g. "a.dat" gives a head of 1 + 2 + 5 + 8 = 16 bytes.
    static void PutHead(uint8_t* p, char kind, const std::string& name, int64_t value) {
        const size_t n = std::min<size_t>(name.size(), 0xFFFF);
        p[0] = static_cast<uint8_t>(kind);
        p[1] = static_cast<uint8_t>(n);
        p[2] = static_cast<uint8_t>(n >> 8);
        if (n > 0) std::memcpy(p + 3, name.data(), n);
        for (size_t i = 0; i < 8; ++i) p[3 + n + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    }
    // A head with no data after it, the form of an 'S' record.
    static std::vector<uint8_t> Payload(char kind, const std::string& name, int64_t value) {
        std::vector<uint8_t> p(HeadSize(name));
        PutHead(p.data(), kind, name, value);
        return p;
    }

    // Announces a file before its first change: its size now (-1: it does not exist yet).
    Tracked* Touch(const std::string& name, const std::shared_ptr<File>& file, int64_t size) {
        auto it = tracked.find(name);
        if (it != tracked.end()) {
            // A file first announced without a handle, as OpenFile does for a new file, gets one
            // from its first write.
            if (file && !it->second.file) it->second.file = file;
            return &it->second;
        }
        // The 'S' record must be in the journal before the file counts as tracked; if appending it
        // fails nothing is tracked and null comes back.
        if (!Append(Record(Payload('S', name, size)))) return nullptr;
        Tracked& t = tracked[name];
        t.size = size;
        t.file = file;
        return &t;
    }

    // Copies the blocks of [from, to) that lie below the file's size of
    // before and were not copied yet.
    bool Note(const std::string& name, const std::shared_ptr<File>& file, int64_t from, int64_t to) {
        // A file announced already has its size of before: no need to ask the file again.
        int64_t size = 0;
        // Touch ignores the size for a name tracked already, so the file is asked only the first
        // time.
        if (!tracked.count(name)) {
            size = file->Size();
            if (size < 0) return false;
        }
        Tracked* t = Touch(name, file, size);
        if (!t) return false;
        // Only bytes below the old size need saving; anything past it did not exist and Replay's
        // SetSize removes it. Example: old size 6000, write [5000, 9000): end is 6000, only block
        // 1 is saved, with 1904 bytes.
        const int64_t end = std::min(to, t->size);
        // A grow beyond the old size saves no block, but Touch above has still recorded the size.
        if (from < 0 || end <= from) return true;
        std::vector<uint8_t> records;
        std::vector<int64_t> added;
        std::vector<uint8_t> old;
        int64_t b = from / kBlock;
        // Example: from 100, end 10000 gives blocks 0 to 2, as block 0 holds byte 100.
        const int64_t lastBlock = (end - 1) / kBlock;
        while (b <= lastBlock) {
            if (t->noted.count(b)) {
                ++b;
                continue;
            }
            // A run of blocks not noted yet: their old bytes in one read.
            int64_t runEnd = b + 1;
            while (runEnd <= lastBlock && !t->noted.count(runEnd)) ++runEnd;
            const int64_t at = b * kBlock;
            // The last block of the old file is short: its bytes stop at the old size.
            const int64_t bytes = std::min(runEnd * kBlock, t->size) - at;
            old.resize(static_cast<size_t>(bytes));
            const int64_t got = file->ReadAt(at, old.data(), bytes);
            if (got < 0) return false;
            // Bytes the file no longer has (it was cut and grown again) read as zeros.
            if (got < bytes) std::fill(old.begin() + static_cast<std::ptrdiff_t>(got), old.end(), 0);
            // Each block's record is laid out in place: length, CRC, head, old bytes.
            const size_t head = HeadSize(name);
            records.reserve(records.size() + static_cast<size_t>(runEnd - b) * (8 + head) + static_cast<size_t>(bytes));
            // Each block gets a record of its own, so Parse can keep the first copy per offset and
            // a torn tail loses only whole blocks.
            for (int64_t k = b; k < runEnd; ++k) {
                const int64_t blockAt = k * kBlock;
                const size_t n = static_cast<size_t>(std::min(kBlock, t->size - blockAt));
                const size_t rec = records.size();
                const size_t len = head + n;
                records.resize(rec + 8 + len);
                uint8_t* p = records.data() + rec + 8;
                PutHead(p, 'B', name, blockAt);
                // blockAt - at is the block's place inside the run read into old.
                std::memcpy(p + head, old.data() + (blockAt - at), n);
                // The CRC covers head and bytes; length and CRC then fill the 8 bytes reserved
                // before them, little-endian as PutU32 writes.
                const uint32_t crc = Crc32(p, len);
                for (int i = 0; i < 4; ++i) {
                    records[rec + static_cast<size_t>(i)] = static_cast<uint8_t>(len >> (8 * i));
                    records[rec + 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
                }
                added.push_back(k);
            }
            b = runEnd;
        }
        if (records.empty()) return true;
        if (!Append(records)) return false;
        // Blocks count as saved only once their records are in the journal; after a failed append
        // none of them does.
        t->noted.insert(added.begin(), added.end());
        return true;
    }

    bool Refuse() const { return failed || refusing; }

    bool RollbackLocked() {
        // Set first, so changes stay refused even when the rollback below fails.
        refusing = true;
        // No journal means no record was ever appended and no file was changed.
        if (!journal) {
            tracked.clear();
            return true;
        }
        // The whole journal is read back through its own handle and parsed as Recover would parse
        // it.
        std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(journalSize, 0)));
        const int64_t got = bytes.empty() ? 0 : journal->ReadAt(0, bytes.data(), journalSize);
        if (got != journalSize) return false;
        std::vector<Restore> files;
        Parse(bytes, &files);
        // Files still open through JournaledFile handles are restored through those handles.
        std::vector<File*> held;
        for (auto& [name, t] : tracked) {
            if (t.file) held.push_back(t.file.get());
        }
        std::string message;
        // On failure the journal stays open and in place, so a second Rollback or a later Recover
        // can replay it again.
        if (!Replay(base, folder, files, held, &message)) return false;
        // Emptied before it is deleted: Recover treats an empty journal as one with nothing to
        // undo.
        if (!journal->SetSize(0)) return false;
        journal.reset();
        journalSize = 0;
        base->DeleteFile(path);
        tracked.clear();
        return true;
    }
};

namespace {

// A File that saves old bytes into the journal before each write or resize; reads, mapping and the
// path pass straight through.
class JournaledFile final : public File {
public:
    JournaledFile(std::shared_ptr<File> file, std::shared_ptr<RollbackJournal::State> state, std::string name)
        : file_(std::move(file)), state_(std::move(state)), name_(std::move(name)) {}

    int64_t ReadAt(int64_t offset, void* buf, int64_t n) override {
        const int64_t got = file_->ReadAt(offset, buf, n);
        // A read that fails, or stops short of bytes the file has, ends the
        // engine's operation half-way: what it changed so far cannot be kept.
        if (got < 0 || (got < n && offset + got < file_->Size())) {
            std::lock_guard<std::mutex> lock(state_->m);
            state_->failed = true;
        }
        return got;
    }

    bool WriteAt(int64_t offset, const void* buf, int64_t n) override {
        std::lock_guard<std::mutex> lock(state_->m);
        // offset > INT64_MAX - n keeps offset + n from overflowing.
        if (state_->Refuse() || n < 0 || offset < 0 || offset > INT64_MAX - n) return false;
        // The old bytes reach the journal before the file is written; a failure of either step
        // sets failed, so Commit rolls back.
        if (!state_->Note(name_, file_, offset, offset + n) || !file_->WriteAt(offset, buf, n)) {
            state_->failed = true;
            return false;
        }
        return true;
    }

    int64_t Size() override { return file_->Size(); }

    // Notes everything from n up to the old size: SetSize(100) on a 10000-byte file saves blocks 0
    // to 2; growing saves nothing past the 'S' record.
    bool SetSize(int64_t n) override {
        std::lock_guard<std::mutex> lock(state_->m);
        if (state_->Refuse() || n < 0) return false;
        if (!state_->Note(name_, file_, n, INT64_MAX) || !file_->SetSize(n)) {
            state_->failed = true;
            return false;
        }
        return true;
    }

    // A failed flush counts as a failed change, like a failed write.
    bool Flush() override {
        if (file_->Flush()) return true;
        std::lock_guard<std::mutex> lock(state_->m);
        state_->failed = true;
        return false;
    }

    // Replay compares this path with resolved paths to find held files.
    const std::string& Path() const override { return file_->Path(); }
    Access access() const override { return file_->access(); }
    std::unique_ptr<FileView> MapForReading(int64_t n, bool prefault) override {
        return file_->MapForReading(n, prefault);
    }

private:
    std::shared_ptr<File> file_;
    std::shared_ptr<RollbackJournal::State> state_;
    std::string name_;
};

// The Env handed to the writer: read-write opens and deletes are journaled, and everything else
// goes straight to the base Env.
class JournalEnv final : public Env {
public:
    explicit JournalEnv(std::shared_ptr<RollbackJournal::State> state) : state_(std::move(state)) {}

    std::string ResolvePath(const std::string& path) override { return state_->base->ResolvePath(path); }

    std::unique_ptr<File> OpenFile(const std::string& path, Access access, ShareMode share, Disposition disposition,
                                   Status* status) override {
        Env* base = state_->base;
        // Handles opened for anything other than ReadWrite are returned unwrapped and noted
        // nowhere.
        if (access != Access::ReadWrite) return base->OpenFile(path, access, share, disposition, status);
        const std::string name = NameIn(state_->folder, base->ResolvePath(path));
        const bool existed = base->FileExists(path);
        // Every disposition other than OpenExisting may create or cut a file, so these are checked
        // against the journal first.
        const bool creates = disposition != Disposition::OpenExisting;
        if (creates) {
            std::lock_guard<std::mutex> lock(state_->m);
            if (state_->Refuse()) {
                if (status) *status = Status{FileError::AccessDenied, "no more changes after a failed one"};
                return nullptr;
            }
            bool noted = true;
            // An existing file opened with CreateAlways has its whole contents saved through a
            // separate read handle before the base open cuts it.
            if (existed && disposition == Disposition::CreateAlways) {
                // The old contents go into the journal before they are cut.
                std::shared_ptr<File> old = base->OpenFile(path, Access::Read, ShareMode::DenyNone,
                                                           Disposition::OpenExisting, nullptr);
                noted = old && state_->Note(name, old, 0, INT64_MAX);
            } else if (!existed) {
                // A new file is announced with size -1 so a rollback removes it again; no handle
                // exists yet.
                noted = state_->Touch(name, nullptr, -1) != nullptr;
            }
            if (!noted) {
                state_->failed = true;
                if (status) *status = Status{FileError::Other, "cannot write the rollback journal " + state_->path};
                return nullptr;
            }
        }
        std::unique_ptr<File> raw = base->OpenFile(path, access, share, disposition, status);
        if (!raw) return raw;
        // The shared_ptr lets the tracked entry keep the same handle that the wrapper uses.
        return std::make_unique<JournaledFile>(std::shared_ptr<File>(std::move(raw)), state_, name);
    }

    bool FileExists(const std::string& path) override { return state_->base->FileExists(path); }
    bool DirectoryExists(const std::string& path) override { return state_->base->DirectoryExists(path); }

    Status DeleteFile(const std::string& path) override {
        Env* base = state_->base;
        // The file is saved whole before it goes, so a rollback makes it again from its blocks and
        // size.
        const std::string name = NameIn(state_->folder, base->ResolvePath(path));
        {
            std::lock_guard<std::mutex> lock(state_->m);
            if (state_->Refuse()) return Status{FileError::AccessDenied, "no more changes after a failed one"};
            if (base->FileExists(path)) {
                std::shared_ptr<File> old =
                    base->OpenFile(path, Access::Read, ShareMode::DenyNone, Disposition::OpenExisting, nullptr);
                if (!old || !state_->Note(name, old, 0, INT64_MAX)) {
                    state_->failed = true;
                    return Status{FileError::Other, "cannot write the rollback journal " + state_->path};
                }
                // The handle is for reading only: it must not be written back to later.
                auto it = state_->tracked.find(name);
                if (it != state_->tracked.end() && it->second.file == old) it->second.file.reset();
            }
        }
        // The base delete runs outside the lock; the state is locked again only to drop the
        // handle.
        const Status st = base->DeleteFile(path);
        if (st.ok()) {
            // A handle still open on the file reaches no file any more: a
            // rollback creates the file again.
            std::lock_guard<std::mutex> lock(state_->m);
            auto it = state_->tracked.find(name);
            if (it != state_->tracked.end()) it->second.file.reset();
        }
        return st;
    }

    // Renames, directory creation and listing go straight to the base Env and leave no record in
    // the journal.
    Status RenameFile(const std::string& from, const std::string& to) override {
        return state_->base->RenameFile(from, to);
    }
    Status CreateDirectories(const std::string& path) override { return state_->base->CreateDirectories(path); }
    std::vector<std::string> ListDirectory(const std::string& path) override {
        return state_->base->ListDirectory(path);
    }
    double Now() override { return state_->base->Now(); }
    uint64_t TickCount() override { return state_->base->TickCount(); }

private:
    std::shared_ptr<RollbackJournal::State> state_;
};

}  // namespace

// A null base means Env::Default(); the folder comes from the resolved journal path so that it
// matches what NameIn compares against.
RollbackJournal::RollbackJournal(Env* base, std::string journalPath) : state_(std::make_shared<State>()) {
    state_->base = base ? base : Env::Default();
    state_->path = std::move(journalPath);
    state_->folder = FolderOf(state_->base->ResolvePath(state_->path));
    env_ = std::make_unique<JournalEnv>(state_);
}

RollbackJournal::~RollbackJournal() = default;

Env* RollbackJournal::env() { return env_.get(); }

bool RollbackJournal::Failed() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->failed;
}

// True from the first appended record until a Commit or a completed rollback.
bool RollbackJournal::Pending() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->journal != nullptr;
}

// A session that failed is rolled back here and Commit returns false.
bool RollbackJournal::Commit() {
    std::lock_guard<std::mutex> lock(state_->m);
    if (state_->failed) {
        state_->RollbackLocked();
        return false;
    }
    if (!state_->journal) {
        state_->tracked.clear();
        return true;
    }
    // Every changed file is flushed before the journal is emptied, so the new data is on disk
    // before the old bytes are given up.
    for (auto& [name, t] : state_->tracked) {
        if (t.file && !t.file->Flush()) {
            state_->failed = true;
            state_->RollbackLocked();
            return false;
        }
    }
    // Emptying the journal is the moment the changes are complete.
    if (!state_->journal->SetSize(0)) {
        state_->failed = true;
        state_->RollbackLocked();
        return false;
    }
    state_->journal.reset();
    state_->journalSize = 0;
    state_->base->DeleteFile(state_->path);
    state_->tracked.clear();
    return true;
}

bool RollbackJournal::Rollback() {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->RollbackLocked();
}

// Undoes a journal left by a run that did not commit; held are handles this program has open,
// restored through as in Rollback.
RollbackJournal::Recovery RollbackJournal::Recover(Env* base, const std::string& journalPath,
                                                   const std::vector<File*>& held, std::string* message) {
    if (!base) base = Env::Default();
    Status st;
    std::unique_ptr<File> journal =
        base->OpenFile(journalPath, Access::ReadWrite, ShareMode::DenyWrite, Disposition::OpenExisting, &st);
    if (!journal) {
        // No journal at the path is the usual case and means nothing to undo.
        if (st.error == FileError::NotFound) return Recovery::None;
        if (message) *message = st.message;
        return Recovery::Failed;
    }
    const int64_t size = journal->Size();
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
    if (size < 0 || (size > 0 && journal->ReadAt(0, bytes.data(), size) != size)) {
        if (message) *message = "cannot read the rollback journal " + journalPath;
        return Recovery::Failed;
    }
    std::vector<Restore> files;
    const std::string folder = FolderOf(base->ResolvePath(journalPath));
    // A file without the magic or without records marks no change, and it is deleted.
    if (!Parse(bytes, &files) || files.empty()) {
        // Empty or never begun: nothing was changed under it.
        journal.reset();
        base->DeleteFile(journalPath);
        return Recovery::None;
    }
    std::string text;
    // The journal is emptied only after every file is back; on failure it stays for another try.
    if (!Replay(base, folder, files, held, &text) || !journal->SetSize(0)) {
        if (message) *message = text.empty() ? "cannot empty the rollback journal " + journalPath : text;
        return Recovery::Failed;
    }
    journal.reset();
    base->DeleteFile(journalPath);
    return Recovery::Restored;
}

// ---- reading through a journal -------------------------------------------

namespace {

// A read-only File showing one file as it was before the journal's changes: the current bytes up
// to the old size, with saved blocks laid over them. r_ points into ViewEnv's list, so a ViewFile
// must not outlive its ViewEnv.
class ViewFile final : public File {
public:
    ViewFile(std::unique_ptr<File> raw, const Restore& restore, std::string path)
        : raw_(std::move(raw)), r_(restore), path_(std::move(path)) {}

    int64_t ReadAt(int64_t offset, void* buf, int64_t n) override {
        if (offset < 0 || n < 0) return -1;
        // At or past the old size there is nothing to read, as at the end of a file.
        if (offset >= r_.size) return 0;
        const int64_t m = std::min(n, r_.size - offset);
        auto* out = static_cast<uint8_t*>(buf);
        // raw is null when the file no longer exists; the bytes then come only from zeros and
        // saved blocks.
        int64_t got = raw_ ? raw_->ReadAt(offset, out, m) : 0;
        if (got < 0) return -1;
        // Bytes the current file lacks read as zeros before the blocks are laid over them.
        std::fill(out + got, out + m, 0);
        // Blocks of before lie on block boundaries.
        for (auto it = r_.blocks.lower_bound(offset - offset % kBlock); it != r_.blocks.end() && it->first < offset + m;
             ++it) {
            const int64_t from = std::max(offset, it->first);
            const int64_t to = std::min(offset + m, it->first + static_cast<int64_t>(it->second.size()));
            if (to > from) std::memcpy(out + (from - offset), it->second.data() + (from - it->first), static_cast<size_t>(to - from));
        }
        // The full count below the old size, even when the current file was shorter.
        return m;
    }
    bool WriteAt(int64_t, const void*, int64_t) override { return false; }
    int64_t Size() override { return r_.size; }
    bool SetSize(int64_t) override { return false; }
    bool Flush() override { return true; }
    const std::string& Path() const override { return path_; }
    Access access() const override { return Access::Read; }

private:
    std::unique_ptr<File> raw_;
    const Restore& r_;
    std::string path_;
};

// An Env in which the files named in a journal appear as they were before its changes; other paths
// go to the base Env and nothing can be changed.
class ViewEnv final : public Env {
public:
    ViewEnv(Env* base, std::vector<Restore> files, const std::string& folder) : base_(base), files_(std::move(files)) {
        for (size_t i = 0; i < files_.size(); ++i) {
            // Files without an 'S' record have no size of before and are left to the base Env.
            if (files_[i].sized) byPath_[base_->ResolvePath(FullPath(folder, files_[i].name))] = i;
        }
    }

    std::string ResolvePath(const std::string& path) override { return base_->ResolvePath(path); }
    std::unique_ptr<File> OpenFile(const std::string& path, Access access, ShareMode share, Disposition disposition,
                                   Status* status) override {
        const Restore* r = Find(path);
        if (!r) return base_->OpenFile(path, access, share, disposition, status);
        // A file that did not exist before is reported as missing, and any access other than Read
        // is denied.
        if (access != Access::Read || r->size < 0) {
            if (status)
                *status = Status{r->size < 0 ? FileError::NotFound : FileError::AccessDenied,
                                 "a view of the files as a rollback journal will leave them"};
            return nullptr;
        }
        if (status) *status = Status{};
        std::unique_ptr<File> raw =
            base_->OpenFile(path, Access::Read, ShareMode::DenyNone, Disposition::OpenExisting, nullptr);
        // The path stored is the resolved one, as Path() gives for real files.
        return std::make_unique<ViewFile>(std::move(raw), *r, base_->ResolvePath(path));
    }
    bool FileExists(const std::string& path) override {
        const Restore* r = Find(path);
        return r ? r->size >= 0 : base_->FileExists(path);
    }
    bool DirectoryExists(const std::string& path) override { return base_->DirectoryExists(path); }
    // Deletes, renames and directory creation are refused for every path, journaled or not.
    Status DeleteFile(const std::string&) override { return Status{FileError::AccessDenied, "read only"}; }
    Status RenameFile(const std::string&, const std::string&) override {
        return Status{FileError::AccessDenied, "read only"};
    }
    Status CreateDirectories(const std::string&) override { return Status{FileError::AccessDenied, "read only"}; }
    std::vector<std::string> ListDirectory(const std::string& path) override { return base_->ListDirectory(path); }
    double Now() override { return base_->Now(); }
    uint64_t TickCount() override { return base_->TickCount(); }

private:
    // Looked up by resolved path, as the constructor stored them.
    const Restore* Find(const std::string& path) {
        const auto it = byPath_.find(base_->ResolvePath(path));
        return it == byPath_.end() ? nullptr : &files_[it->second];
    }
    Env* base_;
    std::vector<Restore> files_;
    std::map<std::string, size_t> byPath_;
};

}  // namespace

// Returns null when the journal is missing, empty, unreadable, not a journal or without records;
// the journal is opened for reading only and no file is changed.
std::unique_ptr<Env> RollbackJournal::PlaybackView(Env* base, const std::string& journalPath) {
    if (!base) base = Env::Default();
    std::unique_ptr<File> journal =
        base->OpenFile(journalPath, Access::Read, ShareMode::DenyNone, Disposition::OpenExisting, nullptr);
    if (!journal) return nullptr;
    const int64_t size = journal->Size();
    if (size <= 0) return nullptr;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (journal->ReadAt(0, bytes.data(), size) != size) return nullptr;
    std::vector<Restore> files;
    if (!Parse(bytes, &files) || files.empty()) return nullptr;
    return std::make_unique<ViewEnv>(base, std::move(files), FolderOf(base->ResolvePath(journalPath)));
}

}  // namespace platform
