// vaulttool's container commands: create, ls, get, put and rm on a base's
// single-file container.
#include "container/store/page_file.h"
#include "container/store/store_error.h"
#include "container/store/vsfs.h"
#include "platform/env.h"
#include "tools/vaulttool/command.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Parse's result: the positional arguments, the password (empty when not given), the mode
// ("normal" unless --mode sets it) and the first error, empty when there was none.
struct Options {
    std::vector<std::string> positional;
    std::string password;
    std::string mode = "normal";
    std::string error;
};

// Options take "--name V" or "--name=V", and --mode is recognized only when allowMode is set. Any
// other argument beginning with "--" and longer than two characters is an error. "--", "-" and
// "-x" count as positional. Parsing stops at the first error.
Options Parse(const std::vector<std::string>& args, bool allowMode) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--password" || (allowMode && a == "--mode")) {
            if (i + 1 >= args.size()) {
                o.error = "missing value after " + a;
                return o;
            }
            (a == "--password" ? o.password : o.mode) = args[++i];
        } else if (a.rfind("--password=", 0) == 0) {
            o.password = a.substr(11);
        } else if (allowMode && a.rfind("--mode=", 0) == 0) {
            o.mode = a.substr(7);
        } else if (a.size() > 2 && a.rfind("--", 0) == 0) {
            o.error = "unknown option " + a;
            return o;
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

int Fail(const std::string& message) {
    std::cerr << message << "\n";
    return 1;
}

std::unique_ptr<vault::TVSingleFileSystem> OpenContainer(const std::string& path, const std::string& password,
                                                         bool write) {
    // write selects only read-write or read-only opening; the other construction arguments are the
    // same for every caller.
    const int mode = write ? vault::TPageFileManager::kOpenReadWrite : vault::TPageFileManager::kOpenReadOnly;
    return std::make_unique<vault::TVSingleFileSystem>(platform::Env::Default(), path, -1, 8, 4096, false, password,
                                                       mode);
}

// Runs a command body and turns the engine's exceptions into a message and exit 1.
int Guarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

int Create(const std::vector<std::string>& args) {
    Options o = Parse(args, true);
    if (!o.error.empty() || o.positional.size() != 1) return Fail(o.error.empty() ? "usage: vaulttool create DB.edb [--password P] [--mode compact|normal|large]" : o.error);
    // An unknown mode is refused before the container file is touched.
    vault::TDatabaseFileMode mode;
    if (o.mode == "compact") mode = vault::TDatabaseFileMode::dfmCompact;
    else if (o.mode == "normal") mode = vault::TDatabaseFileMode::dfmNormal;
    else if (o.mode == "large") mode = vault::TDatabaseFileMode::dfmLarge;
    else return Fail("unknown mode \"" + o.mode + "\" (compact, normal or large)");
    // Page and extent sizes come from the chosen mode's geometry. The new file is flushed before
    // fs is destroyed at the end of the lambda.
    return Guarded([&] {
        const vault::FileModeGeometry g = vault::GeometryOf(mode);
        vault::TVSingleFileSystem fs(platform::Env::Default(), o.positional[0], -1, g.extentSize, g.pageSize, false,
                                     o.password, vault::TVSingleFileSystem::kOpenCreate);
        fs.Flush();
        return 0;
    });
}

// Lists folder recursively; folder begins and ends with a backslash. Each file prints as its path
// without the leading backslash, a tab and its size: "\sub\" holding a.dat prints "sub\a.dat", and
// the root prints bare names. Subfolders are visited only after FindClose, so one search is open
// at a time.
void ListFolder(vault::TVSingleFileSystem& fs, const std::string& folder) {
    vault::TVSFSSearchRec rec;
    std::vector<std::string> subfolders;
    // The directory attribute asks for folders as well as files; the loop runs while FindFirst or
    // FindNext returns 0.
    for (int r = fs.FindFirst(folder + "*", vault::TVSingleFileSystem::kAttrDirectory, rec); r == 0; r = fs.FindNext(rec)) {
        if (rec.attributes & vault::TVSingleFileSystem::kAttrDirectory) subfolders.push_back(folder + rec.name + "\\");
        else std::cout << (folder.size() > 1 ? folder.substr(1) : std::string()) << rec.name << "\t" << rec.size << "\n";
    }
    fs.FindClose(rec);
    for (const auto& sub : subfolders) ListFolder(fs, sub);
}

int List(const std::vector<std::string>& args) {
    Options o = Parse(args, false);
    if (!o.error.empty() || o.positional.size() != 1) return Fail(o.error.empty() ? "usage: vaulttool ls DB.edb [--password P]" : o.error);
    return Guarded([&] {
        auto fs = OpenContainer(o.positional[0], o.password, false);
        ListFolder(*fs, "\\");
        return 0;
    });
}

// Copies the named file to standard output in 1 MiB reads, and a read shorter than the buffer ends
// the loop, including 0 or a negative count. LastError is read while the file is still open. A
// nonzero value gives exit 1, after the bytes already read have been written.
int Get(const std::vector<std::string>& args) {
    Options o = Parse(args, false);
    if (!o.error.empty() || o.positional.size() != 2) return Fail(o.error.empty() ? "usage: vaulttool get DB.edb NAME [--password P]" : o.error);
    return Guarded([&] {
        auto fs = OpenContainer(o.positional[0], o.password, false);
        const std::string& name = o.positional[1];
        const int h = fs->FileOpen(name, vault::TPageFileManager::kOpenReadOnly);
        if (h < 0) return Fail("Cannot open file \"" + name + "\"");
        std::vector<char> buf(1 << 20);
        for (;;) {
            const int64_t got = fs->FileRead(h, buf.data(), static_cast<int64_t>(buf.size()));
            if (got > 0) std::fwrite(buf.data(), 1, static_cast<size_t>(got), stdout);
            if (got < static_cast<int64_t>(buf.size())) break;
        }
        std::fflush(stdout);
        const int error = fs->LastError();
        fs->FileClose(h);
        if (error != 0) return Fail("Error reading \"" + name + "\": page error " + std::to_string(error));
        return 0;
    });
}

// The source is opened before the container, so a missing source never opens the container for
// writing. It is copied in 1 MiB chunks at rising offsets until ReadAt returns 0. A short write
// closes the container file and reports kVsfsNoRoom as no room, anything else as a write error.
int Put(const std::vector<std::string>& args) {
    Options o = Parse(args, false);
    if (!o.error.empty() || o.positional.size() != 3) return Fail(o.error.empty() ? "usage: vaulttool put DB.edb NAME FILE [--password P]" : o.error);
    return Guarded([&] {
        platform::Env* env = platform::Env::Default();
        platform::Status st;
        auto src = env->OpenFile(o.positional[2], platform::Access::Read, platform::ShareMode::DenyNone,
                                 platform::Disposition::OpenExisting, &st);
        if (!src) return Fail("Cannot open file \"" + o.positional[2] + "\"");
        auto fs = OpenContainer(o.positional[0], o.password, true);
        const std::string& name = o.positional[1];
        const int h = fs->FileOpen(name, vault::TVSingleFileSystem::kOpenCreate);
        if (h < 0) return Fail("Cannot create file \"" + name + "\"");
        std::vector<char> buf(1 << 20);
        int64_t offset = 0;
        for (;;) {
            const int64_t got = src->ReadAt(offset, buf.data(), static_cast<int64_t>(buf.size()));
            if (got < 0) return Fail("Error reading \"" + o.positional[2] + "\"");
            if (got == 0) break;
            if (fs->FileWrite(h, buf.data(), got) != got) {
                fs->FileClose(h);
                return Fail(fs->LastError() == vault::kVsfsNoRoom ? "No room for \"" + name + "\""
                                                                   : "Error writing \"" + name + "\"");
            }
            offset += got;
        }
        fs->FileClose(h);
        fs->Flush();
        return 0;
    });
}

// Deletes one file from the container, opened for writing. A false from DeleteFile gives exit 1;
// otherwise the container is flushed.
int Remove(const std::vector<std::string>& args) {
    Options o = Parse(args, false);
    if (!o.error.empty() || o.positional.size() != 2) return Fail(o.error.empty() ? "usage: vaulttool rm DB.edb NAME [--password P]" : o.error);
    return Guarded([&] {
        auto fs = OpenContainer(o.positional[0], o.password, true);
        if (!fs->DeleteFile(o.positional[1])) return Fail("Cannot delete file \"" + o.positional[1] + "\"");
        fs->Flush();
        return 0;
    });
}

// The command words differ from the function names: ls runs List and rm runs Remove.
const vaulttool::Registrar kCreate("create", "create DB.edb [--password P] [--mode compact|normal|large]", Create);
const vaulttool::Registrar kList("ls", "ls DB.edb [--password P]", List);
const vaulttool::Registrar kGet("get", "get DB.edb NAME [--password P]", Get);
const vaulttool::Registrar kPut("put", "put DB.edb NAME FILE [--password P]", Put);
const vaulttool::Registrar kRemove("rm", "rm DB.edb NAME [--password P]", Remove);

}  // namespace
