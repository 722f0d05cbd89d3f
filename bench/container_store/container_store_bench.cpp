// Writing and reading a 50 MB inner file through an encrypted 4096/8
// container against plain file I/O of the same bytes, in one run. Prints
// "ratio container_write_50mb" and "ratio container_read_50mb" (our time /
// plain file time, lower is better).
//
// Closing a container pushes its parts to disk, so the plain file is flushed
// to disk before its close as well: both write figures include the same
// flush. "ratio container_write_50mb_unflushed" times the writes alone on
// both sides (the clock stops before the closing flush).
#include "container/store/page_file.h"
#include "container/store/vsfs.h"
#include "platform/env.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// The inner file is 50 MiB, moved in 1 MiB chunks, so each pass makes 50 write or 50 read calls on
// either side.
constexpr int64_t kTotal = 50LL * 1024 * 1024;
constexpr int64_t kChunk = 1 << 20;

// Wall-clock time of f in seconds, on the steady clock so changes to the system clock cannot skew
// a figure.
double Seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Any failed step ends the run with exit code 1, before a ratio line can be printed from partial
// figures.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "container_store_bench: %s failed\n", what);
        std::exit(1);
    }
}

}  // namespace

int main() {
    // The process id in the directory name keeps parallel runs apart; the directory and both files
    // are removed after the last round.
    const auto dir = std::filesystem::temp_directory_path() / ("tip-store-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string container = (dir / "bench.edb").string();
    const std::string plain = (dir / "bench.bin").string();
    platform::Env* env = platform::Env::Default();

    std::vector<char> data(kChunk);
    // Fills one chunk with a fixed pattern; every chunk written is this same buffer, so the read
    // pass can compare what comes back against it.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::vector<char> back(kChunk);

    // Best-of figures start at 1e9 seconds, so the first round's time always replaces them.
    double oursWrite = 1e9, oursRead = 1e9, plainWrite = 1e9, plainRead = 1e9;
    double oursWriteOnly = 1e9, plainWriteOnly = 1e9;
    // Five rounds; each figure kept is the minimum over all rounds, which dampens load from other
    // processes.
    for (int round = 0; round < 5; ++round) {
        double writeOnly = 0;
        plainWrite = std::min(plainWrite, Seconds([&] {
            // A second clock inside the lambda: writeOnly stops before Flush, while Seconds also
            // covers the flush and the release of f when the lambda ends.
            const auto t0 = std::chrono::steady_clock::now();
            platform::Status st;
            auto f = env->OpenFile(plain, platform::Access::ReadWrite, platform::ShareMode::DenyWrite,
                                   platform::Disposition::CreateAlways, &st);
            Check(f != nullptr, "plain create");
            // Positional writes at offsets 0, 1 MiB, ..., 49 MiB; each must succeed.
            for (int64_t off = 0; off < kTotal; off += kChunk) Check(f->WriteAt(off, data.data(), kChunk), "plain write");
            writeOnly = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            Check(f->Flush(), "plain flush");
        }));
        plainWriteOnly = std::min(plainWriteOnly, writeOnly);
        plainRead = std::min(plainRead, Seconds([&] {
            platform::Status st;
            auto f = env->OpenFile(plain, platform::Access::Read, platform::ShareMode::DenyNone,
                                   platform::Disposition::OpenExisting, &st);
            Check(f != nullptr, "plain open");
            // Every read must return a full chunk, or the run stops.
            for (int64_t off = 0; off < kTotal; off += kChunk) Check(f->ReadAt(off, back.data(), kChunk) == kChunk, "plain read");
        }));
        oursWrite = std::min(oursWrite, Seconds([&] {
            const auto t0 = std::chrono::steady_clock::now();
            // The container is opened with the create flag each round, and it is torn down when fs
            // leaves the lambda, inside the span Seconds measures; per the file's note, that
            // closing step pushes the parts to disk.
            vault::TVSingleFileSystem fs(env, container, -1, 8, 4096, false, "470215836",
                                         vault::TVSingleFileSystem::kOpenCreate);
            const int h = fs.FileOpen("cheat.bdf", vault::TVSingleFileSystem::kOpenCreate);
            Check(h > 0, "inner create");
            // FileWrite takes no offset: the handle's position advances by each full 1 MiB write.
            for (int64_t off = 0; off < kTotal; off += kChunk) Check(fs.FileWrite(h, data.data(), kChunk) == kChunk, "inner write");
            fs.FileClose(h);
            // writeOnly stops after FileClose but before fs is destroyed, so the closing flush is
            // left out of the unflushed figure.
            writeOnly = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }));
        oursWriteOnly = std::min(oursWriteOnly, writeOnly);
        oursRead = std::min(oursRead, Seconds([&] {
            vault::TVSingleFileSystem fs(env, container, -1, 8, 4096, false, "470215836",
                                         vault::TPageFileManager::kOpenReadOnly);
            const int h = fs.FileOpen("cheat.bdf", vault::TPageFileManager::kOpenReadOnly);
            Check(h > 0, "inner open");
            // Each read overwrites back, so the comparison below checks the chunk read last
            // against the common source buffer.
            for (int64_t off = 0; off < kTotal; off += kChunk) Check(fs.FileRead(h, back.data(), kChunk) == kChunk, "inner read");
            Check(back == data, "inner content");
            fs.FileClose(h);
        }));
    }
    // The temporary files are gone before any figure is printed.
    std::filesystem::remove_all(dir);
    std::printf("container write 50 MB: %.1f ms, plain: %.1f ms (both flushed to disk at close)\n", oursWrite * 1e3,
                plainWrite * 1e3);
    std::printf("container write 50 MB before the closing flush: %.1f ms, plain: %.1f ms\n", oursWriteOnly * 1e3,
                plainWriteOnly * 1e3);
    std::printf("container read 50 MB: %.1f ms, plain: %.1f ms\n", oursRead * 1e3, plainRead * 1e3);
    // A ratio below 1 means the container took less time than plain file I/O.
    std::printf("ratio container_write_50mb %.3f\n", oursWrite / plainWrite);
    std::printf("ratio container_write_50mb_unflushed %.3f\n", oursWriteOnly / plainWriteOnly);
    std::printf("ratio container_read_50mb %.3f\n", oursRead / plainRead);
    return 0;
}
