// The built launcher under a real window manager (Openbox, EWMH, reparenting): a second start
// activates the running window through the manager, a minimised one stays minimised, and a held
// Enter, typed through the server's own keyboard, runs the profile once.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "X11TestSupport.h"
#include "platform/Identity.h"

namespace {
using namespace vfe::x11test;
using namespace std::chrono_literals;

constexpr const char* kClass = "TVarnokFrontEnd_Vux";
constexpr const char* kTitle = "Standard - Varnok Front-End 1.0";

class LauncherWmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        x_ = std::make_unique<XvfbDisplay>();
        display_ = x_->Get();
        root_ = DefaultRootWindow(display_);
        // openbox names itself on the root before it takes the windows there, and a launcher
        // mapped in between stays unmanaged: its --startup command runs once it is done.
        const std::filesystem::path start = dir_.Path() / ".openbox-start";
        const std::filesystem::path ready = dir_.Path() / ".openbox-ready";
        std::ofstream(start) << "#!/bin/sh\nexec /usr/bin/openbox --startup 'touch "
                             << ready.string() << "'\n";
        std::filesystem::permissions(start, std::filesystem::perms::owner_all);
        wm_ = std::make_unique<Child>(
            start.string(), dir_.Path(),
            std::map<std::string, std::optional<std::string>>{{"DISPLAY", x_->Name()}});
        ASSERT_TRUE(WaitUntil(
            [&] {
                return !Longs(root_, "_NET_SUPPORTING_WM_CHECK").empty() &&
                       std::filesystem::exists(ready);
            },
            10s))
            << "openbox did not start (the openbox package is needed)";
    }
    void TearDown() override {
        launcher_.reset();
        wm_.reset();
        x_.reset();
    }

    Atom A(const char* name) { return XInternAtom(display_, name, False); }
    std::vector<unsigned long> Longs(Window w, const char* property) {
        std::vector<unsigned long> values;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, w, A(property), 0, 1024, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 32) {
            auto* longs = reinterpret_cast<unsigned long*>(data);
            values.assign(longs, longs + count);
        }
        if (data) XFree(data);
        return values;
    }
    std::vector<Window> ManagedOfClass() {
        std::vector<Window> found;
        for (unsigned long w : Longs(root_, "_NET_CLIENT_LIST"))
            if (ClassOf(display_, w) == kClass) found.push_back(w);
        return found;
    }
    Window Active() {
        auto active = Longs(root_, "_NET_ACTIVE_WINDOW");
        return active.empty() ? None : active[0];
    }
    bool Iconic(Window w) {
        auto state = Longs(w, "WM_STATE");
        return !state.empty() && state[0] == IconicState;
    }
    // Starts the launcher and waits until the manager has it as an active client.
    Window StartFirst() {
        launcher_ = StartLauncher(dir_, x_->Name());
        Window found = None;
        WaitUntil([&] {
            for (Window w : ManagedOfClass())
                if (TitleOf(display_, w) == kTitle) found = w;
            return found != None;
        });
        if (found == None) return None;
        // The manager focuses a new window as a rule, but may leave it unfocused on a busy
        // machine (its focus-stealing guard): then it is asked to, as a pager would.
        if (!WaitUntil([&] { return Active() == found; }, 3s)) RequestActive(found);
        return WaitUntil([&] { return Active() == found; }) ? found : None;
    }
    // Asks the manager to make w the active window, as a pager does.
    void RequestActive(Window w) {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = w;
        message.xclient.message_type = A("_NET_ACTIVE_WINDOW");
        message.xclient.format = 32;
        message.xclient.data.l[0] = 2;
        XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &message);
        XFlush(display_);
    }
    // A second start must end at once, with exit code 0, leaving one launcher window.
    void SecondStart() {
        const auto begin = std::chrono::steady_clock::now();
        auto second = StartLauncher(dir_, x_->Name());
        const auto status = second->WaitExit(5s);
        ASSERT_TRUE(status.has_value()) << "the second start did not end";
        EXPECT_EQ(*status, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
        EXPECT_EQ(ManagedOfClass().size(), 1u);
    }
    // Another program's window, made active through the manager.
    Window ActivateOther() {
        Window other = MakeWindow(display_, "SomethingElse", 100, 100);
        EXPECT_TRUE(WaitUntil([&] {
            for (unsigned long w : Longs(root_, "_NET_CLIENT_LIST"))
                if (w == other) return true;
            return false;
        }));
        RequestActive(other);
        EXPECT_TRUE(WaitUntil([&] { return Active() == other; }));
        return other;
    }

    // Runs xdotool on the test's server and waits for it. Its keys go through the server's
    // keyboard (XTEST), so a key held down repeats as a user's does.
    void Xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::string display = "DISPLAY=" + x_->Name();
        char* envp[] = {display.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), envp), 0)
            << "xdotool is needed";
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[1];
    }
    // A managed window titled exactly title: the launcher's message boxes carry the bare
    // application title.
    Window ClientTitled(const std::string& title) {
        for (unsigned long w : Longs(root_, "_NET_CLIENT_LIST"))
            if (TitleOf(display_, w) == title) return w;
        return None;
    }

    std::unique_ptr<XvfbDisplay> x_;
    Display* display_ = nullptr;
    Window root_ = None;
    GameDir dir_;
    std::unique_ptr<Child> wm_;
    std::unique_ptr<Child> launcher_;
};

TEST_F(LauncherWmTest, SecondStartMakesTheRunningWindowActive) {
    Window launcher = StartFirst();
    ASSERT_NE(launcher, None) << "the launcher did not become an active managed window";
    Window root = None;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    ASSERT_TRUE(XGetGeometry(display_, launcher, &root, &x, &y, &width, &height, &border, &depth));
    EXPECT_EQ(width, 573u);
    EXPECT_EQ(height, 348u);

    ActivateOther();
    SecondStart();
    EXPECT_TRUE(WaitUntil([&] { return Active() == launcher; }, 5s))
        << "the running launcher was not made the active window";
}

TEST_F(LauncherWmTest, MinimisedWindowStaysMinimised) {
    Window launcher = StartFirst();
    ASSERT_NE(launcher, None);
    Window other = ActivateOther();
    XIconifyWindow(display_, launcher, DefaultScreen(display_));
    XFlush(display_);
    ASSERT_TRUE(WaitUntil([&] { return Iconic(launcher); }, 5s));

    SecondStart();
    XSync(display_, False);
    std::this_thread::sleep_for(300ms); // give the manager time to act on a wrong request
    EXPECT_TRUE(Iconic(launcher)) << "a second start restored the minimised launcher";
    EXPECT_EQ(Active(), other);
}

// Enter held for a second auto-repeats about twenty times: one Run. An error box closed with a
// held Enter lets none of the key's repeats or its release run the profile again.
TEST_F(LauncherWmTest, EnterRunsTheProfileOncePerPress) {
    namespace fs = std::filesystem;
    const fs::path game = dir_.Path();
    std::ofstream(game / "varnok.exe") << "#!/bin/sh\necho started >> starts.txt\n";
    fs::permissions(game / "varnok.exe", fs::perms::owner_all);
    std::ofstream(game / "e1.wad") << "E1";
    const auto name = vfe::LogonName();
    std::ofstream(dir_.Store()) << "[Description]\r\nApp=Varnok Runner\r\n[Configs"
                                << (name ? "_" + *name : "") << "]\r\nCount=1\r\nLastIndex=0\r\n"
                                << "Name_0=Standard\r\nWad_0=" << (game / "e1.wad").string()
                                << "\r\n";
    ASSERT_NE(StartFirst(), None);
    const auto starts = [&] {
        std::ifstream in(game / "starts.txt");
        int lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    };

    Xdotool({"keydown", "Return"});
    std::this_thread::sleep_for(1s);
    Xdotool({"keyup", "Return"});
    ASSERT_TRUE(WaitUntil([&] { return starts() > 0; }, 5s)) << "Enter did not run the profile";
    std::this_thread::sleep_for(500ms); // the repeats' late starts
    EXPECT_EQ(starts(), 1);

    // A read-only doom1.wad of its own: the next Run shows its error box and writes nothing.
    fs::remove(game / "doom1.wad");
    std::ofstream(game / "doom1.wad") << "OLD";
    fs::permissions(game / "doom1.wad", fs::perms::owner_read);
    Xdotool({"key", "Return"});
    Window box = None;
    ASSERT_TRUE(WaitUntil([&] { return (box = ClientTitled("Varnok Front-End 1.0")) != None; }))
        << "no error box";
    const auto written = [&] {
        struct stat st {};
        ::stat((game / ".doomrc").c_str(), &st);
        return std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    const auto first = written();
    ASSERT_TRUE(WaitUntil([&] { return Active() == box; }, 5s));
    Xdotool({"keydown", "Return"});
    std::this_thread::sleep_for(1s);
    Xdotool({"keyup", "Return"});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ClientTitled("Varnok Front-End 1.0"), None) << "a box is open again";
    EXPECT_EQ(written(), first) << "another Run wrote .doomrc";
    EXPECT_EQ(starts(), 1);
}

// The Enter that closes a Run's error box, typed through the server's keyboard, starts nothing,
// whichever kind of control had the focus when Enter ran the profile; the failed Runs write
// nothing. Each control is clicked on its page (places in the window as the forms lay it out).
TEST_F(LauncherWmTest, TheEnterThatClosesAnErrorBoxStartsNothing) {
    namespace fs = std::filesystem;
    const fs::path game = dir_.Path();
    std::ofstream(game / "varnok.exe") << "#!/bin/sh\necho started >> starts.txt\n";
    fs::permissions(game / "varnok.exe", fs::perms::owner_all);
    std::ofstream(game / "e1.wad") << "E1";
    std::ofstream(game / "doom1.wad") << "OLD"; // the last of its data, read-only: every Run fails
    fs::permissions(game / "doom1.wad", fs::perms::owner_read);
    const auto name = vfe::LogonName();
    std::ofstream(dir_.Store()) << "[Description]\r\nApp=Varnok Runner\r\n[Configs"
                                << (name ? "_" + *name : "") << "]\r\nCount=1\r\nLastIndex=0\r\n"
                                << "Name_0=Standard\r\nWad_0=" << (game / "e1.wad").string()
                                << "\r\n";
    const Window launcher = StartFirst();
    ASSERT_NE(launcher, None);
    const std::string id = std::to_string(launcher);
    const auto click = [&](int x, int y) {
        Xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});
    };
    struct Control {
        const char* what;
        int tabX; // the settings tab to show first; 0: none
        int x, y;
    };
    const Control controls[] = {
        {"spin box (screen width)", 235, 328, 258}, {"check box (grab mouse)", 235, 234, 130},
        {"track bar (SFX volume)", 291, 424, 116},  {"edit (macro 0)", 340, 396, 109},
        {"WAD list (on e1.wad)", 511, 329, 232},    {"profile list", 0, 100, 127},
    };
    const std::string box = "Varnok Front-End 1.0";
    for (const Control& c : controls) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WaitUntil([&] { return Active() == launcher; }, 5s));
        if (c.tabX) click(c.tabX, 78);
        click(c.x, c.y);
        Xdotool({"key", "Return"});
        Window shown = None;
        ASSERT_TRUE(WaitUntil([&] { return (shown = ClientTitled(box)) != None; }, 5s))
            << "Enter ran no Run";
        ASSERT_TRUE(WaitUntil([&] { return Active() == shown; }, 5s));
        Xdotool({"key", "Return"});
        ASSERT_TRUE(WaitUntil([&] { return ClientTitled(box) == None; }, 5s));
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(ClientTitled(box), None) << "the closing Enter ran the profile again";
        if (const Window again = ClientTitled(box)) {
            XEvent close{};
            close.xclient.type = ClientMessage;
            close.xclient.window = again;
            close.xclient.message_type = A("_NET_CLOSE_WINDOW");
            close.xclient.format = 32;
            XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &close);
            XFlush(display_);
            WaitUntil([&] { return ClientTitled(box) == None; }, 5s);
        }
    }
    EXPECT_FALSE(fs::exists(game / ".doomrc")) << "a Run that could not start wrote .doomrc";
    EXPECT_FALSE(fs::exists(game / "starts.txt"));
    EXPECT_EQ(fs::file_size(game / "doom1.wad"), 3u);
}

} // namespace
