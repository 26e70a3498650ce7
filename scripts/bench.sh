#!/usr/bin/env bash
# Builds and runs every benchmark; each prints one line per figure with its goal beside it.
# Run `bash scripts/setup.sh test` once first, so that what the benchmarks need is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${PELLIVANT_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DBUILD_TESTING=ON >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target bench >/dev/null
export QT_QPA_PLATFORM=offscreen
for bench in "$build_dir"/bin/bench_*; do
    echo "== $(basename "$bench")"
    "$bench" 2> >(grep -v -e XDG_RUNTIME_DIR -e propagateSizeHints >&2)
done
