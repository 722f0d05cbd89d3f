// Top-level windows of other programs on the X11 display (the Linux side of
// FindWindow, IsIconic, ShowWindow(SW_RESTORE) and BringWindowToTop).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

using WindowHandle = uint64_t;  // an X11 window id

// The two titles a window manager reads from a window, in UTF-8: the
// _NET_WM_NAME property and WM_NAME (converted from its own encoding).
// Empty optionals for properties the window does not have.
struct WindowNames {
    std::optional<std::string> netWmName;
    std::optional<std::string> wmName;
};

class Desktop {
public:
    virtual ~Desktop() = default;
    // The desktop of $DISPLAY, connected on first use. Without a display
    // every search finds nothing.
    static Desktop* Default();

    // A top-level window whose title (UTF-8, compared exactly) is title;
    // when windowClass is not empty, its WM_CLASS name or class must also
    // equal it (letter case ignored). Searches the window manager's client
    // list (_NET_CLIENT_LIST), and the root's children when there is none.
    virtual std::optional<WindowHandle> FindWindow(const std::string& title,
                                                   const std::string& windowClass = {}) = 0;
    // Whether the window is minimised.
    virtual bool IsIconic(WindowHandle w) = 0;
    // Brings a minimised window back and activates it.
    virtual bool Restore(WindowHandle w) = 0;
    // Raises the window to the top and activates it.
    virtual bool BringToTop(WindowHandle w) = 0;
    // The titles of a window as a window manager shows them.
    virtual WindowNames Names(WindowHandle w) = 0;
};

// A desktop on the named X display (nullptr: $DISPLAY). Never null; when
// the display cannot be opened it finds no windows.
std::unique_ptr<Desktop> NewX11Desktop(const char* displayName = nullptr);

}  // namespace platform
