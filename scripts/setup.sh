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

# Debian 12's yt-dlp is too old for YouTube as it is today: pellivant-update-engine puts the latest
# release into ~/.local/bin (as root /usr/local/bin), where Pellivant finds it, and sees to deno, the
# JavaScript runtime that current yt-dlp needs for YouTube, which it installs with npm. npm comes from
# Debian, installed first when neither a deno nor node 22 or newer runs (Debian 12's nodejs is 18).
# Without the update (no network) the program still works on Debian's yt-dlp, so no failure here stops
# the run.
update_engine() {
    local bin_dir deno node_major runtime="" status=0
    if [ "$(id -u)" -eq 0 ]; then
        bin_dir=/usr/local/bin
    else
        bin_dir="$HOME/.local/bin"
    fi
    for deno in "$build_dir/bin/deno" "$(command -v deno || true)" "$bin_dir/deno"; do
        if [ -n "$deno" ] && "$deno" --version >/dev/null 2>&1; then
            runtime="$deno"
            break
        fi
    done
    node_major="$(node --version 2>/dev/null | sed -n 's/^v\([0-9]*\)\..*/\1/p' || true)"
    if [ -z "$runtime" ] && [ "${node_major:-0}" -lt 22 ] && ! command -v npm >/dev/null &&
        ! (install_packages npm); then
        echo "npm could not be installed, so the update cannot install deno: YouTube may lack formats with a current yt-dlp." >&2
    fi
    "$build_dir/bin/pellivant-update-engine" || status=$?
    case "$status" in
    0) ;;
    3) echo "yt-dlp is current but has no deno (the line above says why), so YouTube may lack formats; Pellivant starts all the same." >&2 ;;
    *) echo "Carrying on without the current yt-dlp (the line above says why): Pellivant uses the one already installed, such as Debian's. Run $build_dir/bin/pellivant-update-engine again once its release can be reached." >&2 ;;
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
    compile --target pellivant pellivant_runtime_files pellivant-update-engine
    update_engine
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
