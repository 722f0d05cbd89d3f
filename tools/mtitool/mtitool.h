// Commands of mtitool.
#pragma once

#include <string>

namespace mtitool {

// Builds a complete flat table file set from a JSON description. Returns
// the exit code; messages go to standard error.
int Build(const std::string& descPath, const std::string& tablePath);
// Prints the table as JSON on standard output.
int Dump(const std::string& tablePath);

}  // namespace mtitool
