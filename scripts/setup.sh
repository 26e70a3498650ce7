#!/usr/bin/env bash
# Installs what Pellivant needs on Debian 12, builds it, then starts it or runs its tests.
#
#   bash scripts/setup.sh run     build and start the program (extra arguments go to the program)
#   bash scripts/setup.sh test    check the formatting, build with warnings as errors and library
#                                 assertions on, and run every test; exits with the tests' status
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
    exec ctest --test-dir "$build_dir" --output-on-failure
    ;;
*)
    usage
    ;;
esac
