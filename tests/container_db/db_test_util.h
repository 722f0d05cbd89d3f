// Helpers of the container database tests: a temporary folder per test and
// a "cheat"-like table.
#pragma once

#include "container/database.h"
#include "container/vault_dataset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace dbtest {

inline std::string TestDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              ("tip_db_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

// The text of the exception fn raises ("" when none).
inline std::string MessageOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

// Fields of a base's "cheat" table as this program uses them.
inline std::vector<vault::TVaultFieldDef> CheatFields() {
    using namespace vault;
    return {
        {"Nr", vftAutoInc, 0, false},      {"Titel", vftString, 80, true},  {"Text", vftMemo, 0, false},
        {"System", vftString, 30, false},  {"ADate", vftDateTime, 0, false}, {"UDate", vftDateTime, 0, false},
        {"Flag", vftInteger, 0, false},    {"NoteFlag", vftString, 3, false},
    };
}

struct TempDir {
    std::string path = TestDir();
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

}  // namespace dbtest
