#!/usr/bin/env bash
# Configures and builds one tree: build.sh <dir> [cmake options...]
# Says each step as it starts, and the build's progress as it comes, with either generator: one
# line that counts up on a terminal, a line every tenth of the way in a log. Compiler errors
# show whole.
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
echo "configure: $dir (CMake; its output in $dir.configure.log)"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
jobs=$(nproc)
echo "build: $dir ($jobs jobs)"
tty=0
[ -t 1 ] && tty=1
# mawk (Debian's awk) reads a pipe in blocks unless told otherwise, which would show the
# progress in bursts; other awks read it line by line anyway.
awk=(awk)
case "$(awk -W version 2>&1 || true)" in *mawk*) awk=(awk -W interactive) ;; esac
# The generator's progress, "[ 42%] Building ..." (Makefiles) or "[12/40] Building ..." (Ninja),
# becomes the progress; the rest shows only when it is an error, so that a failed build says why.
if ! cmake --build "$dir" -j"$jobs" 2>&1 | "${awk[@]}" -v tty="$tty" '
    function progress(p) {
        if (tty) { if (p != last) printf "\r  %3d%%", p }
        else if (p >= shown + 10 || (p == 100 && shown < 100)) { printf "  %d%%\n", p; shown = p }
        last = p; fflush()
    }
    /^\[ *[0-9]+%\]/ { progress(substr($0, 2, index($0, "%") - 2) + 0); next }
    /^\[[0-9]+\/[0-9]+\] / {
        split(substr($0, 2, index($0, "]") - 2), n, "/")
        if (n[2] + 0 > 0) progress(int(n[1] * 100 / n[2]))
        next
    }
    / error:|FAILED:|\*\*\*|error: ld returned/ { if (tty && last != "") printf "\n"; last = ""; print; fflush() }
    END { if (tty && last != "") printf "\n" }'; then
    echo "build: failed (the whole output: cmake --build $dir)" >&2
    exit 1
fi
echo "build: done"
