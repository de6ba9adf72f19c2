// Start-up and exit of VarnokFE.exe against reference Qt Widgets windows, all under one private
// Xvfb, in interleaved runs: the time from exec to the first painted window and the resident size
// at that moment, against a window of the launcher's size and title that shows one line of text
// (and, for information, one that shows none), and against the content floor, the launcher's
// first page built by Qt alone from the launcher's forms; the time from Esc to the launcher's end
// with 10,000 profiles less that with one, against one write and fsync of the store's bytes; and
// how start-up, resident size and exit grow from 1 to 100,000 profiles. Medians, printed as
// ratios with their targets. Exits non-zero only when a program fails to show its window, or Esc
// does not end the launcher with its store written (or left as it was when nothing was edited).
//
// Everything is seen from outside, as a user would: "painted" is the root's MapNotify of a window
// of the program's WM_CLASS class, then the window's top left corner read back (XGetImage) until
// it shows the banner colour RGB(240, 202, 166) (the reference windows are filled with it, the
// content floor shows the launcher's banner there); the end is waitpid's return after a key
// press of Escape sent to the focused launcher window.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../QuickMode.h"
#include "X11TestSupport.h"
#include "platform/Identity.h"
#include "profiles/ConfigItem.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned long kBanner = (240ul << 16) | (202ul << 8) | 166ul;
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kExitTimeout = std::chrono::seconds(30);
// The launcher is left alone this long after its first paint before Esc, as a user would, so
// that the exit does not also pay for work still under way after the paint.
constexpr auto kSettle = std::chrono::milliseconds(300);

struct Program {
    std::string label;
    fs::path exe;
    fs::path dir;
    std::string wmClass;
    bool escExit = false; // ended by Esc and timed; else killed after its first paint
    // Written as the store before each start: one value spelt otherwise than the launcher
    // writes it (it reads the same), so that the exit must replace the whole file. Empty: the
    // store stays as the launcher wrote it, the usual exit, which has nothing to write.
    std::string storeToRewrite = {};
    // Measured in every round whose number this divides: the largest store takes seconds a run.
    int every = 1;
    // storeToRewrite is written as the launcher writes it, just before the start: its times then
    // prove nothing, and the exit, with nothing to write, must leave it as it is.
    bool writtenAsIs = false;
};

struct Sample {
    double ms;
    long rssKb;
    long faults; // minor page faults up to the first paint: each is a fresh page touched
    double exitMs = 0;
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
        for (const vfe::FieldDesc& field : vfe::ConfigFields()) {
            text += field.storePrefix + index + "=";
            vfe::StoreNumber room;
            if (std::string(field.name) == "Name")
                text += "Profile " + index;
            else
                text += field.StoreValue(item, room);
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

// The process's minor page faults so far (field 10 of /proc/<pid>/stat).
long MinorFaults(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 10 && fields >> field; ++i) {
    }
    return std::strtol(field.c_str(), nullptr, 10);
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

// The store's identity and time of change: a save replaces the file or rewrites it in place.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    long long mtimeNs = -1;
    off_t size = -1;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
            st.st_size};
}

double MsSince(Clock::time_point begin) {
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// Ends with a message when the program fails to show its window, or Esc fails to end the
// launcher with its store written (or, when nothing was edited, left as it was).
std::optional<Sample> Measure(Display* display, const Program& program,
                              const std::string& displayName, std::string& failure) {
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
    const fs::path store = program.dir / "VarnokFE.ini";
    if (!program.storeToRewrite.empty())
        std::ofstream(store, std::ios::binary | std::ios::trunc) << program.storeToRewrite;
    const FileStamp storeBefore = StampOf(store);
    const std::string bytesBefore = vfe::x11test::ReadFile(store);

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
            sample = Sample{MsSince(begin), ResidentKb(pid), MinorFaults(pid)};
        } else {
            usleep(200);
        }
    }
    if (!sample)
        failure = "ended or did not show its painted window within " +
                  std::to_string(kStartTimeout.count()) + " s";

    if (sample && program.escExit) {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        usleep(std::chrono::microseconds(kSettle).count());
        const auto pressed = Clock::now();
        vfe::x11test::PressKey(display, window, XK_Escape);
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
               Clock::now() - pressed < kExitTimeout)
            usleep(50);
        sample->exitMs = MsSince(pressed);
        if (done == pid) {
            pid = -1;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                failure = "ended with status " + std::to_string(status) + " after Esc";
            else if (!program.storeToRewrite.empty() && !program.writtenAsIs &&
                     StampOf(store) == storeBefore)
                failure = "ended after Esc without writing its store " + store.string();
            else if ((program.storeToRewrite.empty() || program.writtenAsIs) &&
                     (vfe::x11test::ReadFile(store) != bytesBefore ||
                      StampOf(store) != storeBefore))
                failure = "changed its store though nothing was edited " + store.string();
        } else {
            failure = "did not end within " + std::to_string(kExitTimeout.count()) + " s after Esc";
        }
        if (!failure.empty()) sample.reset();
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

// The reference for the exit: the given bytes written with one write and one fsync into a new
// file of the given directory (open included, as a save opens its file), in ms.
std::optional<double> WriteAndSync(const fs::path& dir, const std::string& bytes) {
    const fs::path path = dir / "write-sync-reference.tmp";
    const auto begin = Clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written =
        fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
        fsync(fd) == 0;
    const double ms = MsSince(begin);
    if (fd >= 0) close(fd);
    unlink(path.c_str());
    if (!written) return std::nullopt;
    return ms;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A figure to reach, not a test: the suite's result is the tests' alone.
const char* Verdict(double ratio, double target) {
    return ratio <= target ? "met" : "not yet reached";
}

// A ratio with two decimals, or four where two would show a figure not reached as its target.
std::string Times(double ratio, double target) {
    const bool tie = ratio > target && std::abs(std::round(ratio * 100) / 100 - target) < 1e-9;
    char text[32];
    std::snprintf(text, sizeof text, tie ? "%.4fx" : "%.2fx", ratio);
    return text;
}

// The programs in the order of the rounds; kPrograms is the write+fsync reference's slot.
enum {
    kOneLine,
    kTextFree,
    kFloor,
    kOne,
    kThousand,
    kMany,
    kManyFresh,
    kManyRewritten,
    kHuge,
    kPrograms
};

// A run with 100,000 profiles takes over a second; in every third round only, the whole
// measurement stays well within two minutes with 21 rounds.
constexpr int kHugeEvery = 3;

// The reference windows and the launcher over stores of each size, each copy of the launcher in
// a game directory of its own below work with its store beside it; every Esc writes it back.
std::vector<Program> BenchPrograms(const fs::path& work, char** argv) {
    auto gameDir = [&](const char* name, int profiles) {
        const fs::path dir = work / name;
        fs::create_directories(dir);
        fs::copy_file(fs::absolute(argv[1]), dir / "VarnokFE.exe");
        std::ofstream(dir / "VarnokFE.ini", std::ios::binary) << StoreText(profiles);
        return dir;
    };
    // The same store, but for "LastIndex=0x0": it reads as 0 and is written back as "0".
    std::string rewritten = StoreText(10000);
    rewritten.replace(rewritten.find("LastIndex=0"), 11, "LastIndex=0x0");
    const char* const kLauncherClass = "TVarnokFrontEnd_Vux";
    return {
        {"one-line window", fs::absolute(argv[2]), work, "VfeOneLineWindow"},
        {"text-free window", fs::absolute(argv[3]), work, "VfeMinimalWindow"},
        {"content floor", fs::absolute(argv[4]), work, "VfeContentFloor"},
        {"VarnokFE (1 profile)", gameDir("one", 1) / "VarnokFE.exe", work / "one", kLauncherClass,
         true},
        {"VarnokFE (1,000 profiles)", gameDir("thousand", 1000) / "VarnokFE.exe", work / "thousand",
         kLauncherClass, true},
        {"VarnokFE (10,000 profiles)", gameDir("many", 10000) / "VarnokFE.exe", work / "many",
         kLauncherClass, true},
        {"VarnokFE (10,000, written just before)", gameDir("fresh", 10000) / "VarnokFE.exe",
         work / "fresh", kLauncherClass, true, StoreText(10000), 1, true},
        {"VarnokFE (10,000, store rewritten)", gameDir("rewritten", 10000) / "VarnokFE.exe",
         work / "rewritten", kLauncherClass, true, rewritten},
        {"VarnokFE (100,000 profiles)", gameDir("huge", 100000) / "VarnokFE.exe", work / "huge",
         kLauncherClass, true, "", kHugeEvery},
    };
}

// What the rounds measured: each program's samples and the write+fsync reference's times.
struct Rounds {
    std::vector<std::vector<Sample>> samples = std::vector<std::vector<Sample>>(kPrograms);
    std::vector<double> writeSync;
    size_t storeBytes = 0;
};

// One warm-up round, then interleaved rounds in a rotating order so that drift and cache
// effects fall on all alike. The last slot of a round is the write+fsync reference, of the
// store's bytes as the launcher last wrote them. 0, or 1 once a start or the reference failed.
int MeasureRounds(Display* display, const std::string& displayName,
                  const std::vector<Program>& programs, int runs, Rounds& rounds) {
    const fs::path manyStore = programs[kMany].dir / "VarnokFE.ini";
    int status = 0;
    for (int run = vfe::bench::QuickMode() ? 0 : -1; run < runs && status == 0; ++run) {
        for (size_t k = 0; k <= kPrograms && status == 0; ++k) {
            const size_t slot = (k + std::max(run, 0)) % (kPrograms + 1);
            if (slot == kPrograms) {
                const std::string bytes = vfe::x11test::ReadFile(manyStore);
                rounds.storeBytes = bytes.size();
                const auto ms = WriteAndSync(programs[kMany].dir, bytes);
                if (!ms) {
                    std::fprintf(stderr, "cannot write and sync %zu bytes in %s\n", bytes.size(),
                                 programs[kMany].dir.c_str());
                    status = 1;
                } else if (run >= 0) {
                    rounds.writeSync.push_back(*ms);
                }
                continue;
            }
            const Program& program = programs[slot];
            if (run >= 0 && run % program.every != 0) continue;
            std::string failure;
            auto sample = Measure(display, program, displayName, failure);
            if (!sample) {
                std::fprintf(stderr, "%s (%s) %s\n", program.label.c_str(), program.exe.c_str(),
                             failure.c_str());
                status = 1;
            } else if (run >= 0) {
                rounds.samples[slot].push_back(*sample);
            }
        }
    }
    return status;
}

// Each program's medians: start-up time, resident memory and, for the launcher, Esc to end.
struct Medians {
    std::vector<double> ms = std::vector<double>(kPrograms);
    std::vector<double> rss = std::vector<double>(kPrograms);
    std::vector<double> exitMs = std::vector<double>(kPrograms);
};

Medians PrintMedians(const std::vector<Program>& programs, const Rounds& rounds) {
    Medians m;
    for (size_t k = 0; k < kPrograms; ++k) {
        std::vector<double> t, r, e, f;
        for (const Sample& s : rounds.samples[k]) {
            t.push_back(s.ms);
            r.push_back(static_cast<double>(s.rssKb));
            e.push_back(s.exitMs);
            f.push_back(static_cast<double>(s.faults));
        }
        m.ms[k] = Median(t);
        m.rss[k] = Median(r);
        m.exitMs[k] = Median(e);
        std::printf("startup %-40s median %7.1f ms, VmRSS %7.0f KiB, %6.0f faults",
                    (programs[k].label + ":").c_str(), m.ms[k], m.rss[k], Median(f));
        if (programs[k].escExit) std::printf(", Esc to end %6.1f ms", m.exitMs[k]);
        std::printf(" (%zu runs)\n", rounds.samples[k].size());
    }
    return m;
}

// How the launcher grows with its store: the stores as the launcher last wrote them.
void PrintGrowth(const Medians& m, const Rounds& rounds, const std::vector<double>& storeMb,
                 int runs) {
    std::printf("\nprofiles   store MB   start-up ms   VmRSS MiB   Esc to end ms   runs\n");
    const std::pair<const char*, int> sizes[] = {
        {"1", kOne}, {"1,000", kThousand}, {"10,000", kMany}, {"100,000", kHuge}};
    for (const auto& [profiles, k] : sizes)
        std::printf("%8s %10.2f %13.1f %11.1f %15.1f %6zu\n", profiles, storeMb[k], m.ms[k],
                    m.rss[k] / 1024, m.exitMs[k], rounds.samples[k].size());
    std::printf("(the 100,000-profile store is measured in one round of %d: %zu of %d runs)\n\n",
                kHugeEvery, rounds.samples[kHuge].size(), runs);
}

// The ratios against their targets, then the figures that have none.
void PrintTargets(const Medians& m, size_t storeBytes, double sync) {
    const std::vector<double>& ms = m.ms;
    const std::vector<double>& rss = m.rss;
    const std::vector<double>& exitMs = m.exitMs;
    auto ratio = [](const char* what, const char* unit, double a, double b, double target) {
        const double r = a / b;
        std::printf("%s: %s (%.1f %s / %.1f %s; target <= %gx: %s)\n", what,
                    Times(r, target).c_str(), a, unit, b, unit, target, Verdict(r, target));
    };
    ratio("startup ratio (1 profile vs one-line window)", "ms", ms[kOne], ms[kOneLine], 1.0);
    ratio("startup ratio (10,000 profiles vs one-line window)", "ms", ms[kMany], ms[kOneLine],
          1.05);
    ratio("startup ratio (1 profile vs content floor)", "ms", ms[kOne], ms[kFloor], 1.05);
    ratio("startup ratio (10,000 profiles vs content floor)", "ms", ms[kMany], ms[kFloor], 1.1);
    ratio("memory ratio (1 profile vs one-line window)", "MiB", rss[kOne] / 1024,
          rss[kOneLine] / 1024, 1.15);
    ratio("memory ratio (10,000 profiles vs 1 profile)", "MiB", rss[kMany] / 1024, rss[kOne] / 1024,
          1.12);
    std::printf("memory (100,000 profiles): %.1f MiB (target <= 75 MiB: %s)\n", rss[kHuge] / 1024,
                rss[kHuge] / 1024 <= 75 ? "met" : "not yet reached");
    const double exitExtra = exitMs[kMany] - exitMs[kOne];
    std::printf("exit ratio (Esc to end, 10,000 less 1 profile, nothing edited, vs one write+fsync "
                "of the store's %.1f MB): %s (%.1f - %.1f ms / %.1f ms; target <= 0.3x: %s)\n",
                storeBytes / 1e6, Times(exitExtra / sync, 0.3).c_str(), exitMs[kMany], exitMs[kOne],
                sync, Verdict(exitExtra / sync, 0.3));
    const double freshExtra = exitMs[kManyFresh] - exitMs[kOne];
    std::printf("exit ratio (the same, the store written just before the start): %s (%.1f - %.1f "
                "ms / %.1f ms; target <= 0.3x: %s)\n",
                Times(freshExtra / sync, 0.3).c_str(), exitMs[kManyFresh], exitMs[kOne], sync,
                Verdict(freshExtra / sync, 0.3));
    const double rewriteExtra = exitMs[kManyRewritten] - exitMs[kOne];
    std::printf("exit ratio (the same, the whole store rewritten): %s (%.1f - %.1f ms / %.1f "
                "ms; target <= 1.3x: %s)\n",
                Times(rewriteExtra / sync, 1.3).c_str(), exitMs[kManyRewritten], exitMs[kOne], sync,
                Verdict(rewriteExtra / sync, 1.3));
    ratio("startup ratio (100,000 profiles vs 1 profile)", "ms", ms[kHuge], ms[kOne], 1.3);
    const double hugeExit = exitMs[kHuge] - exitMs[kOne];
    std::printf("exit time (Esc to end, 100,000 less 1 profile, nothing edited): %.1f ms (%.1f - "
                "%.1f ms; target <= 50 ms: %s)\n",
                hugeExit, exitMs[kHuge], exitMs[kOne], hugeExit <= 50 ? "met" : "not yet reached");
    std::printf("startup ratio (content floor vs one-line window): %.2fx (%.1f ms / %.1f ms; no "
                "target)\n",
                ms[kFloor] / ms[kOneLine], ms[kFloor], ms[kOneLine]);
    std::printf("startup ratio (1 profile vs text-free window): %.2fx (%.1f ms / %.1f ms; no "
                "target)\n",
                ms[kOne] / ms[kTextFree], ms[kOne], ms[kTextFree]);
    std::printf("startup ratio (10,000 vs 1,000 profiles): %.2fx (%.1f ms / %.1f ms; no "
                "target)\n",
                ms[kMany] / ms[kThousand], ms[kMany], ms[kThousand]);
    std::printf("memory ratio (10,000 profiles vs one-line window): %.2fx (%.1f MiB / %.1f MiB; "
                "no target)\n",
                rss[kMany] / rss[kOneLine], rss[kMany] / 1024, rss[kOneLine] / 1024);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s <VarnokFE.exe> <OneLineWindow> <MinimalWindow> "
                     "<ContentFloorWindow> [runs]\n",
                     argv[0]);
        return 2;
    }
    const int runs = vfe::bench::QuickMode() ? 1 : argc > 5 ? std::max(1, std::atoi(argv[5])) : 21;
    const auto benchBegin = Clock::now();

    std::string pattern = (fs::temp_directory_path() / "vfe-startup-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 2;
    const fs::path work = pattern;
    const std::vector<Program> programs = BenchPrograms(work, argv);

    vfe::x11test::XvfbDisplay xvfb;
    const std::string displayName = xvfb.Name();
    Display* display = xvfb.Get();
    XSetErrorHandler(IgnoreErrors); // windows vanish while being looked at
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    Rounds rounds;
    const int status = MeasureRounds(display, displayName, programs, runs, rounds);
    std::vector<double> storeMb(kPrograms);
    for (size_t k = 0; k < kPrograms; ++k)
        storeMb[k] = static_cast<double>(StampOf(programs[k].dir / "VarnokFE.ini").size) / 1e6;
    std::error_code ignored;
    fs::remove_all(work, ignored);
    if (status) return status;

    const Medians medians = PrintMedians(programs, rounds);
    const double sync = Median(rounds.writeSync);
    std::printf("exit reference: one write+fsync of %zu bytes, median %.1f ms (%d runs)\n",
                rounds.storeBytes, sync, runs);
    PrintGrowth(medians, rounds, storeMb, runs);
    PrintTargets(medians, rounds.storeBytes, sync);
    std::printf("bench time: %.0f s\n", MsSince(benchBegin) / 1000);
    return 0;
}
