#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over every C++ source of the program, its tests and
# its benchmarks; exits non-zero on any finding. It reads the build folder's compile database and the
# files Qt's moc generates there, so it builds first (nothing to do after `bash scripts/setup.sh test`).
# Usage: bash scripts/tidy.sh [file regex, default: every source]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir="${PELLIVANT_BUILD_DIR:-build}"
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy)

cmake -S . -B "$build_dir" -DBUILD_TESTING=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" >/dev/null
"$runner" -quiet -clang-tidy-binary "$tidy" -p "$build_dir" -j "$(nproc)" \
    "${1:-^$root/(src|tests|bench)/.*\.cpp$}"
