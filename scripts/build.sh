#!/usr/bin/env bash
# Configures and builds one tree: build.sh <dir> [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j"$(nproc)" 2>&1 | grep -E ' error:|FAILED:|\*\*\*' || true
cmake --build "$dir" -j"$(nproc)" >/dev/null
