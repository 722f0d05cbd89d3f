// What the checks of one base collect, and the file reading they share.
#pragma once

#include "check/check.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class Env;
}

namespace check::detail {

// Findings, at most kPerTopic of one topic in one file: the rest of that
// topic is summed up in one more finding ("... and 37 more like this").
class Report {
public:
    static constexpr int kPerTopic = 5;

    void Damage(const std::string& file, const std::string& topic, const std::string& text) {
        Add(Severity::Damage, file, topic, text);
    }
    void Harmless(const std::string& file, const std::string& topic, const std::string& text) {
        Add(Severity::Harmless, file, topic, text);
    }
    // The findings with the summaries of what was left out.
    std::vector<Finding> Take();

private:
    void Add(Severity severity, const std::string& file, const std::string& topic, const std::string& text);
    struct Count {
        int shown = 0;
        int more = 0;
        Severity severity = Severity::Harmless;
    };
    std::vector<Finding> findings_;
    std::map<std::pair<std::string, std::string>, Count> counts_;
    std::vector<std::pair<std::string, std::string>> order_;
};

// A whole file read into memory (no larger than the file is).
struct FileImage {
    bool exists = false;
    bool readable = false;
    std::string path;  // as resolved
    std::vector<uint8_t> bytes;
    int64_t size() const { return static_cast<int64_t>(bytes.size()); }
};
FileImage ReadWhole(platform::Env* env, const std::string& path);

inline int32_t I32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

std::string Num(int64_t n);

void CheckFlatTable(platform::Env* env, const std::string& definitionPath, Report& report);
void CheckContainer(platform::Env* env, const std::string& path, const std::string& password, Report& report);
// Whether the file starts like a container (or holds one after other data).
bool LooksLikeContainer(platform::Env* env, const std::string& path);

}  // namespace check::detail
