// Helpers shared by the windows: placement and modal showing.
#pragma once

#include <QWidget>

namespace app {

enum class Placement { ScreenCenter, DesktopCenter };

// Centres a top-level window on its screen (the work area) or on the whole desktop.
void CenterWindow(QWidget* window, Placement placement = Placement::ScreenCenter);

// Window flags of a dialog with a fixed border and only the close button.
Qt::WindowFlags CloseOnlyDialogFlags();

// Creates a window of type W owned by owner, shows it modally and destroys
// it when it closes, so that it exists only while it is shown.
template <typename W>
int ShowModalOnce(QWidget* owner) {
    W window(owner);
    return window.exec();
}

}  // namespace app
