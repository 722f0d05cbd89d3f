// The update run: copies the issue's three collections into every installed
// base version, in the run's fixed order.
//
// The run knows nothing of windows. It drives the data components it is given
// (the browse tables and the base tables of the main window) and reports what
// the user should see through UpdateView: the cursor, the work-process line,
// the progress bar, the success marks and messages. The main window's update
// page, the start window's direct update and the command line each implement
// that view.
//
// Per version: the registry probe, the file test (a failure skips the version
// without a word), the preparation of the tables, the transfer, the
// finishing. The transfer catches nothing: the first error of a table
// operation ends the run with that error, after the run has put the program
// back into a usable state (base tables closed, browse tables open again,
// default cursor). Entries posted before the error stay in the base.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update/versions.h"

namespace db {
class TDataSet;
}
namespace flattable {
class TMiniTable;
}
namespace platform {
class ProcessTable;
class Registry;
}  // namespace platform

namespace update {

// The screen cursor values the run sets.
enum class RunCursor : int {
    Default = 0,
    SQLWait = -17,  // the database-wait cursor
};

// What the run shows. Texts are Windows-1252 bytes.
class UpdateView {
public:
    virtual ~UpdateView() = default;
    virtual void SetCursor(RunCursor cursor) = 0;
    // The work-process line: the "Cheat" folder of the version probed last.
    virtual void SetWorkProcess(const std::string& cheat) = 0;
    // The progress bar: its range at the start of a pass, then the position.
    virtual void SetProgressRange(int min, int max) = 0;
    virtual void SetProgressPosition(int position) = 0;
    // A version has been updated: its tick image and the success label appear.
    virtual void ShowVersionUpdated(BaseVersion version) = 0;
    // Repaints the "[ Database installed ] " group at once.
    virtual void RepaintInstalledGroup() = 0;
    // A modal message with an OK button.
    virtual void ShowMessage(const std::string& text) = 0;
};

// The flat dataset objects the run drives; owned by the caller, all closed
// except the three browse tables (Table1, tabelle4, tabelle5), which are
// open when the run starts and open again when it ends.
struct FlatTables {
    flattable::TMiniTable* Table1 = nullptr;    // PC-cheats browse table ("News.mti")
    flattable::TMiniTable* tabelle1 = nullptr;  // base "cheat.mti"
    flattable::TMiniTable* tabelle2 = nullptr;  // issue source "news.mti"
    flattable::TMiniTable* tabelle3 = nullptr;  // base "new.mti" (2001 v4.0)
    flattable::TMiniTable* tabelle4 = nullptr;  // issue "walks.mti" (also a browse table)
    flattable::TMiniTable* tabelle5 = nullptr;  // issue "kons.mti" (also a browse table)
    flattable::TMiniTable* tabelle6 = nullptr;  // base "walk.mti"
    flattable::TMiniTable* tabelle7 = nullptr;  // base "konsole.mti"
};

// What a transfer did to one base table.
struct TableCounts {
    std::string table;  // file name in the base folder, e.g. "cheat.mti"
    int added = 0;      // entries appended
    int changed = 0;    // existing entries overwritten by the transfer
    int leftAlone = 0;  // existing entries found and not overwritten (the pass's condition failed)
    int flagsReset = 0; // 2001 v4.0 "cheat.mti": flags "2" turned into "1" before the transfer
};

struct VersionOutcome {
    BaseVersion version = BaseVersion::V2001;
    bool updated = false;  // false: skipped (not installed, or its files did not open)
    bool failed = false;   // a table operation failed while the version was processed
    std::vector<TableCounts> tables;
};

struct RunReport {
    std::vector<VersionOutcome> versions;  // in the order processed
    bool complete = false;                 // every version was processed or skipped
    bool endedByRunningCopy = false;       // a container program was running (the program ends)
    bool AnyUpdated() const;
};

// The container objects of the main window (versions 2003 to 2009): the
// database component VaultDatabase1 and its four tables, all closed between
// runs. The run opens and closes the tables itself.
class ContainerObjects {
public:
    virtual ~ContainerObjects() = default;
    // Assigns VaultDatabase1 a file name; a different name disconnects it first.
    virtual void SetDatabaseFileName(const std::string& path) = 0;
    virtual db::TDataSet& CTable() = 0;   // "cheat"
    virtual db::TDataSet& wTable() = 0;   // "walk"
    virtual db::TDataSet& kTable() = 0;   // "konsole"
    virtual db::TDataSet& update() = 0;   // "update"
    // Opens the database and its tables read only from now on (the dry run);
    // objects that cannot do so ignore it, as the dry run writes nothing anyway.
    virtual void SetReadOnly(bool) {}
};

// The name of this issue, as the "update" table of a container base records it.
inline constexpr const char* kIssueName = "Tipstrove 12/2009";

struct RunOptions {
    const platform::Registry* registry = nullptr;
    // The folder of the issue program with its trailing separator; the issue
    // sources are opened there by full path.
    std::string programFolder;
    // Where old programs are found and ended (the machine's when null).
    platform::ProcessTable* processes = nullptr;
    // Whether a top-level window with this title (a running copy of a
    // container version's program) is open; the desktop is asked when empty.
    std::function<bool(const std::string& title)> windowOpen;
    std::array<BaseVersion, kBaseVersionCount> order = UpdateRunOrder();
    // Without container objects every container version fails its file test.
    ContainerObjects* container = nullptr;
    // The direct update from the start window: its locate options, no
    // success marks, and the cursor left to the closing sequence.
    bool direct = false;
    std::string issueName = kIssueName;
    // Today's date for the stamps (the machine's when empty).
    std::function<double()> today;
    // The dry run: every decision of the passes is taken and counted as in
    // the real run, but nothing is written and no program is ended. The
    // caller opens the tables read only (ProgramTables::SetReadOnly,
    // ContainerObjects::SetReadOnly).
    bool dryRun = false;
};

// The title of the program window of a container version (the running-copy
// check) and the two-line message shown when it is found.
std::string_view ProgramWindowTitle(BaseVersion version);
std::string RunningCopyMessage(BaseVersion version);

// The two old database programs ended before the first version is probed.
inline constexpr const char* kOldProgramNames[] = {"Tsv0401.exe", "Base2002.exe"};

// A flat table's name holds at most this many characters; a longer path is cut.
inline constexpr std::size_t kMaxTableName = 255;
std::string CutTableName(const std::string& path);

class UpdateRun {
public:
    UpdateRun(const FlatTables& tables, UpdateView& view, RunOptions options);

    // The whole run. Throws the first error of a table operation; Report()
    // then tells what was done before it.
    const RunReport& Run();
    const RunReport& Report() const { return report_; }

private:
    bool FlatFileTest(BaseVersion version, const std::string& folder);
    bool ContainerFileTest(const std::string& folder);
    bool RunningCopyFound(BaseVersion version);
    void PrepareFlat(BaseVersion version, const std::string& folder);
    void PrepareContainer(const std::string& folder);
    std::vector<TableCounts> Transfer(BaseVersion version);
    void Finish(BaseVersion version);
    void CloseBaseTables();
    void ReopenBrowseTables();
    void Mend();

    FlatTables t_;
    UpdateView& view_;
    RunOptions options_;
    RunReport report_;
    bool inVersion_ = false;  // between the preparation and the end of the finishing
};

// The line the command line prints for a version, e.g.
// "2001 v4.0: skipped", "2002 v1.0: failed" or
// "2002 v2.0: updated cheat.mti +12 ~3, walk.mti +40 ~0, konsole.mti +55 ~7".
std::string OutcomeLine(const VersionOutcome& outcome);

}  // namespace update
