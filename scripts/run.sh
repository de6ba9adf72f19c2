#!/usr/bin/env bash
# Builds the launcher and starts it in the current directory (the game's directory).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh" run
mkdir -p "$here/build"
bash "$here/scripts/build.sh" "$here/build" -DVFE_BUILD_TESTS=OFF -DVFE_BUILD_BENCH=OFF
exec "$here/build/VarnokFE.exe"
