/*
 * Tests the X11 Desktop against a private Xvfb server. It covers finding a top-level window by its
 * whole title and optionally its class, using the window manager's client list, seeing and
 * restoring a minimised window, raising a window, and reading the UTF-8 and Latin-1 title
 * properties. XServer starts Xvfb and holds its own Display connection for making windows. The
 * Desktop is made for that server's name and opens its own connection, which is why each change is
 * followed by XSync. Without Xvfb the fixture skips, and without a DISPLAY every query finds
 * nothing.
 */
#include "platform/desktop.h"

#include "temp_dir.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace platform {
namespace {

using platform_test::ScopedEnv;

// A private X server for the test, with a connection of its own.
class XServer {
public:
    // If the connection fails, Xvfb is stopped again so no server is left running, and false is
    // returned.
    bool Start() {
        if (!xvfb_.Start()) return false;
        dpy_ = XOpenDisplay(xvfb_.name().c_str());
        if (dpy_ == nullptr) xvfb_.Stop();
        return dpy_ != nullptr;
    }
    // dpy_ is cleared, so the destructor's call after an explicit Stop only stops Xvfb once more.
    void Stop() {
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
        dpy_ = nullptr;
        xvfb_.Stop();
    }
    ~XServer() { Stop(); }

    Display* display() const { return dpy_; }
    const std::string& name() const { return xvfb_.name(); }

    // The title goes to _NET_WM_NAME as raw UTF8_STRING bytes and WM_NAME goes through XStoreName.
    // The class hint always uses the same res_name. XSync makes the window exist on the server
    // before the Desktop's separate connection looks for it.
    Window MakeWindow(const char* utf8Title, const char* latin1WmName = nullptr, const char* cls = nullptr) {
        Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 10, 10, 200, 100, 0, 0, 0);
        if (utf8Title != nullptr) {
            XChangeProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_NAME", False), XInternAtom(dpy_, "UTF8_STRING", False),
                            8, PropModeReplace, reinterpret_cast<const unsigned char*>(utf8Title),
                            static_cast<int>(strlen(utf8Title)));
        }
        if (latin1WmName != nullptr) XStoreName(dpy_, w, latin1WmName);
        if (cls != nullptr) {
            XClassHint hint;
            hint.res_name = const_cast<char*>("tsv0401.exe");
            hint.res_class = const_cast<char*>(cls);
            XSetClassHint(dpy_, w, &hint);
        }
        XMapWindow(dpy_, w);
        XSync(dpy_, False);
        return w;
    }

private:
    testsupport::Xvfb xvfb_;
    Display* dpy_ = nullptr;
};

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.Start()) GTEST_SKIP() << "Xvfb is not available";
        desktop = NewX11Desktop(server.name().c_str());
    }
    XServer server;
    std::unique_ptr<Desktop> desktop;
};

TEST_F(DesktopTest, FindsATopLevelWindowByItsTitle) {
    server.MakeWindow("Some other program");
    const Window w = server.MakeWindow("Tipstrove-DataBase 2004", "Tipstrove-DataBase 2004");
    // The query is UTF-8, while this window's WM_NAME holds the byte 0xE9, so the Latin-1 title
    // must be decoded before comparing.
    const Window latin1 = server.MakeWindow(nullptr, "Caf\xE9 Tipstrove");  // only WM_NAME, Latin-1
    auto found = desktop->FindWindow("Tipstrove-DataBase 2004");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, static_cast<WindowHandle>(w));
    EXPECT_EQ(desktop->FindWindow("Caf\u00E9 Tipstrove"), std::optional<WindowHandle>(latin1));
    EXPECT_FALSE(desktop->FindWindow("Tipstrove-DataBase 2005").has_value());
    // A title that matches only as a prefix is not a match.
    EXPECT_FALSE(desktop->FindWindow("Tipstrove-DataBase").has_value());  // the whole title must match
}

TEST_F(DesktopTest, TheWindowManagersClientListIsUsedWhenPresent) {
    // A window listed by a window manager but sitting under a frame.
    Display* d = server.display();
    Window frame = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0);
    // The client is a child of the frame, not of the root, so it can be found only through
    // _NET_CLIENT_LIST on the root window.
    Window client = XCreateSimpleWindow(d, frame, 0, 20, 300, 180, 0, 0, 0);
    XStoreName(d, client, "Tipstrove-DataBase 2009");
    long list[] = {static_cast<long>(client)};
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(list), 1);
    XSync(d, False);
    EXPECT_EQ(desktop->FindWindow("Tipstrove-DataBase 2009"), std::optional<WindowHandle>(client));
}

TEST_F(DesktopTest, WindowClassNarrowsTheSearch) {
    const Window w = server.MakeWindow("Tipstrove-DataBase 2006", nullptr, "TApplication");
    EXPECT_EQ(desktop->FindWindow("Tipstrove-DataBase 2006", "TApplication"), std::optional<WindowHandle>(w));
    // The class comparison ignores case.
    EXPECT_EQ(desktop->FindWindow("Tipstrove-DataBase 2006", "tapplication"), std::optional<WindowHandle>(w));
    EXPECT_FALSE(desktop->FindWindow("Tipstrove-DataBase 2006", "TForm1").has_value());
}

TEST_F(DesktopTest, MinimisedWindowsAreSeenAndRestored) {
    Display* d = server.display();
    const Window w = server.MakeWindow("Tipstrove 12.2009");
    EXPECT_FALSE(desktop->IsIconic(w));
    // What a window manager does when it minimises a window.
    XUnmapWindow(d, w);
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    long state[] = {IconicState, 0};
    XChangeProperty(d, w, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
    XSync(d, False);
    EXPECT_TRUE(desktop->IsIconic(w));
    ASSERT_TRUE(desktop->Restore(w));
    XWindowAttributes a;
    ASSERT_NE(XGetWindowAttributes(d, w, &a), 0);
    EXPECT_EQ(a.map_state, IsViewable);
}

TEST_F(DesktopTest, BringToTopRaisesTheWindow) {
    Display* d = server.display();
    const Window lower = server.MakeWindow("Tipstrove 12.2009");
    const Window upper = server.MakeWindow("Another program");
    // XQueryTree lists the root's children bottom to top, so the last one is the topmost. The list
    // is freed with XFree.
    auto topmost = [&] {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
        const Window top = n > 0 ? children[n - 1] : 0;
        if (children != nullptr) XFree(children);
        return top;
    };
    EXPECT_EQ(topmost(), upper);
    ASSERT_TRUE(desktop->BringToTop(lower));
    EXPECT_EQ(topmost(), lower);
    EXPECT_FALSE(desktop->BringToTop(0x7fffffe));  // no such window
}

TEST_F(DesktopTest, NamesAreReadFromBothTitleProperties) {
    Display* d = server.display();
    const Window both = server.MakeWindow("Credits \u2014 ok", "Credits");
    // Leading and trailing spaces are kept in the names, as this case and the Latin-1 case check.
    const Window netOnly = server.MakeWindow(" Tipstrove 12.2009");
    const Window latin1 = server.MakeWindow(nullptr, "Caf\xE9 ");
    const Window none = server.MakeWindow(nullptr);
    // WM_NAME in UTF-8, as toolkits store it.
    const Window utf8 = server.MakeWindow(nullptr);
    const char* text = "Caf\u00E9 \u2014";
    // A WM_NAME typed as UTF8_STRING must be read as UTF-8, not as Latin-1.
    XChangeProperty(d, utf8, XA_WM_NAME, XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text), static_cast<int>(strlen(text)));
    XSync(d, False);
    using Name = std::optional<std::string>;
    const struct {
        Window w;
        Name net, wm;
    } cases[] = {
        {both, "Credits \u2014 ok", "Credits"},
        {netOnly, " Tipstrove 12.2009", std::nullopt},
        {latin1, std::nullopt, "Caf\u00E9 "},
        {none, std::nullopt, std::nullopt},
        {utf8, std::nullopt, "Caf\u00E9 \u2014"},
    };
    for (const auto& c : cases) {
        const WindowNames n = desktop->Names(c.w);
        EXPECT_EQ(n.netWmName, c.net) << c.w;
        EXPECT_EQ(n.wmName, c.wm) << c.w;
    }
    // A window that does not exist yields neither name.
    const WindowNames gone = desktop->Names(0x7fffffe);
    EXPECT_FALSE(gone.netWmName || gone.wmName);
}

TEST(DesktopWithoutDisplay, FindsNothing) {
    // With DISPLAY unset, both a new desktop and the default one answer as if no windows existed.
    ScopedEnv noDisplay("DISPLAY", nullptr);
    auto desktop = NewX11Desktop();
    EXPECT_FALSE(desktop->FindWindow("Tipstrove 12.2009").has_value());
    EXPECT_FALSE(desktop->IsIconic(1));
    EXPECT_FALSE(desktop->Restore(1));
    EXPECT_FALSE(desktop->BringToTop(1));
    EXPECT_FALSE(Desktop::Default()->FindWindow("Tipstrove 12.2009").has_value());
}

}  // namespace
}  // namespace platform
