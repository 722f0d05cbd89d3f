#include "ui/errors.h"

#include <QtGlobal>

namespace ui {

namespace {
ExceptionHandler& Handler() {
    static ExceptionHandler handler;
    return handler;
}
}  // namespace

void SetExceptionHandler(ExceptionHandler handler) { Handler() = std::move(handler); }

void HandleException(const std::exception& e) {
    if (Handler()) {
        try {
            Handler()(e);
        } catch (...) {
            qWarning("exception in the exception handler");
        }
        return;
    }
    qWarning("%s", e.what());
}

}  // namespace ui
