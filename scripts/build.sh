#!/usr/bin/env bash
# Configures and builds one tree: build.sh <dir> [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
# A tree made by another generator cannot be configured again with this one.
for arg in "$@"; do
    case "$arg" in
    -G*)
        want=${arg#-G}
        if [ -f "$dir/CMakeCache.txt" ] &&
            ! grep -qx "CMAKE_GENERATOR:INTERNAL=$want" "$dir/CMakeCache.txt"; then
            rm -rf "$dir"
        fi
        ;;
    esac
done
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j"$(nproc)" 2>&1 | grep -E ' error:|FAILED:|\*\*\*' || true
cmake --build "$dir" -j"$(nproc)" >/dev/null
