// A single-file container cut from one input: part 0 is the container file,
// parts 1.. its further part files (named as the container names them). It
// is opened read-only with the sample bases' password, the directory walked
// and every inner file read through its page map; then opened for writing,
// a file written, grown, cut, renamed and deleted, a folder made, flushed,
// and opened again read-only.
//
// Every failure must be an exception or an error code; the files live in
// memory with a capacity of a few times the input.
#include "container/store/page_file.h"
#include "container/store/vsfs.h"
#include "fuzz/fuzz_input.h"
#include "platform/memory_env.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace {

using vault::TVSingleFileSystem;

const std::string kPath = "/c/tipstrove.edb";
const std::string kPassword = "470215836";

struct Budget {
    int items = 2000;
    int64_t bytes;
};

void ReadFile(TVSingleFileSystem& fs, const std::string& name, Budget& budget) {
    const int h = fs.FileOpen(name, vault::TPageFileManager::kOpenReadOnly);
    if (h < 0) return;
    std::vector<uint8_t> buf(65536);
    while (budget.bytes > 0) {
        const int64_t got = fs.FileRead(h, buf.data(), static_cast<int64_t>(buf.size()));
        if (got <= 0) break;
        budget.bytes -= got;
    }
    fs.FileSize(h);
    fs.FileSeek(h, -3, 2);
    fs.FileRead(h, buf.data(), 10);
    fs.FileClose(h);
}

void Walk(TVSingleFileSystem& fs, const std::string& folder, int depth, Budget& budget) {
    if (depth > 6) return;
    vault::TVSFSSearchRec rec;
    std::vector<std::string> folders, files;
    for (int r = fs.FindFirst(folder + "*", TVSingleFileSystem::kAttrDirectory, rec); r == 0 && budget.items-- > 0;
         r = fs.FindNext(rec)) {
        if (rec.attributes & TVSingleFileSystem::kAttrDirectory)
            folders.push_back(folder + rec.name + "\\");
        else
            files.push_back(folder + rec.name);
    }
    fs.FindClose(rec);
    for (const std::string& f : files) ReadFile(fs, f, budget);
    for (const std::string& f : folders) Walk(fs, f, depth + 1, budget);
}

void Modify(TVSingleFileSystem& fs) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    const int h = fs.FileOpen("fuzz.tmp", TVSingleFileSystem::kOpenCreate);
    if (h >= 0) {
        fs.FileWrite(h, data.data(), static_cast<int64_t>(data.size()));
        fs.FileSeek(h, 20000, 0);
        fs.FileWrite(h, data.data(), 100);
        fs.FileSetSize(h, 3000);
        fs.FileClose(h);
    }
    fs.RenameFile("fuzz.tmp", "fuzz2.tmp");
    fs.ForceDirectories("\\a\\b");
    // The first file of the root goes.
    vault::TVSFSSearchRec rec;
    std::string first;
    if (fs.FindFirst("*", 0, rec) == 0) first = rec.name;
    fs.FindClose(rec);
    if (!first.empty()) fs.DeleteFile(first);
    fs.DeleteFile("fuzz2.tmp");
    fs.Flush();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string_view> parts = tipfuzz::SplitInput(data, size, 4);
    const int64_t capacity = int64_t(size) * 4 + (1 << 20);
    platform::MemoryEnv env(capacity);
    env.CreateDirectories("/c");
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string name = i == 0 ? kPath : kPath + std::to_string(i);
        if (!env.SetFile(name, reinterpret_cast<const uint8_t*>(parts[i].data()), parts[i].size())) return 0;
    }
    for (int round = 0; round < 3; ++round) {
        const bool write = round == 1;
        try {
            TVSingleFileSystem fs(&env, kPath, -1, 8, 4096, false, kPassword,
                                  write ? vault::TPageFileManager::kOpenReadWrite
                                        : vault::TPageFileManager::kOpenReadOnly);
            Budget budget{2000, int64_t(size) * 4 + 65536};
            if (write)
                Modify(fs);
            else
                Walk(fs, "\\", 0, budget);
        } catch (const std::exception&) {
            // A damaged container fails with a message.
        }
    }
    return 0;
}
