// The structural check of the bases: a flat table file set (definition,
// data, index and memo files) or a container database, verified against
// every rule its format states, with what is wrong said in plain words.
//
// The check only reads. It tells two kinds of findings apart:
//   Harmless  leftovers that the formats allow and that cost at most some
//             room or some time (blocks neither used nor free, an index file
//             that is out of date and is built again at the next open, a
//             rollback journal that our program plays back at the next open)
//   Damage    anything that makes a program fail, lose or mix up entries,
//             or overwrite data later.
// A base with a rollback journal beside it (an update that did not end) is
// checked as it will be once the journal has been played back.
#pragma once

#include <string>
#include <vector>

namespace platform {
class Env;
}

namespace check {

enum class Severity { Harmless, Damage };

struct Finding {
    Severity severity = Severity::Damage;
    std::string file;  // the file concerned, as given or found
    std::string text;  // one or two sentences in plain words
};

// Checks the table or database at path:
//   a flat table's definition file (".mti"; the other files beside it),
//   a container database file (found by its header; password for a
//     protected one), or
//   a folder: every flat table and every container file in it (not below).
// A path that is none of these gives one Damage finding saying so.
// env: where the files are read (the system's when null).
std::vector<Finding> CheckPath(const std::string& path, const std::string& password = std::string(),
                               platform::Env* env = nullptr);

bool HasDamage(const std::vector<Finding>& findings);

// "damage: <file>: <text>" or "harmless: <file>: <text>".
std::string Describe(const Finding& finding);

}  // namespace check
