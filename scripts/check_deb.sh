#!/usr/bin/env bash
# Builds the Debian package, installs it with apt into a fresh Debian 12 system made by debootstrap
# (a clean machine: nothing but the minimal base), and checks that the installed program opens its
# window under Xvfb. Needs root and the Debian archive this machine's apt already uses (its bookworm
# main source, or DEBIAN_MIRROR when set); takes a few minutes.
#   bash scripts/check_deb.sh [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${PELLIVANT_BUILD_DIR:-build}"
root="${1:-$build_dir/clean-root}"

# The URI of the first enabled source for bookworm's main component in apt's own lists, in the
# one-line format (sources.list, *.list) or the deb822 one (*.sources).
apt_archive() {
    local lists=() sources=() file uri=""
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] && lists+=("$file")
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && sources+=("$file")
    done
    if [ ${#lists[@]} -gt 0 ]; then
        uri=$(awk '
            { sub(/#.*/, "") }
            $1 != "deb" { next }
            {
                i = 2
                if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
                if ($(i + 1) != "bookworm") next
                for (j = i + 2; j <= NF; j++) if ($j == "main") { print $i; exit }
            }' "${lists[@]}")
    fi
    if [ -z "$uri" ] && [ ${#sources[@]} -gt 0 ]; then
        uri=$(awk '
            function has(list, word,   n, parts, k) {
                n = split(list, parts, /[ \t]+/)
                for (k = 1; k <= n; k++) if (parts[k] == word) return 1
                return 0
            }
            function stanza_end(   first) {
                if (!found && has(f["types"], "deb") && has(f["suites"], "bookworm") &&
                    has(f["components"], "main") && tolower(f["enabled"]) != "no") {
                    split(f["uris"], first, /[ \t]+/)
                    print first[1]
                    found = 1
                }
                split("", f)
            }
            FNR == 1 && NR > 1 { stanza_end() }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { stanza_end(); next }
            /^[ \t]/ { sub(/^[ \t]+/, ""); f[field] = f[field] " " $0; next }
            {
                field = tolower($0); sub(/:.*/, "", field)
                value = $0; sub(/^[^:]*:[ \t]*/, "", value); sub(/[ \t]+$/, "", value)
                f[field] = value
            }
            END { stanza_end() }' "${sources[@]}")
    fi
    echo "$uri"
}

mirror="${DEBIAN_MIRROR:-$(apt_archive)}"
if [ -z "$mirror" ]; then
    echo "No bookworm main source in /etc/apt/sources.list or /etc/apt/sources.list.d/; set DEBIAN_MIRROR." >&2
    exit 1
fi
echo "Package archive: $mirror"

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
