#!/usr/bin/env bash
# Puts a second, newer real yt-dlp into the build folder for the tests: Debian's backports package,
# fetched from the Debian mirror this machine already uses and unpacked there, never installed.
#
#   bash scripts/fetch_newer_yt_dlp.sh [BUILD_DIR]     (default: build)
#
# The result is BUILD_DIR/engines/yt-dlp-backports/yt-dlp, a launcher that runs the unpacked yt_dlp
# module rather than whatever yt_dlp the interpreter has installed. apt runs with a private sources
# list, package lists and cache, so nothing under /etc/apt or /var changes. A second run finds the
# launcher there and only compiles what is not compiled yet.
set -euo pipefail

build_dir="$(realpath -m "${1:-build}")"
target="$build_dir/engines/yt-dlp-backports"
launcher="$target/yt-dlp"
modules="$target/usr/lib/python3/dist-packages"

# Installing the package would compile its modules (Debian's py3compile); unpacked, they are compiled
# here, or every start of this yt-dlp compiles some thousand modules first (seconds on two cores).
compile_modules() {
    local interpreter
    interpreter="$(sed -n '1s/^#!//p' "$launcher")"
    # Only a speed-up: a module that does not compile here is compiled, or fails, when it is imported.
    "${interpreter:-python3}" -m compileall -q -j 0 "$modules/yt_dlp" >/dev/null ||
        echo "Some of the backports yt-dlp's modules could not be compiled ahead." >&2
}

if [ -x "$launcher" ] && [ -d "$modules/yt_dlp" ]; then
    compile_modules
    echo "The backports yt-dlp is already in $target ($("$launcher" --ignore-config --version 2>/dev/null || echo 'it does not run')); nothing to fetch."
    exit 0
fi

codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
if [ -z "$codename" ]; then
    echo "Cannot tell which Debian release this is (no VERSION_CODENAME in /etc/os-release)." >&2
    exit 1
fi
suite="$codename-backports"

# Prints "URI SIGNED-BY" for each enabled binary source of the release's main suite: the machine's own
# Debian mirrors, whose backports suite sits beside it. SIGNED-BY is "-" when the entry names no key
# file, and apt then checks against its trusted keys.
mirrors() {
    local list
    for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$list" ] || continue
        awk -v suite="$codename" '
            { sub(/#.*/, "") }
            $1 != "deb" { next }
            {
                key = "-"; i = 2
                if ($i ~ /^\[/) {
                    for (; i <= NF; i++) {
                        option = $i; gsub(/[][]/, "", option)
                        if (option ~ /^signed-by=/) key = substr(option, 11)
                        if ($i ~ /\]$/) break
                    }
                    i++
                }
                if ($(i + 1) == suite) print $i, key
            }' "$list"
    done
    for list in /etc/apt/sources.list.d/*.sources; do
        [ -f "$list" ] || continue
        # deb822 stanzas, separated by blank lines; a continuation line (a key written inline) starts
        # with a blank and is not a file name, so it is ignored.
        awk -v suite="$codename" '
            function flush(    n, u, s, found, uris, suites) {
                if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no") {
                    n = split(suites_field, suites, " ")
                    for (s = 1; s <= n; s++) if (suites[s] == suite) found = 1
                    if (found) {
                        n = split(uris_field, uris, " ")
                        for (u = 1; u <= n; u++) print uris[u], (key ~ /^\// ? key : "-")
                    }
                }
                types = ""; uris_field = ""; suites_field = ""; key = ""; enabled = ""
            }
            /^#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]/ { next }
            {
                name = tolower(substr($0, 1, index($0, ":") - 1))
                value = substr($0, index($0, ":") + 1); gsub(/^[ \t]+|[ \t]+$/, "", value)
                if (name == "types") types = value
                else if (name == "uris") uris_field = value
                else if (name == "suites") suites_field = value
                else if (name == "signed-by") key = value
                else if (name == "enabled") enabled = value
            }
            END { flush() }' "$list"
    done
}

mapfile -t found < <(mirrors | awk '!seen[$1]++')
if [ ${#found[@]} -eq 0 ]; then
    echo "No Debian mirror for $codename is named in this machine's apt sources, so $suite cannot be reached." >&2
    exit 1
fi

mkdir -p "$build_dir/engines"
work="$(mktemp -d "$build_dir/engines/.yt-dlp-backports.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial" "$work/download"
apt_options=(
    -o "Dir::Etc::SourceList=$work/sources.list"
    -o "Dir::Etc::SourceParts=$work/parts"
    -o "Dir::State::Lists=$work/lists"
    -o "Dir::Cache=$work/cache"
)
# apt would hand the download to its unprivileged user, who cannot write in this private folder.
if [ "$(id -u)" -eq 0 ]; then
    apt_options+=(-o "APT::Sandbox::User=root")
fi

package=""
for entry in "${found[@]}"; do
    uri="${entry% *}"
    key="${entry##* }"
    options=""
    if [ "$key" != "-" ]; then
        options="[signed-by=$key] "
    fi
    echo "deb ${options}$uri $suite main" >"$work/sources.list"
    echo "Fetching yt-dlp from $suite at $uri"
    # TMPDIR too, so that apt's key check has somewhere to write whoever runs this.
    if TMPDIR="$work" apt-get "${apt_options[@]}" -q update >"$work/apt.log" 2>&1 &&
        (cd "$work/download" && TMPDIR="$work" apt-get "${apt_options[@]}" -q download yt-dlp) \
            >>"$work/apt.log" 2>&1; then
        package="$(find "$work/download" -name 'yt-dlp_*.deb' -print -quit)"
        [ -n "$package" ] && break
    fi
    echo "That failed:" >&2
    grep -E '^(E|W|Err):' "$work/apt.log" | head -n 3 >&2 || true
done
if [ -z "$package" ]; then
    echo "Could not download yt-dlp from $suite on any of this machine's Debian mirrors." >&2
    exit 1
fi
echo "Downloaded $(basename "$package")"

unpacked="$work/unpacked"
dpkg -x "$package" "$unpacked"
if [ ! -d "$unpacked/usr/lib/python3/dist-packages/yt_dlp" ]; then
    echo "$(basename "$package") holds no yt_dlp module under usr/lib/python3/dist-packages." >&2
    exit 1
fi

# The package's own launcher imports yt_dlp from wherever its interpreter finds it, which would be
# the system's older copy; this one puts the unpacked copy first. Whoever loads it under another run
# name (to import the same yt_dlp) gets the path set up without starting a download.
interpreter="$(head -n 1 "$unpacked/usr/bin/yt-dlp" 2>/dev/null || true)"
case "$interpreter" in
'#!'*python3*) ;;
*) interpreter='#!/usr/bin/python3' ;;
esac
cat >"$unpacked/yt-dlp" <<EOF
$interpreter
# -*- coding: utf-8 -*-
# yt-dlp from Debian's $suite package, unpacked beside this file.
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), 'usr', 'lib', 'python3', 'dist-packages'))
from yt_dlp import main

if __name__ == '__main__':
    sys.argv[0] = re.sub(r'(-script\.pyw|\.exe)?$', '', sys.argv[0])
    sys.exit(main())
EOF
chmod 755 "$unpacked/yt-dlp"

rm -rf "$target"
mv "$unpacked" "$target"
compile_modules
echo "Unpacked into $target; its launcher $launcher reports $("$launcher" --ignore-config --version)"
