// The start window's side of the direct update ("-[ Direct Update ]-   "):
// the cursor, the main window's work-process line, the start window's
// progress bar, the messages, the closing of the start window and the
// hand-over of the uninstaller to the shell. The main window stays hidden;
// its data components do the work.
#pragma once

#include "update/direct.h"

namespace app {

class TForm1;
class TForm4;

class StartWindowUpdate : public update::DirectUpdateView {
public:
    StartWindowUpdate(TForm4& start, TForm1& main);
    ~StartWindowUpdate() override;

    // The whole direct update; throws what a table operation threw.
    update::DirectUpdateEnd Run();

    void SetCursor(update::RunCursor cursor) override;
    void SetWorkProcess(const std::string& cheat) override;
    void SetProgressRange(int min, int max) override;
    void SetProgressPosition(int position) override;
    void ShowVersionUpdated(update::BaseVersion) override {}
    void RepaintInstalledGroup() override {}
    void ShowMessage(const std::string& text) override;
    void CloseStartWindow() override;
    void StartProgram(const std::string& program) override;

private:
    TForm4& start_;
    TForm1& main_;
    bool waitCursor_ = false;
};

}  // namespace app
