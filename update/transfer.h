// The transfer of the issue's entries into a base, for every base version,
// flat and container alike: one pass engine over the dataset contract, and
// per version a row of data that says what differs (the passes with the
// fields they write and how, the condition on a found entry, the locate
// options of the update run and of the direct update, the stamps and the
// console system names). The rows are in transfer_rules.cpp.
//
// For every issue entry a pass locates the base entry by its key; a found
// entry is overwritten when the pass's condition holds (edit, assign,
// post), else left alone; an entry not found is appended (append, assign,
// post). Nothing is caught here: the first failing table operation ends the
// transfer, and what was posted before it stays.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "db/dataset.h"
#include "update/run.h"
#include "update/versions.h"

namespace platform {
struct DateTimeFormat;
}

namespace update {

// The issue's source tables, by collection.
enum class Source { News, Walks, Kons };  // tabelle2, tabelle4, tabelle5
inline constexpr std::size_t kSourceCount = 3;

// The base tables a transfer writes, by role.
enum class Target {
    Cheat,    // "cheat.mti" (tabelle1) / "cheat" (CTable)
    New,      // "new.mti" (tabelle3, 2001 v4.0)
    Walk,     // "walk.mti" (tabelle6) / "walk" (wTable)
    Konsole,  // "konsole.mti" (tabelle7) / "konsole" (kTable)
    Update,   // "update" (the container's record of the issues applied)
};
inline constexpr std::size_t kTargetCount = 5;

// What a base field receives, and how it is written.
enum class Value {
    IssueText,       // the issue field named in `arg`, as text
    IssueDate,       // the issue's "Date" as a date-time
    IssueDateFloat,  // the issue's "Date" as a floating-point day number
    IssueDateText,   // the issue's "Date" through its text form (see ThroughDateText)
    Today,           // a stamp: today's date as a floating-point day number;
                     // written only in versions with stamps
    MappedSystem,    // the issue's "System" after the version's name mapping, as text
    Text,            // the constant text `arg`
    Integer,         // the constant `integer`
    IssueName,       // the issue's name ("Tipstrove 12/2009"), as text
};

struct Write {
    const char* field;
    Value value;
    const char* arg = nullptr;
    int integer = 0;
};

// The key a pass locates by.
enum class Key {
    Title,        // "titel" = the issue's "titel"
    TitleSystem,  // "titel;system" = (the issue's "titel", its mapped "System")
    IssueName,    // "Issue" = the issue's name
};

// When a found entry is overwritten.
enum class When {
    Always,
    Later,           // the issue's "Date" is later than the base's date field
    UDateAndLater,   // the UDate test passes and the issue's "Date" is later
};

enum class PassKind {
    Entries,     // match or add, for every issue entry
    ResetFlags,  // over the base table: every "Flag" that reads "2" becomes "1"
    Refill,      // empty the base table, then append every issue entry
    IssueRecord, // one record: locate the issue's name, edit or append
};

struct PassRule {
    PassKind kind;
    Source source;             // Entries and Refill
    Target target;
    Key key = Key::Title;
    bool maxIsCount = false;   // the progress bar's Max is N (else N - 1)
    When when = When::Always;
    const char* baseDate = nullptr;  // the base field the issue's "Date" must be later than
    std::vector<Write> found;  // assigned to a found entry that passes (empty: left alone)
    std::vector<Write> added;  // assigned to a new entry
};

// Locate options of one kind of run.
struct LocateRule {
    db::TLocateOptions entries;  // on "titel" and "titel;system"
    db::TLocateOptions issue;    // on "Issue" in "update"
};

// How a base's dates are read for the conditions: as date-times (flat
// bases) or as floating-point day numbers (container bases).
enum class DateRead { DateTime, Float };

struct VersionRules {
    BaseVersion version;
    const std::vector<PassRule>* passes;
    LocateRule updateRun;      // the run of "-[ Update ]-"
    LocateRule directUpdate;   // the direct update from the start window
    DateRead dates;
    bool stamps;               // "UponDate"/"AponDate" written
    bool mapPlaystation;       // "Playstation" -> "Playstation 1"
    bool mapXBox360;           // "X.Box 360" -> "XBox 360"
};

const VersionRules& Rules(BaseVersion version);

// The console system name as the version stores and locates it.
std::string MapSystem(const VersionRules& rules, const std::string& system);

// The tables of one transfer. Targets a version does not write may be null.
struct TransferTables {
    std::array<db::TDataSet*, kSourceCount> sources{};
    std::array<db::TDataSet*, kTargetCount> targets{};
    std::array<std::string, kTargetCount> names;  // for the counts, e.g. "cheat.mti" or "cheat"
    // Removes every record of a table (the flat engine's EmptyTable).
    std::function<void(db::TDataSet&)> emptyTable;
};

struct TransferSettings {
    bool direct = false;                 // the direct update's locate options
    std::string issueName;               // for the "update" record
    std::function<double()> today;       // today's date; the machine's when empty
    // Decide and count without writing: the base tables are only read. What
    // an earlier entry of the same transfer would have written (a record
    // appended, a date overwritten) is kept aside and seen by the entries
    // that follow, so the counts are those of the real transfer.
    bool dryRun = false;
};

// Runs the version's passes in order. Counts per target, in the order the
// passes first write them.
std::vector<TableCounts> Transfer(const VersionRules& rules, const TransferTables& tables, UpdateView& view,
                                  const TransferSettings& settings);

// The text form of a date-time in the user's date and time format, and back,
// as 2001 v4.0 assigns its "Date". Throws when the text does not read back.
double ThroughDateText(double dayNumber);
double ThroughDateText(double dayNumber, const platform::DateTimeFormat& userFormat);

}  // namespace update
