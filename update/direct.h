// The direct update from the start window ("-[ Direct Update ]-   "): the
// update run in the direct update's own order of versions and with its own
// locate options, without success marks, then the closing sequence: the
// message "Tipstrove-DataBase successfully updated", the default cursor, the
// start window closed (the program ends) and "uninstal.exe" handed to the
// shell.
//
// A running copy of a container version's program ends the program after
// its message, without the closing sequence. When no base version was
// updated at all (none installed, or every one failed its file test) the
// user is told that no Tipstrove-DataBase was found to update, the cursor
// goes back to the default one, and the start window stays open: the
// uninstaller, which removes the issue, is not started.
#pragma once

#include <string>

#include "update/run.h"

namespace update {

inline constexpr const char* kDirectUpdateDone = "Tipstrove-DataBase successfully updated";
inline constexpr const char* kNoBaseToUpdate = "No Tipstrove-DataBase was found to update";
// The uninstaller, looked for in the current directory.
inline constexpr const char* kUninstaller = "uninstal.exe";

class DirectUpdateView : public UpdateView {
public:
    // Closes the start window, which ends the program.
    virtual void CloseStartWindow() = 0;
    // Asks the shell to start a program ("open", no parameters, no working
    // directory); failures are not examined.
    virtual void StartProgram(const std::string& program) = 0;
};

enum class DirectUpdateEnd {
    Updated,         // closing message, program ended, uninstaller started
    RunningCopy,     // a container program was running: program ended after its message
    NothingUpdated,  // no base updated: told so; the program goes on
};

class DirectUpdate {
public:
    // options.order and options.direct are set here.
    DirectUpdate(const FlatTables& tables, DirectUpdateView& view, RunOptions options);

    // The whole direct update. Throws the first error of a table operation
    // (the closing sequence does not run then); Report() tells what was done.
    DirectUpdateEnd Run();
    const RunReport& Report() const { return run_.Report(); }

private:
    DirectUpdateView& view_;
    UpdateRun run_;
};

}  // namespace update
