// Load and save of the profile store. BM_Save rewrites every value (two sets of profiles by turns)
// over an existing store, as the exit of a launcher whose profiles all changed; BM_SaveUnchanged
// saves what the store already holds. The BM_Seen cases save with what the load saw, as the
// window does: every value changed, one profile changed, nothing changed. The loops here reuse
// memory they touched already, which a fresh process pays for; the start-up bench measures that.
#include <benchmark/benchmark.h>

#include <QSettings>
#include <QString>
#include <QVariant>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

#include "profiles/ProfileStore.h"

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
            f.ReadStoreValue(item, f.As<std::string>() ? std::string(f.name) + " text of profile " +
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

// A store saved in an earlier run: a time this recent would make the save read the file again.
void Age(const std::string& path) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    times[1].tv_sec -= 60;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A changed save after a load that kept what it saw (loaded again, untimed, before each save):
// every value changed (range 1 = 1) or one profile's width (range 1 = 0).
void BM_SeenSave(benchmark::State& state) {
    const int64_t n = state.range(0);
    const bool all = state.range(1) != 0;
    const std::string path = PathFor(all ? "seenall" : "seenone", n);
    Sets& sets = SetsFor(n);
    if (SaveConfigs(path, "_bench", *sets.a, 0)) state.SkipWithError("cannot save");
    bool useB = true;
    for (auto _ : state) {
        state.PauseTiming();
        Age(path);
        TConfigCollection loaded;
        int32_t last = 0;
        TStoreSeen seen;
        if (LoadConfigs(path, "_bench", loaded, last, &seen)) state.SkipWithError("cannot load");
        loaded.Items(static_cast<int>(n / 2)).Width += useB ? 1 : -1;
        const TConfigCollection& target = all ? (useB ? *sets.b : *sets.a) : loaded;
        state.ResumeTiming();
        if (SaveConfigs(path, "_bench", target, 0, &seen, false))
            state.SkipWithError("cannot save");
        useB = !useB;
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The usual exit: nothing changed since the load. Range 1 = 1: the store was written just before
// the load, so its times prove nothing and the exit streams it against the load's hash.
void BM_SeenSaveUnchanged(benchmark::State& state) {
    const int64_t n = state.range(0);
    const bool recent = state.range(1) != 0;
    const std::string path = PathFor(recent ? "seenrecent" : "seensame", n);
    if (SaveConfigs(path, "_bench", *SetsFor(n).b, 0)) state.SkipWithError("cannot save");
    if (!recent) Age(path);
    TConfigCollection loaded;
    int32_t last = 0;
    TStoreSeen seen;
    if (LoadConfigs(path, "_bench", loaded, last, &seen) || !seen.savesAsIs ||
        seen.stampProves == recent)
        state.SkipWithError("cannot load as is");
    for (auto _ : state)
        if (SaveConfigs(path, "_bench", loaded, last, &seen, true))
            state.SkipWithError("cannot save");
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
        if (LoadConfigs(path, "_bench", configs, last, &seen)) state.SkipWithError("cannot load");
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
BENCHMARK(BM_SeenSave)
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SeenSaveUnchanged)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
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

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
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
    PrintRatio(reporter, "changed save 10000 vs w+f", "BM_SeenSave/10000/1/real_time",
               "BM_WriteSync/10000/real_time", 1.5);
    PrintRatio(reporter, "one-profile save 10000 vs w+f", "BM_SeenSave/10000/0/real_time",
               "BM_WriteSync/10000/real_time", 1.5);
    PrintRatio(reporter, "unchanged exit 10000 vs w+f", "BM_SeenSaveUnchanged/10000/0/real_time",
               "BM_WriteSync/10000/real_time", 0.3);
    PrintRatio(reporter, "unchanged, recent 10000 vs w+f", "BM_SeenSaveUnchanged/10000/1/real_time",
               "BM_WriteSync/10000/real_time", 0.3);
    PrintRatio(reporter, "seen load vs load 10000", "BM_LoadSeen/10000/real_time",
               "BM_Load/10000/real_time", 0);
    PrintRatio(reporter, "seen save 10000/1000", "BM_SeenSave/10000/1/real_time",
               "BM_SeenSave/1000/1/real_time", 12);
    PrintRatio(reporter, "save 100000 vs write+fsync", "BM_Save/100000/real_time",
               "BM_WriteSync/100000/real_time", 0);
    PrintRatio(reporter, "QSettings vs store save 10000", "BM_QSettingsSave/10000/real_time",
               "BM_Save/10000/real_time", 0);
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(Dir(), ec);
    return 0;
}
