// varnok-run from its start to the stand-in game running, in fresh processes, against a bare
// start of the same stand-in with the same switches: with a one-profile store, and with a
// 10,000-profile store against the bare start plus one load of that store (also in a fresh
// process of its own, this program started again with --load-once). Rounds are interleaved and
// the medians compared. Exits non-zero only when a program does not run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../QuickMode.h"
#include "launch/LaunchSequence.h"
#include "platform/Identity.h"
#include "profiles/ProfileStore.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The stand-ins write one byte to this inherited pipe as their first command.
int g_ranRead = -1, g_ranWrite = -1;

// Starts argv in dir (empty: here) and gives the milliseconds until the program it becomes has
// written its byte; waits for its end outside the time. Negative when it never ran.
double StartToGame(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const fs::path here = fs::current_path();
    if (!dir.empty()) fs::current_path(dir);
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    const int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    char c = 0;
    const bool ran = rc == 0 && ::read(g_ranRead, &c, 1) == 1;
    const double ms = MsSince(start);
    if (!dir.empty()) fs::current_path(here);
    int status = 0;
    if (rc == 0) ::waitpid(pid, &status, 0);
    return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// One load of the store in a fresh process: this program with --load-once, which prints the
// milliseconds the load took. Negative when it failed.
double LoadOnce(const std::string& self, const std::string& store) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string flag = "--load-once";
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(flag.c_str()),
                    const_cast<char*>(store.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (rc == 0) ::waitpid(pid, &status, 0);
    if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::atof(text.c_str());
}

int LoadOnceMain(const char* store) {
    vfe::TConfigCollection configs;
    int32_t last = 0;
    const Clock::time_point start = Clock::now();
    const bool ok = !vfe::LoadConfigs(store, vfe::MakeUserSuffix(vfe::LogonName()), configs, last);
    const double ms = MsSince(start);
    std::printf("%.4f\n", ms);
    // Ends as varnok-run does, by leaving the process: nothing is freed one by one.
    std::fflush(stdout);
    ::_exit(ok && configs.Count() > 0 ? 0 : 1);
}

// A game directory with varnok-run, a store of count default profiles "Profile <n>" and the
// stand-in game.
std::string MakeGameDir(const fs::path& root, const std::string& name, int count,
                        const std::string& program) {
    const fs::path dir = root / name;
    fs::create_directories(dir);
    fs::copy_file(program, dir / "varnok-run");
    {
        std::ofstream game(dir / "varnok.exe");
        game << "#!/bin/sh\nprintf x >&" << g_ranWrite << "\n";
    }
    fs::permissions(dir / "varnok.exe", fs::perms(0755));
    vfe::TConfigCollection configs;
    for (int n = 0; n < count; ++n)
        configs.Add().Name = "Profile " + std::to_string(n);
    if (vfe::SaveConfigs((dir / "VarnokFE.ini").string(), vfe::MakeUserSuffix(vfe::LogonName()),
                         configs, 0))
        return {};
    return dir.string();
}

const char* Verdict(double ratio, double target) {
    return ratio <= target ? "met" : "not yet reached";
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--load-once") == 0) return LoadOnceMain(argv[2]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s VARNOK_RUN [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string program = fs::absolute(argv[1]).string();
    const int rounds = vfe::bench::QuickMode() ? 1
                       : argc > 2              ? std::max(1, std::atoi(argv[2]))
                                               : 31;
    const std::string self = fs::canonical("/proc/self/exe").string();

    int ran[2];
    if (::pipe(ran) != 0) return 1;
    ::fcntl(ran[0], F_SETFD, FD_CLOEXEC);
    g_ranRead = ran[0];
    g_ranWrite = ran[1];

    std::string tmpl = (fs::temp_directory_path() / "vfe-run-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const fs::path root = tmpl;
    const std::string small = MakeGameDir(root, "small", 1, program);
    const std::string large = MakeGameDir(root, "large", 10000, program);
    if (small.empty() || large.empty()) {
        std::fprintf(stderr, "cannot write the stores in %s\n", tmpl.c_str());
        return 1;
    }
    const std::string largeStore = large + "/VarnokFE.ini";

    // The switches varnok-run gives the game, for the bare start.
    vfe::TConfigCollection one;
    std::vector<std::string> bare{"./varnok.exe"};
    for (const std::string& a : vfe::GameArguments(one.Add()))
        bare.push_back(a);

    std::vector<double> bareMs, smallMs, largeMs, loadMs;
    bool failed = false;
    // One round of each first, unmeasured: the files and the programs are read once.
    for (int round = vfe::bench::QuickMode() ? 0 : -1; round < rounds && !failed; ++round) {
        const double b = StartToGame(bare, small);
        const double s = StartToGame({small + "/varnok-run"}, "");
        const double l = StartToGame({large + "/varnok-run", "Profile 9999"}, "");
        const double load = LoadOnce(self, largeStore);
        failed = b < 0 || s < 0 || l < 0 || load < 0;
        if (round < 0) continue;
        bareMs.push_back(b);
        smallMs.push_back(s);
        largeMs.push_back(l);
        loadMs.push_back(load);
    }
    fs::remove_all(root);
    if (failed) {
        std::printf("a measured program did not run\n");
        return 1;
    }

    const double b = Median(bareMs), s = Median(smallMs), l = Median(largeMs),
                 load = Median(loadMs);
    std::printf("bare start of the stand-in game: median %.2f ms (%d runs)\n", b, rounds);
    std::printf("varnok-run, 1 profile, to the game started: median %.2f ms\n", s);
    std::printf("varnok-run, 10,000 profiles, to the game started: median %.2f ms\n", l);
    std::printf("one load of the 10,000-profile store in a fresh process: median %.2f ms\n", load);
    // Two program starts against one: varnok-run's own and the game's.
    std::printf("ratio varnok-run (1 profile) / bare start: %.2fx (%.2f ms / %.2f ms, %.2f ms "
                "more; target <= 1.2x: %s)\n",
                s / b, s, b, s - b, Verdict(s / b, 1.2));
    std::printf("ratio varnok-run (10,000 profiles) / (bare start + one load): %.2fx (%.2f ms / "
                "%.2f ms; target <= 1.5x: %s)\n",
                l / (b + load), l, b + load, Verdict(l / (b + load), 1.5));
    return 0;
}
