#!/usr/bin/env bash
# Installs what Pellivant needs on Debian 12, builds it, then starts it or runs its tests.
#
#   bash scripts/setup.sh run     build and start the program (extra arguments go to the program)
#   bash scripts/setup.sh test    check the formatting, build with warnings as errors and library
#                                 assertions on, and run every test; exits with the tests' status. The
#                                 Windows tests run too where Windows Qt is cached (see windows_check)
#
# Never asks a question. Only missing packages are installed, so a second run goes straight to the
# build. PELLIVANT_BUILD_DIR and PELLIVANT_BUILD_TYPE change the build folder (default build/) and
# the CMake build type (default RelWithDebInfo).
set -euo pipefail

# Debian packages for building and running the program.
RUN_PACKAGES=(
    build-essential
    cmake
    qt6-base-dev
    qt6-base-dev-tools
    libgl-dev
    yt-dlp
    ffmpeg
    python3
    # A virtual screen (xvfb-run) for a machine without a display.
    xvfb
    xauth
)

# Debian packages that only the tests need, on top of the ones above.
TEST_PACKAGES=(
    clang
    clang-format
    libclang-rt-14-dev
    desktop-file-utils
    appstream
    # A throwaway certificate for the engine updater's HTTPS release server.
    openssl
    # Case-insensitive file systems (exFAT) for the naming tests.
    exfatprogs
    exfat-fuse
)

usage() {
    echo "usage: bash scripts/setup.sh run|test" >&2
    exit 2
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
        echo "All needed Debian packages are installed."
        return
    fi
    echo "Installing: ${missing[*]}"
    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
            exit 1
        fi
        apt=(sudo -n "${apt[@]}")
    fi
    "${apt[@]}" update
    # Keep the existing configuration files, so that dpkg never stops to ask about them.
    "${apt[@]}" install -y --no-install-recommends \
        -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${missing[@]}"
}

configure() {
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" "$@"
}

compile() {
    cmake --build "$build_dir" --parallel "$(nproc)" "$@"
}

# The tests run on two real yt-dlp versions: Debian's own and the newer one from backports, unpacked
# into the build folder. Without it those tests fail and say so, while the others still run.
fetch_test_engines() {
    if ! bash scripts/fetch_newer_yt_dlp.sh "$build_dir"; then
        echo "The backports yt-dlp could not be fetched, so the tests that need it will fail." >&2
    fi
}

# Current yt-dlp needs a JavaScript runtime for YouTube: deno, or node from version 22 on (Debian 12's
# nodejs is 18). Pellivant hands yt-dlp the one it finds beside itself or on PATH. deno comes from the
# npm registry and goes where pellivant-update-engine puts it, so that either tool finds the other's.
# Some npm installations read their global configuration (certificates, proxy) from the --prefix
# folder, so it is named explicitly.
# The program works without it on Debian's own yt-dlp, so a failure here is only reported.
ensure_js_runtime() {
    local bin_dir deno node_major prefix
    if [ "$(id -u)" -eq 0 ]; then
        bin_dir=/usr/local/bin
    else
        bin_dir="$HOME/.local/bin"
    fi
    for deno in "$build_dir/bin/deno" "$(command -v deno || true)" "$bin_dir/deno"; do
        if [ -n "$deno" ] && "$deno" --version >/dev/null 2>&1; then
            echo "JavaScript runtime for yt-dlp: $deno"
            note_off_path "$bin_dir" "$deno"
            return
        fi
    done
    node_major="$(node --version 2>/dev/null | sed -n 's/^v\([0-9]*\)\..*/\1/p' || true)"
    if [ "${node_major:-0}" -ge 22 ]; then
        echo "JavaScript runtime for yt-dlp: node $(node --version)"
        return
    fi
    prefix="$(dirname "$bin_dir")/share/pellivant-deno"
    if ! command -v npm >/dev/null && ! (install_packages npm); then
        echo "No JavaScript runtime, and npm could not be installed to get deno: YouTube may lack formats with a current yt-dlp." >&2
        return
    fi
    echo "Installing deno, the JavaScript runtime that current yt-dlp needs for YouTube, with npm into $prefix"
    if mkdir -p "$prefix" "$bin_dir" &&
        timeout 900 npm install --prefix "$prefix" --globalconfig "$(npm config get globalconfig)" \
            --no-audit --no-fund 'deno@^2' &&
        "$prefix/node_modules/.bin/deno" --version >/dev/null 2>&1 &&
        ln -sfn "$prefix/node_modules/.bin/deno" "$bin_dir/deno"; then
        echo "JavaScript runtime for yt-dlp: $bin_dir/deno, $("$bin_dir/deno" --version | head -n 1)"
        note_off_path "$bin_dir" "$bin_dir/deno"
    else
        echo "deno could not be installed, so a current yt-dlp may lack formats on YouTube. Pellivant still" \
            "works with Debian's yt-dlp; run this again or pellivant-update-engine when the network is back." >&2
    fi
}

# yt-dlp looks for deno on PATH only; Pellivant also looks beside yt-dlp.
note_off_path() {
    case ":$PATH:" in
    *":$1:"*) ;;
    *) [ "$2" != "$1/deno" ] || echo "Note: $1 is not on PATH; add it there so that yt-dlp finds deno." ;;
    esac
}

# The Windows build and its tests under Wine (scripts/windows.sh) need Qt built for Windows first, which
# takes over an hour on two cores and does not fit the test command's time on a fresh machine. They run
# here when that Qt is already cached on this machine; otherwise this says that they were skipped.
windows_check() {
    local qt="${PELLIVANT_WINDOWS_QT:-${XDG_CACHE_HOME:-$HOME/.cache}/pellivant/qt-6.4.2-mingw-w64}"
    if ! bash scripts/windows.sh qt-ready; then
        echo "Windows check SKIPPED: there is no Windows Qt built with today's options in $qt, and building it takes over an hour." \
            "Run 'bash scripts/windows.sh test' once; later test runs on this machine include the Windows check."
        return 0
    fi
    echo "Windows check: the Windows Qt is cached in $qt, so the Windows build and its tests run under Wine."
    bash scripts/windows.sh test
}

mode="${1:-}"
if [ $# -gt 0 ]; then
    shift
fi
cd "$(dirname "$0")/.."
build_dir="${PELLIVANT_BUILD_DIR:-build}"
build_type="${PELLIVANT_BUILD_TYPE:-RelWithDebInfo}"

case "$mode" in
run)
    install_packages "${RUN_PACKAGES[@]}"
    # The program and the files it loads at run time, without the tests and the benchmarks.
    configure -DBUILD_TESTING=OFF
    compile --target pellivant pellivant_runtime_files
    ensure_js_runtime
    program="$build_dir/bin/pellivant"
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
        echo "Note: neither DISPLAY nor WAYLAND_DISPLAY is set, so the window may have nowhere to appear." >&2
        echo "      Start it from a desktop session, over 'ssh -X', or under a virtual screen:" >&2
        echo "      xvfb-run -a $program" >&2
    fi
    exec "$program" "$@"
    ;;
test)
    install_packages "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    scripts/format.sh --check
    configure -DBUILD_TESTING=ON -DPELLIVANT_STRICT=ON
    compile
    fetch_test_engines
    status=0
    ctest --test-dir "$build_dir" --output-on-failure || status=$?
    windows_check || status=1
    exit "$status"
    ;;
*)
    usage
    ;;
esac
