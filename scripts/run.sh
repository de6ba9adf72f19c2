#!/usr/bin/env bash
# Builds the launcher and starts it in the current directory (the game's directory). Says each
# step as it starts: the packages, the configure and build (a first build takes about half a
# minute on 8 cores, a later one only rebuilds what changed), the start.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
echo "run.sh: packages: checking the Debian packages the launcher needs"
bash "$here/scripts/deps.sh" run
mkdir -p "$here/build"
[ -f "$here/build/VarnokFE.exe" ] ||
    echo "run.sh: a first build: about half a minute on 8 cores, longer on fewer or busy ones"
bash "$here/scripts/build.sh" "$here/build" -DVFE_BUILD_TESTS=OFF -DVFE_BUILD_BENCH=OFF
echo "run.sh: start: $here/build/VarnokFE.exe in $(pwd)"
exec "$here/build/VarnokFE.exe"
