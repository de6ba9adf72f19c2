#!/usr/bin/env bash
# Installs the launcher into a game's directory for the current user, or takes it out again:
#   install.sh GAME_DIR               build (optimised), copy VarnokFE.exe and varnok-run into
#                                     GAME_DIR, add a desktop entry and the program icon under
#                                     XDG_DATA_HOME
#   install.sh --uninstall GAME_DIR   remove exactly that: the entry, the icons, the executables,
#                                     and the menu entries varnok-run made for GAME_DIR
# The store VarnokFE.ini, .doomrc and the WAD files in GAME_DIR are never touched.
# VFE_BUILD_DIR=<tree> takes VarnokFE.exe and IconWriter from a tree built already, without a build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
me=install.sh

die() {
    echo "$me: $*" >&2
    exit 1
}
usage() {
    echo "usage: $me GAME_DIR | $me --uninstall GAME_DIR" >&2
    exit 2
}

mode=install
case "${1:-}" in
--uninstall)
    mode=uninstall
    shift
    ;;
-h | --help) usage ;;
esac
[ $# -eq 1 ] && [ -n "$1" ] || usage

[ -e "$1" ] || die "the game directory does not exist: $1"
[ -d "$1" ] || die "not a directory: $1"
# Absolute, for the desktop entry; CDPATH must not send a relative name elsewhere.
game=$(CDPATH='' cd -- "$1" && pwd) || die "cannot enter the game directory: $1"
# A directory without any write bit counts as read-only for root too, as files do for the store.
if [ ! -w "$game" ] || [ -z "$(find "$game" -maxdepth 0 -perm /222)" ]; then
    die "the game directory cannot be written: $game"
fi

# The base directory rules: an empty or relative XDG_DATA_HOME is ignored.
data=${XDG_DATA_HOME:-}
case "$data" in /*) ;; *) data="${HOME:?HOME is not set}/.local/share" ;; esac
id=varnok-front-end
entry="$data/applications/$id.desktop"
sizes=(16 32 48 64 128 256)
icon() { echo "$data/icons/hicolor/$1x$1/apps/$id.png"; }

# A string value of a desktop entry: backslash and control characters escaped, and a leading
# blank, which a reader would otherwise drop.
desktop_string() {
    local s=${1//\\/\\\\}
    s=${s//$'\n'/\\n}
    s=${s//$'\t'/\\t}
    s=${s//$'\r'/\\r}
    [ "${s:0:1}" = " " ] && s="\\s${s:1}"
    printf '%s' "$s"
}
# One quoted argument of Exec: ", `, $ and \ escaped inside the quotes, % doubled against field
# codes; then the string escapes, which apply first when the entry is read.
desktop_exec_arg() {
    local s=${1//\\/\\\\}
    s=${s//\"/\\\"}
    s=${s//\`/\\\`}
    s=${s//\$/\\\$}
    s=${s//%/%%}
    desktop_string "\"$s\""
}

# The folders the install made below the data directory, where they are left empty.
remove_empty_folders() {
    local n d
    for n in "${sizes[@]}"; do
        d=$(dirname -- "$(icon "$n")")
        rmdir -- "$d" "$(dirname -- "$d")" 2>/dev/null || true
    done
    rmdir -- "$data/icons/hicolor" "$data/icons" "$data/applications" 2>/dev/null || true
}

# Caches are refreshed only where the desktop keeps one already, and their failure harms nothing.
refresh_caches() {
    if [ -f "$data/applications/mimeinfo.cache" ] && command -v update-desktop-database >/dev/null; then
        update-desktop-database -q "$data/applications" || true
    fi
    if [ -f "$data/icons/hicolor/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
        gtk-update-icon-cache -q -t -f "$data/icons/hicolor" || true
    fi
}

if [ "$mode" = uninstall ]; then
    if [ -e "$game/VarnokFE.exe" ]; then
        rm -f -- "$game/VarnokFE.exe"
        echo "removed $game/VarnokFE.exe"
    fi
    # varnok-run, and the menu entries it made for this directory: their Path is the directory
    # as varnok-run finds itself, links resolved.
    if [ -e "$game/varnok-run" ]; then
        rm -f -- "$game/varnok-run"
        echo "removed $game/varnok-run"
    fi
    real=$(cd -- "$game" && pwd -P)
    for e in "$data"/applications/varnok-run-*.desktop; do
        [ -f "$e" ] && grep -Fxq -- "Path=$(desktop_string "$real")" "$e" || continue
        rm -f -- "$e"
        echo "removed the desktop entry $e"
    done
    # One entry serves the user; it goes only when it is this directory's.
    if [ -f "$entry" ] && grep -Fxq -- "Path=$(desktop_string "$game")" "$entry"; then
        rm -f -- "$entry"
        for n in "${sizes[@]}"; do rm -f -- "$(icon "$n")"; done
        refresh_caches
        echo "removed the desktop entry $entry and its icons"
    elif [ -f "$entry" ]; then
        echo "$me: the desktop entry $entry belongs to another game directory; left as it is" >&2
    fi
    remove_empty_folders
    [ ! -e "$game/VarnokFE.ini" ] || echo "kept your profiles in $game/VarnokFE.ini"
    exit 0
fi

# The launcher matches the game's name without letter case (ASCII), as Windows does: VARNOK.EXE
# from a CD counts.
if [ -z "$(LC_ALL=C find -L "$game" -mindepth 1 -maxdepth 1 -type f -iname varnok.exe -print -quit 2>/dev/null)" ]; then
    echo "$me: warning: $game holds no varnok.exe; the launcher's Run needs it there" >&2
fi

echo "$me: packages: checking the Debian packages the install needs"
bash "$here/scripts/deps.sh" install
if [ -n "${VFE_BUILD_DIR:-}" ]; then
    build=$VFE_BUILD_DIR
    echo "$me: build: taken from $build"
else
    build="$here/build-release"
    [ -f "$build/VarnokFE.exe" ] ||
        echo "$me: a first build: about half a minute on 8 cores, longer on fewer or busy ones"
    bash "$here/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVFE_BUILD_TESTS=OFF \
        -DVFE_BUILD_BENCH=OFF
fi
echo "$me: install: into $game and ${data}"
for f in VarnokFE.exe varnok-run IconWriter; do
    [ -x "$build/$f" ] || die "no $f in the build tree $build"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vfe-install.XXXXXX")
temps=()
cleanup() {
    rm -rf -- "$work"
    [ ${#temps[@]} -eq 0 ] || rm -rf -- "${temps[@]}"
}
trap cleanup EXIT

# The entry is checked before anything is put in place.
{
    echo "[Desktop Entry]"
    echo "Type=Application"
    echo "Version=1.4"
    echo "Name=Varnok Front-End"
    echo "Comment=Keep profiles of settings for Varnok and start the game with one"
    case "$game" in
    *%*)
        # GLib looks for the program of Exec before it expands %%, so it would miss this path;
        # env takes the directory as an argument, where the expansion does happen.
        echo "Exec=env -C $(desktop_exec_arg "$game") ./VarnokFE.exe"
        ;;
    *) echo "Exec=$(desktop_exec_arg "$game/VarnokFE.exe")" ;;
    esac
    echo "Path=$(desktop_string "$game")"
    echo "Icon=$id"
    echo "Terminal=false"
    echo "Categories=Game;ActionGame;"
    echo "StartupWMClass=TVarnokFrontEnd_Vux"
} >"$work/$id.desktop"
desktop-file-validate "$work/$id.desktop" || die "the desktop entry does not validate for $game"

# put_file SOURCE TARGET MODE: TARGET replaces an older copy by a rename, so a running or
# half-copied file is never seen in its place. The copy is made as a new file in a private
# folder beside it, so that it comes with the source's mode: a file system that keeps no modes
# (FAT through FUSE) refuses chmod, and there the copy stays usable. Its name there is no
# .desktop name, which a menu reading the folder could take for an entry.
put_file() {
    local tmp
    tmp=$(mktemp -d -- "$(dirname -- "$2")/.$(basename -- "$2").XXXXXX")
    temps+=("$tmp")
    cp -- "$1" "$tmp/new"
    chmod "$3" -- "$tmp/new" 2>/dev/null || true
    [ ! -x "$1" ] || [ -x "$tmp/new" ] || die "$(basename -- "$2") cannot be made executable in $(dirname -- "$2")"
    mv -fT -- "$tmp/new" "$2"
    rmdir -- "$tmp"
    temps=()
}

put_file "$build/VarnokFE.exe" "$game/VarnokFE.exe" 755
echo "installed $game/VarnokFE.exe"
put_file "$build/varnok-run" "$game/varnok-run" 755
echo "installed $game/varnok-run"

args=()
for n in "${sizes[@]}"; do
    mkdir -p -- "$(dirname -- "$(icon "$n")")"
    args+=("$n" "$(icon "$n")")
done
QT_QPA_PLATFORM=offscreen "$build/IconWriter" "${args[@]}" || die "cannot write the icons"

mkdir -p -- "$data/applications"
put_file "$work/$id.desktop" "$entry" 644
refresh_caches
echo "installed the desktop entry $entry"
# The store beside the launcher is the one run.sh, the menu entry and varnok-run all use.
if [ -e "$game/VarnokFE.ini" ]; then
    echo "$me: your profiles: $game/VarnokFE.ini, kept as it is"
else
    echo "$me: your profiles will be kept in $game/VarnokFE.ini"
fi
