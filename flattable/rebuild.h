// Rebuilding the index files of a flat table from its data file: what the
// engine's "Index structure may be corrupted. Suggest rebuild" asks for.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class Env;
}

namespace flattable {

struct TIndexRebuild {
    int32_t records = 0;  // live records indexed
    int indexes = 0;      // indexes written
    int32_t freed = 0;    // free records chained
};

// Writes every index file of the table anew. The live records are those of a
// pass over the data file (not what the old indexes or free chain say), so
// damaged index files lose nothing; the free records are chained again in
// ascending order. The table info node keeps its change counter (one up) and
// its auto-increment value, raised past the highest value a record holds.
// The new files are written beside the old ones under other names and take
// their place only once all of them are complete: a failure before that (a
// damaged data file, two records with one primary key) leaves the table as
// it was. The data file's records and the memo file are not changed; only
// the links of free records are written, after the new files are in place.
// Holds the definition file exclusively meanwhile.
// Raises EMiniTbDBError / EMTBError / EDuplicateKeyError with the reason.
TIndexRebuild RebuildIndexFiles(platform::Env* env, const std::string& tableName);

}  // namespace flattable
