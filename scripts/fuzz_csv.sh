#!/usr/bin/env bash
# Builds the CSV reader's fuzz target with clang (libFuzzer, ASan, UBSan) and runs it.
# Usage: scripts/fuzz_csv.sh [SECONDS=60] [WORK_DIR=build-fuzz]
# The corpus the run grows is kept in WORK_DIR/corpus; the seeds in the repository stay untouched.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
work=${2:-$root/build-fuzz}
cxx=${FUZZ_CXX:-clang++}
mkdir -p "$work/corpus"

"$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I "$root/src" "$root/fuzz/csv_reader_fuzz.cpp" "$root/src/logic/csv_reader.cpp" \
    -o "$work/csv_reader_fuzz"

cd "$work"
exec ./csv_reader_fuzz -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    -dict="$root/fuzz/csv.dict" -artifact_prefix="$work/" \
    "$work/corpus" "$root/fuzz/corpus" "$root/tests/data/csv"
