#!/usr/bin/env bash
# Runs each libFuzzer target briefly on a copy of its seed corpus: fuzz.sh <build-dir> <seconds>
# Fails when a target finds a crash (or an input that breaks one of its checks).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=$2
case "$build" in /*) ;; *) build="$here/$build" ;; esac

work=$(mktemp -d /tmp/vfe-fuzz-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
for seeds in "$here"/fuzz/corpus/*/; do
    target=$(basename "$seeds")
    exe="$build/fuzz/$target"
    if [ ! -x "$exe" ]; then
        echo "fuzz: $exe is missing (build with -DVFE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++)" >&2
        exit 1
    fi
    mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
    cp -r "$seeds". "$work/$target/corpus/"
    echo "== fuzz $target for ${seconds}s"
    if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$exe" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=65536 \
        -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" \
        >"$work/$target/log" 2>&1; then
        tail -1 "$work/$target/log"
    else
        status=1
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
