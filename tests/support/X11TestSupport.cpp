// Xvfb, window inspection and child processes for the X11 tests.
#include "X11TestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts a private Xvfb, opens a connection to it, finds windows by class and title, sends keys,
// and runs programs as children with an environment built from this one. Windows and processes
// change state in their own time, so the waits poll through WaitUntil instead of relying on one
// look. XvfbServer and Child each own a process: their destructors signal it and then reap it, so
// none outlives its object. StackingOrder is the base of the window searches, which therefore see
// only direct children of the root.
extern char** environ;

namespace vfe::x11test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct DisplayRange {
    int first, last;
};

DisplayRange TestDisplays() {
    DisplayRange range{700, 899};
    // An empty variable counts as unset and leaves the default range.
    if (const char* v = std::getenv("VFE_TEST_DISPLAYS"); v && *v) {
        int first = -1, last = -1;
        char tail = 0;
        // The %c is there to catch trailing text: "100-199" converts two fields and passes,
        // "100-199x" converts three and "100" one, and both are refused.
        if (std::sscanf(v, "%d-%d%c", &first, &last, &tail) != 2 || first < 0 || last < first)
            throw std::runtime_error(std::string("VFE_TEST_DISPLAYS is not a range such as "
                                                 "100-199: ") +
                                     v);
        range = {first, last};
    }
    return range;
}

// Starts Xvfb on display n; gives its pid once the server is ready, or -1 when it did not start
// (the display is taken: Xvfb's own lock decides between tests that try the same one).
pid_t StartXvfb(int n) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Xvfb writes the display number to fd 3 once it accepts connections.
        dup2(fds[1], 3);
        // An end that already had number 3 is now the write end Xvfb needs, so it must stay open.
        if (fds[0] != 3) close(fds[0]);
        if (fds[1] != 3) close(fds[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string display = ":" + std::to_string(n);
        execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", "3", "-screen", "0", "1024x768x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        // Reached only when Xvfb could not be run. The exit closes the pipe, which the parent
        // reads as a failed start.
        _exit(127);
    }
    // While the parent held its own write end, the read below would never see the end of the pipe
    // if Xvfb quit without a word.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGKILL);
        // Reaps the failed server, so that trying many displays leaves no zombies behind.
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

} // namespace

XvfbServer::XvfbServer() {
    const DisplayRange range = TestDisplays();
    const int size = range.last - range.first + 1;
    // Tests start side by side: each begins at its own place in the range, so few collide.
    const int offset = static_cast<int>(getpid()) % size;
    // Goes once round the range. With 700-899 and pid 12345 the offset is 12345 % 200 = 145, so
    // 845 is tried first and 700 follows 899.
    for (int k = 0; k < size; ++k) {
        const int n = range.first + (offset + k) % size;
        pid_ = StartXvfb(n);
        if (pid_ < 0) continue;
        name_ = ":" + std::to_string(n);
        return;
    }
    throw std::runtime_error("Xvfb did not start on any display of " + std::to_string(range.first) +
                             "-" + std::to_string(range.last) +
                             " (is the xvfb package installed?)");
}

// Needs server_ to be constructed before display_, since the name of the display comes from the
// running server.
XvfbDisplay::XvfbDisplay() : display_(XOpenDisplay(server_.Name().c_str())) {
    if (!display_) throw std::runtime_error("cannot open the display " + server_.Name());
}

XvfbDisplay::~XvfbDisplay() {
    // The body runs before server_ is destroyed, so the connection closes while Xvfb is still up.
    XCloseDisplay(display_);
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // One last try, since the condition may have come true during the sleep. Even with a
        // timeout of zero, done runs at least once.
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Gives the class part of WM_CLASS, not the instance name, and nullopt when the window has none.
// Xlib allocates both strings, so both are freed after the copy.
std::optional<std::string> ClassOf(Display* display, Window window) {
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(display, window, &hint)) return std::nullopt;
    std::optional<std::string> result;
    if (hint.res_class) result = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return result;
}

std::string TitleOf(Display* display, Window window) {
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length is counted in 32-bit units, so up to 16384 bytes of title are read. A missing
    // property or one of another type falls back to the older WM_NAME through XFetchName.
    if (XGetWindowProperty(display, window, netName, 0, 4096, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data && type == utf8) {
        title.assign(reinterpret_cast<char*>(data), count);
    } else {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    // Data can be set even when the fallback was taken, if the property had another type.
    if (data) XFree(data);
    return title;
}

Window ViewableWindowTitled(Display* display, const std::string& wmClass, const std::string& title,
                            std::chrono::milliseconds timeout) {
    Window found = None;
    WaitUntil(
        [&] {
            // The list runs from bottom to top and the loop does not stop at a match, so the
            // topmost of several windows wins.
            for (Window w : ViewableWindowsOfClass(display, wmClass))
                if (TitleOf(display, w) == title) found = w;
            return found != None;
        },
        timeout);
    return found;
}

std::vector<Window> StackingOrder(Display* display) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    std::vector<Window> list;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n) &&
        children) {
        // XQueryTree gives the children bottommost first, and that order is kept.
        list.assign(children, children + n);
        XFree(children);
    }
    return list;
}

std::vector<Window> ViewableWindowsOfClass(Display* display, const std::string& wmClass) {
    std::vector<Window> found;
    for (Window w : StackingOrder(display)) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, w, &attributes) || attributes.map_state != IsViewable)
            continue;
        // A window without a class gives nullopt, which equals no string, not even an empty
        // wmClass.
        if (ClassOf(display, w) == wmClass) found.push_back(w);
    }
    return found;
}

Window FocusedWindow(Display* display) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}

Window MakeWindow(Display* display, const char* wmClass, int x, int y) {
    Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, 200, 100, 0, 0,
                                   WhitePixel(display, DefaultScreen(display)));
    XClassHint hint{const_cast<char*>("x11test"), const_cast<char*>(wmClass)};
    // Set before mapping, so the window already has its class when it becomes viewable.
    XSetClassHint(display, w, &hint);
    XMapRaised(display, w);
    XSync(display, False);
    // XSync only shows that the server has handled the requests; a window manager may still hold
    // back the mapping.
    WaitUntil([&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable;
    });
    return w;
}

Child::Child(const std::string& program, const fs::path& dir,
             const std::map<std::string, std::optional<std::string>>& env) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        // Keys named in env are left out here and added below only if they have a value, so
        // nullopt removes a variable and a value replaces it.
        if (!env.count(key)) entries.push_back(entry);
    }
    for (const auto& [key, value] : env)
        if (value) entries.push_back(key + "=" + *value);
    // Pointers are taken only once entries is complete, because its growth could move the strings.
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // 126 stands for a directory that could not be entered and 127 for a program that could
        // not be run; WaitExit reports them like the program's own codes.
        if (chdir(dir.c_str()) != 0) _exit(126);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
}

Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> Child::WaitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    pid_t done = 0;
    // waitpid gives 0 while the child runs. Its pid or -1 ends the wait, and only the pid counts
    // as an exit.
    WaitUntil([&] { return (done = waitpid(pid_, &status, WNOHANG)) != 0; }, timeout);
    if (done != pid_) return std::nullopt;
    // Once reaped, the pid may be given to another process, so the destructor must not signal it.
    // A second WaitExit therefore gives nullopt.
    pid_ = -1;
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

GameDir::GameDir() {
    fs::copy_file(fs::path(VFE_BINARY_DIR) / "VarnokFE.exe", Exe());
    const fs::path game = path_ / "varnok.exe";
    // The script notes its directory and arguments. The mv makes args.txt appear whole, so a test
    // waiting for it does not read half a file. The stream is a temporary, closed at the end of
    // the statement.
    std::ofstream(game) << "#!/bin/sh\n"
                           "pwd > cwd.txt\n"
                           "printf '%s\\n' \"$@\" > args.tmp && mv args.tmp args.txt\n";
    fs::permissions(game, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::unique_ptr<Child> StartLauncher(const GameDir& dir, const std::string& display) {
    // QT_QPA_PLATFORM is taken out so that a value set for the test run does not choose the
    // launcher's Qt platform.
    return std::make_unique<Child>(dir.Exe().string(), dir.Path(),
                                   std::map<std::string, std::optional<std::string>>{
                                       {"DISPLAY", display}, {"QT_QPA_PLATFORM", std::nullopt}});
}

void PressKey(Display* display, Window window, KeySym keysym, unsigned int state) {
    XEvent event{};
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.subwindow = None;
    event.xkey.time = CurrentTime;
    event.xkey.x = event.xkey.y = 10;
    event.xkey.x_root = event.xkey.y_root = 10;
    event.xkey.same_screen = True;
    event.xkey.state = state;
    // The keycode carries no modifiers, so a shifted key needs its mask in state from the caller.
    event.xkey.keycode = XKeysymToKeycode(display, keysym);
    event.type = KeyPress;
    XSendEvent(display, window, True, KeyPressMask, &event);
    // The same event serves for the release; only its type changes.
    event.type = KeyRelease;
    XSendEvent(display, window, True, KeyReleaseMask, &event);
    XFlush(display);
}

std::map<std::string, std::map<std::string, std::string>> ParseIni(const std::string& text) {
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            // Enters the section even when no key follows. Keys before the first header go under
            // the empty name.
            sections[section];
        } else if (auto eq = line.find('='); eq != std::string::npos) {
            // Splits at the first "=", so "a=b=c" gives key "a" and value "b=c", with spaces kept.
            // emplace leaves the first of repeated keys in place.
            sections[section].emplace(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return sections;
}

} // namespace vfe::x11test
