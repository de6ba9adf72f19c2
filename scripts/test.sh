#!/usr/bin/env bash
# Builds everything and passes every test: the suite, the suite again under ASan+UBSan, a short
# fuzz run of every target side by side, and a smoke run of the benchmarks (each measurement once;
# their full runs are by hand, see docs/CONTRIBUTING.md).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/deps.sh test
jobs=$(nproc)

echo "== layout (clang-format)"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

echo "== build"
bash scripts/build.sh build -DVFE_SANITIZE=OFF -DVFE_BUILD_TESTS=ON -DVFE_BUILD_BENCH=ON
echo "== tests"
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs" -LE bench

# This tree is built with Ninja, the first with Makefiles: both generators must build the suite.
echo "== build (ASan+UBSan, Ninja; a minute or two, its progress follows)"
bash scripts/build.sh build-asan -GNinja -DVFE_SANITIZE=ON -DVFE_BUILD_TESTS=ON -DVFE_BUILD_BENCH=OFF
echo "== tests (ASan+UBSan; slower than the plain run, a minute or two)"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$jobs" -LE bench

echo "== fuzz: the build (clang), then every target for the same 20 s, side by side"
bash scripts/build.sh build-fuzz -DVFE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
bash scripts/fuzz.sh build-fuzz 20

echo "== benchmarks, quick mode (each measurement once; the whole log in build/bench.log)"
# A smoke run: the figures of one round mean little, but every measured program must run.
status=0
VFE_BENCH_QUICK=1 ctest --test-dir build --output-on-failure --no-tests=error -L bench -V \
    >build/bench.log 2>&1 || status=$?
sed -E 's/^[0-9]+: //' build/bench.log | grep -E '^(startup |memory )?ratio|target' | grep -v '^Benchmark' || true
if [ "$status" -ne 0 ]; then tail -50 build/bench.log; exit "$status"; fi
echo "all tests passed"
