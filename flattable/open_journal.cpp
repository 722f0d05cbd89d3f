/*
 * Journals every file opened through a substitute environment, so that an open can be undone.
 * While the shared log is active, each write or size change first records the file's size and the
 * bytes it is about to replace. Commit drops those records; Rollback replays them in reverse
 * order. The Env passes every call to the base environment; only OpenFile wraps its result in a
 * JournalFile that shares the one Log with TOpenJournal. Each entry holds its own reference to the
 * underlying file, so the file stays open until Commit or Rollback clears the entries.
 */
#include "flattable/open_journal.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace flattable {

// The notes of one open: for every write or change of size, the file's size
// before it and the bytes it replaced (offset..offset + bytes.size()).
struct TOpenJournal::Log {
    // Replaying an entry means cutting or growing the file back to sizeBefore, then writing bytes
    // back at offset.
    struct Entry {
        // Shared ownership keeps the underlying file usable for a rollback even after the
        // JournalFile that wrapped it is destroyed.
        std::shared_ptr<platform::File> file;
        int64_t sizeBefore = 0;
        int64_t offset = 0;
        std::vector<uint8_t> bytes;
    };
    bool active = true;
    std::vector<Entry> entries;

    // Notes the file's size and the bytes from `from` up to `to` (or to the
    // end of the file when that comes first), before they are overwritten
    // or cut off. False when they cannot be read.
    bool Note(const std::shared_ptr<platform::File>& file, int64_t from, int64_t to) {
        Entry e;
        e.file = file;
        e.sizeBefore = file->Size();
        // A negative size means Size failed; this case, like a reversed range, counts as
        // unreadable, and nothing is noted.
        if (e.sizeBefore < 0 || from < 0 || to < from) return false;
        e.offset = from;
        // Bytes past the current end do not exist yet, so only up to min(size, to) is saved. For
        // example, with size 100 and 20 bytes written at 90, only bytes 90..100 are saved;
        // rollback cuts the file to 100 and writes them back. With a write at 150, nothing is
        // read, and rollback only cuts the file.
        const int64_t end = std::min(e.sizeBefore, to);
        if (end > from) {
            e.bytes.resize(static_cast<size_t>(end - from));
            if (file->ReadAt(from, e.bytes.data(), end - from) != end - from) return false;
        }
        // The entry is added only after every read succeeded, so a failed note leaves the log
        // unchanged.
        entries.push_back(std::move(e));
        return true;
    }
};

namespace {

class JournalFile final : public platform::File {
public:
    JournalFile(std::unique_ptr<platform::File> file, std::shared_ptr<TOpenJournal::Log> log)
        : file_(std::move(file)), log_(std::move(log)) {}

    int64_t ReadAt(int64_t offset, void* buf, int64_t n) override { return file_->ReadAt(offset, buf, n); }
    bool WriteAt(int64_t offset, const void* buf, int64_t n) override {
        // The overflow test runs before offset + n is computed. A refused note fails the write
        // without touching the file. Once the log is inactive, writes pass straight through.
        if (log_->active && (n < 0 || offset > INT64_MAX - n || !log_->Note(file_, offset, offset + n)))
            return false;
        return file_->WriteAt(offset, buf, n);
    }
    int64_t Size() override { return file_->Size(); }
    bool SetSize(int64_t n) override {
        // Cutting the file notes the bytes cut off; growing it, only the old size.
        if (log_->active && !log_->Note(file_, n, INT64_MAX)) return false;
        return file_->SetSize(n);
    }
    bool Flush() override { return file_->Flush(); }
    const std::string& Path() const override { return file_->Path(); }
    platform::Access access() const override { return file_->access(); }
    std::unique_ptr<platform::FileView> MapForReading(int64_t n, bool prefault) override {
        return file_->MapForReading(n, prefault);
    }

private:
    std::shared_ptr<platform::File> file_;
    std::shared_ptr<TOpenJournal::Log> log_;
};

}  // namespace

class TOpenJournal::Env final : public platform::Env {
public:
    Env(platform::Env* base, std::shared_ptr<Log> log) : base_(base), log_(std::move(log)) {}

    std::string ResolvePath(const std::string& path) override { return base_->ResolvePath(path); }
    std::unique_ptr<platform::File> OpenFile(const std::string& path, platform::Access access,
                                             platform::ShareMode share, platform::Disposition disposition,
                                             platform::Status* status) override {
        std::unique_ptr<platform::File> file = base_->OpenFile(path, access, share, disposition, status);
        if (!file) return file;
        // Every file opened here shares the one log, so a single Commit or Rollback covers all the
        // files of the open.
        return std::make_unique<JournalFile>(std::move(file), log_);
    }
    bool FileExists(const std::string& path) override { return base_->FileExists(path); }
    bool DirectoryExists(const std::string& path) override { return base_->DirectoryExists(path); }
    platform::Status DeleteFile(const std::string& path) override { return base_->DeleteFile(path); }
    platform::Status RenameFile(const std::string& from, const std::string& to) override {
        return base_->RenameFile(from, to);
    }
    platform::Status CreateDirectories(const std::string& path) override { return base_->CreateDirectories(path); }
    std::vector<std::string> ListDirectory(const std::string& path) override { return base_->ListDirectory(path); }
    double Now() override { return base_->Now(); }
    uint64_t TickCount() override { return base_->TickCount(); }

private:
    platform::Env* base_;
    std::shared_ptr<Log> log_;
};

TOpenJournal::TOpenJournal(platform::Env* base)
    : log_(std::make_shared<Log>()), env_(std::make_unique<Env>(base, log_)) {}

TOpenJournal::~TOpenJournal() {
    if (log_->active) Rollback();
}

platform::Env* TOpenJournal::env() { return env_.get(); }

void TOpenJournal::Commit() {
    log_->active = false;
    log_->entries.clear();
}

bool TOpenJournal::Rollback() {
    // Entries are moved out first, so the log is empty whatever happens below. The file references
    // are released when the local vector goes out of scope.
    log_->active = false;
    bool ok = true;
    std::vector<Log::Entry> entries = std::move(log_->entries);
    log_->entries.clear();
    // Newest first matters when a range was written twice. For example, if A overwrote the
    // original O and then B overwrote A, the entries saved O and then A; replaying them in reverse
    // restores A, then O.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        platform::File& f = *it->file;
        // The size is set before the bytes are written, so bytes that were cut off are written
        // into a file already grown back to its old length. A failure does not stop the loop; the
        // remaining entries are still replayed.
        if (f.Size() != it->sizeBefore && !f.SetSize(it->sizeBefore)) ok = false;
        if (!it->bytes.empty() &&
            !f.WriteAt(it->offset, it->bytes.data(), static_cast<int64_t>(it->bytes.size())))
            ok = false;
    }
    // Each distinct file is flushed once, in the order it was first noted. The entries keep the
    // files alive, so comparing raw pointers is enough.
    std::vector<platform::File*> flushed;
    for (const Log::Entry& e : entries) {
        if (std::find(flushed.begin(), flushed.end(), e.file.get()) != flushed.end()) continue;
        flushed.push_back(e.file.get());
        if (!e.file->Flush()) ok = false;
    }
    return ok;
}

}  // namespace flattable
