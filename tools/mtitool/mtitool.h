// Commands of mtitool.
#pragma once

#include <string>

namespace mtitool {

// Builds a complete flat table file set from a JSON description. Returns
// the exit code; messages go to standard error.
int Build(const std::string& descPath, const std::string& tablePath);
// Writes the table as JSON to out; on failure the engine's message goes to
// err and the result is non-zero.
int Dump(const std::string& tablePath, std::string* out, std::string* err);

}  // namespace mtitool
