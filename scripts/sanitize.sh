#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and UndefinedBehaviorSanitizer in a build
# folder of their own, then runs the tests there. Any report fails the test that caused it.
# Usage: bash scripts/sanitize.sh [ctest arguments, e.g. -R test_batch]
# Run `bash scripts/setup.sh test` once first, so that what the tests need is installed.
# PELLIVANT_SANITIZE_DIR changes the build folder (default build-sanitize/).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${PELLIVANT_SANITIZE_DIR:-build-sanitize}"

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DPELLIVANT_SANITIZE=ON >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
# The tests that run on two real yt-dlp versions find the newer one in the build folder.
bash scripts/fetch_newer_yt_dlp.sh "$build_dir" || echo "The backports yt-dlp could not be fetched." >&2

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# fuzz_csv_reader is left out: it compiles the CSV reader on its own with clang, libFuzzer and both
# sanitizers already, so this build's flags never reach it and running it here repeats the ordinary run.
exec ctest --test-dir "$build_dir" --output-on-failure -E '^fuzz_csv_reader$' "$@"
