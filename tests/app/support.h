// Helpers shared by the window tests.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/shell.h"

namespace apptest {

// A shell that records what it was asked to open and opens nothing.
class RecordingShell : public platform::Shell {
public:
    bool Open(const std::string& target) override {
        opened.push_back(target);
        return true;
    }
    bool StartProgram(const std::string& path, const std::vector<std::string>&) override {
        started.push_back(path);
        return true;
    }
    std::vector<std::string> opened;
    std::vector<std::string> started;
};

// A registry with the given base keys (e.g. "Base2004") fully installed;
// the "Cheat" folder is "C:\\Tipstrove\\<key>\\".
std::unique_ptr<platform::MemoryRegistry> RegistryWith(const std::vector<std::string>& baseKeys);
std::string FolderOf(const std::string& baseKey);

// Runs f on the next modal window once it is up (checked from the event loop),
// so that a test can drive a window shown with exec(). If none comes up, the
// test fails and every open dialog is closed so that the test does not hang.
void WhenModal(std::function<void(QWidget*)> f);

// Colour of a pixel of what the widget shows.
QColor PixelAt(QWidget* widget, const QPoint& at);

}  // namespace apptest
