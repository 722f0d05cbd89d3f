/*
 * Connects the direct update engine to the start window: StartWindowUpdate is the view the engine
 * calls back, sending progress to the start window's bar, the work line to the main window's edit3
 * and messages through the main window's dialogs. Run builds the engine from the update page's
 * tables and options and returns how it ended. A flag tracks the wait cursor so the override is
 * pushed once and popped once.
 */
#include "app/direct_update.h"

#include <QApplication>
#include <QCursor>
#include <QLineEdit>

#include "app/errors.h"
#include "app/program.h"
#include "app/reader_dialogs.h"
#include "app/tform1.h"
#include "app/tform4.h"
#include "app/update_page.h"
#include "platform/shell.h"

namespace app {

StartWindowUpdate::StartWindowUpdate(TForm4& start, TForm1& main) : start_(start), main_(main) {}

StartWindowUpdate::~StartWindowUpdate() {
    // A run that ended the program leaves the cursor as it was; the override goes with the update.
    if (waitCursor_) QApplication::restoreOverrideCursor();
}

update::DirectUpdateEnd StartWindowUpdate::Run() {
    // The bar is shown before the engine runs, so its first range and position calls are already
    // visible.
    start_.progressBar1()->setVisible(true);
    const UpdatePage& page = main_.updatePage();
    update::DirectUpdate run(page.Tables(), *this, page.Options());
    return run.Run();
}

void StartWindowUpdate::SetCursor(update::RunCursor cursor) {
    if (cursor == update::RunCursor::SQLWait) {
        // Qt stacks override cursors, so the flag keeps repeated SQLWait calls from pushing more
        // than one, which a single restore would undo.
        if (!waitCursor_) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        waitCursor_ = true;
    } else if (waitCursor_) {
        QApplication::restoreOverrideCursor();
        waitCursor_ = false;
    }
}

// The cheat's bytes go through MessageText, so UTF-8 and Windows-1252 names both show.
void StartWindowUpdate::SetWorkProcess(const std::string& cheat) { main_.edit3()->setText(MessageText(cheat)); }

void StartWindowUpdate::SetProgressRange(int min, int max) { start_.progressBar1()->SetRange(min, max); }

void StartWindowUpdate::SetProgressPosition(int position) { start_.progressBar1()->SetPosition(position); }

void StartWindowUpdate::ShowMessage(const std::string& text) {
    main_.dialogs()->Message(&start_, MessageText(text), QString::fromLatin1(kApplicationTitle),
                             QMessageBox::Information);
}

void StartWindowUpdate::CloseStartWindow() { start_.close(); }

void StartWindowUpdate::StartProgram(const std::string& program) {
    // Looked for in the current directory; whether it started is not examined.
    start_.shell()->StartProgram(program);
}

}  // namespace app
