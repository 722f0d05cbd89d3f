// The update page's part in the update run: the base tables the run writes
// (owned by the main window through this object) and the window side of the
// run, which shows the cursor, the work-process line, the progress bar, the
// ticks and " Succsessful " while the run in update/ does the work.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "update/run.h"

namespace flattable {
class TMiniTable;
}
namespace platform {
class ProcessTable;
}

namespace app {

class TForm1;

class UpdatePage : public update::UpdateView {
public:
    // Creates the base tables, closed, under their design-time names.
    explicit UpdatePage(TForm1& form);
    ~UpdatePage() override;

    flattable::TMiniTable& tabelle1() const { return *tabelle1_; }  // "cheats.mti"
    flattable::TMiniTable& tabelle2() const { return *tabelle2_; }  // "news.mti"
    flattable::TMiniTable& tabelle3() const { return *tabelle3_; }  // "new.mti"
    flattable::TMiniTable& tabelle6() const { return *tabelle6_; }  // "walk.mti"
    flattable::TMiniTable& tabelle7() const { return *tabelle7_; }  // "konsole.mti"

    // The folder of the program's executable, with its separator; the issue
    // sources are opened there. Tests put the issue folder here.
    const std::string& programFolder() const { return programFolder_; }
    void setProgramFolder(const std::string& folder) { programFolder_ = folder; }
    // Where the old database programs are looked for (the machine's unless set).
    void setProcesses(platform::ProcessTable* processes) { processes_ = processes; }
    // Whether a program window with a title is open (the desktop is asked unless set).
    void setWindowOpen(std::function<bool(const std::string&)> f) { windowOpen_ = std::move(f); }
    // The container database and its four tables that the run writes (the
    // main window's unless set).
    void setContainer(update::ContainerObjects* container) { container_ = container; }

    // The eight flat tables of the run and its settings, for this page's run
    // and the start window's direct update.
    update::FlatTables Tables() const;
    update::RunOptions Options() const;

    // The run of "-[ Update ]-". Throws what a table operation threw, after
    // the run has put the tables and the cursor back.
    update::RunReport Run();

    // update::UpdateView
    void SetCursor(update::RunCursor cursor) override;
    void SetWorkProcess(const std::string& cheat) override;
    void SetProgressRange(int min, int max) override;
    void SetProgressPosition(int position) override;
    void ShowVersionUpdated(update::BaseVersion version) override;
    void RepaintInstalledGroup() override;
    void ShowMessage(const std::string& text) override;

private:
    TForm1& form_;
    std::unique_ptr<flattable::TMiniTable> tabelle1_, tabelle2_, tabelle3_, tabelle6_, tabelle7_;
    std::string programFolder_;
    platform::ProcessTable* processes_ = nullptr;
    std::function<bool(const std::string&)> windowOpen_;
    update::ContainerObjects* container_ = nullptr;
    bool waitCursor_ = false;
};

}  // namespace app
