#include "ui/errors.h"

#include "db/dataset.h"

#include <QtGlobal>

namespace ui {

namespace {
ExceptionHandler& Handler() {
    static ExceptionHandler handler;
    return handler;
}
}  // namespace

void SetExceptionHandler(ExceptionHandler handler) {
    Handler() = std::move(handler);
    // What datasets catch without a caller to tell goes the same way.
    if (Handler())
        db::SetApplicationExceptionHandler([](const std::exception& e) { HandleException(e); });
    else
        db::SetApplicationExceptionHandler(nullptr);
}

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
