// Renders every window of the issue offscreen into PNG files, so that the
// windows can be looked at without a desktop:
//
//   winshot [--installed] [--issue <issue folder>] <folder>
//
// writes Form4.png (start window), Form1-TabSheetN.png (main window with
// each page), Form2.png (About) and Form3.png (Credits). The installed
// bases come from the registry of this machine (TIPSTROVE_REGISTRY, a Wine
// prefix, or none); --installed instead shows a registry with 2002 v1.0
// and 2009 installed. The issue's tables open from the current folder, or
// from the issue folder given with --issue (the build's "issue" folder
// holds the sample issue).
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QStackedWidget>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "app/program.h"
#include "app/tform1.h"
#include "app/tform2.h"
#include "app/tform3.h"
#include "app/tform4.h"
#include "platform/registry.h"

namespace {

bool Save(QWidget& window, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "winshot: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

std::unique_ptr<platform::Registry> SampleRegistry() {
    auto reg = std::make_unique<platform::MemoryRegistry>();
    const char* keys[] = {"SOFTWARE\\tipstrove\\Base2002", "SOFTWARE\\tipstrove\\Base2009"};
    const char* folders[] = {"C:\\Tipstrove\\Base2002\\", "C:\\Program Files\\Tipstrove-DataBase 2009\\"};
    for (int i = 0; i < 2; ++i) {
        reg->SetString(keys[i], "Tabelle", "cheat");
        reg->SetString(keys[i], "Pfad", folders[i]);
        reg->SetString(keys[i], "Cheat", folders[i]);
        reg->SetDWord(keys[i], "Zahl", 1);
    }
    return reg;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    bool installed = false;
    const char* folder = nullptr;
    const char* issue = nullptr;
    const char* usage = "usage: winshot [--installed] [--issue <issue folder>] <folder>\n";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--installed") == 0)
            installed = true;
        else if (std::strcmp(argv[i], "--issue") == 0 && i + 1 < argc)
            issue = argv[++i];
        else if (argv[i][0] != '-' && !folder)
            folder = argv[i];
        else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (!folder) {
        std::fputs(usage, stderr);
        return 2;
    }
    QApplication application(argc, argv);
    app::SetUpApplication();
    QDir dir(QDir(QString::fromLocal8Bit(folder)).absolutePath());
    if (!dir.exists() && !QDir().mkpath(dir.absolutePath())) {
        std::fprintf(stderr, "winshot: cannot create %s\n", folder);
        return 1;
    }

    if (issue && !QDir::setCurrent(QString::fromLocal8Bit(issue))) {
        std::fprintf(stderr, "winshot: no issue folder %s\n", issue);
        return 1;
    }

    std::unique_ptr<app::Program> created;
    try {
        created = std::make_unique<app::Program>(installed ? SampleRegistry() : platform::Registry::FromEnvironment());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "winshot: the windows cannot be created: %s\n", e.what());
        return 1;
    }
    app::Program& program = *created;
    // Shown as at program start, so that the counts are filled in.
    program.startWindow().show();
    QApplication::processEvents();
    bool ok = Save(program.startWindow(), dir, QStringLiteral("Form4"));
    program.startWindow().hide();
    app::TForm1& main = program.mainWindow();
    for (int i = 0; i < main.pageControl1()->count(); ++i) {
        QWidget* page = main.pageControl1()->widget(i);
        main.showPage(page);
        ok = Save(main, dir, QStringLiteral("Form1-") + page->objectName()) && ok;
    }
    main.showPage(main.tabSheet1());
    app::TForm2 about(&program.startWindow());
    ok = Save(about, dir, QStringLiteral("Form2")) && ok;
    app::TForm3 credits(&main);
    ok = Save(credits, dir, QStringLiteral("Form3")) && ok;
    return ok ? 0 : 1;
}
