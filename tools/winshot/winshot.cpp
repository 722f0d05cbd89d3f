// Renders every window of the issue offscreen into PNG files, so that the
// windows can be looked at without a desktop:
//
//   winshot [--installed] <folder>
//
// writes Form4.png (start window), Form1-TabSheetN.png (main window with
// each page), Form2.png (About) and Form3.png (Credits). The installed
// bases come from the registry of this machine (TIPSTROVE_REGISTRY, a Wine
// prefix, or none); --installed instead shows a registry with 2002 v1.0
// and 2009 installed.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QStackedWidget>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--installed") == 0)
            installed = true;
        else if (argv[i][0] != '-' && !folder)
            folder = argv[i];
        else {
            std::fprintf(stderr, "usage: winshot [--installed] <folder>\n");
            return 2;
        }
    }
    if (!folder) {
        std::fprintf(stderr, "usage: winshot [--installed] <folder>\n");
        return 2;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromLatin1(app::kApplicationTitle));
    QDir dir(QString::fromLocal8Bit(folder));
    if (!dir.exists() && !QDir().mkpath(dir.absolutePath())) {
        std::fprintf(stderr, "winshot: cannot create %s\n", folder);
        return 1;
    }

    app::Program program(installed ? SampleRegistry() : platform::Registry::FromEnvironment());
    bool ok = Save(program.startWindow(), dir, QStringLiteral("Form4"));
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
