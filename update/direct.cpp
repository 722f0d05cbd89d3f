/*
 * Runs an UpdateRun with the direct update's order and flag, then turns its report into one of
 * three ends and performs the matching steps on the view.
 */
#include "update/direct.h"

namespace update {

namespace {

RunOptions Direct(RunOptions options) {
    options.order = DirectUpdateOrder();
    options.direct = true;
    return options;
}

}  // namespace

DirectUpdate::DirectUpdate(const FlatTables& tables, DirectUpdateView& view, RunOptions options)
    : view_(view), run_(tables, view, Direct(std::move(options))) {}

DirectUpdateEnd DirectUpdate::Run() {
    const RunReport& report = run_.Run();
    // The run has already shown the running copy's message, and in direct mode it left the cursor
    // as it was, so only the window is closed.
    if (report.endedByRunningCopy) {
        view_.CloseStartWindow();
        return DirectUpdateEnd::RunningCopy;
    }
    if (!report.AnyUpdated()) {
        view_.ShowMessage(kNoBaseToUpdate);
        view_.SetCursor(RunCursor::Default);
        return DirectUpdateEnd::NothingUpdated;
    }
    view_.ShowMessage(kDirectUpdateDone);
    view_.SetCursor(RunCursor::Default);
    view_.CloseStartWindow();
    view_.StartProgram(kUninstaller);
    return DirectUpdateEnd::Updated;
}

}  // namespace update
