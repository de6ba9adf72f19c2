#!/usr/bin/env bash
# Runs every libFuzzer target side by side, each for the same seconds on a copy of its seed corpus:
# fuzz.sh <build-dir> <seconds>. Fails when a target finds a crash (or an input that breaks one of
# its checks); such inputs are kept in <build-dir>/fuzz-crashes.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=$2
case "$build" in /*) ;; *) build="$here/$build" ;; esac

work=$(mktemp -d /tmp/vfe-fuzz-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
targets=()
for seeds in "$here"/fuzz/corpus/*/; do
    target=$(basename "$seeds")
    if [ ! -x "$build/fuzz/$target" ]; then
        echo "fuzz: $build/fuzz/$target is missing (build with -DVFE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++)" >&2
        exit 1
    fi
    mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
    cp -r "$seeds". "$work/$target/corpus/"
    targets+=("$target")
done

echo "== fuzz ${targets[*]}: side by side, ${seconds}s each"
pids=()
for target in "${targets[@]}"; do
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
        -max_len=16384 -len_control=0 -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" \
        >"$work/$target/log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        # The last status line tells how far the run got: executions a second, corpus, input size.
        line=$(grep -E '^#[0-9]+' "$work/$target/log" | tail -1 || true)
        echo "fuzz $target: ${line:-no status line} | $(tail -1 "$work/$target/log")"
    else
        status=1
        echo "== fuzz $target failed:"
        tail -40 "$work/$target/log"
        for a in "$work/$target/artifacts"/*; do
            [ -e "$a" ] || continue
            mkdir -p "$build/fuzz-crashes"
            cp "$a" "$build/fuzz-crashes/"
            echo "fuzz: $target failed; input kept in $build/fuzz-crashes/$(basename "$a")" >&2
        done
    fi
done
exit $status
