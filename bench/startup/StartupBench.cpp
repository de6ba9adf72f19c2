// Start-up of VarnokFE.exe against a minimal Qt Widgets window, both under one private Xvfb:
// the time from exec to the first painted main window and the resident size at that moment,
// medians of interleaved runs, printed as ratios. Exits non-zero only when a program fails to
// show its window.
//
// "Painted" is seen from outside, as a user would: the root reports the MapNotify of a window of
// the program's WM_CLASS class, then the window's top left corner is read back (XGetImage) until
// it shows the banner colour RGB(240, 202, 166) (the minimal window is filled with it).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Xlib's Bool macro would rename the field table's accessor of the same name.
#undef Bool
#include "platform/Identity.h"
#include "X11TestSupport.h"
#include "profiles/ConfigItem.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned long kBanner = (240ul << 16) | (202ul << 8) | 166ul;
constexpr auto kStartTimeout = std::chrono::seconds(30);

struct Program {
    std::string label;
    fs::path exe;
    fs::path dir;
    std::string wmClass;
};

struct Sample {
    double ms;
    long rssKb;
};

int IgnoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// The store text for n profiles with the record's values: marker, Count, LastIndex and the 49
// keys of each profile, in the order the launcher writes them.
std::string StoreText(int profiles) {
    const auto logon = vfe::LogonName();
    vfe::TConfigCollection scratch;
    const vfe::TConfigItem& item = scratch.Add();
    std::string text = "[Description]\r\nApp=Varnok Runner\r\n\r\n[Configs";
    if (logon) text += "_" + *logon;
    text += "]\r\nCount=" + std::to_string(profiles) + "\r\nLastIndex=0\r\n";
    for (int n = 0; n < profiles; ++n) {
        const std::string index = std::to_string(n);
        for (const vfe::FieldDesc* field : vfe::StoreFieldOrder()) {
            text += field->storePrefix + index + "=";
            if (std::string(field->name) == "Name")
                text += "Profile " + index;
            else if (field->kind == vfe::FieldKind::Boolean)
                text += field->Bool(item) ? "1" : "0";
            else if (field->kind == vfe::FieldKind::Integer)
                text += std::to_string(field->Int(item));
            else
                text += field->Text(item);
            text += "\r\n";
        }
    }
    return text;
}

bool ShowsBanner(Display* display, Window window) {
    XImage* image = XGetImage(display, window, 0, 0, 16, 80, AllPlanes, ZPixmap);
    if (!image) return false;
    bool found = false;
    for (int y = 0; y < image->height && !found; ++y)
        for (int x = 0; x < image->width && !found; ++x)
            found = (XGetPixel(image, x, y) & 0xffffff) == kBanner;
    XDestroyImage(image);
    return found;
}

long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Waits for the next X event up to the deadline; false when none came.
bool NextEvent(Display* display, XEvent& event, Clock::time_point deadline) {
    while (!XPending(display)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 1)));
    }
    XNextEvent(display, &event);
    return true;
}

std::optional<Sample> Measure(Display* display, const Program& program,
                              const std::string& displayName) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0)
            entries.push_back(entry);
    }
    entries.push_back("DISPLAY=" + displayName);
    entries.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string exe = program.exe.string();

    XSync(display, False);
    while (XPending(display)) { // drop what the previous run left
        XEvent stale;
        XNextEvent(display, &stale);
    }

    const auto begin = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(program.dir.c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        execve(exe.c_str(), argv, envp.data());
        _exit(127);
    }

    const auto deadline = begin + kStartTimeout;
    Window window = None;
    std::optional<Sample> sample;
    while (Clock::now() < deadline && !sample) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        XEvent event;
        if (window == None) {
            if (NextEvent(display, event,
                          std::min(deadline, Clock::now() + std::chrono::milliseconds(5))) &&
                event.type == MapNotify &&
                vfe::x11test::ClassOf(display, event.xmap.window) == program.wmClass)
                window = event.xmap.window;
        } else if (ShowsBanner(display, window)) {
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            sample = Sample{ms, ResidentKb(pid)};
        } else {
            usleep(200);
        }
    }

    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // The next start must not see this window (VarnokFE would hand over to it).
    if (window != None) {
        const auto gone = Clock::now() + std::chrono::seconds(5);
        XEvent event;
        while (NextEvent(display, event, gone))
            if (event.type == DestroyNotify && event.xdestroywindow.window == window) break;
    }
    return sample;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <VarnokFE.exe> <MinimalWindow> [runs]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 21;

    std::string pattern = (fs::temp_directory_path() / "vfe-startup-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 2;
    const fs::path work = pattern;
    // Each launcher copy has its store beside it; the store is never rewritten, because every
    // run is killed after its first paint.
    auto gameDir = [&](const char* name, int profiles) {
        const fs::path dir = work / name;
        fs::create_directories(dir);
        fs::copy_file(fs::absolute(argv[1]), dir / "VarnokFE.exe");
        std::ofstream(dir / "VarnokFE.ini", std::ios::binary) << StoreText(profiles);
        return dir;
    };
    const std::vector<Program> programs = {
        {"minimal window", fs::absolute(argv[2]), work, "VfeMinimalWindow"},
        {"VarnokFE (1 profile)", gameDir("one", 1) / "VarnokFE.exe", work / "one",
         "TVarnokFrontEnd_Vux"},
        {"VarnokFE (10,000 profiles)", gameDir("many", 10000) / "VarnokFE.exe", work / "many",
         "TVarnokFrontEnd_Vux"},
    };

    vfe::x11test::XvfbServer xvfb;
    const std::string displayName = xvfb.Name();
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) {
        std::fprintf(stderr, "cannot open display %s\n", displayName.c_str());
        return 1;
    }
    XSetErrorHandler(IgnoreErrors); // windows vanish while being looked at
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    std::vector<std::vector<Sample>> samples(programs.size());
    int status = 0;
    // One warm-up start each, then interleaved runs in a rotating order so that drift and cache
    // effects fall on all programs alike.
    for (int run = -1; run < runs && status == 0; ++run) {
        for (size_t k = 0; k < programs.size(); ++k) {
            const Program& program = programs[(k + std::max(run, 0)) % programs.size()];
            auto sample = Measure(display, program, displayName);
            if (!sample) {
                std::fprintf(stderr,
                             "%s (%s) ended or did not show its painted window within %lld s\n",
                             program.label.c_str(), program.exe.c_str(),
                             static_cast<long long>(kStartTimeout.count()));
                status = 1;
                break;
            }
            if (run >= 0) samples[&program - programs.data()].push_back(*sample);
        }
    }
    XCloseDisplay(display);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    if (status) return status;

    std::vector<double> ms(programs.size()), rss(programs.size());
    for (size_t k = 0; k < programs.size(); ++k) {
        std::vector<double> t, m;
        for (const Sample& s : samples[k]) {
            t.push_back(s.ms);
            m.push_back(static_cast<double>(s.rssKb));
        }
        ms[k] = Median(t);
        rss[k] = Median(m);
        std::printf("startup %-28s median %7.1f ms, VmRSS %7.0f KiB (%d runs)\n",
                    (programs[k].label + ":").c_str(), ms[k], rss[k], runs);
    }
    std::printf("startup ratio (1 profile): %.2fx (target <= 1.2x)\n", ms[1] / ms[0]);
    std::printf("startup ratio (10,000 profiles): %.2fx (target <= 1.5x)\n", ms[2] / ms[0]);
    std::printf("memory ratio (1 profile): %.2fx (target <= 1.3x)\n", rss[1] / rss[0]);
    std::printf("memory ratio (10,000 profiles): %.2fx (no target)\n", rss[2] / rss[0]);
    return 0;
}
