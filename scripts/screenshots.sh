#!/usr/bin/env bash
# Makes the README's pictures: the built launcher runs in a temporary game directory under a
# private Xvfb with Openbox for the window frames, and is driven from outside with xdotool:
#   docs/launcher.png    the Launcher page as it opens
#   docs/key-picker.png  the key picker, opened from a key-define button of the "Keys" page, Q clicked
# The launcher comes from VFE_BUILD_DIR when set, else from install.sh's tree, built here if needed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh" test
if [ -n "${VFE_BUILD_DIR:-}" ]; then
    build=$VFE_BUILD_DIR
else
    build="$here/build-release"
    bash "$here/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVFE_BUILD_TESTS=OFF \
        -DVFE_BUILD_BENCH=OFF
fi
[ -x "$build/VarnokFE.exe" ] || { echo "screenshots.sh: no VarnokFE.exe in $build" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vfe-shots.XXXXXX")
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf -- "$work"
}
trap cleanup EXIT
fail() {
    echo "screenshots.sh: $*" >&2
    exit 1
}
# Polls a command for up to ten seconds.
wait_for() {
    for _ in $(seq 100); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# A display of the tests' range (VFE_TEST_DISPLAYS, 700-899 by default), never one a user's
# session may hold: the first free one, as Xvfb's own lock on each display tells.
range=${VFE_TEST_DISPLAYS:-700-899}
[[ $range =~ ^([0-9]+)-([0-9]+)$ ]] ||
    fail "VFE_TEST_DISPLAYS is not a range such as 100-199: $range"
first=$((10#${BASH_REMATCH[1]})) last=$((10#${BASH_REMATCH[2]}))
((first <= last)) || fail "VFE_TEST_DISPLAYS is not a range such as 100-199: $range"
display=
for ((n = first; n <= last; n++)); do
    rm -f -- "$work/display"
    Xvfb ":$n" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" \
        >/dev/null 2>&1 &
    xvfb=$!
    # The number appears once the server takes connections; a display taken ends Xvfb at once.
    for _ in $(seq 200); do
        kill -0 "$xvfb" 2>/dev/null && ! [ -s "$work/display" ] || break
        sleep 0.05
    done
    if [ -s "$work/display" ]; then
        pids+=("$xvfb")
        display=$n
        break
    fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
done
[ -n "$display" ] || fail "Xvfb did not start on any display of $range"
export DISPLAY=":$display"
unset QT_QPA_PLATFORM
openbox >/dev/null 2>&1 &
pids+=($!)
wait_for xprop -root -notype _NET_SUPPORTING_WM_CHECK || fail "openbox did not start"

mkdir "$work/game"
cp -- "$build/VarnokFE.exe" "$work/game/"
(cd "$work/game" && exec ./VarnokFE.exe) >/dev/null 2>&1 &
pids+=($!)
main=$(timeout 10 xdotool search --sync --onlyvisible --class TVarnokFrontEnd_Vux | head -1) ||
    fail "the launcher's window did not appear"

# The pointer rests in a corner, so that no hint covers the picture; the frame comes along.
shot() {
    xdotool mousemove 1020 760
    sleep 0.5
    import -frame -window "$1" "$work/shot.png"
    convert "$work/shot.png" -strip -define png:exclude-chunks=date,time "$work/out.png"
    mkdir -p "$here/docs"
    mv -f -- "$work/out.png" "$here/docs/$2"
    echo "wrote docs/$2"
}
shot "$main" launcher.png

# Positions in the window's client area: the "Keys" tab, then the key-define button beside Key UP.
xdotool mousemove --window "$main" 474 78 click 1
sleep 0.3
xdotool mousemove --window "$main" 357 106 click 1
picker=$(timeout 10 xdotool search --sync --onlyvisible --name "^Click on key to select it\.$" |
    head -1) || fail "the key picker did not open: the click positions above need adjusting"
# "Q" of the pictured keyboard, so that the label shows a code.
xdotool mousemove --window "$picker" 68 116 click 1
shot "$picker" key-picker.png

# xdotool's remarks about the focus under a bare server are noise here.
xdotool key --window "$picker" Escape 2>/dev/null
xdotool key --window "$main" Escape 2>/dev/null
