// The benchmarks' quick mode, which the test command sets (VFE_BENCH_QUICK=1): every measurement
// runs once with few repetitions, and each program still fails when a measured program did not
// run. Without it the benchmarks take their full rounds.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vfe::bench {

inline bool QuickMode() {
    const char* v = std::getenv("VFE_BENCH_QUICK");
    return v && *v && std::strcmp(v, "0") != 0;
}

// Google Benchmark's flags for one short pass of each benchmark; later flags win, so these go
// after the caller's. The vector owns nothing: the literals outlive the program's run.
inline std::vector<char*> WithQuickFlags(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    if (QuickMode()) {
        args.push_back(const_cast<char*>("--benchmark_min_time=0.0001"));
        args.push_back(const_cast<char*>("--benchmark_repetitions=1"));
    }
    args.push_back(nullptr);
    return args;
}

} // namespace vfe::bench
