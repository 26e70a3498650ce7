#!/usr/bin/env bash
# Builds Pellivant for 64-bit Windows on Debian 12, runs its tests under Wine and makes its installer.
#
#   bash scripts/windows.sh build     pellivant.exe with the files it needs beside it, in build-windows/
#   bash scripts/windows.sh test      build, then run the Windows tests under Wine; exits with their status
#   bash scripts/windows.sh package   build, make the NSIS installer and the portable zip, then install,
#                                     start (screenshot in build-windows/window.png) and uninstall it
#                                     under Wine; exits non-zero when any of that fails
#   bash scripts/windows.sh qt        only build the Windows Qt (the first step of the others)
#   bash scripts/windows.sh qt-ready  exit with 0 when that Qt is already built with today's options
#
# Cross-compiled with Debian's MinGW-w64 against Qt 6.4.2's qtbase, which is built from Debian's own
# qt6-base source package the first time (about an hour on two cores) into a cache outside the build
# folder, so that rebuilding Pellivant never rebuilds Qt. Only missing Debian packages are installed.
#
# PELLIVANT_WINDOWS_QT       the Windows Qt prefix (default ~/.cache/pellivant/qt-6.4.2-mingw-w64)
# PELLIVANT_WINDOWS_BUILD_DIR  the build folder (default build-windows)
# PELLIVANT_WINDOWS_JOBS     parallel compile jobs (default: the number of cores)
# WINEPREFIX                 the Wine prefix (default ~/.cache/pellivant/wine)
set -euo pipefail

QT_VERSION=6.4.2

# What the Windows Qt is built with. The cache's stamp holds a key of these options and of the tool
# chain file, so changing either builds the cache again (a resumed build is configured again).
QT_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DQT_BUILD_BENCHMARKS=OFF
    # Core, Gui, Widgets, Network and Test with the windows and offscreen platforms; nothing else.
    # Network speaks TLS through Windows' own Schannel, as a TLS back-end plugin.
    -DFEATURE_network=ON
    -DFEATURE_ssl=ON
    -DFEATURE_schannel=ON
    -DFEATURE_openssl=OFF
    -DFEATURE_dtls=OFF
    -DFEATURE_brotli=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF
    -DINPUT_opengl=no
    -DFEATURE_vulkan=OFF
    -DFEATURE_pkg_config=OFF
    -DFEATURE_zstd=OFF
    -DFEATURE_icu=OFF
    -DFEATURE_jpeg=OFF
    # The offscreen platform needs FreeType on Windows; these come from Qt's own bundled copies.
    -DFEATURE_freetype=ON
    -DFEATURE_system_freetype=OFF
    -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_png=OFF
    -DFEATURE_system_zlib=OFF
    -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_doubleconversion=OFF
    # Direct2D stays on: without it Qt 6.4.2's windows platform plugin does not link.
    -DFEATURE_direct2d=ON
)

# Debian packages for the cross build and for running the result under Wine.
BUILD_PACKAGES=(
    cmake
    ninja-build
    # Qt's host tools (moc, rcc, uic) and their CMake files, the same Qt version as the Windows one.
    qt6-base-dev
    qt6-base-dev-tools
    g++-mingw-w64-x86-64-posix
    mingw-w64-tools
    xz-utils
    dpkg-dev
)
# wine64 has no wine command of its own in Debian 12; wine brings /usr/bin/wine, which runs 64-bit programs.
WINE_PACKAGES=(wine64 wine xvfb xauth)
# The installer, and a look at the installed program's window (xwininfo, import).
PACKAGE_PACKAGES=(nsis x11-utils imagemagick)

usage() {
    echo "usage: bash scripts/windows.sh build|test|package|qt|qt-ready" >&2
    exit 2
}

log() {
    echo "[windows] $*"
}

missing_packages() {
    local package status
    for package in "$@"; do
        status="$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)"
        if [ "$status" != "installed" ]; then
            echo "$package"
        fi
    done
}

install_packages() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    if [ ${#missing[@]} -eq 0 ]; then
        return
    fi
    log "Installing: ${missing[*]}"
    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
            exit 1
        fi
        apt=(sudo -n "${apt[@]}")
    fi
    "${apt[@]}" update
    "${apt[@]}" install -y --no-install-recommends \
        -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${missing[@]}"
}

seconds_since() {
    echo $(($(date +%s) - $1))
}

minutes() {
    awk -v s="$1" 'BEGIN { printf "%dm%02ds", s / 60, s % 60 }'
}

# --- Debian sources -------------------------------------------------------------------------------

# Prints "URI SIGNED-BY" for each enabled binary source of this release's main suite in the machine's
# own apt configuration (one-line and deb822 files). SIGNED-BY is "-" when the entry names no key file.
debian_mirrors() {
    local codename="$1" list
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

# Downloads Debian's qt6-base source package (the version of the installed host tools) and the
# libwine-dev binary package into $1, through a private apt configuration: the machine's own mirror
# for this release, as deb and deb-src, with lists and cache of its own, so nothing under /etc/apt or
# /var changes.
fetch_debian_files() {
    local into="$1" codename version apt_dir uri key options entry mirrors_found
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    version="$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)"
    mapfile -t mirrors_found < <(debian_mirrors "$codename" | awk '!seen[$1]++')
    if [ ${#mirrors_found[@]} -eq 0 ]; then
        echo "No Debian mirror for '$codename' is named in this machine's apt sources." >&2
        return 1
    fi
    apt_dir="$into/apt"
    mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    : >"$apt_dir/sources.list"
    for entry in "${mirrors_found[@]}"; do
        uri="${entry% *}"
        key="${entry##* }"
        options=""
        [ "$key" = "-" ] || options="[signed-by=$key] "
        echo "deb ${options}$uri $codename main" >>"$apt_dir/sources.list"
        echo "deb-src ${options}$uri $codename main" >>"$apt_dir/sources.list"
    done
    local apt_options=(
        -o "Dir::Etc::SourceList=$apt_dir/sources.list"
        -o "Dir::Etc::SourceParts=$apt_dir/parts"
        -o "Dir::State::Lists=$apt_dir/lists"
        -o "Dir::Cache=$apt_dir/cache"
    )
    if [ "$(id -u)" -eq 0 ]; then
        # apt's unprivileged download user cannot write into this private folder.
        apt_options+=(-o "APT::Sandbox::User=root")
    fi
    log "Fetching qt6-base $version (source) and libwine-dev from $codename"
    TMPDIR="$into" apt-get "${apt_options[@]}" -q update >"$into/apt.log" 2>&1 || {
        tail -n 5 "$into/apt.log" >&2
        return 1
    }
    (cd "$into" && TMPDIR="$into" apt-get "${apt_options[@]}" -q source --download-only "qt6-base=$version" &&
        TMPDIR="$into" apt-get "${apt_options[@]}" -q download libwine-dev) >>"$into/apt.log" 2>&1 || {
        tail -n 5 "$into/apt.log" >&2
        return 1
    }
}

# --- Qt for Windows -------------------------------------------------------------------------------

# The key of what the Windows Qt is built with: its version, its options and the tool chain file.
qt_options_key() {
    { echo "$QT_VERSION"; printf '%s\n' "${QT_OPTIONS[@]}"; cat "$repo/cmake/mingw-w64-x86_64.cmake"; } |
        sha256sum | cut -c1-16
}

qt_is_built() {
    [ -f "$qt_prefix/lib/cmake/Qt6/Qt6Config.cmake" ] &&
        [ "$(cat "$qt_prefix/.pellivant-qt-complete" 2>/dev/null)" = "$(qt_options_key)" ]
}

# Debian's repacked source has no src/3rdparty/wintab, whose wintab.h the Windows platform plugin
# includes. Wine's LGPL wintab.h and pktdef.h (from libwine-dev, unpacked, not installed) declare the
# same interface; the wrapper gives them <windows.h> first, the API calling convention Qt expects, and
# the two macros of Wine's own windef.h that Wine's header declares its A/W types with.
add_wintab_headers() {
    local qt_source="$1" wine_deb="$2" unpacked="$3" wine_include target
    dpkg-deb -x "$wine_deb" "$unpacked"
    wine_include="$(dirname "$(find "$unpacked" -name wintab.h -path '*windows*' -print -quit)")"
    if [ ! -f "$wine_include/wintab.h" ] || [ ! -f "$wine_include/pktdef.h" ]; then
        echo "libwine-dev has no wintab.h and pktdef.h." >&2
        return 1
    fi
    target="$qt_source/src/3rdparty/wintab"
    mkdir -p "$target"
    cp "$wine_include/wintab.h" "$target/wine_wintab.h"
    cp "$wine_include/pktdef.h" "$target/pktdef.h"
    cat >"$target/wintab.h" <<'EOF'
// Wine's declarations of the Wintab tablet interface, in place of the header Debian's source omits.
#pragma once
#include <windows.h>
#ifndef API
#define API WINAPI
#endif
#ifndef WINELIB_NAME_AW
#ifdef UNICODE
#define WINELIB_NAME_AW(name) name##W
#else
#define WINELIB_NAME_AW(name) name##A
#endif
#endif
#ifndef DECL_WINELIB_TYPE_AW
#define DECL_WINELIB_TYPE_AW(type) typedef WINELIB_NAME_AW(type) type;
#endif
#include "wine_wintab.h"
EOF
}

# Adds how long a step took to the build's record: "STEP SECONDS", one line per run of the step.
record_time() {
    echo "$1 $2" >>"$work/times"
}

recorded_minutes() {
    minutes "$(awk -v step="$1" '$1 == step { total += $2 } END { print total + 0 }' "$work/times")"
}

build_qt() {
    if qt_is_built; then
        log "Windows Qt $QT_VERSION is ready in $qt_prefix"
        return
    fi
    local work="$qt_prefix.work" step dsc source
    install_packages "${BUILD_PACKAGES[@]}"
    if [ -f "$work/build/build.ninja" ] && [ -d "$work/qtbase" ]; then
        # An earlier run was interrupted or failed while compiling: go on from where it stopped.
        log "Resuming the Windows Qt $QT_VERSION build in $work"
    else
        log "Building Windows Qt $QT_VERSION once, into $qt_prefix (work folder $work)"
        rm -rf "$work" "$qt_prefix"
        mkdir -p "$work/download"
        step=$(date +%s)
        fetch_debian_files "$work/download"
        dsc="$(find "$work/download" -maxdepth 1 -name 'qt6-base_*.dsc' -print -quit)"
        # dpkg-source applies Debian's own patches (security fixes among them) to the upstream source.
        dpkg-source --no-check -x "$dsc" "$work/qtbase" >"$work/unpack.log" 2>&1 || {
            tail -n 5 "$work/unpack.log" >&2
            return 1
        }
        record_time fetch "$(seconds_since "$step")"
    fi
    source="$work/qtbase"
    rm -rf "$work/wine"
    add_wintab_headers "$source" "$(find "$work/download" -maxdepth 1 -name 'libwine-dev_*.deb' -print -quit)" \
        "$work/wine"

    local configure_options=(
        -G Ninja
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake"
        -DCMAKE_INSTALL_PREFIX="$qt_prefix"
        -DQT_HOST_PATH=/usr
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
        "${QT_OPTIONS[@]}"
    )
    if [ -d "$qt_prefix" ]; then
        log "The Windows Qt in $qt_prefix was built with other options; building it again"
        rm -rf "$qt_prefix"
    fi
    if [ ! -f "$work/build/build.ninja" ] || [ "$(cat "$work/options-key" 2>/dev/null)" != "$(qt_options_key)" ]; then
        step=$(date +%s)
        cmake -S "$source" -B "$work/build" "${configure_options[@]}" >"$work/configure.log" 2>&1 || {
            tail -n 30 "$work/configure.log" >&2
            return 1
        }
        record_time configure "$(seconds_since "$step")"
        qt_options_key >"$work/options-key"
    fi
    step=$(date +%s)
    log "Compiling Qt with $jobs jobs; progress in $work/compile.log"
    local compiled=0
    cmake --build "$work/build" --parallel "$jobs" >>"$work/compile.log" 2>&1 && compiled=1
    record_time compile "$(seconds_since "$step")"
    if [ "$compiled" -eq 0 ]; then
        grep -B 2 -A 12 -m 3 -E 'FAILED:|error:' "$work/compile.log" >&2 || tail -n 30 "$work/compile.log" >&2
        log "Running this again goes on from where the compiling stopped."
        return 1
    fi
    cmake --install "$work/build" >"$work/install.log" 2>&1 || {
        tail -n 20 "$work/install.log" >&2
        return 1
    }
    local steps build_size prefix_size
    steps="$(awk 'match($0, /^\[[0-9]+\/[0-9]+\]/) { s = substr($0, RSTART + 1, RLENGTH - 2); sub(/.*\//, "", s); print s; exit }' "$work/compile.log")"
    build_size="$(du -sh "$work" | cut -f1)"
    prefix_size="$(du -sh "$qt_prefix" | cut -f1)"
    cp "$work/configure.log" "$qt_prefix/pellivant-qt-configure.log"
    cp "$work/times" "$qt_prefix/pellivant-qt-times.txt"
    {
        echo "Qt $QT_VERSION qtbase for x86_64-w64-mingw32, built $(date -u +%Y-%m-%dT%H:%MZ) on $(nproc) cores"
        echo "fetch and unpack: $(recorded_minutes fetch), configure: $(recorded_minutes configure), compile: $(recorded_minutes compile) ($steps steps, $jobs jobs)"
        echo "disk: installed $prefix_size; work folder $build_size at its largest, removed afterwards"
    } | tee "$qt_prefix/pellivant-qt-build.txt"
    qt_options_key >"$qt_prefix/.pellivant-qt-complete"
    rm -rf "$work"
}

# --- deno for Windows -----------------------------------------------------------------------------

# deno, the JavaScript runtime current yt-dlp needs for YouTube, goes beside pellivant.exe in the
# installer and the zip. It comes from the npm registry's @deno/win32-x64 package, fetched with this
# machine's own npm and its configuration; the package's SHA-256 is recorded here and checked.
DENO_VERSION=2.9.6
DENO_PACKAGE_SHA256=559b622e642210e0f0af0e4581953a0a9679a21968a57b7dc8a1b1a91d09b67f

fetch_deno() {
    local into="$cache_home/deno-$DENO_VERSION-win32-x64" work tarball checksum
    deno_exe="$into/deno.exe"
    if [ -f "$deno_exe" ]; then
        log "deno $DENO_VERSION for Windows is ready in $into"
        return
    fi
    # Any npm will do, Debian's or one that came with another Node.js.
    command -v npm >/dev/null || install_packages npm
    work="$(mktemp -d)"
    log "Fetching deno $DENO_VERSION for Windows (@deno/win32-x64) with npm"
    if ! (cd "$work" && npm pack "@deno/win32-x64@$DENO_VERSION" --pack-destination "$work") >"$work/npm.log" 2>&1; then
        tail -n 5 "$work/npm.log" >&2
        rm -rf "$work"
        return 1
    fi
    tarball="$work/deno-win32-x64-$DENO_VERSION.tgz"
    checksum="$(sha256sum "$tarball" | cut -d' ' -f1)"
    if [ "$checksum" != "$DENO_PACKAGE_SHA256" ]; then
        echo "The @deno/win32-x64 $DENO_VERSION package has the SHA-256 $checksum, not the recorded $DENO_PACKAGE_SHA256." >&2
        rm -rf "$work"
        return 1
    fi
    tar -xzf "$tarball" -C "$work" package/deno.exe
    mkdir -p "$into"
    mv "$work/package/deno.exe" "$deno_exe"
    rm -rf "$work"
}

# --- Pellivant for Windows ------------------------------------------------------------------------

configure_pellivant() {
    cmake -S "$repo" -B "$build_dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
        -DPELLIVANT_WINDOWS_QT="$qt_prefix" \
        -DCMAKE_PREFIX_PATH="$qt_prefix" \
        -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_BUILD_TYPE=Release \
        -DPELLIVANT_STRICT=ON \
        "$@"
}

build_pellivant() {
    local started
    build_qt
    started=$(date +%s)
    configure_pellivant "$@"
    cmake --build "$build_dir" --parallel "$jobs" --target pellivant pellivant_runtime_files pellivant_windows_runtime
    log "pellivant.exe built in $(minutes "$(seconds_since "$started")"): $build_dir/bin/pellivant.exe"
}

# --- Wine -----------------------------------------------------------------------------------------

prepare_wine() {
    install_packages "${WINE_PACKAGES[@]}"
    export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        local started
        started=$(date +%s)
        log "Creating the Wine prefix $WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        # No Mono or Gecko installer dialogs: nothing here needs them.
        WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1
        wineserver --wait
        log "Wine prefix ready in $(minutes "$(seconds_since "$started")")"
    fi
}

# The Windows tests under Wine, through CTest, whose emulator for them is wine (see the toolchain file;
# tests/windows_tests.cmake gives each its Qt settings inside Wine).
run_tests() {
    local started status=0
    started=$(date +%s)
    # Under a virtual screen: Wine's consoles, which a test reads back, need one.
    xvfb-run -a ctest --test-dir "$build_dir" --output-on-failure --timeout 600 "$@" 2>&1 |
        tee "$build_dir/windows-tests.log" || status=1
    [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
    # Nothing of the run stays behind: Wine's own server and desktop process included.
    wineserver --kill 2>/dev/null || true
    log "Windows tests under Wine took $(minutes "$(seconds_since "$started")"); the log is $build_dir/windows-tests.log"
    return "$status"
}

# --- Package ---------------------------------------------------------------------------------------

# A virtual screen for the installed program's window, on a free display number.
start_screen() {
    local number
    for number in $(seq 91 140); do
        if [ ! -e "/tmp/.X11-unix/X$number" ] && [ ! -e "/tmp/.X$number-lock" ]; then
            Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
            screen_pid=$!
            export DISPLAY=":$number"
            local tries
            for tries in $(seq 1 50); do
                [ -e "/tmp/.X11-unix/X$number" ] && return 0
                sleep 0.1
            done
            kill "$screen_pid" 2>/dev/null || true
            screen_pid=""
        fi
    done
    echo "No virtual screen could be started." >&2
    return 1
}

stop_screen() {
    if [ -n "${screen_pid:-}" ]; then
        kill "$screen_pid" 2>/dev/null || true
        wait "$screen_pid" 2>/dev/null || true
        screen_pid=""
    fi
}

# Every file and folder of the Wine prefix's C: drive that an installer could leave behind, and the
# registry's machine and user software keys: Wine's own changing files (temporary files, its logs and
# caches) are left out.
prefix_snapshot() {
    (cd "$WINEPREFIX/drive_c" && find . \( -path ./windows -o -path './users/*/Temp' -o -path './users/*/AppData/Local/Temp' \) -prune -o -print | sort)
    local key
    for key in 'HKLM\Software' 'HKCU\Software'; do
        wine reg export "$key" "C:\\windows\\temp\\snapshot.reg" /y >/dev/null 2>&1 &&
            iconv -f UTF-16LE -t UTF-8 "$WINEPREFIX/drive_c/windows/temp/snapshot.reg" | tr -d '\r' |
            grep '^\[' | grep -v -i -E '\\(Wine|Microsoft\\Windows\\CurrentVersion\\Explorer|Microsoft\\Windows NT\\CurrentVersion\\Fonts)' | sort
    done
}

# Silent install, start and screenshot, silent uninstall: what a Windows user goes through.
check_installer() {
    local installer="$1" install_dir started failures=0
    started=$(date +%s)
    install_dir="$WINEPREFIX/drive_c/Program Files/Pellivant"
    prefix_snapshot >"$build_dir/prefix-before.txt"

    log "Installing silently: wine $(basename "$installer") /S"
    wine "$installer" /S
    wineserver --wait
    if [ ! -f "$install_dir/bin/pellivant.exe" ] || [ ! -f "$install_dir/bin/platforms/qwindows.dll" ]; then
        echo "FAIL: the silent install put no pellivant.exe or platforms\\qwindows.dll into $install_dir" >&2
        return 1
    fi
    log "Installed: $(cd "$install_dir" && find . -type f | wc -l) files, $(du -sh "$install_dir" | cut -f1) in C:\\Program Files\\Pellivant"
    local shortcut
    shortcut="$(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -iname 'Pellivant.lnk' -print -quit)"
    if [ -n "$shortcut" ]; then
        log "Start-menu entry: ${shortcut#"$WINEPREFIX/drive_c/"}"
    else
        echo "FAIL: no Pellivant entry in the Start menu" >&2
        failures=$((failures + 1))
    fi

    start_screen
    log "Starting the installed program on the virtual screen $DISPLAY"
    wine "C:\\Program Files\\Pellivant\\bin\\pellivant.exe" >"$build_dir/installed-run.log" 2>&1 &
    local program=$! window=""
    for _ in $(seq 1 60); do
        # Not there yet: xwininfo fails, which must not end this script.
        window="$(xwininfo -name "Kestrane - Pellivant" 2>/dev/null | awk '/Window id:/ { print $4 }' || true)"
        [ -n "$window" ] && break
        sleep 1
    done
    if [ -n "$window" ]; then
        # A moment for the first paint after the window is mapped.
        sleep 3
        import -window "$window" "$build_dir/window.png"
        log "The window \"Kestrane - Pellivant\" is shown; screenshot: $build_dir/window.png"
    else
        echo "FAIL: the installed program showed no window within 60 seconds" >&2
        failures=$((failures + 1))
    fi
    # Closing the window (taskkill without /f asks it to close) ends the program.
    wine taskkill /im pellivant.exe >/dev/null 2>&1 || true
    local ended=""
    for _ in $(seq 1 20); do
        if ! kill -0 "$program" 2>/dev/null; then
            ended=yes
            break
        fi
        sleep 0.5
    done
    if [ -z "$ended" ]; then
        echo "FAIL: the program did not end when its window was closed" >&2
        failures=$((failures + 1))
        kill "$program" 2>/dev/null || true
    fi
    wait "$program" 2>/dev/null || true
    wineserver --wait
    stop_screen

    log "Uninstalling silently: Uninstall.exe /S"
    wine "C:\\Program Files\\Pellivant\\Uninstall.exe" /S
    # The uninstaller runs from a copy of itself in the temporary folder; this waits for that one too.
    wineserver --wait
    prefix_snapshot >"$build_dir/prefix-after.txt"
    if ! diff -u "$build_dir/prefix-before.txt" "$build_dir/prefix-after.txt" >"$build_dir/prefix-left.diff"; then
        echo "FAIL: the uninstall left these behind (files under C:, registry keys):" >&2
        grep '^[-+][^-+]' "$build_dir/prefix-left.diff" >&2 || true
        failures=$((failures + 1))
    else
        log "Uninstalled: the C: drive and the registry are as they were before the install"
        rm -f "$build_dir/prefix-left.diff"
    fi
    log "Installer check took $(minutes "$(seconds_since "$started")")"
    [ "$failures" -eq 0 ]
}

make_packages() {
    local started
    started=$(date +%s)
    rm -f "$build_dir"/pellivant-*-win64.exe "$build_dir"/pellivant-*-win64.zip
    (cd "$build_dir" && cpack)
    installer="$(find "$build_dir" -maxdepth 1 -name 'pellivant-*-win64.exe' -print -quit)"
    zip_file="$(find "$build_dir" -maxdepth 1 -name 'pellivant-*-win64.zip' -print -quit)"
    if [ -z "$installer" ] || [ -z "$zip_file" ]; then
        echo "CPack made no installer or no zip." >&2
        return 1
    fi
    log "Packages made in $(minutes "$(seconds_since "$started")"): $installer ($(du -h "$installer" | cut -f1)), $zip_file ($(du -h "$zip_file" | cut -f1))"
    # The portable zip holds the program with everything it loads beside it.
    local listing missing=()
    listing="$(cmake -E tar tf "$zip_file")"
    for needed in bin/pellivant.exe bin/pellivant-update-engine.exe bin/pellivant-turn.exe bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll \
        bin/Qt6Network.dll bin/tls/qschannelbackend.dll bin/deno.exe \
        bin/platforms/qwindows.dll bin/styles/qwindowsvistastyle.dll bin/imageformats/qico.dll \
        bin/libstdc++-6.dll bin/libgcc_s_seh-1.dll bin/libwinpthread-1.dll bin/assets/app_icon.ico; do
        grep -q "/$needed\$" <<<"$listing" || missing+=("$needed")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "FAIL: the zip lacks ${missing[*]}" >&2
        return 1
    fi
    log "The zip holds $(grep -vc '/$' <<<"$listing") files, the program's run-time files among them"
}

# --- Main -----------------------------------------------------------------------------------------

mode="${1:-}"
[ $# -gt 0 ] && shift
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"
cache_home="${XDG_CACHE_HOME:-$HOME/.cache}/pellivant"
qt_prefix="${PELLIVANT_WINDOWS_QT:-$cache_home/qt-$QT_VERSION-mingw-w64}"
build_dir="$(realpath -m "${PELLIVANT_WINDOWS_BUILD_DIR:-build-windows}")"
jobs="${PELLIVANT_WINDOWS_JOBS:-$(nproc)}"
WINEPREFIX="${WINEPREFIX:-$cache_home/wine}"
screen_pid=""
trap stop_screen EXIT

case "$mode" in
qt)
    build_qt
    ;;
qt-ready)
    # Exits with 0 when the Windows Qt is cached here, built with today's options.
    qt_is_built
    ;;
build)
    build_pellivant -DBUILD_TESTING=OFF
    ;;
test)
    build_qt
    prepare_wine
    started=$(date +%s)
    configure_pellivant -DBUILD_TESTING=ON
    cmake --build "$build_dir" --parallel "$jobs"
    log "Pellivant and its tests built for Windows in $(minutes "$(seconds_since "$started")")"
    run_tests "$@"
    ;;
package)
    install_packages "${PACKAGE_PACKAGES[@]}"
    fetch_deno
    build_pellivant -DBUILD_TESTING=OFF -DPELLIVANT_WINDOWS_DENO="$deno_exe"
    prepare_wine
    make_packages
    check_installer "$installer"
    ;;
*)
    usage
    ;;
esac
