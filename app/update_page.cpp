/*
 * Connects an update run to the reader window. The constructor creates five table objects named
 * after their design files and records the executable's folder with a trailing separator. Tables
 * mixes these with three tables owned by the form, and Options gathers the registry, folder,
 * process table, window check, container and issue name. Run builds the run with this object as
 * its view, so the run calls back into the Set and Show methods, which forward to the form's edit
 * line, progress bar, labels and message dialog.
 */
#include "app/update_page.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include "app/errors.h"
#include "app/program.h"
#include "app/reader_dialogs.h"
#include "app/tform1.h"
#include "flattable/minitable.h"
#include "platform/text.h"

namespace app {

namespace {

// Only gives the table its name; nothing here opens it.
std::unique_ptr<flattable::TMiniTable> MakeTable(const char* designName) {
    auto t = std::make_unique<flattable::TMiniTable>();
    t->SetTableName(designName);
    return t;
}

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace

UpdatePage::UpdatePage(TForm1& form)
    : form_(form),
      tabelle1_(MakeTable("cheats.mti")),
      tabelle2_(MakeTable("news.mti")),
      tabelle3_(MakeTable("new.mti")),
      tabelle6_(MakeTable("walk.mti")),
      tabelle7_(MakeTable("konsole.mti")) {
    QString dir = QCoreApplication::applicationDirPath();
    // The slash is added in Qt's '/' form before conversion, so the stored folder ends in the
    // native separator: on Windows, C:/app becomes C:\app\.
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    programFolder_ = QDir::toNativeSeparators(dir).toStdString();
}

UpdatePage::~UpdatePage() {
    // An override cursor still pushed when the page is destroyed is popped, so the application is
    // not left with the wait cursor.
    if (waitCursor_) QApplication::restoreOverrideCursor();
}

update::FlatTables UpdatePage::Tables() const {
    // The eight pointers are taken by update::FlatTables in this order, so swapping two positions
    // would hand the run the wrong table.
    return {&form_.Table1(), tabelle1_.get(), tabelle2_.get(), tabelle3_.get(),
            &form_.tabelle4(), &form_.tabelle5(), tabelle6_.get(), tabelle7_.get()};
}

update::RunOptions UpdatePage::Options() const {
    update::RunOptions options;
    options.registry = &form_.registry();
    options.programFolder = programFolder_;
    options.processes = processes_;
    options.windowOpen = windowOpen_;
    // The container versions 2003 to 2009 through the main window's container objects.
    options.container = container_ ? container_ : form_.containerObjects();
    options.issueName = form_.issueName();
    return options;
}

update::RunReport UpdatePage::Run() {
    // The run is rebuilt from the current settings on every call and borrows the tables and this
    // view only for that call.
    update::UpdateRun run(Tables(), *this, Options());
    return run.Run();
}

void UpdatePage::SetCursor(update::RunCursor cursor) {
    // Qt keeps override cursors on a stack, so the flag prevents a second push on repeated SQLWait
    // calls and a pop without a push; any other cursor value restores the cursor.
    if (cursor == update::RunCursor::SQLWait) {
        if (!waitCursor_) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        waitCursor_ = true;
    } else if (waitCursor_) {
        QApplication::restoreOverrideCursor();
        waitCursor_ = false;
    }
}

void UpdatePage::SetWorkProcess(const std::string& cheat) {
    form_.edit3()->setText(MessageText(cheat));
}

void UpdatePage::SetProgressRange(int min, int max) { form_.progressBar1()->SetRange(min, max); }

void UpdatePage::SetProgressPosition(int position) { form_.progressBar1()->SetPosition(position); }

void UpdatePage::ShowVersionUpdated(update::BaseVersion version) {
    // 2003 shows its own status label where the others show " Succsessful ".
    const update::BaseVersionInfo& info = update::Info(version);
    if (version == update::BaseVersion::V2003) {
        // A null label from rowLabel is skipped, and so is a null tick image below.
        if (QLabel* status = form_.rowLabel(Q(info.statusLabel))) status->setVisible(true);
    } else {
        form_.label28()->setVisible(true);
    }
    if (QLabel* tick = form_.rowLabel(Q(info.tickImage))) tick->setVisible(true);
}

// repaint draws the group at once instead of waiting for the event loop, which is busy with the
// run.
void UpdatePage::RepaintInstalledGroup() { form_.groupBox4()->repaint(); }

void UpdatePage::ShowMessage(const std::string& text) {
    form_.dialogs()->Message(&form_, MessageText(text), QString::fromLatin1(kApplicationTitle),
                             QMessageBox::Information);
}

}  // namespace app
