#!/bin/sh
# Builds the libFuzzer targets with clang and runs one for a bounded time:
#   tools/fuzz.sh TARGET SECONDS [libFuzzer options...]
# TARGET is the name without "fuzz_" (recfile, edf_header, edf_file, csv, wfdb,
# mfer, windaq, acq, datetime, serial, config, lan). The corpus grows in build-fuzz/corpus/TARGET
# (seeded by tests/fuzz/make_seeds.py into build-fuzz/seeds); crashes land in
# build-fuzz/findings/TARGET. FUZZ_JOBS sets the parallel workers (default 1, at most 3).
set -eu
cd "$(dirname "$0")/.."
target="$1"; seconds="$2"; shift 2
jobs="${FUZZ_JOBS:-1}"
[ "$jobs" -gt 3 ] && jobs=3
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DMEDRA_BUILD_FUZZ=ON \
  -DMEDRA_BUILD_GUI=OFF -DMEDRA_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j 4 --target "fuzz_$target"
corpus="build-fuzz/corpus/$target"; findings="build-fuzz/findings/$target"
mkdir -p "$corpus" "$findings"
[ -d build-fuzz/seeds ] || /usr/bin/python3 tests/fuzz/make_seeds.py build-fuzz/seeds
seeds=""
[ -d "build-fuzz/seeds/$target" ] && seeds="seeds/$target"
set -- -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -artifact_prefix="findings/$target/" -print_final_stats=1 "$@"
# Fork mode goes on after a finding, so one run collects all it meets.
set -- -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 "$@"
# Paths from here on are inside build-fuzz (where -jobs writes its fuzz-N.log).
cd build-fuzz && exec "./tests/fuzz/fuzz_$target" "$@" "corpus/$target" ${seeds:+"$seeds"}
