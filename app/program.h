// The program entry: one copy per user, the start window first (it is the
// application's main window), the main window hidden, then the event loop.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace platform {
class Registry;
class Shell;
}  // namespace platform

namespace app {

class SingleInstance;
class TForm1;
class TForm4;

// Application title; the single-instance rule finds a running copy by it.
inline const char* const kApplicationTitle = "Tipstrove 12.2009";

// The two windows of a running program, created in the program's order and
// wired together: the start window first, then the main window, hidden.
class Program : public QObject {
    Q_OBJECT

public:
    // The registry lives as long as the program. shell may be null (the desktop's shell).
    explicit Program(std::unique_ptr<platform::Registry> registry, platform::Shell* shell = nullptr);
    ~Program() override;

    TForm4& startWindow() const { return *startWindow_; }
    TForm1& mainWindow() const { return *mainWindow_; }
    const platform::Registry& registry() const { return *registry_; }

    // Brings the program's visible window to the front, restoring what is minimised.
    void BringToFront();

private:
    std::unique_ptr<platform::Registry> registry_;
    std::unique_ptr<TForm4> startWindow_;
    std::unique_ptr<TForm1> mainWindow_;
};

// What the program sets on the application before its first window: name,
// icon, style, and that the start window, not the last window closed, ends
// the program. No application display name: Qt would add it to the title
// of every window.
void SetUpApplication();

// main(): the whole program. Reads no command line.
int RunProgram(int argc, char** argv);

}  // namespace app
