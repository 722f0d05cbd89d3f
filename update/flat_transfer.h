// The transfer of the entries into the flat-file bases 2001 v4.0,
// 2002 v1.0 and 2002 v2.0, once their tables are prepared and open.
//
// For every issue entry: locate it in the base by "titel" (console entries by
// "titel;system"), exactly, letter case included; a found entry is
// overwritten when its version's condition holds, else left alone; an entry
// not found is appended. Every edit and append is posted at once. Nothing is
// caught here: the first failing table operation ends the transfer.
#pragma once

#include <string>
#include <vector>

#include "update/run.h"

namespace flattable {
class TMiniTable;
}
namespace platform {
struct DateTimeFormat;
}

namespace update {

// 2001 v4.0: the flag pass over "cheat.mti", the PC cheats, the refill of "new.mti".
std::vector<TableCounts> Transfer2001(const FlatTables& t, UpdateView& view);
// 2002 v1.0 and 2002 v2.0: PC cheats, walkthroughs, console cheats.
std::vector<TableCounts> Transfer2002v1(const FlatTables& t, UpdateView& view);
std::vector<TableCounts> Transfer2002v2(const FlatTables& t, UpdateView& view);

// The text form of a date-time in the user's date and time format, and back,
// as 2001 v4.0 assigns its "Date". Throws when the text does not read back.
double ThroughDateText(double dayNumber);
double ThroughDateText(double dayNumber, const platform::DateTimeFormat& userFormat);

}  // namespace update
