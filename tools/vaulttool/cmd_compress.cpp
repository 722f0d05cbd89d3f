// vaulttool compress / decompress: run the engine's BLOB compression from
// standard input to standard output, to check our bytes against other readers.
#include "container/compress/compress.h"
#include "tools/vaulttool/command.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Appends the stream in 64 KiB chunks until fread returns 0. It is false only when the stream's
// error indicator is set, so empty input gives empty data and true.
bool ReadAll(std::FILE* f, std::vector<uint8_t>& data) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
    return !std::ferror(f);
}

// fwrite is skipped for empty data, but the flush still runs and decides the result.
bool WriteAll(std::FILE* f, const std::vector<uint8_t>& data) {
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size()) return false;
    return std::fflush(f) == 0;
}

// Accepts only a whole non-negative base-10 number: "12" gives 12, while "12x", "" and "-1" are
// refused.
bool ParseNumber(const std::string& text, long long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtoll(text.c_str(), &end, 10);
    return end && *end == '\0' && *value >= 0;
}

// Picks "--mode N" and, when wanted, "--size S" out of args.
bool ParseArgs(const std::vector<std::string>& args, bool wantSize, int* mode, long long* size) {
    bool haveMode = false, haveSize = false;
    for (size_t i = 0; i < args.size(); i++) {
        long long v;
        if (args[i] == "--mode" && i + 1 < args.size() && ParseNumber(args[i + 1], &v)) {
            *mode = int(v);
            haveMode = true;
            i++;
        } else if (wantSize && args[i] == "--size" && i + 1 < args.size() && ParseNumber(args[i + 1], &v)) {
            *size = v;
            haveSize = true;
            i++;
        } else {
            return false;
        }
    }
    return haveMode && (haveSize || !wantSize);
}

// Exit status is 2 for a wrong command line, 1 when reading, compressing or writing fails, and 0
// otherwise. Exceptions from the engine are caught and reported.
int Compress(const std::vector<std::string>& args) {
    int mode = 0;
    long long size = 0;
    if (!ParseArgs(args, false, &mode, &size)) {
        std::cerr << "usage: vaulttool compress --mode N  < input > output\n";
        return 2;
    }
    std::vector<uint8_t> in, out;
    if (!ReadAll(stdin, in)) {
        std::cerr << "vaulttool compress: cannot read standard input\n";
        return 1;
    }
    // An empty vector's data() may be null, so empty input is passed as a pointer to kNothing with
    // length 0.
    static const uint8_t kNothing = 0;
    try {
        if (!vault::vtCompressBuffer(in.empty() ? &kNothing : in.data(), in.size(), mode, out)) {
            std::cerr << "vaulttool compress: compressing failed, mode = " << mode << ", size = " << in.size()
                      << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "vaulttool compress: " << e.what() << "\n";
        return 1;
    }
    if (!WriteAll(stdout, out)) {
        std::cerr << "vaulttool compress: cannot write standard output\n";
        return 1;
    }
    return 0;
}

int Decompress(const std::vector<std::string>& args) {
    int mode = 0;
    long long size = 0;
    if (!ParseArgs(args, true, &mode, &size)) {
        std::cerr << "usage: vaulttool decompress --mode N --size S  < input > output\n";
        return 2;
    }
    std::vector<uint8_t> in, out;
    if (!ReadAll(stdin, in)) {
        std::cerr << "vaulttool decompress: cannot read standard input\n";
        return 1;
    }
    // size is the output length the caller expects; on failure the message shows how many bytes
    // out holds against it.
    const bool ok = vault::vtDecompressBuffer(in.data(), in.size(), mode, size_t(size), out);
    if (!ok) {
        std::cerr << "vaulttool decompress: decompressing failed, mode = " << mode << ", produced " << out.size()
                  << " of " << size << " bytes\n";
        return 1;
    }
    if (!WriteAll(stdout, out)) {
        std::cerr << "vaulttool decompress: cannot write standard output\n";
        return 1;
    }
    return 0;
}

// These are namespace-scope objects, constructed before main runs. Each hands vaulttool a command
// name, its usage line and the function to call.
const vaulttool::Registrar kCompress("compress", "compress --mode N  (standard input to standard output)", Compress);
const vaulttool::Registrar kDecompress("decompress", "decompress --mode N --size S  (standard input to standard output)",
                                       Decompress);

}  // namespace
