// Load and save of the profile store. BM_Save rewrites every value (two sets of profiles by turns)
// over an existing store, as the exit of a launcher whose profiles all changed; BM_SaveUnchanged
// saves what the store already holds. These loops reuse memory they touched already, which a
// fresh process pays for: they show how the work grows with the store. The exits are timed in
// fresh processes instead (this program run again with --exit), each loading the store with what
// it saw and then saving, as the window does at its end: every value changed, one profile
// changed, the whole store rewritten with nothing edited, and nothing to write (a store saved
// in an earlier run, and one written just before the start).
#include <benchmark/benchmark.h>

#include <QSettings>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <variant>
#include <vector>

#include "../QuickMode.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreSeen.h"

using namespace vfe;

namespace {

const std::string& Dir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/vfe-store-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) std::abort();
        return std::string(tmpl);
    }();
    return dir;
}

std::string PathFor(const char* what, int64_t n) {
    return Dir() + "/" + what + std::to_string(n) + ".ini";
}

// Profiles whose every field differs with n and salt.
std::unique_ptr<TConfigCollection> MakeProfiles(int64_t count, int salt) {
    auto configs = std::make_unique<TConfigCollection>();
    for (int64_t n = 0; n < count; ++n) {
        TConfigItem& item = configs->Add();
        int i = 0;
        for (const FieldDesc& f : ConfigFields()) {
            ++i;
            f.ReadStoreValue(item, f.As<ProfileText>() ? std::string(f.name) + " text of profile " +
                                                             std::to_string(n + salt)
                                   : f.As<bool>() ? std::to_string((n + i + salt) & 1)
                                                  : std::to_string(n * 7 + i + salt * 1000));
        }
    }
    return configs;
}

struct Sets {
    std::unique_ptr<TConfigCollection> a, b;
};
Sets& SetsFor(int64_t n) {
    static std::map<int64_t, Sets> sets;
    Sets& s = sets[n];
    if (!s.a) {
        s.a = MakeProfiles(n, 1);
        s.b = MakeProfiles(n, 2);
    }
    return s;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void BM_Load(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::string path = PathFor("load", n);
    if (SaveConfigs(path, "_bench", *SetsFor(n).a, 0)) state.SkipWithError("cannot save");
    for (auto _ : state) {
        TConfigCollection configs;
        int32_t last = 0;
        if (LoadConfigs(path, "_bench", configs, last)) state.SkipWithError("cannot load");
        benchmark::DoNotOptimize(configs.Count());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_Save(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::string path = PathFor("save", n);
    Sets& sets = SetsFor(n);
    if (SaveConfigs(path, "_bench", *sets.a, 0)) state.SkipWithError("cannot save");
    bool useB = true;
    for (auto _ : state) {
        if (SaveConfigs(path, "_bench", useB ? *sets.b : *sets.a, 0))
            state.SkipWithError("cannot save");
        useB = !useB;
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The usual exit: the store already holds the profiles as they are.
void BM_SaveUnchanged(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::string path = PathFor("same", n);
    Sets& sets = SetsFor(n);
    if (SaveConfigs(path, "_bench", *sets.b, 0)) state.SkipWithError("cannot save");
    for (auto _ : state)
        if (SaveConfigs(path, "_bench", *sets.b, 0)) state.SkipWithError("cannot save");
    state.SetItemsProcessed(state.iterations() * n);
}

// The save's bytes alone, in memory, every value changed: what the save adds to the file work.
void BM_SaveBytes(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::string path = PathFor("inmemory", n);
    Sets& sets = SetsFor(n);
    if (SaveConfigs(path, "_bench", *sets.a, 0)) state.SkipWithError("cannot save");
    const std::string old = ReadBytes(path);
    for (auto _ : state)
        benchmark::DoNotOptimize(SavedStoreBytes(old, "_bench", *sets.b, 0).size());
    state.SetItemsProcessed(state.iterations() * n);
}

// The load that keeps what it saw (stamp and hash), for what that adds to BM_Load.
void BM_LoadSeen(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::string path = PathFor("loadseen", n);
    if (SaveConfigs(path, "_bench", *SetsFor(n).a, 0)) state.SkipWithError("cannot save");
    for (auto _ : state) {
        TConfigCollection configs;
        int32_t last = 0;
        TStoreSeen seen;
        if (LoadStore(path, "_bench", configs, last, &seen)) state.SkipWithError("cannot load");
        benchmark::DoNotOptimize(seen.hash);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The floor: the same bytes with one write and one sync.
void BM_WriteSync(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::string store = PathFor("bytes", n);
    if (SaveConfigs(store, "_bench", *SetsFor(n).b, 0)) state.SkipWithError("cannot save");
    const std::string bytes = ReadBytes(store);
    const std::string path = PathFor("raw", n);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 ||
            ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::fsync(fd) != 0)
            state.SkipWithError("cannot write");
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// What QSettings is given for each kind of field: a flag as 0 or 1, as the store writes it.
QVariant Setting(bool v) {
    return v ? 1 : 0;
}
QVariant Setting(int32_t v) {
    return v;
}
QVariant Setting(const std::string& v) {
    return QString::fromLatin1(v);
}

void WriteWithQSettings(const QString& path, const TConfigCollection& configs) {
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue("Description/App", "Varnok Runner");
    ini.beginGroup("Configs_bench");
    ini.setValue("Count", configs.Count());
    ini.setValue("LastIndex", 0);
    for (int n = 0; n < configs.Count(); ++n) {
        const QString suffix = QString::number(n);
        const TConfigItem& item = configs.Items(n);
        for (const FieldDesc& f : ConfigFields())
            ini.setValue(QString::fromLatin1(f.storePrefix) + suffix,
                         std::visit([&](auto m) { return Setting(item.*m); }, f.member));
    }
    ini.endGroup();
    ini.sync();
}

void BM_QSettingsSave(benchmark::State& state) {
    const int64_t n = state.range(0);
    const QString path = QString::fromStdString(PathFor("qsettings", n));
    Sets& sets = SetsFor(n);
    WriteWithQSettings(path, *sets.a);
    bool useB = true;
    for (auto _ : state) {
        WriteWithQSettings(path, useB ? *sets.b : *sets.a);
        useB = !useB;
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_Load)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Save)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SaveUnchanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveBytes)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadSeen)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WriteSync)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// QSettings keeps its keys in one map and writes them sorted; 100,000 profiles take too long
// to run in the suite.
BENCHMARK(BM_QSettingsSave)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Prints as usual and keeps the mean real time of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                seconds[r.benchmark_name()] = r.GetAdjustedRealTime() / 1e3; // ms to s
    }
    std::map<std::string, double> seconds;
};

// One line per ratio, with its target when it has one and whether this run met it.
void PrintRatio(const RatioReporter& r, const char* what, const std::string& a,
                const std::string& b, double target) {
    auto ia = r.seconds.find(a), ib = r.seconds.find(b);
    if (ia == r.seconds.end() || ib == r.seconds.end()) return;
    const double ratio = ia->second / ib->second;
    char verdict[48] = "";
    // A figure to reach, not a test: the suite's result is the tests' alone.
    if (target > 0)
        std::snprintf(verdict, sizeof verdict, "target <= %g: %s", target,
                      ratio <= target ? "met" : "not yet reached");
    std::printf("ratio %-28s %7.2f  %-31s (%.2f ms / %.2f ms)\n", what, ratio, verdict,
                ia->second * 1e3, ib->second * 1e3);
}

// ---- Exits in fresh processes -------------------------------------------------------------

enum class Exit { AllChanged, OneChanged, Rewritten, Unchanged, UnchangedRecent };
constexpr const char* kExitNames[] = {"all", "one", "rewritten", "same", "recent"};

// The child: loads the store as the launcher's start does, changes what the exit asks for, and
// prints how long the save took.
int ExitChild(const std::string& path, const std::string& what) {
    const auto exit = static_cast<Exit>(std::find_if(std::begin(kExitNames), std::end(kExitNames),
                                                     [&](const char* n) { return what == n; }) -
                                        std::begin(kExitNames));
    TConfigCollection configs;
    int32_t last = 0;
    TStoreSeen seen;
    std::function<void()> rest;
    if (LoadStore(path, "_bench", configs, last, &seen, &rest)) return 1;
    if (rest) rest();
    rest = nullptr;
    // As the window does once the load's first step is done: what changes from here on is
    // what the exit writes.
    configs.MarkStored();
    const uint64_t atLoad = configs.Changes();
    if (exit == Exit::AllChanged) {
        // Every value of every profile differs from the file's (the other set of profiles).
        const auto other = MakeProfiles(configs.Count(), 2);
        for (int n = 0; n < configs.Count(); ++n)
            other->Items(n).CopyProfileTo(configs.Items(n));
        ++last; // and the selection: the copy above bypasses the change mark
    } else if (exit == Exit::OneChanged) {
        TConfigItem& item = configs.Items(configs.Count() / 2);
        item.Set(&TConfigItem::Width, item.Width + 1);
    }
    const SinceLoad since = configs.Changes() == atLoad ? SinceLoad::Unchanged : SinceLoad::Changed;
    const auto begin = std::chrono::steady_clock::now();
    if (SaveStore(path, "_bench", configs, last, &seen, since)) return 1;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - begin;
    std::printf("%.4f\n", took.count());
    return 0;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    ::close(fd);
}

// Runs the child once on path and returns its time, or a negative number when it failed.
double RunExit(const char* self, const std::string& path, Exit exit) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        const char* args[] = {self, "--exit", path.c_str(), kExitNames[static_cast<int>(exit)],
                              nullptr};
        ::execv("/proc/self/exe", const_cast<char**>(args));
        ::_exit(127);
    }
    ::close(out[1]);
    char text[64] = {};
    const ssize_t got = ::read(out[0], text, sizeof text - 1);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::atof(text);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Interleaved rounds of each exit and of one write+fsync of the store's bytes, 10,000 profiles.
// The stores are written anew before each run; all but the one written just before are left
// 30 ms first, as a store saved in an earlier run is, so that its times prove what they can.
void FreshExits(const char* self, int rounds) {
    const std::string path = PathFor("exit", 10000);
    std::string canonical;
    {
        const std::string seed = PathFor("exitseed", 10000);
        if (SaveConfigs(seed, "_bench", *SetsFor(10000).a, 0)) std::abort();
        canonical = ReadBytes(seed);
    }
    // "LastIndex=0x0" reads as 0 and is written "0": the exit must replace the whole file.
    std::string rewritten = canonical;
    rewritten.replace(rewritten.find("LastIndex=0"), 11, "LastIndex=0x0");
    const Exit exits[] = {Exit::AllChanged, Exit::OneChanged, Exit::Rewritten, Exit::Unchanged,
                          Exit::UnchangedRecent};
    std::vector<std::vector<double>> times(std::size(exits));
    std::vector<double> raw;
    const std::string rawPath = PathFor("exitraw", 10000);
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k <= std::size(exits); ++k) {
            const size_t slot = (k + static_cast<size_t>(round)) % (std::size(exits) + 1);
            if (slot == std::size(exits)) {
                // A new file, as the start-up bench's reference: truncating an old one would
                // add the freeing of its blocks.
                const auto begin = std::chrono::steady_clock::now();
                const int fd = ::open(rawPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0 ||
                    ::write(fd, canonical.data(), canonical.size()) !=
                        static_cast<ssize_t>(canonical.size()) ||
                    ::fsync(fd) != 0)
                    std::abort();
                raw.push_back(std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - begin)
                                  .count());
                ::close(fd);
                ::unlink(rawPath.c_str());
                continue;
            }
            const Exit exit = exits[slot];
            WriteFileBytes(path, exit == Exit::Rewritten ? rewritten : canonical);
            if (exit != Exit::UnchangedRecent) ::usleep(30'000);
            const double ms = RunExit(self, path, exit);
            if (ms < 0) {
                std::fprintf(stderr, "the %s exit failed\n", kExitNames[slot]);
                std::exit(1);
            }
            times[slot].push_back(ms);
        }
    }
    const double w = Median(raw);
    const struct {
        const char* what;
        Exit exit;
        double target;
    } ratios[] = {
        // Every exit that replaces the store is held to the floor of a replace (a copy, its sync,
        // the rename and the directory's sync, the old file freed: 1.18x measured) and a little.
        {"changed save (every value)", Exit::AllChanged, 1.3},
        {"one profile changed", Exit::OneChanged, 1.3},
        {"rewrite, nothing edited", Exit::Rewritten, 1.3},
        {"nothing edited", Exit::Unchanged, 0.3},
        {"nothing edited, written just before", Exit::UnchangedRecent, 0.3},
    };
    std::printf("\nexits of 10,000 profiles in fresh processes (%d rounds, medians), vs one "
                "write+fsync of the store's bytes (%.2f ms):\n",
                rounds, w);
    for (const auto& r : ratios) {
        const double t = Median(times[static_cast<size_t>(r.exit)]);
        std::printf("ratio %-38s %6.2f  target <= %g: %-15s (%.2f ms)\n", r.what, t / w, r.target,
                    t / w <= r.target ? "met" : "not yet reached", t);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--exit") == 0) return ExitChild(argv[2], argv[3]);
    // --exit-rounds=N: rounds of the fresh-process exits (0: none).
    int exitRounds = 9;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--exit-rounds=", 14) == 0) {
            exitRounds = std::atoi(argv[i] + 14);
            std::copy(argv + i + 1, argv + argc + 1, argv + i);
            --argc;
            break;
        }
    if (vfe::bench::QuickMode()) exitRounds = std::min(exitRounds, 1);
    std::vector<char*> args = vfe::bench::WithQuickFlags(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    PrintRatio(reporter, "load 10000/1000", "BM_Load/10000/real_time", "BM_Load/1000/real_time",
               12);
    PrintRatio(reporter, "save 10000/1000", "BM_Save/10000/real_time", "BM_Save/1000/real_time",
               12);
    PrintRatio(reporter, "save 10000 vs write+fsync", "BM_Save/10000/real_time",
               "BM_WriteSync/10000/real_time", 3);
    PrintRatio(reporter, "unchanged save 10000 vs w+f", "BM_SaveUnchanged/10000/real_time",
               "BM_WriteSync/10000/real_time", 3);
    PrintRatio(reporter, "seen load vs load 10000", "BM_LoadSeen/10000/real_time",
               "BM_Load/10000/real_time", 0);
    PrintRatio(reporter, "save 100000 vs write+fsync", "BM_Save/100000/real_time",
               "BM_WriteSync/100000/real_time", 0);
    PrintRatio(reporter, "QSettings vs store save 10000", "BM_QSettingsSave/10000/real_time",
               "BM_Save/10000/real_time", 0);
    if (exitRounds > 0) FreshExits(argv[0], exitRounds);
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(Dir(), ec);
    return 0;
}
