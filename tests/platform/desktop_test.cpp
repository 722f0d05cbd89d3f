#include "platform/desktop.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

using platform_test::ScopedEnv;

// A private X server for the test: Xvfb on a free display number.
class XServer {
public:
    // Xvfb picks a free display number itself and reports it through a
    // pipe (-displayfd), so that parallel tests never share a server.
    bool Start() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, "/usr/bin/Xvfb", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid_ = 0;
            return false;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 20000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            Stop();
            return false;
        }
        name_ = ":" + number;
        dpy_ = XOpenDisplay(name_.c_str());
        if (dpy_ == nullptr) Stop();
        return dpy_ != nullptr;
    }
    void Stop() {
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
        dpy_ = nullptr;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
    }
    ~XServer() { Stop(); }

    Display* display() const { return dpy_; }
    const std::string& name() const { return name_; }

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
    std::string name_;
    pid_t pid_ = 0;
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
    const Window latin1 = server.MakeWindow(nullptr, "Caf\xE9 Tipstrove");  // only WM_NAME, Latin-1
    auto found = desktop->FindWindow("Tipstrove-DataBase 2004");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, static_cast<WindowHandle>(w));
    EXPECT_EQ(desktop->FindWindow("Caf\u00E9 Tipstrove"), std::optional<WindowHandle>(latin1));
    EXPECT_FALSE(desktop->FindWindow("Tipstrove-DataBase 2005").has_value());
    EXPECT_FALSE(desktop->FindWindow("Tipstrove-DataBase").has_value());  // the whole title must match
}

TEST_F(DesktopTest, TheWindowManagersClientListIsUsedWhenPresent) {
    // A window listed by a window manager but sitting under a frame.
    Display* d = server.display();
    Window frame = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0);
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

TEST(DesktopWithoutDisplay, FindsNothing) {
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
