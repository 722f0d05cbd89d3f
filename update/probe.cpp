#include "update/probe.h"

#include <optional>

#include "platform/registry.h"

namespace update {

namespace {

// A string value: a missing value reads as empty text; a value of any other
// type fails.
bool ReadString(const platform::Registry& registry, const std::string& key, std::string_view name,
                std::string* out) {
    const std::optional<platform::RegValue> value = registry.Read(key, std::string(name));
    if (!value) {
        out->clear();
        return true;
    }
    if (!value->IsString()) return false;
    *out = value->text;
    return true;
}

// A 32-bit integer value: missing or of another type fails.
bool ReadInteger(const platform::Registry& registry, const std::string& key, std::string_view name) {
    const std::optional<platform::RegValue> value = registry.Read(key, std::string(name));
    return value && value->type == platform::RegValue::DWord;
}

}  // namespace

ProbeResult ProbeBase(const platform::Registry& registry, const BaseVersionInfo& version) {
    ProbeResult result;
    try {
        const std::string key(version.registryKey);
        std::string tabelle, pfad, cheat;
        // All four values are read, in this order; the first failure ends the probe.
        if (!ReadString(registry, key, kValueTabelle, &tabelle)) return result;
        if (!ReadString(registry, key, kValuePfad, &pfad)) return result;
        if (!ReadString(registry, key, kValueCheat, &cheat)) return result;
        if (!ReadInteger(registry, key, kValueZahl)) return result;
        result.installed = true;
        result.folder = registry.MapPath(cheat);
        result.cheat = std::move(cheat);
    } catch (...) {
        // A probe never fails loudly: whatever went wrong, the base is not installed.
        result = ProbeResult{};
    }
    return result;
}

ProbeResult ProbeBase(const platform::Registry& registry, BaseVersion version) {
    return ProbeBase(registry, Info(version));
}

std::vector<ProbedVersion> ProbeAll(const platform::Registry& registry,
                                    const std::array<BaseVersion, kBaseVersionCount>& order) {
    std::vector<ProbedVersion> all;
    all.reserve(order.size());
    for (BaseVersion v : order) all.push_back({v, ProbeBase(registry, v)});
    return all;
}

}  // namespace update
