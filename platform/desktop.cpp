// Windows of other programs on the X11 display, through Xlib.
//
// Every call opens its own connection and closes it again: the calls are
// rare, and a connection kept open would end the program through Xlib's
// fatal-error path if the X server went away. While a call runs, X errors
// (a window that vanished under our feet) are swallowed by a local handler.

#include "platform/desktop.h"

#include "platform/text.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <vector>

namespace platform {
namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// One connection with a quiet error handler for the life of a call.
class Connection {
public:
    explicit Connection(const std::string& name) {
        dpy_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
        if (dpy_ != nullptr) previous_ = XSetErrorHandler(IgnoreXError);
    }
    ~Connection() {
        if (dpy_ != nullptr) {
            XSync(dpy_, False);
            XSetErrorHandler(previous_);
            XCloseDisplay(dpy_);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* get() const { return dpy_; }
    Atom atom(const char* name) const { return XInternAtom(dpy_, name, False); }

private:
    Display* dpy_ = nullptr;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// A property as raw items; format-32 items come as longs.
bool GetProperty(Display* d, Window w, Atom prop, Atom type, std::vector<unsigned char>& bytes, int& format,
                 unsigned long& count) {
    Atom actualType = None;
    unsigned long nitems = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1 << 20, False, type, &actualType, &format, &nitems, &after, &data) !=
            Success ||
        actualType == None) {
        if (data != nullptr) XFree(data);
        return false;
    }
    const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    bytes.assign(data, data + nitems * unit);
    count = nitems;
    XFree(data);
    return true;
}

std::vector<long> GetLongs(Display* d, Window w, Atom prop, Atom type) {
    std::vector<unsigned char> bytes;
    int format = 0;
    unsigned long count = 0;
    std::vector<long> out;
    if (!GetProperty(d, w, prop, type, bytes, format, count) || format != 32) return out;
    out.resize(count);
    std::memcpy(out.data(), bytes.data(), count * sizeof(long));
    return out;
}

// _NET_WM_NAME in UTF-8.
std::optional<std::string> NetWmName(const Connection& c, Window w) {
    std::vector<unsigned char> bytes;
    int format = 0;
    unsigned long count = 0;
    if (!GetProperty(c.get(), w, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"), bytes, format, count) || format != 8)
        return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

// WM_NAME, from its encoding (Latin-1, UTF-8 or compound text) to UTF-8.
std::optional<std::string> WmName(const Connection& c, Window w) {
    Display* d = c.get();
    XTextProperty tp{};
    if (XGetWMName(d, w, &tp) == 0 || tp.value == nullptr) return std::nullopt;
    std::optional<std::string> title;
    if (tp.format == 8) {
        const std::string raw(reinterpret_cast<const char*>(tp.value), tp.nitems);
        if (tp.encoding == XA_STRING) {
            // Latin-1: every byte is its own code point.
            std::string utf8;
            for (unsigned char ch : raw) AppendUtf8(utf8, ch);
            title = utf8;
        } else if (tp.encoding == c.atom("UTF8_STRING")) {
            title = raw;
        } else {
            char** list = nullptr;
            int n = 0;
            if (Xutf8TextPropertyToTextList(d, &tp, &list, &n) >= Success && n > 0 && list != nullptr) title = list[0];
            if (list != nullptr) XFreeStringList(list);
        }
    }
    XFree(tp.value);
    return title;
}

// The window's title in UTF-8: _NET_WM_NAME, else WM_NAME.
bool WindowTitle(const Connection& c, Window w, std::string& title) {
    std::optional<std::string> t = NetWmName(c, w);
    if (!t) t = WmName(c, w);
    if (!t) return false;
    title = *t;
    return true;
}

bool ClassMatches(Display* d, Window w, const std::string& cls) {
    if (cls.empty()) return true;
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint) == 0) return false;
    const bool ok = (hint.res_name != nullptr && EqualsIgnoreCaseUtf8(hint.res_name, cls)) ||
                    (hint.res_class != nullptr && EqualsIgnoreCaseUtf8(hint.res_class, cls));
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return ok;
}

bool Matches(const Connection& c, Window w, const std::string& title, const std::string& cls) {
    std::string t;
    return WindowTitle(c, w, t) && t == title && ClassMatches(c.get(), w, cls);
}

// Root children and, for window managers that wrap clients in frames, their
// descendants down to a few levels.
std::optional<Window> WalkTree(const Connection& c, Window parent, const std::string& title, const std::string& cls,
                               int depth) {
    Window root = 0, par = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(c.get(), parent, &root, &par, &children, &n) == 0) return std::nullopt;
    std::vector<Window> list(children, children + n);
    if (children != nullptr) XFree(children);
    // Topmost first, as FindWindow walks the z-order from the top.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (Matches(c, *it, title, cls)) return *it;
    }
    if (depth > 0) {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (auto w = WalkTree(c, *it, title, cls, depth - 1)) return w;
        }
    }
    return std::nullopt;
}

void SendActivate(const Connection& c, Window w) {
    Display* d = c.get();
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.serial = 0;
    ev.xclient.send_event = True;
    ev.xclient.window = w;
    ev.xclient.message_type = c.atom("_NET_ACTIVE_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // source: a pager, so that the request is honoured
    ev.xclient.data.l[1] = CurrentTime;
    ev.xclient.data.l[2] = 0;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

bool WindowAlive(Display* d, Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) != 0;
}

class X11Desktop final : public Desktop {
public:
    explicit X11Desktop(const char* name) : name_(name != nullptr ? name : "") {}

    std::optional<WindowHandle> FindWindow(const std::string& title, const std::string& windowClass) override {
        Connection c(name_);
        if (c.get() == nullptr) return std::nullopt;
        Display* d = c.get();
        const Window root = DefaultRootWindow(d);
        const std::vector<long> clients = GetLongs(d, root, c.atom("_NET_CLIENT_LIST"), XA_WINDOW);
        // Newest (usually topmost) first.
        for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
            const Window w = static_cast<Window>(*it);
            if (Matches(c, w, title, windowClass)) return static_cast<WindowHandle>(w);
        }
        // No window manager list, or a window it does not list (hidden ones).
        if (auto w = WalkTree(c, root, title, windowClass, 2)) return static_cast<WindowHandle>(*w);
        return std::nullopt;
    }

    bool IsIconic(WindowHandle handle) override {
        Connection c(name_);
        if (c.get() == nullptr) return false;
        const Window w = static_cast<Window>(handle);
        const Atom wmState = c.atom("WM_STATE");
        const std::vector<long> state = GetLongs(c.get(), w, wmState, wmState);
        if (!state.empty() && state[0] == IconicState) return true;
        const Atom hidden = c.atom("_NET_WM_STATE_HIDDEN");
        for (long a : GetLongs(c.get(), w, c.atom("_NET_WM_STATE"), XA_ATOM)) {
            if (static_cast<Atom>(a) == hidden) return true;
        }
        return false;
    }

    bool Restore(WindowHandle handle) override {
        Connection c(name_);
        if (c.get() == nullptr) return false;
        const Window w = static_cast<Window>(handle);
        if (!WindowAlive(c.get(), w)) return false;
        XMapRaised(c.get(), w);
        SendActivate(c, w);
        XSync(c.get(), False);
        return true;
    }

    bool BringToTop(WindowHandle handle) override {
        Connection c(name_);
        if (c.get() == nullptr) return false;
        const Window w = static_cast<Window>(handle);
        if (!WindowAlive(c.get(), w)) return false;
        XRaiseWindow(c.get(), w);
        SendActivate(c, w);
        XSync(c.get(), False);
        return true;
    }

    WindowNames Names(WindowHandle handle) override {
        Connection c(name_);
        if (c.get() == nullptr) return {};
        const Window w = static_cast<Window>(handle);
        if (!WindowAlive(c.get(), w)) return {};
        return {NetWmName(c, w), WmName(c, w)};
    }

private:
    std::string name_;
};

}  // namespace

std::unique_ptr<Desktop> NewX11Desktop(const char* displayName) { return std::make_unique<X11Desktop>(displayName); }

Desktop* Desktop::Default() {
    static X11Desktop desktop(nullptr);
    return &desktop;
}

}  // namespace platform
