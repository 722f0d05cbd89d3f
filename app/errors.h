// The application's general error box: what a handler throws and nobody
// catches is shown to the user with its message, and the program goes on.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace app {

// A message from the engines or the platform as text for the screen: UTF-8
// when it is valid UTF-8, else Windows-1252 bytes.
QString MessageText(const std::string& bytes);

// Shows the error box (modal, OK button) with the application title.
void ShowError(QWidget* parent, const QString& message);

// Runs a handler; an exception it throws is shown in the error box.
// Returns false when it threw.
bool RunGuarded(QWidget* parent, const std::function<void()>& handler);

}  // namespace app
