/*
 * Owns the eight flat tables by value and hands their addresses to an UpdateRun through tables().
 * A run renames, opens and closes them, so this object must outlive any run built on it.
 */
#include "update/program_tables.h"

namespace update {

ProgramTables::ProgramTables() {
    Table1.SetTableName("News.mti");
    tabelle1.SetTableName("cheats.mti");
    tabelle2.SetTableName("news.mti");
    tabelle3.SetTableName("new.mti");
    tabelle4.SetTableName("walks.mti");
    tabelle5.SetTableName("kons.mti");
    tabelle6.SetTableName("walk.mti");
    tabelle7.SetTableName("konsole.mti");
}

void ProgramTables::OpenBrowseTables() {
    // Only Table1, tabelle4 and tabelle5 are browse tables; the other five stay closed until a run
    // names and opens them.
    Table1.Open();
    tabelle4.Open();
    tabelle5.Open();
}

void ProgramTables::SetReadOnly(bool on) {
    for (flattable::TMiniTable* t : {&Table1, &tabelle1, &tabelle2, &tabelle3, &tabelle4, &tabelle5, &tabelle6, &tabelle7}) {
        t->Close();
        t->SetReadOnly(on);
    }
}

FlatTables ProgramTables::tables() {
    return {&Table1, &tabelle1, &tabelle2, &tabelle3, &tabelle4, &tabelle5, &tabelle6, &tabelle7};
}

}  // namespace update
