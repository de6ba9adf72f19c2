// What the X11 tests share: a private Xvfb server, a look at the top-level windows, a copy of the
// built launcher in a temporary game directory, and child processes with a chosen environment.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace vfe::x11test {

// An Xvfb server on the first free display of the tests' own range, VFE_TEST_DISPLAYS ("100-199";
// 700-899 when unset), so that the suite never takes a display another program looks for;
// stopped on destruction.
class XvfbServer {
  public:
    XvfbServer(); // throws std::runtime_error when Xvfb cannot be started
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& Name() const { return name_; } // ":N"

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// A private Xvfb server with one connection to it: the display every X11 test and measurement
// runs against. Closed and stopped on destruction.
class XvfbDisplay {
  public:
    XvfbDisplay(); // throws std::runtime_error when Xvfb cannot be started or opened
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    const std::string& Name() const { return server_.Name(); }
    Display* Get() const { return display_; }

  private:
    XvfbServer server_;
    Display* display_ = nullptr;
};

// Polls until done() holds or the time is up; returns the last result of done().
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The WM_CLASS class part of a window, or nothing.
std::optional<std::string> ClassOf(Display* display, Window window);
// The window's title: _NET_WM_NAME when set, else WM_NAME.
std::string TitleOf(Display* display, Window window);
// Viewable children of the root whose WM_CLASS class is wmClass (no window manager runs).
std::vector<Window> ViewableWindowsOfClass(Display* display, const std::string& wmClass);
// Waits for a viewable window of class wmClass titled title; None when none shows in time.
Window ViewableWindowTitled(Display* display, const std::string& wmClass, const std::string& title,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20));
// The root's children from bottom to top of the stacking order.
std::vector<Window> StackingOrder(Display* display);
Window FocusedWindow(Display* display);

// A plain mapped window of the test's own, with the given class; waits until it is viewable.
Window MakeWindow(Display* display, const char* wmClass, int x = 10, int y = 10);

// A child process in dir with environ changed by env (value nullopt: variable removed).
class Child {
  public:
    Child(const std::string& program, const std::filesystem::path& dir,
          const std::map<std::string, std::optional<std::string>>& env);
    ~Child(); // kills the process if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The exit status once the process has ended within the timeout (-1 for a signal).
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// A temporary game directory holding a copy of the built VarnokFE.exe and a stand-in
// varnok.exe that records its arguments (args.txt, one per line) and working directory.
class GameDir {
  public:
    GameDir();
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path Exe() const { return path_ / "VarnokFE.exe"; }
    std::filesystem::path Store() const { return path_ / "VarnokFE.ini"; }

  private:
    vfe::test::TempDir dir_{"x11"};
    std::filesystem::path path_{dir_.Path()};
};

// The launcher as a user starts it from its game directory: DISPLAY set, no platform forced on
// Qt.
std::unique_ptr<Child> StartLauncher(const GameDir& dir, const std::string& display);
// A key press and release sent to a top-level window, as the server delivers them to the
// focused one.
void PressKey(Display* display, Window window, KeySym keysym, unsigned int state = 0);

using vfe::test::ReadFile;
// section -> key -> value of an INI text (CRLF or LF), first occurrence wins.
std::map<std::string, std::map<std::string, std::string>> ParseIni(const std::string& text);

} // namespace vfe::x11test
