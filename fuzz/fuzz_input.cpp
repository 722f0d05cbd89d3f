/*
 * Cuts a fuzz input that stands for several files into views at each kFileSeparator, and joins
 * files back into such an input. It also reads small little-endian numbers off the front of a view
 * and lists the flat table's file extensions in input order.
 */
#include "fuzz/fuzz_input.h"

namespace tipfuzz {

std::vector<std::string_view> SplitInput(const uint8_t* data, size_t size, size_t maxParts) {
    std::vector<std::string_view> parts;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    if (maxParts == 0) return parts;
    for (;;) {
        // Once maxParts - 1 parts are cut, no further search is made, so the last part keeps the
        // rest with any separators in it. For example, maxParts 2 on "a<sep>b<sep>c" gives "a" and
        // "b<sep>c".
        const size_t at = parts.size() + 1 < maxParts ? rest.find(kFileSeparator) : std::string_view::npos;
        if (at == std::string_view::npos) {
            parts.push_back(rest);
            return parts;
        }
        parts.push_back(rest.substr(0, at));
        rest.remove_prefix(at + kFileSeparator.size());
    }
}

std::string JoinFiles(const std::vector<std::string>& files) {
    std::string out;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0) out += kFileSeparator;
        out += files[i];
    }
    return out;
}

uint32_t TakeU32(std::string_view& in) {
    uint32_t v = 0;
    // A view shorter than 4 bytes gives what it has in the low bytes, with the higher bytes zero.
    for (int i = 0; i < 4 && !in.empty(); ++i) {
        v |= uint32_t(static_cast<uint8_t>(in[0])) << (8 * i);
        in.remove_prefix(1);
    }
    return v;
}

uint8_t TakeU8(std::string_view& in) {
    if (in.empty()) return 0;
    const uint8_t v = static_cast<uint8_t>(in[0]);
    in.remove_prefix(1);
    return v;
}

}  // namespace tipfuzz

namespace tipfuzz {

std::vector<std::string> FlatTableExtensions() {
    std::vector<std::string> ext = {".mti", ".MTD", ".blb"};
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        ext.push_back(std::string(".m") + letter + "1");
        ext.push_back(std::string(".m") + letter + "2");
    }
    return ext;
}

}  // namespace tipfuzz
