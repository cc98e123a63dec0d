#!/bin/sh
# Builds the libFuzzer targets with clang and runs them. Every target is a
# tests/fuzz/fuzz_NAME.cpp; its kept corpus is tests/fuzz/corpus/NAME/
# (committed: seeds plus what longer runs found, minimised), and
# tests/fuzz/make_seeds.py writes generated seeds for some into
# build-fuzz/seeds/NAME. A new target with its corpus needs no change here.
#
#   tools/fuzz.sh --seeds SECONDS
# builds every target and runs each for SECONDS from its generated seeds and
# its kept corpus (new inputs go to a scratch folder), failing on the first
# finding: the test command's stage. The log names each target with the size
# of what it starts from.
#
#   tools/fuzz.sh NAME SECONDS [libFuzzer options...]
# a longer run of one target: the working corpus grows in
# build-fuzz/corpus/NAME (starting from the generated seeds and the kept
# corpus); findings land in build-fuzz/findings/NAME. FUZZ_JOBS sets the
# parallel workers (default 1, at most 3).
#
#   tools/fuzz.sh --keep NAME
# minimises the kept corpus, the generated seeds and the working corpus of
# NAME together (-merge=1) into tests/fuzz/corpus/NAME, to be committed.
#
# MEDRA_JOBS sets the build's parallel jobs (default 4).
set -eu
cd "$(dirname "$0")/.."
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DMEDRA_BUILD_FUZZ=ON \
  -DMEDRA_BUILD_GUI=OFF -DMEDRA_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
[ -d build-fuzz/seeds ] || /usr/bin/python3 tests/fuzz/make_seeds.py build-fuzz/seeds
build() { cmake --build build-fuzz -j "${MEDRA_JOBS:-4}" --target "$@"; }
# The folders a target starts from (those that exist): its generated seeds
# and its kept corpus, as paths from build-fuzz.
inputs() {
  [ -d "build-fuzz/seeds/$1" ] && printf '%s\n' "seeds/$1"
  [ -d "tests/fuzz/corpus/$1" ] && printf '%s\n' "../tests/fuzz/corpus/$1"
  return 0
}
# "N files, B bytes" of the folders given.
size_of() {
  find "$@" -type f 2>/dev/null | awk '{ n++ } END { printf "%d files", n }'
  printf ', '
  find "$@" -type f -printf '%s\n' 2>/dev/null | awk '{ b += $1 } END { printf "%d bytes\n", b }'
}

case "$1" in
--seeds)
  seconds="$2"
  targets=""
  for src in tests/fuzz/fuzz_*.cpp; do targets="$targets $(basename "$src" .cpp)"; done
  # shellcheck disable=SC2086
  build $targets
  for t in $targets; do
    name="${t#fuzz_}"
    scratch="build-fuzz/seed-run/$name"
    rm -rf "$scratch" && mkdir -p "$scratch"
    from=$(inputs "$name")
    echo "fuzz $name: ${seconds} s from seeds $(size_of build-fuzz/seeds/"$name"), kept corpus $(size_of tests/fuzz/corpus/"$name")"
    # shellcheck disable=SC2086 # the folders are words without blanks
    if ! (cd build-fuzz && "./tests/fuzz/$t" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
      -malloc_limit_mb=512 -artifact_prefix="seed-run/$name/" "seed-run/$name" $from) >"$scratch.log" 2>&1; then
      tail -n 40 "$scratch.log" >&2
      echo "fuzz $name: a finding ($scratch)" >&2
      exit 1
    fi
  done
  exit 0
  ;;
--keep)
  name="$2"
  build "fuzz_$name"
  merged="build-fuzz/merged/$name"
  rm -rf "$merged" && mkdir -p "$merged" "build-fuzz/corpus/$name"
  # shellcheck disable=SC2046 # the folders are words without blanks
  (cd build-fuzz && "./tests/fuzz/fuzz_$name" -merge=1 -timeout=5 -rss_limit_mb=2048 -malloc_limit_mb=512 \
    "merged/$name" $(inputs "$name") "corpus/$name") >"$merged.log" 2>&1 || { tail -n 20 "$merged.log" >&2; exit 1; }
  rm -rf "tests/fuzz/corpus/$name" && mkdir -p "tests/fuzz/corpus/$name"
  cp "$merged"/* "tests/fuzz/corpus/$name/"
  echo "fuzz $name: kept corpus $(size_of tests/fuzz/corpus/"$name")"
  exit 0
  ;;
esac
target="$1"; seconds="$2"; shift 2
jobs="${FUZZ_JOBS:-1}"
[ "$jobs" -gt 3 ] && jobs=3
build "fuzz_$target"
corpus="build-fuzz/corpus/$target"; findings="build-fuzz/findings/$target"
mkdir -p "$corpus" "$findings"
from=$(inputs "$target")
set -- -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -artifact_prefix="findings/$target/" -print_final_stats=1 "$@"
# Fork mode goes on after a finding, so one run collects all it meets.
set -- -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 "$@"
# Paths from here on are inside build-fuzz (where -jobs writes its fuzz-N.log).
# shellcheck disable=SC2086 # the folders are words without blanks
cd build-fuzz && exec "./tests/fuzz/fuzz_$target" "$@" "corpus/$target" $from
