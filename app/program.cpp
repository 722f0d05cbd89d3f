#include "app/program.h"

#include <QApplication>
#include <QStyleFactory>
#include <exception>

#include "app/art.h"
#include "app/errors.h"
#include "app/reader_page.h"
#include "app/single_instance.h"
#include "app/tform1.h"
#include "app/tform4.h"
#include "app/windows.h"
#include "platform/registry.h"
#include "ui/errors.h"

namespace app {

Program::Program(std::unique_ptr<platform::Registry> registry, platform::Shell* shell)
    : registry_(std::move(registry)) {
    if (!registry_) registry_ = std::make_unique<platform::MemoryRegistry>();
    startWindow_ = std::make_unique<TForm4>(*registry_);
    startWindow_->setShell(shell);
    mainWindow_ = std::make_unique<TForm1>(*registry_);
    mainWindow_->setShell(shell);
    mainWindow_->hide();
    startWindow_->setMainWindow(mainWindow_.get());
    // Every time the start window shows, the entry counts of the collections.
    connect(startWindow_.get(), &TForm4::shown, this, [this] {
        RunGuarded(startWindow_.get(), [this] { FillEntryCounts(*mainWindow_, *startWindow_); });
    });
}

Program::~Program() {
    // The main window goes before the start window it was shown from.
    mainWindow_.reset();
    startWindow_.reset();
}

void Program::BringToFront() {
    // Every window of the program comes back from the task bar.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->isMinimized()) BringWindowToFront(w);
    }
    QWidget* target = QApplication::activeModalWidget();
    if (!target) target = startWindow_->isVisible() ? static_cast<QWidget*>(startWindow_.get()) : mainWindow_.get();
    if (target && target->isVisible()) BringWindowToFront(target);
}

void SetUpApplication() {
    QApplication::setApplicationName(QStringLiteral("tipstrove"));
    QApplication::setWindowIcon(art::ApplicationIcon());
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    // The start window decides when the program ends, not the last visible window.
    QApplication::setQuitOnLastWindowClosed(false);
    // Errors inside the data-aware views (a move of the list that fails) go to the error box too.
    ui::SetExceptionHandler(
        [](const std::exception& e) { ShowError(QApplication::activeWindow(), MessageText(e.what())); });
}

int RunProgram(int argc, char** argv) {
    // No command line is read: the toolkit sees the program name only.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication application(qtArgc, argv);
    const QString title = QString::fromLatin1(kApplicationTitle);

    // A running copy is asked to come to the front, and this one ends at once.
    const QString key = SingleInstance::KeyFor(title);
    if (SingleInstance::SignalRunningCopy(key)) return 0;
    SingleInstance instance(key);
    instance.Listen();

    SetUpApplication();

    std::unique_ptr<Program> program;
    try {
        program = std::make_unique<Program>(platform::Registry::FromEnvironment());
    } catch (const std::exception& e) {
        // A window that cannot be created (an issue table missing) ends the program before any window shows.
        ShowError(nullptr, MessageText(e.what()));
        return 1;
    }
    QObject::connect(&instance, &SingleInstance::activationRequested, program.get(), &Program::BringToFront);
    QObject::connect(&program->startWindow(), &TForm4::programEnds, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    program->startWindow().show();
    const int rc = application.exec();
    program.reset();
    return rc;
}

}  // namespace app
