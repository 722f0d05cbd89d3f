// Exceptions that reach a widget's event handler must not travel through the
// Qt event loop. Widgets catch them and hand them to this handler; the
// program installs one that shows its general error box. Without a handler
// the message goes to the Qt warning log.
#pragma once

#include <exception>
#include <functional>

namespace ui {

using ExceptionHandler = std::function<void(const std::exception&)>;
void SetExceptionHandler(ExceptionHandler handler);
void HandleException(const std::exception& e);

}  // namespace ui
