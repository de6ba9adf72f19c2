// ActivateRunningInstance against plain Xlib windows on a private Xvfb: which windows count as
// a running launcher, how the found one is raised and activated, and what stays untouched.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "Rows.h"
#include "X11TestSupport.h"
#include "platform/SingleInstance.h"

// While set (in a search's child process only), input-only windows, the search's timestamp
// probe, are asked for under a parent that no longer exists, so the server really refuses them.
static bool gRefuseProbe = false;

extern "C" Window XCreateWindow(Display* display, Window parent, int x, int y, unsigned int width,
                                unsigned int height, unsigned int border, int depth,
                                unsigned int windowClass, Visual* visual, unsigned long mask,
                                XSetWindowAttributes* attributes) {
    using Real = Window (*)(Display*, Window, int, int, unsigned int, unsigned int, unsigned int,
                            int, unsigned int, Visual*, unsigned long, XSetWindowAttributes*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XCreateWindow"));
    if (gRefuseProbe && windowClass == InputOnly) {
        Window gone = XCreateSimpleWindow(display, parent, 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(display, gone);
        parent = gone;
    }
    return real(display, parent, x, y, width, height, border, depth, windowClass, visual, mask,
                attributes);
}

namespace {
using namespace vfe::x11test;
using namespace std::chrono_literals;

constexpr const char* kClass = "TVarnokFrontEnd_Vux";

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        x_ = std::make_unique<XvfbDisplay>();
        setenv("DISPLAY", x_->Name().c_str(), 1);
        display_ = x_->Get();
        root_ = DefaultRootWindow(display_);
    }
    void TearDown() override { x_.reset(); }

    Atom A(const char* name) { return XInternAtom(display_, name, False); }
    void SetLongs(Window w, const char* property, Atom type, std::vector<long> values) {
        XChangeProperty(display_, w, A(property), type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(values.data()),
                        static_cast<int>(values.size()));
        XSync(display_, False);
    }
    bool Shown(Window w) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display_, w, &attributes) && attributes.map_state == IsViewable;
    }
    // A window of another program that is on top and has the focus before the search.
    Window FocusOther() {
        Window other = MakeWindow(display_, "SomethingElse", 40, 40);
        XSetInputFocus(display_, other, RevertToParent, CurrentTime);
        XSync(display_, False);
        return other;
    }
    // Makes the test's connection the window manager, publishing EWMH activation support.
    void ActAsEwmhManager(const std::vector<long>& clients) {
        XSelectInput(display_, root_, SubstructureRedirectMask);
        Window check = XCreateSimpleWindow(display_, root_, 0, 0, 1, 1, 0, 0, 0);
        SetLongs(check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {static_cast<long>(check)});
        SetLongs(root_, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {static_cast<long>(check)});
        SetLongs(
            root_, "_NET_SUPPORTED", XA_ATOM,
            {static_cast<long>(A("_NET_CLIENT_LIST")), static_cast<long>(A("_NET_ACTIVE_WINDOW"))});
        SetLongs(root_, "_NET_CLIENT_LIST", XA_WINDOW, clients);
    }
    std::vector<XClientMessageEvent> ActivationRequests() {
        XSync(display_, False);
        std::vector<XClientMessageEvent> requests;
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage &&
                event.xclient.message_type == A("_NET_ACTIVE_WINDOW"))
                requests.push_back(event.xclient);
        }
        return requests;
    }

    // The search in a child process, so that a search that hangs fails the test instead of
    // stopping it: its result, or nothing when it did not end in time.
    std::optional<bool> SearchInChild(bool refuseProbe, std::chrono::milliseconds timeout) {
        XSync(display_, False);
        const pid_t pid = fork();
        if (pid == 0) {
            gRefuseProbe = refuseProbe;
            _exit(vfe::ActivateRunningInstance(kClass) ? 1 : 0);
        }
        const auto end = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                return std::nullopt;
            }
            std::this_thread::sleep_for(5ms);
        }
        if (!WIFEXITED(status)) return std::nullopt;
        return WEXITSTATUS(status) == 1;
    }

    std::unique_ptr<XvfbDisplay> x_;
    Display* display_ = nullptr;
    Window root_ = None;
};

TEST_F(SingleInstanceTest, FoundWindowIsRaisedAndFocusedWithoutWindowManager) {
    Window launcher = MakeWindow(display_, kClass);
    Window other = FocusOther();
    ASSERT_EQ(StackingOrder(display_).back(), other);

    XErrorHandler mine = [](Display*, XErrorEvent*) { return 0; };
    XSetErrorHandler(mine);
    EXPECT_TRUE(vfe::ActivateRunningInstance(kClass));
    EXPECT_EQ(XSetErrorHandler(nullptr), mine) << "the caller's error handler must come back";

    EXPECT_EQ(StackingOrder(display_).back(), launcher);
    EXPECT_EQ(FocusedWindow(display_), launcher);
    EXPECT_TRUE(Shown(launcher));
}

struct IconifiedRow {
    const char* name;
    bool unmap;
    bool wmStateIconic;
    bool netHidden;
};

class IconifiedRows : public SingleInstanceTest,
                      public testing::WithParamInterface<IconifiedRow> {};

// A window manager that minimises a window either unmaps it with WM_STATE Iconic or leaves it
// mapped and says so in _NET_WM_STATE; both must stay minimised and must not take the focus.
TEST_P(IconifiedRows, IconifiedWindowStaysIconifiedAndGetsNoFocus) {
    const IconifiedRow& c = GetParam();
    Window launcher = MakeWindow(display_, kClass);
    if (c.unmap) XUnmapWindow(display_, launcher);
    if (c.wmStateIconic) SetLongs(launcher, "WM_STATE", A("WM_STATE"), {IconicState, None});
    if (c.netHidden)
        SetLongs(launcher, "_NET_WM_STATE", XA_ATOM,
                 {static_cast<long>(A("_NET_WM_STATE_HIDDEN"))});
    Window other = FocusOther();

    EXPECT_TRUE(vfe::ActivateRunningInstance(kClass));
    EXPECT_EQ(FocusedWindow(display_), other);
    EXPECT_EQ(Shown(launcher), !c.unmap) << "neither mapped nor unmapped by the search";
}

INSTANTIATE_TEST_SUITE_P(Rows, IconifiedRows,
                         testing::ValuesIn(std::vector<IconifiedRow>{
                             {"unmapped, WM_STATE Iconic", true, true, false},
                             {"mapped, _NET_WM_STATE_HIDDEN", false, false, true},
                             {"unmapped, no state", true, false, false},
                         }),
                         VFE_ROW_NAMES(name));

// Only the class part counts, exactly: not the instance name, not a prefix or another case.
TEST_F(SingleInstanceTest, OnlyTheExactClassPartMatches) {
    Window byName = XCreateSimpleWindow(display_, root_, 0, 0, 50, 50, 0, 0, 0);
    XClassHint hint{const_cast<char*>(kClass), const_cast<char*>("VarnokFE.exe")};
    XSetClassHint(display_, byName, &hint);
    XMapWindow(display_, byName);
    for (const char* cls : {"TVarnokFrontEnd_Vux2", "TVarnokFrontEnd_Vu", "tvarnokfrontend_vux"})
        MakeWindow(display_, cls);
    Window other = FocusOther();

    EXPECT_FALSE(vfe::ActivateRunningInstance(kClass));
    EXPECT_EQ(FocusedWindow(display_), other);
    EXPECT_EQ(StackingOrder(display_).back(), other);
}

TEST_F(SingleInstanceTest, NoDisplayMeansNoRunningInstance) {
    MakeWindow(display_, kClass);
    unsetenv("DISPLAY");
    EXPECT_FALSE(vfe::ActivateRunningInstance(kClass));
    setenv("DISPLAY", ":65000", 1); // nothing listens there
    EXPECT_FALSE(vfe::ActivateRunningInstance(kClass));
}

// A reparenting window manager without EWMH puts the client inside a frame: the client is
// found one level down and the frame is raised with it.
TEST_F(SingleInstanceTest, ClientInsideAFrameIsFoundAndItsFrameRaised) {
    Window frame = XCreateSimpleWindow(display_, root_, 0, 0, 220, 140, 0, 0, 0);
    XMapWindow(display_, frame);
    Window launcher = MakeWindow(display_, kClass);
    XReparentWindow(display_, launcher, frame, 5, 20);
    XSync(display_, False);
    ASSERT_TRUE(WaitUntil([&] { return Shown(launcher); }));
    Window other = FocusOther();

    EXPECT_TRUE(vfe::ActivateRunningInstance(kClass));
    EXPECT_EQ(StackingOrder(display_).back(), frame);
    EXPECT_EQ(FocusedWindow(display_), launcher);
    (void)other;
}

// With an EWMH window manager the client list is the truth (a stale entry that no longer
// exists is skipped) and activation goes through a _NET_ACTIVE_WINDOW request to the manager.
TEST_F(SingleInstanceTest, EwmhManagerGetsAnActivationRequestForTheListedClient) {
    Window launcher = MakeWindow(display_, kClass, 300, 300);
    Window unlisted = MakeWindow(display_, kClass); // on top, but not a managed client
    Window gone = XCreateSimpleWindow(display_, root_, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(display_, gone);
    ActAsEwmhManager({static_cast<long>(gone), static_cast<long>(launcher)});

    EXPECT_TRUE(vfe::ActivateRunningInstance(kClass));
    auto requests = ActivationRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].window, launcher);
    EXPECT_EQ(requests[0].format, 32);
    EXPECT_TRUE(requests[0].data.l[0] == 1 || requests[0].data.l[0] == 2) << "source indication";
    EXPECT_NE(requests[0].data.l[1], 0) << "a real timestamp, not CurrentTime";
    (void)unlisted;

    // Minimised: no request (it would restore the window).
    SetLongs(launcher, "_NET_WM_STATE", XA_ATOM, {static_cast<long>(A("_NET_WM_STATE_HIDDEN"))});
    EXPECT_TRUE(vfe::ActivateRunningInstance(kClass));
    EXPECT_TRUE(ActivationRequests().empty());

    // The manager's list does not hold it: no launcher, although such a window exists.
    SetLongs(root_, "_NET_CLIENT_LIST", XA_WINDOW, {static_cast<long>(gone)});
    EXPECT_FALSE(vfe::ActivateRunningInstance(kClass));
}

// Dialogs of the running launcher carry its class too; the main window is the one to raise.
TEST_F(SingleInstanceTest, MainWindowWinsOverItsTransientDialog) {
    Window launcher = MakeWindow(display_, kClass);
    Window dialog = MakeWindow(display_, kClass, 60, 60);
    XSetTransientForHint(display_, dialog, launcher);
    Window other = FocusOther();
    (void)other;

    EXPECT_TRUE(vfe::ActivateRunningInstance(kClass));
    EXPECT_EQ(FocusedWindow(display_), launcher);
}

// The activation asks the server for a timestamp through a window of its own; when that window
// cannot be made, the search still ends and still activates the launcher, without a timestamp.
TEST_F(SingleInstanceTest, RefusedTimestampProbeNeitherHangsNorLosesTheActivation) {
    Window launcher = MakeWindow(display_, kClass);
    Window other = FocusOther();
    (void)other;
    EXPECT_EQ(SearchInChild(true, 5s), std::optional<bool>(true)) << "the search must end, found";
    EXPECT_EQ(StackingOrder(display_).back(), launcher);
    EXPECT_EQ(FocusedWindow(display_), launcher);

    ActAsEwmhManager({static_cast<long>(launcher)});
    EXPECT_EQ(SearchInChild(true, 5s), std::optional<bool>(true)) << "the search must end, found";
    auto requests = ActivationRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].window, launcher);
}

} // namespace
