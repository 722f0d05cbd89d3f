// Helpers for the flat table tests: a scratch folder, tables built with
// mtitool from inline JSON, and raw access to the files of a table.
#pragma once

#include "flattable/engine.h"
#include "flattable/fields.h"
#include "platform/env.h"
#include "tools/mtitool/mtitool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace flattable::testing {

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "flattest-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        char* p = ::mkdtemp(buf.data());
        if (!p) std::abort();
        path_ = p;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string Path(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }

private:
    std::string path_;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline int32_t Word(const std::vector<uint8_t>& b, size_t at) { return GetLE32(b.data() + at); }
inline void SetWord(std::vector<uint8_t>& b, size_t at, int32_t v) { PutLE32(b.data() + at, v); }

struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs mtitool with the given arguments (already quoted as needed).
inline RunResult RunTool(const std::string& args, const ScratchDir& dir) {
    RunResult r;
    std::string outPath = dir.Path("tool.out"), errPath = dir.Path("tool.err");
    std::string cmd = std::string("'") + TIP_MTITOOL + "' " + args + " >'" + outPath + "' 2>'" + errPath + "'";
    int rc = std::system(cmd.c_str());
    r.code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    auto o = ReadBytes(outPath), e = ReadBytes(errPath);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

// Builds table `name` (e.g. "t.mti") in dir from a JSON description.
inline std::string BuildTable(const ScratchDir& dir, const std::string& name, const std::string& json) {
    std::string desc = dir.Path(name + ".json");
    WriteText(desc, json);
    std::string table = dir.Path(name);
    EXPECT_EQ(mtitool::Build(desc, table), 0);
    return table;
}

// "{"Titel": "<prefix>NNN", "Text": ...}" records for descriptions.
inline std::string Records(int count, const std::string& prefix, bool withText = true) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        char t[32];
        std::snprintf(t, sizeof t, "%03d", i);
        if (i) s += ",";
        s += "{\"Titel\": \"" + prefix + t + "\"";
        if (withText) s += ", \"Text\": \"text of " + prefix + t + "\"";
        s += "}";
    }
    return s;
}

// A table with fields Titel (S 41), Text (M), Date (D), Num (I) and the
// given index list; version as given.
inline std::string Describe(const std::string& version, const std::string& records,
                            const std::string& indexes = R"([{"name": "Primary", "fields": ["Titel"]},
                                   {"name": "ci", "fields": ["Titel"], "case_insensitive": true}])",
                            int blockSize = 64) {
    return "{\"version\": " + version + ", \"memo_block_size\": " + std::to_string(blockSize) +
           R"(, "fields": [{"name": "Titel", "type": "S", "size": 41}, {"name": "Text", "type": "M"},
                 {"name": "Date", "type": "D"}, {"name": "Num", "type": "I"}],
             "indexes": )" + indexes + ", \"records\": [" + records + "]}";
}

inline std::string Base(const std::string& table) { return table.substr(0, table.size() - 4); }

// Opens the engine on a table and checks the status.
inline void OpenOk(TmtbDBEng& eng, const std::string& table,
                   TmtbDBEng::OpenMode mode = TmtbDBEng::OpenMode::ReadWrite) {
    int st = eng.Open(platform::Env::Default(), table, mode, 0);
    ASSERT_EQ(st, 0) << eng.LastError();
}

// Titles in the order of the current index.
inline std::vector<std::string> Titles(TmtbDBEng& eng) {
    std::vector<std::string> out;
    std::vector<uint8_t> rec(size_t(eng.Def().recordLength));
    eng.GoBeforeFirst();
    while (eng.FetchNext(rec.data())) {
        std::string s;
        GetStringValue(rec.data(), eng.Def().fields[0], 0, &s);
        out.push_back(s);
    }
    return out;
}

}  // namespace flattable::testing
