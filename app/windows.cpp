#include "app/windows.h"

#include <QGuiApplication>
#include <QScreen>

namespace app {

void CenterWindow(QWidget* window, Placement placement) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = placement == Placement::ScreenCenter ? screen->availableGeometry()
                                                            : screen->virtualGeometry();
    const QSize size = window->frameGeometry().size().expandedTo(window->size());
    window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

Qt::WindowFlags CloseOnlyDialogFlags() {
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
}

}  // namespace app
