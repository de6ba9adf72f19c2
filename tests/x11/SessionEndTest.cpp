// The end of a session outside the window, for the real launcher under a private Xvfb: the
// signals of a logout, a kill, a closed terminal and Ctrl+C, and the X server going away, all
// write the store with the run's edit; a store that cannot be written still shows its box, and
// a second signal then ends the process at once.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>

#include "X11TestSupport.h"
#include "platform/Identity.h"

namespace {
using namespace vfe::x11test;
using namespace std::chrono_literals;

constexpr const char* kClass = "TVarnokFrontEnd_Vux";

// The prompt's window may go while the test looks at it.
int IgnoreErrors(Display*, XErrorEvent*) {
    return 0;
}

class SessionEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        XSetErrorHandler(IgnoreErrors);
        x_ = std::make_unique<XvfbDisplay>();
        display_ = x_->Get();
    }
    void TearDown() override { x_.reset(); }

    // The viewable window of the launcher titled title, once it shows.
    Window WindowTitled(const std::string& title) {
        return ViewableWindowTitled(display_, kClass, title);
    }

    // Starts the launcher and adds the profile "Config_2" (Ins in the list, Enter in the
    // prompt): an edit that only the store's write at the end keeps.
    std::unique_ptr<Child> StartAndAdd() {
        // A save that fails keeps the profiles in the state directory: a private one.
        auto launcher = std::make_unique<Child>(
            dir_.Exe().string(), dir_.Path(),
            std::map<std::string, std::optional<std::string>>{{"DISPLAY", x_->Name()},
                                                              {"QT_QPA_PLATFORM", std::nullopt},
                                                              {"XDG_STATE_HOME", state_.Path()}});
        const Window main = WindowTitled("Standard - Varnok Front-End 1.0");
        EXPECT_NE(main, None);
        // No window manager runs: the test gives the window the focus, which the list has in it.
        XSetInputFocus(display_, main, RevertToParent, CurrentTime);
        XSync(display_, False);
        WaitUntil([&] { return FocusedWindow(display_) == main; }, 2s);
        PressKey(display_, main, XK_Insert);
        const Window prompt = WindowTitled("Type name of then new config");
        EXPECT_NE(prompt, None);
        XSetInputFocus(display_, prompt, RevertToParent, CurrentTime);
        XSync(display_, False);
        WaitUntil([&] { return FocusedWindow(display_) == prompt; }, 2s);
        // A key that comes before the prompt is ready for it is lost: Enter again until the
        // new profile shows.
        Window added = None;
        for (int tries = 0; tries < 5 && added == None; ++tries) {
            PressKey(display_, prompt, XK_Return);
            added = ViewableWindowTitled(display_, kClass, "Config_2 - Varnok Front-End 1.0", 1s);
        }
        EXPECT_NE(added, None);
        return launcher;
    }

    std::map<std::string, std::string> Section() {
        const auto name = vfe::LogonName();
        const auto ini = ParseIni(ReadFile(dir_.Store()));
        const auto it = ini.find(name ? "Configs_" + *name : "Configs");
        return it == ini.end() ? std::map<std::string, std::string>{} : it->second;
    }

    std::unique_ptr<XvfbDisplay> x_;
    Display* display_ = nullptr;
    GameDir dir_;
    vfe::test::TempDir state_{"x11-state"};
};

TEST_F(SessionEndTest, EachSignalWritesTheStoreWithTheEdit) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        std::filesystem::remove(dir_.Store());
        auto launcher = StartAndAdd();
        ASSERT_EQ(::kill(launcher->Pid(), signal), 0);
        const auto status = launcher->WaitExit(10s);
        ASSERT_TRUE(status.has_value()) << "the launcher did not end";
        EXPECT_EQ(*status, 0);
        const auto section = Section();
        EXPECT_EQ(section.count("Count") ? section.at("Count") : "", "2");
        EXPECT_EQ(section.count("Name_1") ? section.at("Name_1") : "", "Config_2");
        EXPECT_EQ(section.count("LastIndex") ? section.at("LastIndex") : "", "1");
    }
}

TEST_F(SessionEndTest, AStoreThatCannotBeWrittenShowsItsBoxAndASecondSignalEndsAtOnce) {
    {
        auto first = StartLauncher(dir_, x_->Name());
        const Window main = WindowTitled("Standard - Varnok Front-End 1.0");
        ASSERT_NE(main, None);
        PressKey(display_, main, XK_Escape);
        ASSERT_TRUE(first->WaitExit(10s).has_value());
    }
    const std::string before = ReadFile(dir_.Store());
    ::chmod(dir_.Store().c_str(), 0444);

    auto launcher = StartAndAdd();
    ASSERT_EQ(::kill(launcher->Pid(), SIGTERM), 0);
    EXPECT_NE(WindowTitled("Error"), None) << "no write error box";
    EXPECT_FALSE(launcher->WaitExit(500ms).has_value()) << "the box waits for its OK";
    ASSERT_EQ(::kill(launcher->Pid(), SIGTERM), 0);
    const auto status = launcher->WaitExit(5s);
    ASSERT_TRUE(status.has_value()) << "the second signal did not end the launcher";
    EXPECT_EQ(*status, -1) << "ended by the signal";
    EXPECT_EQ(ReadFile(dir_.Store()), before);
}

TEST_F(SessionEndTest, TheXServerGoingAwayWritesTheStore) {
    auto launcher = StartAndAdd();
    display_ = nullptr;
    x_.reset();
    const auto status = launcher->WaitExit(10s);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end with its display";
    const auto section = Section();
    EXPECT_EQ(section.count("Count") ? section.at("Count") : "", "2");
    EXPECT_EQ(section.count("Name_1") ? section.at("Name_1") : "", "Config_2");
}

} // namespace
