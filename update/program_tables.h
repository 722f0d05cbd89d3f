// The program's eight flat tables under their design-time names, for runs
// without the main window: the command line, and tests of the run.
#pragma once

#include "flattable/minitable.h"
#include "update/run.h"

namespace update {

struct ProgramTables {
    ProgramTables();
    // Opens the three browse tables as the program does at start, relative
    // to the current directory.
    void OpenBrowseTables();
    FlatTables tables();
    // All eight tables, closed, read only from their next opening on.
    void SetReadOnly(bool on);

    flattable::TMiniTable Table1, tabelle1, tabelle2, tabelle3, tabelle4, tabelle5, tabelle6, tabelle7;
};

}  // namespace update
