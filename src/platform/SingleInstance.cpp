// The single-instance search on X11: find a running launcher's main window by its WM_CLASS
// class, raise it and make it active unless it is iconified. Xlib only; runs before Qt exists.
#include "platform/SingleInstance.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <vector>

namespace vfe {
namespace {

// Windows may vanish between the listing and the look at them; such errors must not end the
// start-up (Xlib's default handler exits the process). Errors of other connections go on to the
// handler that was installed before.
Display* gSearchDisplay = nullptr;
XErrorHandler gPreviousHandler = nullptr;

int IgnoreSearchErrors(Display* display, XErrorEvent* error) {
    if (display == gSearchDisplay) return 0;
    return gPreviousHandler ? gPreviousHandler(display, error) : 0;
}

class ErrorGuard {
  public:
    explicit ErrorGuard(Display* display) {
        gSearchDisplay = display;
        gPreviousHandler = XSetErrorHandler(IgnoreSearchErrors);
    }
    ~ErrorGuard() {
        XSync(gSearchDisplay, False); // collect late errors while still ignoring them
        XSetErrorHandler(gPreviousHandler);
        gSearchDisplay = nullptr;
        gPreviousHandler = nullptr;
    }
    ErrorGuard(const ErrorGuard&) = delete;
    ErrorGuard& operator=(const ErrorGuard&) = delete;
};

// A 32-bit property as a list of longs (Xlib hands format-32 data out as long); empty when the
// window or the property is missing or of another type.
std::vector<unsigned long> LongProperty(Display* display, Window window, Atom property, Atom type) {
    std::vector<unsigned long> values;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1L << 16, False, type, &actualType,
                           &actualFormat, &count, &after, &data) == Success &&
        data) {
        if (actualType == type && actualFormat == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            values.assign(longs, longs + count);
        }
        XFree(data);
    }
    return values;
}

bool HasClass(Display* display, Window window, const char* wmClass) {
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(display, window, &hint)) return false;
    const bool match = hint.res_class && std::strcmp(hint.res_class, wmClass) == 0;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return match;
}

struct Atoms {
    Atom clientList, supportingWmCheck, supported, activeWindow, wmState, netWmState, hidden;
    // One request for all seven: each XInternAtom of its own waits for the server's answer.
    explicit Atoms(Display* d) {
        char* names[] = {const_cast<char*>("_NET_CLIENT_LIST"),
                         const_cast<char*>("_NET_SUPPORTING_WM_CHECK"),
                         const_cast<char*>("_NET_SUPPORTED"),
                         const_cast<char*>("_NET_ACTIVE_WINDOW"),
                         const_cast<char*>("WM_STATE"),
                         const_cast<char*>("_NET_WM_STATE"),
                         const_cast<char*>("_NET_WM_STATE_HIDDEN")};
        Atom atoms[7] = {};
        XInternAtoms(d, names, 7, False, atoms);
        clientList = atoms[0];
        supportingWmCheck = atoms[1];
        supported = atoms[2];
        activeWindow = atoms[3];
        wmState = atoms[4];
        netWmState = atoms[5];
        hidden = atoms[6];
    }
};

// An EWMH window manager runs when the root's check window exists and points to itself, and it
// takes activation requests when _NET_SUPPORTED lists _NET_ACTIVE_WINDOW.
bool WmSupportsActivation(Display* display, Window root, const Atoms& atoms) {
    const auto check = LongProperty(display, root, atoms.supportingWmCheck, XA_WINDOW);
    if (check.empty()) return false;
    const auto self = LongProperty(display, check[0], atoms.supportingWmCheck, XA_WINDOW);
    if (self.empty() || self[0] != check[0]) return false;
    for (unsigned long atom : LongProperty(display, root, atoms.supported, XA_ATOM))
        if (atom == atoms.activeWindow) return true;
    return false;
}

struct Candidate {
    Window client = None;
    Window frame = None; // the root's child holding the client, when the search saw one
};

// The top-level client windows: the window manager's list when it publishes one, else the
// root's children and, for window managers that reparent, their children.
std::vector<Candidate> TopLevelClients(Display* display, Window root, const Atoms& atoms) {
    std::vector<Candidate> result;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, atoms.clientList, 0, 1L << 16, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32) {
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i)
            result.push_back({windows[i], None});
        XFree(data);
        return result;
    }
    if (data) XFree(data);

    auto children = [display](Window parent) {
        std::vector<Window> list;
        Window rootReturn = None, parentReturn = None;
        Window* kids = nullptr;
        unsigned int n = 0;
        if (XQueryTree(display, parent, &rootReturn, &parentReturn, &kids, &n) && kids) {
            list.assign(kids, kids + n);
            XFree(kids);
        }
        return list;
    };
    // Top of the stacking order first: the window the user saw last.
    std::vector<Window> top = children(root);
    for (auto it = top.rbegin(); it != top.rend(); ++it) {
        result.push_back({*it, None});
        for (Window inner : children(*it))
            result.push_back({inner, *it});
    }
    return result;
}

bool IsIconified(Display* display, Window window, const Atoms& atoms) {
    const auto state = LongProperty(display, window, atoms.wmState, atoms.wmState);
    if (!state.empty() && state[0] == IconicState) return true;
    for (unsigned long atom : LongProperty(display, window, atoms.netWmState, XA_ATOM))
        if (atom == atoms.hidden) return true;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return true; // gone: touch nothing
    return attributes.map_state != IsViewable;
}

// A server timestamp for the activation request: the time of a property change on a window
// of our own (CurrentTime would let focus-stealing prevention refuse the request). The server
// queues the change's event before it answers the sync, so the event is either there after the
// sync or never comes (the probe could not be made): then CurrentTime, never a wait.
Time ServerTime(Display* display, Window root) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    const Atom stamp = XInternAtom(display, "_VFE_TIMESTAMP", False);
    Window probe = XCreateWindow(display, root, -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                 CopyFromParent, CWEventMask, &attributes);
    XChangeProperty(display, probe, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XSync(display, False);
    XEvent event;
    const bool stamped = XCheckTypedWindowEvent(display, probe, PropertyNotify, &event);
    XDestroyWindow(display, probe);
    return stamped ? event.xproperty.time : CurrentTime;
}

void Activate(Display* display, Window root, Window window, const Atoms& atoms) {
    if (WmSupportsActivation(display, root, atoms)) {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = window;
        message.xclient.message_type = atoms.activeWindow;
        message.xclient.format = 32;
        message.xclient.data.l[0] = 2; // source: a pager, whose requests the WM follows as asked
        message.xclient.data.l[1] = static_cast<long>(ServerTime(display, root));
        message.xclient.data.l[2] = None;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &message);
    } else {
        XSetInputFocus(display, window, RevertToParent, ServerTime(display, root));
    }
}

} // namespace

bool ActivateRunningInstance(const char* wmClass) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;

    bool found = false;
    {
        ErrorGuard guard(display);
        const Atoms atoms(display);
        const Window root = DefaultRootWindow(display);

        // Several windows may carry the class (dialogs and menus of the running launcher share
        // it); the main window is the one that is not transient for another.
        Candidate chosen;
        bool chosenIsMain = false;
        for (const Candidate& candidate : TopLevelClients(display, root, atoms)) {
            if (!HasClass(display, candidate.client, wmClass)) continue;
            Window owner = None;
            const bool isMain = !XGetTransientForHint(display, candidate.client, &owner);
            if (!found || (isMain && !chosenIsMain)) {
                chosen = candidate;
                chosenIsMain = isMain;
                found = true;
            }
            if (chosenIsMain) break;
        }

        if (found) {
            const bool iconified = IsIconified(display, chosen.client, atoms);
            XRaiseWindow(display, chosen.client);
            if (chosen.frame != None) XRaiseWindow(display, chosen.frame);
            if (!iconified) Activate(display, root, chosen.client, atoms);
        }
    } // the guard's sync sends what is left and collects the last errors
    XCloseDisplay(display);
    return found;
}

} // namespace vfe
