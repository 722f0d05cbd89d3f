/*
 * Each file opened through a FaultEnv is wrapped in a FaultFile, so every read, write, size change
 * and flush first calls Count. Count numbers the operation under the mutex and returns a verdict,
 * and the wrapper then skips, halves or clips the real call on the base file. After a NoSpace
 * fault, diskFull_ stays set until Reset, so each later write or size change gets the disk-full
 * verdict. FaultEnvFromEnvironment builds one such Env over System() from the TIP_FAULT_*
 * variables and can register an exit handler that records the count. Size, Path and access are
 * never counted.
 */
#include "platform/fault_env.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace platform {

namespace {

// The numbers are the ones Count is documented to return: 0 go, 1 fail, 2 half, 3 disk full.
enum Verdict { kGo = 0, kFail = 1, kHalf = 2, kFull = 3 };

class FaultFile final : public File {
public:
    FaultFile(std::unique_ptr<File> file, FaultEnv* env) : file_(std::move(file)), env_(env) {}

    int64_t ReadAt(int64_t offset, void* buf, int64_t n) override {
        switch (env_->Count(FileOp::Read, file_->Path(), offset, n)) {
            case kFail: return -1;
            // Integer halving: a read of 4096 asks the base for 2048 bytes, and a read of 1 asks
            // for 0.
            case kHalf: return file_->ReadAt(offset, buf, n / 2);
            default: return file_->ReadAt(offset, buf, n);
        }
    }

    bool WriteAt(int64_t offset, const void* buf, int64_t n) override {
        switch (env_->Count(FileOp::Write, file_->Path(), offset, n)) {
            case kFail: return false;
            // The first half really reaches the file, yet the write reports failure, leaving a
            // torn write behind.
            case kHalf:
                file_->WriteAt(offset, buf, n / 2);
                return false;
            // Only the part below the current size is written. With size 100, offset 90 and n 20,
            // 10 bytes go to offset 90 and false is returned. A write starting at or past the end
            // writes nothing.
            case kFull: {
                const int64_t size = file_->Size();
                if (size < 0) return false;
                if (offset + n <= size) return file_->WriteAt(offset, buf, n);
                if (offset < size) file_->WriteAt(offset, buf, size - offset);
                return false;
            }
            default: return file_->WriteAt(offset, buf, n);
        }
    }

    int64_t Size() override { return file_->Size(); }

    bool SetSize(int64_t n) override {
        switch (env_->Count(FileOp::SetSize, file_->Path(), n, 0)) {
            case kFail:
            case kHalf: return false;
            // Cutting the file or keeping its size still works; only growing fails.
            case kFull: {
                const int64_t size = file_->Size();
                if (size < 0 || n > size) return false;
                return file_->SetSize(n);
            }
            default: return file_->SetSize(n);
        }
    }

    bool Flush() override {
        // The flush is counted even when syncs are skipped.
        const int v = env_->Count(FileOp::Flush, file_->Path(), 0, 0);
        if (v == kFail || v == kHalf) return false;
        const bool ok = env_->SkipsSyncs() || file_->Flush();
        // CurrentOperation is read after Count, so it is this flush's own number unless another
        // thread counted in between.
        if (ok) env_->FlushDone(env_->CurrentOperation());
        return ok;
    }

    const std::string& Path() const override { return file_->Path(); }
    Access access() const override { return file_->access(); }
    // No mapped views: every read goes through ReadAt and is counted.

private:
    std::unique_ptr<File> file_;
    FaultEnv* env_;
};

// Unset, empty or not wholly decimal values such as "12x" give 0, which callers treat as "not
// set".
uint64_t NumberVariable(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == 0) return 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return end != nullptr && *end == 0 ? static_cast<uint64_t>(n) : 0;
}

// These globals exist because an atexit handler takes no arguments. They are set only when a count
// file is asked for.
FaultEnv* g_fromEnvironment = nullptr;
std::string* g_countFile = nullptr;

// If the count file cannot be opened, nothing is written and no error is reported.
void WriteCountFile() {
    if (g_fromEnvironment == nullptr || g_countFile == nullptr) return;
    if (FILE* f = std::fopen(g_countFile->c_str(), "w")) {
        std::fprintf(f, "%llu\n", static_cast<unsigned long long>(g_fromEnvironment->Operations()));
        std::fclose(f);
    }
}

}  // namespace

FaultEnv::FaultEnv(Env* base) : base_(base) {}
FaultEnv::~FaultEnv() = default;

void FaultEnv::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // skipSyncs_ is left as it was.
    count_ = failAt_ = killAt_ = stopAt_ = failed_ = lastFlush_ = 0;
    kind_ = FaultKind::IoError;
    diskFull_ = false;
    failedWhat_.clear();
}

void FaultEnv::FailAt(uint64_t op, FaultKind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    failAt_ = op;
    kind_ = kind;
}

void FaultEnv::KillAt(uint64_t op) {
    std::lock_guard<std::mutex> lock(mutex_);
    killAt_ = op;
}

void FaultEnv::StopAt(uint64_t op) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopAt_ = op;
}

uint64_t FaultEnv::Operations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

uint64_t FaultEnv::CurrentOperation() const { return Operations(); }

uint64_t FaultEnv::FailedOperation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

uint64_t FaultEnv::LastFlush() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastFlush_;
}

void FaultEnv::FlushDone(uint64_t op) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (op > lastFlush_) lastFlush_ = op;
}

void FaultEnv::SkipSyncs(bool skip) {
    std::lock_guard<std::mutex> lock(mutex_);
    skipSyncs_ = skip;
}

bool FaultEnv::SkipsSyncs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return skipSyncs_;
}

std::string FaultEnv::FailedDescription() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failedWhat_;
}

int FaultEnv::Count(FileOp op, const std::string& path, int64_t offset, int64_t bytes) {
    uint64_t n;
    bool kill, stop;
    int verdict = kGo;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The fault fires at most once, because each call takes a new, higher number. For example,
        // with FailAt(3, ShortWrite) operation 3 gets kHalf and operations 4 onward get kGo.
        n = ++count_;
        kill = killAt_ != 0 && n == killAt_;
        stop = stopAt_ != 0 && n == stopAt_;
        if (failAt_ != 0 && n == failAt_) {
            failed_ = n;
            // Indexed by FileOp in declaration order: Read, Write, SetSize, Flush.
            static const char* const names[] = {"read", "write", "change of size", "flush"};
            failedWhat_ = std::string(names[static_cast<int>(op)]);
            if (op == FileOp::Read || op == FileOp::Write)
                failedWhat_ += " of " + std::to_string(bytes) + " bytes at " + std::to_string(offset);
            else if (op == FileOp::SetSize)
                failedWhat_ += " to " + std::to_string(offset);
            failedWhat_ += " in " + path;
            // For NoSpace this operation keeps kGo here; the check below then makes it kFull if it
            // is a write or size change, while a read or flush goes ahead normally.
            if (kind_ == FaultKind::NoSpace) diskFull_ = true;
            else verdict = kind_ == FaultKind::ShortWrite ? kHalf : kFail;
        }
        if (verdict == kGo && diskFull_ && (op == FileOp::Write || op == FileOp::SetSize)) verdict = kFull;
    }
    // The signals are sent after the lock is released, so a stopped process does not hold the
    // mutex.
    if (kill) {
        // Nothing after this point reaches the files: as a power cut would
        // leave the program's side, but the system keeps what it was given.
        ::kill(::getpid(), SIGKILL);
    }
    // After SIGCONT the operation continues with its verdict.
    if (stop) ::kill(::getpid(), SIGSTOP);
    return verdict;
}

std::unique_ptr<File> FaultEnv::OpenFile(const std::string& path, Access access, ShareMode share,
                                         Disposition disposition, Status* status) {
    // Opens are not counted. A failed open comes back unwrapped with the base Env's status.
    std::unique_ptr<File> file = base_->OpenFile(path, access, share, disposition, status);
    if (!file) return file;
    return std::make_unique<FaultFile>(std::move(file), this);
}

FaultEnv* FaultEnvFromEnvironment() {
    // A function-local static, so the lambda runs once, on the first call, even with concurrent
    // callers.
    static FaultEnv* made = [] () -> FaultEnv* {
        const uint64_t failAt = NumberVariable("TIP_FAULT_AT");
        const uint64_t killAt = NumberVariable("TIP_FAULT_KILL_AT");
        const uint64_t stopAt = NumberVariable("TIP_FAULT_STOP_AT");
        const char* countFile = std::getenv("TIP_FAULT_COUNT_FILE");
        const bool counting = countFile != nullptr && *countFile != 0;
        const char* nosync = std::getenv("TIP_FAULT_NOSYNC");
        // NOSYNC counts as set unless it is empty or exactly "0".
        const bool skip = nosync != nullptr && *nosync != 0 && std::strcmp(nosync, "0") != 0;
        if (failAt == 0 && killAt == 0 && stopAt == 0 && !counting && !skip) return nullptr;
        // Lives to the end of the process: files may be closed by static destructors.
        auto* env = new FaultEnv(Env::System());
        if (failAt != 0) {
            const char* kind = std::getenv("TIP_FAULT_KIND");
            FaultKind k = FaultKind::IoError;
            // Any other kind, including "io", keeps IoError.
            if (kind != nullptr && std::strcmp(kind, "nospace") == 0) k = FaultKind::NoSpace;
            if (kind != nullptr && std::strcmp(kind, "short") == 0) k = FaultKind::ShortWrite;
            env->FailAt(failAt, k);
        }
        if (killAt != 0) env->KillAt(killAt);
        if (stopAt != 0) env->StopAt(stopAt);
        if (skip) env->SkipSyncs(true);
        if (counting) {
            g_countFile = new std::string(countFile);
            g_fromEnvironment = env;
            std::atexit(WriteCountFile);
        }
        return env;
    }();
    return made;
}

}  // namespace platform
