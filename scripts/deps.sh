#!/usr/bin/env bash
# Installs the Debian packages a purpose needs when any is missing: deps.sh run|install|test
set -euo pipefail

build=(cmake make g++ pkg-config qt6-base-dev qt6-base-dev-tools libx11-dev libfontconfig-dev libnotify-dev libgtest-dev libgmock-dev libbenchmark-dev)
run=(qt6-qpa-plugins libnotify4 fonts-dejavu-core fonts-liberation2 libgl-dev xdg-utils)
install=(desktop-file-utils)
test=(ninja-build xvfb xauth x11-utils dbus-daemon python3-dbus python3-gi clang clang-format libclang-rt-dev imagemagick openbox desktop-file-utils libglib2.0-bin xdotool git)

want=("${build[@]}" "${run[@]}")
case "${1:-run}" in
install) want+=("${install[@]}") ;;
test) want+=("${test[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "packages: all ${#want[@]} installed"
    exit 0
fi

echo "packages: installing ${missing[*]} (apt-get; a minute or more when many are missing)"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq || true
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
