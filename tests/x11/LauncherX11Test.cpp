// The built VarnokFE.exe under a private Xvfb, copied into a temporary game directory with a
// stand-in varnok.exe: its window identity, the hand-over of a second start, Esc and Enter.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "X11TestSupport.h"
#include "platform/Identity.h"

namespace {
using namespace vfe::x11test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test starts the real launcher, waits for its main window and then acts on it from outside,
// with key events or a second process. Results are read from exit statuses, from the X server and
// from the files left in the game directory. No window manager runs, so stacking and focus are
// what the clients themselves asked the server for. The wait for the window has to come before any
// key or second start, since until then there is nothing to receive them.
constexpr const char* kClass = "TVarnokFrontEnd_Vux";
constexpr const char* kTitle = "Standard - Varnok Front-End 1.0";

class LauncherX11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        x_ = std::make_unique<XvfbDisplay>();
        display_ = x_->Get();
    }
    // The test body's launchers are locals and are gone by now, so the server stops after its
    // clients.
    void TearDown() override { x_.reset(); }

    std::unique_ptr<Child> Start() { return StartLauncher(dir_, x_->Name()); }
    // Waits for the launcher's main window to be shown with the selected profile's caption.
    Window LauncherWindow() { return ViewableWindowTitled(display_, kClass, kTitle); }
    void PressKey(Window window, KeySym keysym) {
        // The qualified name is needed because this method hides the shared function; unqualified,
        // the call would find only the method itself.
        vfe::x11test::PressKey(display_, window, keysym);
    }
    std::string StoreSection() {
        const auto name = vfe::LogonName();
        // For a logon name "user1" the section is "Configs_user1"; without a name it is plain
        // "Configs".
        return name ? "Configs_" + *name : "Configs";
    }

    std::unique_ptr<XvfbDisplay> x_;
    Display* display_ = nullptr;
    GameDir dir_;
};

TEST_F(LauncherX11Test, ShowsItsIdentityAndASecondStartHandsOver) {
    auto first = Start();
    Window window = LauncherWindow();
    ASSERT_NE(window, None) << "no window of class " << kClass << " titled \"" << kTitle << "\"";
    EXPECT_EQ(ClassOf(display_, window), kClass);

    Window root = None;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    ASSERT_TRUE(XGetGeometry(display_, window, &root, &x, &y, &width, &height, &border, &depth));
    EXPECT_EQ(width, 573u);
    EXPECT_EQ(height, 348u);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(display_, window, &hints, &supplied));
    // The sizes mean something only when their flags are set, so the flags are tested first. Equal
    // minimum and maximum sizes are how a client asks for a window that cannot be resized.
    EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == 573 &&
                hints.max_width == 573 && hints.min_height == 348 && hints.max_height == 348)
        << "the window must have a fixed size";

    // Another program's window is in front and has the focus.
    Window other = MakeWindow(display_, "SomethingElse", 200, 200);
    XSetInputFocus(display_, other, RevertToParent, CurrentTime);
    // The server must have moved the focus away before the second start; otherwise the focus check
    // below could pass on the state from before.
    XSync(display_, False);

    const auto begin = std::chrono::steady_clock::now();
    auto second = Start();
    // The limit is wider than the one second allowed below, so a start that takes 2 s is reported
    // as slow and not as one that never ended.
    const auto status = second->WaitExit(5s);
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(status.has_value()) << "the second start did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_LT(took, 1s);

    EXPECT_EQ(ViewableWindowsOfClass(display_, kClass).size(), 1u);
    // The order runs from bottom to top, so the last entry is the frontmost window.
    EXPECT_EQ(StackingOrder(display_).back(), window) << "brought to the front";
    EXPECT_EQ(FocusedWindow(display_), window) << "made the active window";
    EXPECT_FALSE(fs::exists(dir_.Store())) << "a second start neither reads nor writes the store";
    // A zero timeout asks for the state at this moment; no value means that the process still
    // runs.
    EXPECT_FALSE(first->WaitExit(0ms).has_value()) << "the first launcher keeps running";
}

TEST_F(LauncherX11Test, EscEndsItAndWritesTheStoreAndTheNextStartRunsNormally) {
    // The second round starts from the store the first one wrote and expects the same values: a
    // profile added on loading would turn Count into 2.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first start, no store" : "start after the first has ended");
        auto launcher = Start();
        Window window = LauncherWindow();
        ASSERT_NE(window, None);
        PressKey(window, XK_Escape);
        const auto status = launcher->WaitExit(10s);
        ASSERT_TRUE(status.has_value()) << "Esc did not end the launcher";
        EXPECT_EQ(*status, 0);

        const auto ini = ParseIni(ReadFile(dir_.Store()));
        // at() throws on a missing key, so both sections are checked first and the file's text is
        // printed when one is absent.
        ASSERT_TRUE(ini.count("Description") && ini.count(StoreSection()))
            << ReadFile(dir_.Store());
        EXPECT_EQ(ini.at("Description").at("App"), "Varnok Runner");
        const auto& section = ini.at(StoreSection());
        EXPECT_EQ(section.at("Count"), "1");
        EXPECT_EQ(section.at("LastIndex"), "0");
        EXPECT_EQ(section.at("Name_0"), "Standard");
        // The old window must be gone before the next round, whose search by class and title could
        // otherwise find it.
        EXPECT_TRUE(WaitUntil([&] { return ViewableWindowsOfClass(display_, kClass).empty(); }));
    }
}

TEST_F(LauncherX11Test, EnterStartsTheGameWithTheProfile) {
    auto launcher = Start();
    Window window = LauncherWindow();
    ASSERT_NE(window, None);
    PressKey(window, XK_Return);

    const fs::path args = dir_.Path() / "args.txt";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(args); })) << "varnok.exe was not started";
    // One argument stands on each line, so "-width" and its value "320" are two separate
    // arguments.
    EXPECT_EQ(ReadFile(args), "-grabmouse\n-novertmouse\n-2\n-width\n320\n-height\n240\n");
    // The path is resolved first, as the recorded working directory may differ from it in spelling
    // when the temporary directory lies behind a symbolic link.
    EXPECT_EQ(ReadFile(dir_.Path() / "cwd.txt"), fs::canonical(dir_.Path()).string() + "\n");
    const std::string doomrc = ReadFile(dir_.Path() / ".doomrc");
    // The size is compared on its own so that a short or long file is reported as a number before
    // the byte-for-byte comparison.
    EXPECT_EQ(doomrc.size(), 1228u);
    EXPECT_EQ(doomrc, ReadFile(fs::path(VFE_FIXTURES_DIR) / "doomrc-default.bin"));

    EXPECT_FALSE(launcher->WaitExit(0ms).has_value()) << "the launcher stays open";
    PressKey(window, XK_Escape);
    EXPECT_TRUE(launcher->WaitExit(10s).has_value());
}

} // namespace
