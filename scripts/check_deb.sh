#!/usr/bin/env bash
# Builds the Debian package, installs it with apt into a fresh Debian 12 system made by debootstrap
# (a clean machine: nothing but the minimal base), and checks that the installed program opens its
# window under Xvfb. Needs root and Debian's package mirror; takes a few minutes.
#   bash scripts/check_deb.sh [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${PELLIVANT_BUILD_DIR:-build}"
root="${1:-$build_dir/clean-root}"
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"

command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y debootstrap
cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target pellivant >/dev/null
(cd "$build_dir" && cpack -G DEB >/dev/null)
deb="$(ls "$build_dir"/pellivant_*_amd64.deb | head -n 1)"

if [ ! -x "$root/usr/bin/apt-get" ]; then
    debootstrap --variant=minbase bookworm "$root" "$mirror"
fi
cleanup() { umount "$root/proc" 2>/dev/null || true; }
trap cleanup EXIT
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/pellivant.deb"
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get update -q
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q /tmp/pellivant.deb
# The check's own tools: a virtual X server and a window lister.
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends xvfb xauth x11-utils

chroot "$root" /bin/sh -c '
    test -x /usr/bin/pellivant && test -f /usr/share/applications/io.kestrane.Pellivant.desktop
    xvfb-run -a sh -c "pellivant & program=\$!; sleep 5; xwininfo -root -tree | grep -F \"Kestrane - Pellivant\"; kill \$program"
' | tee "$build_dir/check_deb.log"
grep -q '"Kestrane - Pellivant"' "$build_dir/check_deb.log"
echo "The package installed on a clean Debian 12 and its program opened its window."
