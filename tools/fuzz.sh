#!/bin/sh
# Builds the libFuzzer targets with clang and runs one for a bounded time:
#   tools/fuzz.sh TARGET SECONDS [libFuzzer options...]
# TARGET is the name without "fuzz_" (recfile, edf_header, edf_file, csv, wfdb,
# mfer, windaq, acq, datetime, serial, config, lan). The corpus grows in build-fuzz/corpus/TARGET
# (seeded by tests/fuzz/make_seeds.py into build-fuzz/seeds); crashes land in
# build-fuzz/findings/TARGET. FUZZ_JOBS sets the parallel workers (default 1, at most 3).
#   tools/fuzz.sh --seeds SECONDS
# builds every target and runs each for SECONDS on its seeds alone (a scratch
# corpus), failing on the first finding: the test command's short stage.
# MEDRA_JOBS sets the build's parallel jobs (default 4).
set -eu
cd "$(dirname "$0")/.."
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DMEDRA_BUILD_FUZZ=ON \
  -DMEDRA_BUILD_GUI=OFF -DMEDRA_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
[ -d build-fuzz/seeds ] || /usr/bin/python3 tests/fuzz/make_seeds.py build-fuzz/seeds
if [ "$1" = "--seeds" ]; then
  seconds="$2"
  targets=""
  for src in tests/fuzz/fuzz_*.cpp; do targets="$targets $(basename "$src" .cpp)"; done
  # shellcheck disable=SC2086
  cmake --build build-fuzz -j "${MEDRA_JOBS:-4}" --target $targets
  cd build-fuzz
  for t in $targets; do
    name="${t#fuzz_}"
    scratch="seed-run/$name"
    rm -rf "$scratch" && mkdir -p "$scratch"
    seeds=""
    [ -d "seeds/$name" ] && seeds="seeds/$name"
    echo "fuzz $name: ${seconds} s"
    if ! "./tests/fuzz/$t" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -malloc_limit_mb=512 \
      -artifact_prefix="$scratch/" "$scratch" ${seeds:+"$seeds"} >"$scratch.log" 2>&1; then
      tail -n 40 "$scratch.log" >&2
      echo "fuzz $name: a finding (build-fuzz/$scratch)" >&2
      exit 1
    fi
  done
  exit 0
fi
target="$1"; seconds="$2"; shift 2
jobs="${FUZZ_JOBS:-1}"
[ "$jobs" -gt 3 ] && jobs=3
cmake --build build-fuzz -j "${MEDRA_JOBS:-4}" --target "fuzz_$target"
corpus="build-fuzz/corpus/$target"; findings="build-fuzz/findings/$target"
mkdir -p "$corpus" "$findings"
seeds=""
[ -d "build-fuzz/seeds/$target" ] && seeds="seeds/$target"
set -- -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -artifact_prefix="findings/$target/" -print_final_stats=1 "$@"
# Fork mode goes on after a finding, so one run collects all it meets.
set -- -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 "$@"
# Paths from here on are inside build-fuzz (where -jobs writes its fuzz-N.log).
cd build-fuzz && exec "./tests/fuzz/fuzz_$target" "$@" "corpus/$target" ${seeds:+"$seeds"}
