// The write box of an exit whose save fails, for the real launcher under a private Xvfb: on every
// way out (Esc, Quit, the close box, a signal) it is drawn whole, answers the keyboard and closes
// with Enter or Esc, after which the launcher ends; the profiles are kept in the rescue copy.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "Rows.h"
#include "X11TestSupport.h"

namespace {
using namespace vfe::x11test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every row of the one test runs the launcher twice in the same game directory. The first run ends
// normally and leaves a store, which is then made read-only; the second adds a profile, so that
// its exit has something to save and fails to. The row picks how that exit is triggered and which
// key answers the box. Keys go to a window only once it shows, and the store's text is read before
// the second start, because the last check compares against it.
constexpr const char* kClass = "TVarnokFrontEnd_Vux";

// Xlib's default handler ends the process on a protocol error. A window may close between being
// found and being queried, so errors are dropped here and the failing call reports through its own
// result. Xlib ignores the value returned.
int IgnoreErrors(Display*, XErrorEvent*) {
    return 0;
}

enum class WayOut { Esc, Quit, CloseBox, Signal };

// What a window manager sends when the user clicks the close box.
void SendDeleteWindow(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 means the data is read as longs, also where a long has 64 bits: l[0] carries the
    // protocol, l[1] the timestamp.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// How many colours the window shows: a box drawn blank shows one.
size_t Colours(Display* display, Window window) {
    XWindowAttributes attributes{};
    // XGetImage fails with BadMatch on a window that is not viewable. The 0 returned here counts
    // as "not drawn yet", so a polling caller simply tries again.
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return 0;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return 0;
    std::set<unsigned long> colours;
    // Every second pixel in both directions is read, a quarter of the image: 300 by 100 pixels
    // give 150 * 50 = 7500 samples.
    for (int y = 0; y < attributes.height; y += 2)
        for (int x = 0; x < attributes.width; x += 2)
            colours.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return colours.size();
}

class ExitBoxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        XSetErrorHandler(IgnoreErrors);
        x_ = std::make_unique<XvfbDisplay>();
        display_ = x_->Get();
    }
    void TearDown() override { x_.reset(); }

    std::unique_ptr<Child> Start() {
        // Removing QT_QPA_PLATFORM keeps a platform set for the test run from reaching the
        // launcher, which must open its windows on the private server. XDG_STATE_HOME points to
        // the directory that CopyKept searches.
        return std::make_unique<Child>(
            dir_.Exe().string(), dir_.Path(),
            std::map<std::string, std::optional<std::string>>{{"DISPLAY", x_->Name()},
                                                              {"QT_QPA_PLATFORM", std::nullopt},
                                                              {"XDG_STATE_HOME", state_}});
    }
    // No window manager hands out the focus, so the test sets it. The wait's result is not
    // checked: after 2 s the window is returned whether or not it has the focus.
    Window Focus(Window window) {
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        XSync(display_, False);
        WaitUntil([&] { return FocusedWindow(display_) == window; }, 2s);
        return window;
    }
    // The main window once it shows the profile "Config_2", added by Ins and Enter: an edit
    // that only the exit's save would keep.
    Window StartAndAdd(std::unique_ptr<Child>& launcher) {
        // The process is handed out through the parameter, so the caller still owns it when a step
        // fails and None is returned.
        launcher = Start();
        const Window main =
            ViewableWindowTitled(display_, kClass, "Standard - Varnok Front-End 1.0");
        if (main == None) return None;
        Focus(main);
        PressKey(display_, main, XK_Insert);
        const Window prompt =
            ViewableWindowTitled(display_, kClass, "Type name of then new config");
        if (prompt == None) return None;
        Focus(prompt);
        // A Return that arrives before the prompt can take it would be lost, so it is sent up to
        // five times with a second's wait after each. The loop stops at the first sight of the new
        // title.
        for (int tries = 0; tries < 5; ++tries) {
            PressKey(display_, prompt, XK_Return);
            if (ViewableWindowTitled(display_, kClass, "Config_2 - Varnok Front-End 1.0", 1s) !=
                None)
                return Focus(main);
        }
        return None;
    }
    bool CopyKept() const {
        const fs::path dir = fs::path(state_) / "VarnokFE";
        // The directory iterator throws on a missing directory; before any rescue copy is written
        // that case has to read as "no copy".
        if (!fs::is_directory(dir)) return false;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().starts_with("rescue-")) return true;
        return false;
    }

    std::unique_ptr<XvfbDisplay> x_;
    Display* display_ = nullptr;
    GameDir dir_;
    vfe::test::TempDir stateDir_{"x11-state"};
    // Initialised from stateDir_, so it must stay declared after it.
    std::string state_ = stateDir_.Path();
};

struct WayOutRow {
    const char* name;
    WayOut way;
    KeySym closeKey;
};

class WayOutRows : public ExitBoxTest, public testing::WithParamInterface<WayOutRow> {};

TEST_P(WayOutRows, TheWriteBoxIsDrawnAndAnswersOnEveryWayOut) {
    const WayOutRow& c = GetParam();
    {
        auto first = Start();
        const Window main =
            ViewableWindowTitled(display_, kClass, "Standard - Varnok Front-End 1.0");
        ASSERT_NE(main, None);
        PressKey(display_, main, XK_Escape);
        ASSERT_TRUE(first->WaitExit(10s).has_value());
    }
    // Taken while the store is still as the normal exit left it; even a partial write by the
    // second run would show as a difference.
    const std::string before = ReadFile(dir_.Store());
    ::chmod(dir_.Store().c_str(), 0444);

    std::unique_ptr<Child> launcher;
    const Window main = StartAndAdd(launcher);
    ASSERT_NE(main, None);
    switch (c.way) {
    case WayOut::Esc:
        PressKey(display_, main, XK_Escape);
        break;
    case WayOut::Quit:
        PressKey(display_, main, XK_x, Mod1Mask);
        break;
    case WayOut::CloseBox:
        SendDeleteWindow(display_, main);
        break;
    case WayOut::Signal:
        // The signal goes to the process itself and involves no window or focus.
        ASSERT_EQ(::kill(launcher->Pid(), SIGTERM), 0);
        break;
    }
    const Window box = ViewableWindowTitled(display_, kClass, "Error", 10s);
    ASSERT_NE(box, None) << "no write box";
    // Checked once, without polling: the copy must already exist when the box becomes viewable.
    EXPECT_TRUE(CopyKept()) << "kept before the box shows";
    // Icon, text and button on the box's face: more than a handful of colours.
    EXPECT_TRUE(WaitUntil([&] { return Colours(display_, box) > 8; }, 5s))
        << "the box is drawn blank: " << Colours(display_, box) << " colours";
    // Here the timeout is the expected result; an exit within 300 ms would mean that nobody had to
    // answer the box.
    EXPECT_FALSE(launcher->WaitExit(300ms).has_value()) << "the box waits for its answer";
    Focus(box);
    PressKey(display_, box, c.closeKey);
    const auto status = launcher->WaitExit(10s);
    ASSERT_TRUE(status.has_value()) << "the box did not close, or the launcher did not end";
    // WaitExit gives -1 for a process killed by a signal, so 0 also proves for the SIGTERM row
    // that the launcher ended by itself.
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(ReadFile(dir_.Store()), before);
}

// Return and Escape each close the box in two rows, once after a key press and once after a way
// out that uses no key.
INSTANTIATE_TEST_SUITE_P(Rows, WayOutRows,
                         testing::ValuesIn(std::vector<WayOutRow>{
                             {"Esc", WayOut::Esc, XK_Return},
                             {"Quit (Alt+X in the list)", WayOut::Quit, XK_Escape},
                             {"the close box", WayOut::CloseBox, XK_Return},
                             {"SIGTERM", WayOut::Signal, XK_Escape},
                         }),
                         VFE_ROW_NAMES(name));

} // namespace
