// Built on its own (not in a unity batch): the X11 headers define macros
// (None, Bool, Status, KeyPress) that clash with the names of other files.
#include "app/qt/GlobalKeypad.h"

#include "core/ThreadGuard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "core/Log.h"

struct GlobalKeypad::State {
    Display* display = nullptr;
    int xiOpcode = 0;
    KeyCode multiply = 0, divide = 0;
    int wakeFd = -1;
    std::atomic<bool> running{false};
    std::thread thread;
    std::function<void(KeypadKey)> onKey;

    void Run()
    {
        const int xfd = ConnectionNumber(display);
        while (true) {
            // Events already read into Xlib's queue first, then wait.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                XGenericEventCookie* cookie = &event.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != xiOpcode || !XGetEventData(display, cookie))
                    continue;
                if (cookie->evtype == XI_RawKeyPress) {
                    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                    // Auto-repeat is not a new press of the key.
                    const bool repeat = (raw->flags & XIKeyRepeat) != 0;
                    if (!repeat && raw->detail == multiply)
                        onKey(KeypadKey::Multiply);
                    else if (!repeat && raw->detail == divide)
                        onKey(KeypadKey::Divide);
                }
                XFreeEventData(display, cookie);
            }
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents != 0)
                return;
            if (fds[0].revents & (POLLERR | POLLHUP)) {
                AddLog("keypad hook: the X display closed the connection\n");
                return;
            }
        }
    }
};

GlobalKeypad::GlobalKeypad() : state_(std::make_unique<State>()) {}

GlobalKeypad::~GlobalKeypad()
{
    Stop();
}

bool GlobalKeypad::Running() const
{
    return state_->running;
}

bool GlobalKeypad::Start(std::function<void(KeypadKey)> onKey)
{
    Stop();
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        AddLog("keypad hook: no X display; keypad * and / bring the recorder forward only from its own window\n");
        return false;
    }
    State& s = *state_;
    s.display = XOpenDisplay(nullptr);
    if (!s.display) {
        AddLog("keypad hook: the X display cannot be opened\n");
        return false;
    }
    int event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(s.display, "XInputExtension", &s.xiOpcode, &event, &error) ||
        XIQueryVersion(s.display, &major, &minor) != Success || major < 2) {
        AddLog("keypad hook: the X display has no XInput 2; keypad * and / bring the recorder forward only from "
               "its own window\n");
        XCloseDisplay(s.display);
        s.display = nullptr;
        return false;
    }
    s.multiply = XKeysymToKeycode(s.display, XK_KP_Multiply);
    s.divide = XKeysymToKeycode(s.display, XK_KP_Divide);
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XIEventMask eventMask{XIAllMasterDevices, int(sizeof mask), mask};
    XISelectEvents(s.display, DefaultRootWindow(s.display), &eventMask, 1);
    XFlush(s.display);
    s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wakeFd < 0) {
        XCloseDisplay(s.display);
        s.display = nullptr;
        return false;
    }
    s.onKey = std::move(onKey);
    s.running = true;
    s.thread = std::thread([&s] {
        RunGuarded("keypad hook", [&s] { s.Run(); });
        s.running = false;
    });
    AddLog("keypad hook: keypad * and / bring the recorder forward from any program on this display\n");
    return true;
}

void GlobalKeypad::Stop()
{
    State& s = *state_;
    if (s.thread.joinable()) {
        const uint64_t one = 1;
        // An eventfd write fails only when its counter would overflow.
        [[maybe_unused]] const ssize_t written = write(s.wakeFd, &one, sizeof one);
        s.thread.join();
    }
    s.running = false;
    if (s.wakeFd >= 0) {
        close(s.wakeFd);
        s.wakeFd = -1;
    }
    if (s.display) {
        XCloseDisplay(s.display);
        s.display = nullptr;
    }
}

bool GiveXKeyboardTo(unsigned long window)
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name || window == 0)
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Window root = DefaultRootWindow(display);
    // A window manager that follows the EWMH names its check window on the root.
    bool managed = false;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        managed = type == XA_WINDOW && format == 32 && count == 1;
        XFree(data);
    }
    if (managed) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // asked for by the user (a pager's request)
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}
