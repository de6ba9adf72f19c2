// The Run path (RunLaunchSequence with the real starter: .doomrc, WAD step, game start) against a
// bare posix_spawn of the same stand-in varnok.exe, each timed until the stand-in has been
// exec'd, and printed as one ratio. Every spawned stand-in reports that it ran; a stand-in that
// never runs fails the benchmark.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "../QuickMode.h"
#include "launch/LaunchSequence.h"
#include "launch/RunLog.h"
#include "launch/RunRecord.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The stand-ins write one byte to this inherited pipe when they run.
int g_ranWrite = -1;
std::atomic<long> g_ranCount{0};
long g_spawned = 0;

// Blocks until every holder of the write end of a close-on-exec pipe has either exec'd or
// ended; started before the spawn, so this marks the moment the stand-in has been exec'd.
struct ExecProbe {
    int fds[2] = {-1, -1};
    ExecProbe() {
        if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    }
    void Wait() {
        ::close(fds[1]);
        char c;
        while (::read(fds[0], &c, 1) > 0 || errno == EINTR) {
        }
        ::close(fds[0]);
    }
};

// Held across exec by the stand-in (no close-on-exec): EOF once it has ended. Waited for outside
// the timed part, so every iteration starts with no stand-in still running.
struct ExitProbe {
    int fds[2] = {-1, -1};
    ExitProbe() {
        if (::pipe(fds) != 0) std::abort();
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    }
    void Wait() {
        ::close(fds[1]);
        char c;
        while (::read(fds[0], &c, 1) > 0 || errno == EINTR) {
        }
        ::close(fds[0]);
    }
};

// Outside the timed part, after each stand-in has ended: gives the starter's reaper thread time to
// collect it, so that its wake-up does not fall into the next measured launch (in real use a
// game ends long after the launch). The bare spawn waits the same. It spins rather than sleeps,
// so that neither side is measured from an idle CPU waking up.
void Settle() {
    for (auto until = Clock::now() + std::chrono::microseconds(300); Clock::now() < until;) {
    }
}

struct TConfigHolder {
    vfe::TConfigCollection configs;
    vfe::TConfigItem& item = configs.Add();
};

void BM_Launch(benchmark::State& state) {
    TConfigHolder profile;
    vfe::DetachedStarter starter;
    for (auto _ : state) {
        ExitProbe ended;
        ExecProbe probe;
        auto start = Clock::now();
        vfe::LaunchResult r = vfe::RunLaunchSequence(profile.item, starter);
        probe.Wait();
        auto end = Clock::now();
        if (r.kind != vfe::LaunchResult::Started) {
            state.SkipWithError("the launch did not start the game");
            break;
        }
        ++g_spawned;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        ended.Wait();
        Settle();
    }
}

// The Run as the window makes it: the last game's values looked for first, the log of the run
// opened, the game started watched; the record of the Run is written once the game has started.
void BM_WindowRun(benchmark::State& state) {
    TConfigHolder profile;
    vfe::DetachedStarter starter;
    for (auto _ : state) {
        ExitProbe ended;
        ExecProbe probe;
        auto start = Clock::now();
        vfe::CollectLastRun(".doomrc", [](const vfe::RunRecord::Outcome&) { return true; });
        (void)vfe::PendingValues::Load("VarnokFE.ini", "_bench");
        vfe::RunLog log = vfe::RunLog::Open();
        starter.PrepareNextStart(log.Fd(), true);
        vfe::LaunchResult r = vfe::RunLaunchSequence(profile.item, starter);
        std::unique_ptr<vfe::WatchedProgram> game = starter.TakeStarted();
        probe.Wait();
        auto end = Clock::now();
        if (r.kind != vfe::LaunchResult::Started || !game) {
            state.SkipWithError("the launch did not start the game");
            break;
        }
        log.Name();
        vfe::RunRecord::Write({"VarnokFE.ini", "_bench", 0, profile.item.Name}, profile.item,
                              ".doomrc", *r.written, game->Pid());
        ++g_spawned;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        ended.Wait();
        game->Wait();
        // What the window does when it sees the game end.
        vfe::CollectLastRun(".doomrc", [](const vfe::RunRecord::Outcome&) { return true; });
        Settle();
    }
}

void BM_BareSpawn(benchmark::State& state) {
    TConfigHolder profile;
    // The same program and argv the launch gives it.
    std::vector<std::string> args = {"./varnok.exe"};
    std::string line = vfe::BuildCommandLine(profile.item);
    for (std::size_t p = 0, e; p < line.size(); p = e + 1) {
        e = line.find(' ', p);
        if (e == std::string::npos) e = line.size();
        args.push_back(line.substr(p, e - p));
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        ExitProbe ended;
        ExecProbe probe;
        pid_t pid;
        auto start = Clock::now();
        int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
        probe.Wait();
        auto end = Clock::now();
        if (rc != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        ++g_spawned;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        ended.Wait();
        ::waitpid(pid, nullptr, 0);
        Settle();
    }
}

BENCHMARK(BM_Launch)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowRun)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSpawn)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Keeps the console output and remembers each benchmark's time per iteration (the median of
// the repetitions when there are several).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) failed = true;
            std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            if (run.run_type == Run::RT_Iteration && medians.count(name)) continue;
            times[name] = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate) medians[name] = true;
        }
    }
    std::map<std::string, double> times;
    std::map<std::string, bool> medians;
    bool failed = false;
};

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path old = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "vfe-launch-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    fs::current_path(tmpl);
    // The log and the records of the measured Runs stay in the scratch directory.
    ::setenv("XDG_STATE_HOME", (tmpl + "/state").c_str(), 1);

    int ran[2];
    if (::pipe(ran) != 0) return 1;
    ::fcntl(ran[0], F_SETFD, FD_CLOEXEC);
    g_ranWrite = ran[1];
    std::thread drain([fd = ran[0]] {
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;)
            if (n > 0) g_ranCount += n;
    });
    {
        std::ofstream game("varnok.exe");
        game << "#!/bin/sh\nprintf x >&" << g_ranWrite << "\n";
    }
    fs::permissions("varnok.exe", fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);

    std::vector<char*> args = vfe::bench::WithQuickFlags(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Every stand-in must have run; the launched ones are reaped by the starter's own threads.
    ::close(g_ranWrite);
    auto until = Clock::now() + std::chrono::seconds(20);
    while (g_ranCount < g_spawned && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool allRan = g_ranCount >= g_spawned;
    if (allRan) {
        drain.join();
    } else {
        drain.detach();
    }
    fs::current_path(old);
    fs::remove_all(tmpl);

    std::printf("stand-ins spawned: %ld, ran: %ld\n", g_spawned, g_ranCount.load());
    if (reporter.failed || !allRan || g_spawned == 0) {
        std::printf("a measured program did not run\n");
        return 1;
    }
    if (reporter.times.count("BM_Launch") && reporter.times.count("BM_BareSpawn")) {
        double launch = reporter.times["BM_Launch"], bare = reporter.times["BM_BareSpawn"];
        std::printf("launch: %.1f us, bare posix_spawn: %.1f us\n", launch, bare);
        std::printf("ratio launch/bare-spawn: %.2fx (target <= 2x)\n", launch / bare);
    }
    if (reporter.times.count("BM_WindowRun") && reporter.times.count("BM_BareSpawn")) {
        double run = reporter.times["BM_WindowRun"], bare = reporter.times["BM_BareSpawn"];
        std::printf("window's Run (log, watched start): %.1f us, ratio to bare spawn: %.2fx "
                    "(target <= 2x)\n",
                    run, run / bare);
    }
    return 0;
}
