// Filter expressions of flat tables: the text parsed against a small table
// of every field type and, when it parses, evaluated on a few records under
// every filter option. Every failure must be a message of the expression
// language (db::EDatabaseError); anything else escapes and is a finding.
#include "flattable/filter_expr.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return flattable::FilterExpressionFuzzOne(data, size);
}
