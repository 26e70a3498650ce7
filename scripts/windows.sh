#!/usr/bin/env bash
# Builds Pellivant for 64-bit Windows on Debian 12, runs its tests under Wine and makes its installer.
#
#   bash scripts/windows.sh build     pellivant.exe with the files it needs beside it, in build-windows/
#   bash scripts/windows.sh test      build, then run the Windows tests under Wine; exits with their status
#   bash scripts/windows.sh package   build, make the NSIS installer and the portable zip (with FFmpeg
#                                     and deno), then install it, try the installed ffmpeg.exe, start
#                                     the program (screenshot in build-windows/window.png), uninstall
#                                     it, and install it once more through its pages under Wine; exits
#                                     non-zero when any of that fails
#   bash scripts/windows.sh qt        only build the Windows Qt (the first step of the others)
#   bash scripts/windows.sh ffmpeg    only build ffmpeg.exe and ffprobe.exe (cached like the Qt)
#   bash scripts/windows.sh qt-ready  exit with 0 when that Qt is already built with today's options
#
# Cross-compiled with Debian's MinGW-w64 against Qt 6.4.2's qtbase, which is built from Debian's own
# qt6-base source package the first time (about an hour on two cores) into a cache outside the build
# folder, so that rebuilding Pellivant never rebuilds Qt. Only missing Debian packages are installed.
#
# PELLIVANT_WINDOWS_QT       the Windows Qt prefix (default ~/.cache/pellivant/qt-6.4.2-mingw-w64)
# PELLIVANT_WINDOWS_FFMPEG   the Windows FFmpeg folder (default ~/.cache/pellivant/ffmpeg-mingw-w64)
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
# The installer, a look at the installed program's window (xwininfo, import), the keys pressed on the
# installer's pages (xdotool), and Debian's FFmpeg, which makes the media the installed one is tried on.
PACKAGE_PACKAGES=(nsis x11-utils imagemagick xdotool ffmpeg)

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

# Sets up a private apt configuration in $1: the machine's own mirror for this release, as deb and
# deb-src, with lists and cache of its own, so nothing under /etc/apt or /var changes. Leaves its
# options in apt_options and updates its lists.
private_apt() {
    local into="$1" codename uri key options entry mirrors_found
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    mapfile -t mirrors_found < <(debian_mirrors "$codename" | awk '!seen[$1]++')
    if [ ${#mirrors_found[@]} -eq 0 ]; then
        echo "No Debian mirror for '$codename' is named in this machine's apt sources." >&2
        return 1
    fi
    local apt_dir="$into/apt"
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
    apt_options=(
        -o "Dir::Etc::SourceList=$apt_dir/sources.list"
        -o "Dir::Etc::SourceParts=$apt_dir/parts"
        -o "Dir::State::Lists=$apt_dir/lists"
        -o "Dir::Cache=$apt_dir/cache"
    )
    if [ "$(id -u)" -eq 0 ]; then
        # apt's unprivileged download user cannot write into this private folder.
        apt_options+=(-o "APT::Sandbox::User=root")
    fi
    TMPDIR="$into" apt-get "${apt_options[@]}" -q update >"$into/apt.log" 2>&1 || {
        tail -n 5 "$into/apt.log" >&2
        return 1
    }
}

# Downloads Debian source packages (NAME or NAME=VERSION, unpacked by dpkg-source, which applies
# Debian's own patches) and then binary packages (after "--", as .deb files) into $1.
fetch_debian_files() {
    local into="$1" name sources=() binaries=()
    shift
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        sources+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    binaries=("$@")
    private_apt "$into"
    log "Fetching from Debian: ${sources[*]} (source)${binaries[*]:+ and ${binaries[*]}}"
    (
        cd "$into"
        for name in "${sources[@]}"; do
            TMPDIR="$into" apt-get "${apt_options[@]}" -q source --download-only "$name"
        done
        for name in "${binaries[@]}"; do
            TMPDIR="$into" apt-get "${apt_options[@]}" -q download "$name"
        done
    ) >>"$into/apt.log" 2>&1 || {
        tail -n 5 "$into/apt.log" >&2
        return 1
    }
}

# Unpacks the Debian source package NAME fetched into $2 as the folder $3, with Debian's patches.
unpack_debian_source() {
    local name="$1" from="$2" into="$3" dsc
    dsc="$(find "$from" -maxdepth 1 -name "${name}_*.dsc" -print -quit)"
    dpkg-source --no-check -x "$dsc" "$into" >"$from/unpack-$name.log" 2>&1 || {
        tail -n 5 "$from/unpack-$name.log" >&2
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
    local work="$qt_prefix.work" step source
    install_packages "${BUILD_PACKAGES[@]}"
    if [ -f "$work/build/build.ninja" ] && [ -d "$work/qtbase" ]; then
        # An earlier run was interrupted or failed while compiling: go on from where it stopped.
        log "Resuming the Windows Qt $QT_VERSION build in $work"
    else
        log "Building Windows Qt $QT_VERSION once, into $qt_prefix (work folder $work)"
        rm -rf "$work" "$qt_prefix"
        mkdir -p "$work/download"
        step=$(date +%s)
        # The source of the installed host tools' version, so that moc and the libraries agree.
        fetch_debian_files "$work/download" "qt6-base=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)" -- libwine-dev
        unpack_debian_source qt6-base "$work/download" "$work/qtbase"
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

# --- FFmpeg for Windows ---------------------------------------------------------------------------

# ffmpeg.exe and ffprobe.exe go beside pellivant.exe: yt-dlp joins a video's separate picture and sound
# streams with FFmpeg, makes MP3 files with it and reads streams with ffprobe. Both are built once from
# Debian's own ffmpeg source package, with LAME from Debian's lame source package for MP3, into a cache
# beside the Windows Qt. They are cut down to what yt-dlp asks of them and built without GPL or nonfree
# parts, so they are under the LGPL (version 2.1 or later for FFmpeg, 2 or later for LAME); the licence
# texts go beside them.
FFMPEG_OPTIONS=(
    --disable-everything
    --disable-autodetect
    --disable-doc
    --disable-debug
    --disable-ffplay
    --disable-network
    --disable-shared
    --enable-static
    --enable-w32threads
    --enable-libmp3lame
    --enable-swresample
    --enable-swscale
    # yt-dlp names its files "file:..." and reads some results from a pipe.
    --enable-protocol=file,pipe
    # What YouTube serves and yt-dlp saves: MP4/M4A, WebM/Matroska, MP3, Ogg/Opus, raw AAC; ffmetadata
    # for chapters and tags.
    --enable-demuxer=mov,matroska,mp3,aac,ogg,wav,flac,ffmetadata
    --enable-muxer=mp4,ipod,mov,matroska,webm,mp3,adts,ogg,opus,wav,flac,ffmetadata
    --enable-parser=aac,aac_latm,h264,hevc,av1,vp8,vp9,opus,vorbis,mpegaudio,flac
    # Decoders only for sound, which MP3 extraction decodes; pictures are only ever copied.
    --enable-decoder=aac,aac_latm,mp3,mp3float,opus,vorbis,flac,pcm_s16le,pcm_f32le
    --enable-encoder=libmp3lame,aac,pcm_s16le
    --enable-bsf=aac_adtstoasc,extract_extradata,h264_mp4toannexb,hevc_mp4toannexb,vp9_superframe,setts,null
    --enable-filter=aresample,aformat,anull,atrim,null,format,trim,scale,volume
)
LAME_OPTIONS=(--disable-shared --enable-static --disable-frontend --disable-gtktest --disable-decoder)

# The key of how FFmpeg is built: its options, the build step itself and the tool chain file.
ffmpeg_options_key() {
    { printf '%s\n' "${FFMPEG_OPTIONS[@]}" "${LAME_OPTIONS[@]}"; declare -f build_ffmpeg; cat "$repo/cmake/mingw-w64-x86_64.cmake"; } |
        sha256sum | cut -c1-16
}

ffmpeg_is_built() {
    [ -f "$ffmpeg_prefix/bin/ffmpeg.exe" ] && [ -f "$ffmpeg_prefix/bin/ffprobe.exe" ] &&
        [ "$(cat "$ffmpeg_prefix/.pellivant-ffmpeg-complete" 2>/dev/null)" = "$(ffmpeg_options_key)" ]
}

build_ffmpeg() {
    if ffmpeg_is_built; then
        log "FFmpeg for Windows is ready in $ffmpeg_prefix"
        return
    fi
    local work="$ffmpeg_prefix.work" started cc=x86_64-w64-mingw32-gcc-posix
    install_packages "${BUILD_PACKAGES[@]}" nasm
    started=$(date +%s)
    rm -rf "$work" "$ffmpeg_prefix"
    mkdir -p "$work/download" "$work/deps"
    log "Building FFmpeg for Windows once, into $ffmpeg_prefix (work folder $work)"
    fetch_debian_files "$work/download" ffmpeg lame
    unpack_debian_source lame "$work/download" "$work/lame"
    unpack_debian_source ffmpeg "$work/download" "$work/ffmpeg"

    log "Compiling LAME with $jobs jobs"
    (
        cd "$work/lame"
        # Debian's patches touch the autotools inputs; the shipped configure is used as it is.
        ./configure --host=x86_64-w64-mingw32 CC="$cc" --prefix="$work/deps" "${LAME_OPTIONS[@]}" \
            ACLOCAL=true AUTOCONF=true AUTOMAKE=true AUTOHEADER=true
        make -j"$jobs" ACLOCAL=true AUTOCONF=true AUTOMAKE=true AUTOHEADER=true
        make install ACLOCAL=true AUTOCONF=true AUTOMAKE=true AUTOHEADER=true
    ) >"$work/lame.log" 2>&1 || {
        tail -n 30 "$work/lame.log" >&2
        return 1
    }

    log "Compiling FFmpeg with $jobs jobs; progress in $work/ffmpeg.log"
    (
        cd "$work/ffmpeg"
        # ffmpeg -version shows how it was configured: relative folders keep this machine's out of it.
        ./configure --enable-cross-compile --target-os=mingw32 --arch=x86_64 \
            --cross-prefix=x86_64-w64-mingw32- --cc="$cc" --pkg-config=false \
            --prefix=/ \
            --extra-cflags="-I../deps/include" \
            --extra-ldflags="-L../deps/lib -static" \
            --extra-version="pellivant" \
            "${FFMPEG_OPTIONS[@]}"
        make -j"$jobs"
        make install DESTDIR="$work/install"
    ) >"$work/ffmpeg.log" 2>&1 || {
        grep -B 2 -A 12 -m 3 -E 'error:|ERROR' "$work/ffmpeg.log" >&2 || tail -n 30 "$work/ffmpeg.log" >&2
        return 1
    }

    mkdir -p "$ffmpeg_prefix/bin" "$ffmpeg_prefix/licenses"
    cp "$work/install/bin/ffmpeg.exe" "$work/install/bin/ffprobe.exe" "$ffmpeg_prefix/bin/"
    x86_64-w64-mingw32-strip "$ffmpeg_prefix/bin/ffmpeg.exe" "$ffmpeg_prefix/bin/ffprobe.exe"
    cp "$work/ffmpeg/LICENSE.md" "$ffmpeg_prefix/licenses/FFmpeg-LICENSE.md"
    cp "$work/ffmpeg/COPYING.LGPLv2.1" "$ffmpeg_prefix/licenses/FFmpeg-COPYING.LGPLv2.1"
    cp "$work/lame/COPYING" "$ffmpeg_prefix/licenses/LAME-COPYING"
    local ffmpeg_version lame_version
    ffmpeg_version="$(basename "$(find "$work/download" -maxdepth 1 -name 'ffmpeg_*.dsc' -print -quit)" .dsc)"
    lame_version="$(basename "$(find "$work/download" -maxdepth 1 -name 'lame_*.dsc' -print -quit)" .dsc)"
    {
        echo "ffmpeg.exe and ffprobe.exe for x86_64-w64-mingw32, built $(date -u +%Y-%m-%dT%H:%MZ)"
        echo "from Debian's source packages ${ffmpeg_version/_/ } and ${lame_version/_/ }, in $(minutes "$(seconds_since "$started")") on $(nproc) cores"
        echo "FFmpeg configured with: ${FFMPEG_OPTIONS[*]}"
        echo "LAME configured with: ${LAME_OPTIONS[*]}"
    } | tee "$ffmpeg_prefix/licenses/FFmpeg-build.txt"
    ffmpeg_options_key >"$ffmpeg_prefix/.pellivant-ffmpeg-complete"
    rm -rf "$work"
}

# --- deno for Windows -----------------------------------------------------------------------------

# deno, the JavaScript runtime current yt-dlp needs for YouTube, goes beside pellivant.exe in the
# installer and the zip. It comes from the npm registry's @deno/win32-x64 package, fetched with this
# machine's own npm and its configuration; its licence text (MIT) from the deno package of the same
# version, which the platform packages leave out. Both packages' SHA-256 are recorded here and checked.
DENO_VERSION=2.9.6
DENO_PACKAGE_SHA256=559b622e642210e0f0af0e4581953a0a9679a21968a57b7dc8a1b1a91d09b67f
DENO_LICENSE_PACKAGE_SHA256=d4c2483499454d33bcf4a45e984967ad0506b900de8e4f768e54c4738ded20ca

# Fetches the npm package $1 into $2 and checks it against the SHA-256 $3; prints the tarball's path.
fetch_npm_package() {
    local package="$1" work="$2" expected="$3" tarball checksum
    if ! (cd "$work" && npm pack "$package" --pack-destination "$work") >"$work/npm.log" 2>&1; then
        tail -n 5 "$work/npm.log" >&2
        return 1
    fi
    tarball="$work/$(tail -n 1 "$work/npm.log")"
    checksum="$(sha256sum "$tarball" | cut -d' ' -f1)"
    if [ "$checksum" != "$expected" ]; then
        echo "The npm package $package has the SHA-256 $checksum, not the recorded $expected." >&2
        return 1
    fi
    echo "$tarball"
}

fetch_deno() {
    local into="$cache_home/deno-$DENO_VERSION-win32-x64" work tarball
    deno_exe="$into/deno.exe"
    deno_license="$into/LICENSE"
    if [ -f "$deno_exe" ] && [ -f "$deno_license" ]; then
        log "deno $DENO_VERSION for Windows is ready in $into"
        return
    fi
    # Any npm will do, Debian's or one that came with another Node.js.
    command -v npm >/dev/null || install_packages npm
    work="$(mktemp -d)"
    log "Fetching deno $DENO_VERSION for Windows (@deno/win32-x64) and its licence with npm"
    if tarball="$(fetch_npm_package "@deno/win32-x64@$DENO_VERSION" "$work" "$DENO_PACKAGE_SHA256")" &&
        tar -xzf "$tarball" -C "$work" package/deno.exe && rm -f "$tarball" &&
        tarball="$(fetch_npm_package "deno@$DENO_VERSION" "$work" "$DENO_LICENSE_PACKAGE_SHA256")" &&
        tar -xzf "$tarball" -C "$work" package/LICENSE; then
        mkdir -p "$into"
        mv "$work/package/deno.exe" "$deno_exe"
        mv "$work/package/LICENSE" "$deno_license"
        rm -rf "$work"
    else
        rm -rf "$work"
        return 1
    fi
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
    # Wine's processes started without a screen end here, or the next program started would share
    # their desktop and open no window.
    wineserver --wait
}

# The installed ffmpeg.exe does what yt-dlp asks of it, with yt-dlp's own arguments: join a video's
# picture (H.264 in MP4) and sound (AAC in M4A) into one MP4, and make MP3 files from AAC and from
# Opus in WebM (YouTube's two sound streams); the installed ffprobe.exe then reads what was made.
check_installed_ffmpeg() {
    local bin="$1/bin" media="$WINEPREFIX/drive_c/windows/temp/pellivant-media" failures=0
    local win='C:\windows\temp\pellivant-media\'
    rm -rf "$media"
    mkdir -p "$media"
    ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -t 3 -c:v libx264 -pix_fmt yuv420p "$media/video.mp4"
    ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:a aac "$media/audio.m4a"
    ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -c:a libopus "$media/audio.webm"

    # Prints "codec,type" for each stream and the length in whole seconds, as the installed ffprobe reads them.
    probe() {
        wine "$bin/ffprobe.exe" -v error -show_entries stream=codec_name,codec_type -of csv=p=0 "$win$1" 2>&1 | tr -d '\r' | tr '\n' ' '
        wine "$bin/ffprobe.exe" -v error -show_entries format=duration -of csv=p=0 "$win$1" 2>&1 | tr -d '\r' | cut -d. -f1
    }
    # Runs the installed ffmpeg.exe as yt-dlp does; $1 is what it makes, $2 what ffprobe must read in it.
    made() {
        local name="$1" expected="$2" read_back
        shift 2
        if ! wine "$bin/ffmpeg.exe" -y -loglevel repeat+info "$@" "file:$win$name" >"$media/$name.log" 2>&1; then
            echo "FAIL: the installed ffmpeg.exe could not make $name:" >&2
            tail -n 5 "$media/$name.log" >&2
            failures=$((failures + 1))
            return
        fi
        read_back="$(probe "$name")"
        if [ "$read_back" = "$expected" ]; then
            log "The installed ffmpeg.exe made $name; ffprobe.exe reads: $read_back"
        else
            echo "FAIL: in $name the installed ffprobe.exe reads '$read_back', not '$expected'" >&2
            failures=$((failures + 1))
        fi
    }
    made joined.mp4 "h264,video aac,audio 3" -i "file:${win}video.mp4" -i "file:${win}audio.m4a" \
        -c copy -map 0:v:0 -map 1:a:0 -movflags +faststart
    made from-m4a.mp3 "mp3,audio 3" -i "file:${win}audio.m4a" -vn -acodec libmp3lame -b:a 192k
    made from-webm.mp3 "mp3,audio 3" -i "file:${win}audio.webm" -vn -acodec libmp3lame -q:a 5
    rm -rf "$media"
    # Wine's processes started without a screen end here, so that the program started next opens its
    # window on the virtual screen.
    wineserver --wait
    [ "$failures" -eq 0 ]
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
    local file
    for file in bin/ffmpeg.exe bin/ffprobe.exe bin/deno.exe bin/pellivant-update-engine.exe bin/pellivant-turn.exe \
        licenses/FFmpeg-COPYING.LGPLv2.1 licenses/LAME-COPYING licenses/deno-LICENSE licenses/Qt-LGPL-3; do
        if [ ! -f "$install_dir/$file" ]; then
            echo "FAIL: the install put no $file into $install_dir" >&2
            failures=$((failures + 1))
        fi
    done
    check_installed_ffmpeg "$install_dir" || failures=$((failures + 1))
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

    # On the same screen: Wine started without a reachable screen leaves the next start without one.
    log "Uninstalling silently: Uninstall.exe /S"
    wine "C:\\Program Files\\Pellivant\\Uninstall.exe" /S
    # The uninstaller runs from a copy of itself in the temporary folder; this waits for that one too.
    wineserver --wait
    stop_screen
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

# The installer as a user clicks through it: Enter on each page (its default button) goes through the
# welcome, licence, folder and Start-menu pages and installs; Enter on the last page, whose two boxes
# are ticked, gets yt-dlp at once and starts Pellivant. The last page and the update's console window
# are kept as screenshots (build-windows/installer-finish.png, installer-update.png).
check_finish_page() {
    local installer="$1" install_dir="$WINEPREFIX/drive_c/Program Files/Pellivant" setup window=""
    local failures=0 update_seen="" program_seen="" page
    start_screen
    log "Installing as a user does, pressing Enter on each page"
    wine "$installer" >"$build_dir/installer-run.log" 2>&1 &
    setup=$!
    for _ in $(seq 1 60); do
        window="$(xdotool search --name 'Pellivant.*Setup' 2>/dev/null | head -n 1 || true)"
        [ -n "$window" ] && break
        sleep 1
    done
    # A moment for the first page to be drawn; then exactly the four pages before the installing one,
    # since an Enter more would land on the last page.
    sleep 3
    for page in welcome licence folder start-menu; do
        [ -n "$window" ] && xdotool windowfocus --sync "$window" key Return 2>/dev/null || true
        sleep 2
    done
    # The Start-menu entries are the install's last step; the installing page then goes on by itself.
    for _ in $(seq 1 120); do
        [ -n "$(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -iname 'Pellivant.lnk' -print -quit)" ] && break
        sleep 1
    done
    sleep 5
    if [ -z "$window" ] || [ ! -f "$install_dir/Uninstall.exe" ] || ! kill -0 "$setup" 2>/dev/null; then
        import -window root "$build_dir/installer-stuck.png" 2>/dev/null || true
        echo "FAIL: the installer did not reach its last page (window: ${window:-none}; $( [ -f "$install_dir/Uninstall.exe" ] && echo installed || echo "not installed"); $(kill -0 "$setup" 2>/dev/null && echo running || echo ended); the screen: $build_dir/installer-stuck.png)" >&2
        kill "$setup" 2>/dev/null || true
        stop_screen
        return 1
    fi
    import -window "$window" "$build_dir/installer-finish.png"
    xdotool windowfocus --sync "$window" key Return
    for _ in $(seq 1 300); do
        pgrep -f 'bin.pellivant-update-engine\.exe' >/dev/null && update_seen=yes
        pgrep -f 'bin.pellivant\.exe' >/dev/null && program_seen=yes
        [ -n "$update_seen" ] && [ -n "$program_seen" ] && break
        sleep 0.1
    done
    if [ -n "$update_seen" ]; then
        log "The last page's ticked box started pellivant-update-engine.exe (screenshot: $build_dir/installer-finish.png)"
        # Its console shows its steps; here it cannot reach github.com and says so.
        sleep 5
        window="$(xdotool search --name 'pellivant-update-engine' 2>/dev/null | head -n 1 || true)"
        [ -n "$window" ] && import -window "$window" "$build_dir/installer-update.png" &&
            log "The update's console window: $build_dir/installer-update.png"
    else
        echo "FAIL: finishing the installer did not start pellivant-update-engine.exe" >&2
        failures=$((failures + 1))
    fi
    if [ -n "$program_seen" ]; then
        log "The last page's other ticked box started pellivant.exe"
    else
        echo "FAIL: finishing the installer did not start pellivant.exe" >&2
        failures=$((failures + 1))
    fi
    wait "$setup" 2>/dev/null || true
    wine taskkill /f /im pellivant-update-engine.exe >/dev/null 2>&1 || true
    wine taskkill /f /im pellivant.exe >/dev/null 2>&1 || true
    wineserver --wait
    stop_screen
    wine "C:\\Program Files\\Pellivant\\Uninstall.exe" /S
    wineserver --wait
    # What the update made for this user (it found no release here) goes too.
    rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/Pellivant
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
        bin/Qt6Network.dll bin/tls/qschannelbackend.dll bin/deno.exe bin/ffmpeg.exe bin/ffprobe.exe \
        licenses/FFmpeg-COPYING.LGPLv2.1 licenses/LAME-COPYING licenses/deno-LICENSE licenses/Qt-LGPL-3 \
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
ffmpeg_prefix="${PELLIVANT_WINDOWS_FFMPEG:-$cache_home/ffmpeg-mingw-w64}"
build_dir="$(realpath -m "${PELLIVANT_WINDOWS_BUILD_DIR:-build-windows}")"
jobs="${PELLIVANT_WINDOWS_JOBS:-$(nproc)}"
WINEPREFIX="${WINEPREFIX:-$cache_home/wine}"
screen_pid=""
trap stop_screen EXIT

case "$mode" in
qt)
    build_qt
    ;;
ffmpeg)
    build_ffmpeg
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
    build_ffmpeg
    build_pellivant -DBUILD_TESTING=OFF -DPELLIVANT_WINDOWS_DENO="$deno_exe" \
        -DPELLIVANT_WINDOWS_DENO_LICENSE="$deno_license" -DPELLIVANT_WINDOWS_FFMPEG="$ffmpeg_prefix"
    prepare_wine
    make_packages
    check_installer "$installer"
    check_finish_page "$installer"
    ;;
*)
    usage
    ;;
esac
