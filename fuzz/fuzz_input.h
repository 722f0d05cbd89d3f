// Inputs of the fuzz targets that stand for several files: the files one
// after the other, separated by kFileSeparator. Part i of an input is file i
// of the target's list; files after the last part are missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tipfuzz {

inline constexpr std::string_view kFileSeparator = "\n=FILE=\n";

// The parts of an input, at most maxParts (the last one keeps the rest).
std::vector<std::string_view> SplitInput(const uint8_t* data, size_t size, size_t maxParts);
// The input that SplitInput cuts into these files.
std::string JoinFiles(const std::vector<std::string>& files);

// A little-endian number from the front of an input, which it then skips.
uint32_t TakeU32(std::string_view& in);
uint8_t TakeU8(std::string_view& in);

}  // namespace tipfuzz

namespace tipfuzz {

// The files of a flat table in input order: definition, data, memo, then the
// leaf and directory files of indexes 0 to 25 (".mti", ".MTD", ".blb",
// ".ma1", ".ma2", ".mb1", ...).
std::vector<std::string> FlatTableExtensions();
// The inner files of a container table in input order.
inline const std::vector<std::string>& ContainerTableExtensions() {
    static const std::vector<std::string> ext = {".dat", ".idx", ".bif", ".bdf"};
    return ext;
}

}  // namespace tipfuzz
