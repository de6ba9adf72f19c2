#!/usr/bin/env bash
# Builds the launcher, puts it and varnok-run into the current directory (the game's directory,
# which holds varnok.exe) and starts it there, so that its store VarnokFE.ini lies in the game
# directory from the first start on: the one store that install.sh, its menu entry and
# varnok-run use too. Says each step as it starts: the packages, the configure and build (a
# first build takes about half a minute on 8 cores, a later one only rebuilds what changed),
# what was put where, the start.
# VFE_BUILD_DIR=<tree> takes VarnokFE.exe and varnok-run from a tree built already, without a
# build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
me=run.sh
game=$(pwd -P)
die() {
    echo "$me: $*" >&2
    exit 1
}
# The source tree is no game directory; executables put there would only be in the way.
case "$game/" in
"$(cd "$here" && pwd -P)"/*)
    die "start it in the game's directory (the one that holds varnok.exe), e.g.: cd GAME_DIR && bash $here/scripts/run.sh"
    ;;
esac
[ -w "$game" ] || die "the game directory cannot be written: $game"
if [ -z "$(LC_ALL=C find -L "$game" -mindepth 1 -maxdepth 1 -type f -iname varnok.exe -print -quit 2>/dev/null)" ]; then
    echo "$me: warning: $game holds no varnok.exe; the launcher's Run needs it there" >&2
fi

if [ -n "${VFE_BUILD_DIR:-}" ]; then
    build=$VFE_BUILD_DIR
    echo "$me: build: taken from $build"
else
    echo "$me: packages: checking the Debian packages the launcher needs"
    bash "$here/scripts/deps.sh" run
    build="$here/build"
    mkdir -p "$build"
    [ -f "$build/VarnokFE.exe" ] ||
        echo "$me: a first build: about half a minute on 8 cores, longer on fewer or busy ones"
    bash "$here/scripts/build.sh" "$build" -DVFE_BUILD_TESTS=OFF -DVFE_BUILD_BENCH=OFF
fi
for f in VarnokFE.exe varnok-run; do
    [ -x "$build/$f" ] || die "no $f in the build tree $build"
done

# Each replaces an older copy by a rename, so a launcher or game still running from it keeps
# its own. The copy is made as a new file in a private folder beside it, so that it comes with
# the source's mode: a file system that keeps no modes (FAT through FUSE) refuses chmod, and
# there the copy is still a program.
tmp=
trap '[ -z "$tmp" ] || rm -rf -- "$tmp"' EXIT
for f in VarnokFE.exe varnok-run; do
    if ! cmp -s -- "$build/$f" "$game/$f"; then
        tmp=$(mktemp -d -- "$game/.$f.XXXXXX")
        cp -- "$build/$f" "$tmp/$f"
        chmod 755 -- "$tmp/$f" 2>/dev/null || true
        [ -x "$tmp/$f" ] || die "$f cannot be made executable in $game"
        mv -fT -- "$tmp/$f" "$game/$f"
        rmdir -- "$tmp"
        tmp=
    fi
done
# Profiles an earlier run.sh kept in the build tree come along once, where the game directory
# has no store yet; the old file stays where it was.
note=
if [ ! -e "$game/VarnokFE.ini" ] && [ -f "$build/VarnokFE.ini" ] && [ "$build" -ef "$here/build" ]; then
    # Whole or not at all: a store cut short here would stand in the way of the next copy.
    tmp=$(mktemp -d -- "$game/.VarnokFE.ini.XXXXXX")
    cp -- "$build/VarnokFE.ini" "$tmp/VarnokFE.ini"
    chmod --reference="$build/VarnokFE.ini" -- "$tmp/VarnokFE.ini" 2>/dev/null || true
    sync -- "$tmp/VarnokFE.ini"
    mv -fT -- "$tmp/VarnokFE.ini" "$game/VarnokFE.ini"
    rmdir -- "$tmp"
    tmp=
    note=", with the profiles of $build/VarnokFE.ini"
fi
echo "$me: put VarnokFE.exe and varnok-run into $game; your profiles are kept in $game/VarnokFE.ini$note"
echo "$me: start: $game/VarnokFE.exe"
exec "$game/VarnokFE.exe"
