#!/bin/sh
# Builds the libFuzzer targets with clang and runs them. Every target is a
# tests/fuzz/fuzz_NAME.cpp; its kept corpus is tests/fuzz/corpus/NAME/
# (committed: seeds plus what longer runs found, minimised), and
# tests/fuzz/make_seeds.py writes generated seeds for some into
# build-fuzz/seeds/NAME. A new target with its corpus needs no change here.
#
#   tools/fuzz.sh --search SECONDS [NAME...]
# searches beyond the kept corpus: builds every target (or those named) and
# runs each for SECONDS, libFuzzer mutating from its generated seeds and its
# kept corpus, new inputs written to a scratch folder (build-fuzz/search/
# NAME/new) and findings beside it; fork mode, so a run goes on after a
# finding and collects all it meets. Then it keeps what it found in
# tests/fuzz/corpus/NAME, to be committed: each finding as it is, and the
# new inputs that reach coverage the kept corpus does not (-merge=1 into it:
# the kept files stay as they are). Fails when a target found something.
#
#   tools/fuzz.sh --build
# builds every target and nothing more (the test command builds them beside
# its tests, before its --check).
#
#   tools/fuzz.sh --check SECONDS
# the test command's stage (in the tree MEDRA_FUZZ_TREE names, below): the same search of every target (one process
# each, stopping at the first finding), keeping nothing in the tree; a
# finding fails it, its input and log left in build-fuzz/search/NAME. Each
# target's SECONDS count from the end of the replay of what it starts from,
# so that every target searches however loaded the machine is (the replay
# bounded by FUZZ_REPLAY_SECONDS, default 600). The log names each target
# with the size of what it starts from, how long its replay took and how
# many inputs it ran past it. (--seeds is the old name of --check.)
#
# Both run FUZZ_JOBS targets at once (default: the cores, MEDRA_JOBS when
# set), each with its own scratch folder.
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
# The tree the targets are built and run in. MEDRA_FUZZ_TREE names another
# one configured with them already (clang, -DMEDRA_BUILD_FUZZ=ON): the test
# command builds its ASan/UBSan tree so and runs its --check there.
tree="${MEDRA_FUZZ_TREE:-build-fuzz}"
if [ "$1" != --run-one ]; then
  if [ -z "${MEDRA_FUZZ_TREE:-}" ]; then
    CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DMEDRA_BUILD_FUZZ=ON \
      -DMEDRA_BUILD_GUI=OFF -DMEDRA_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  elif ! grep -q '^MEDRA_BUILD_FUZZ:BOOL=ON' "$tree/CMakeCache.txt" 2>/dev/null; then
    echo "$tree is not a tree configured with the fuzz targets (-DMEDRA_BUILD_FUZZ=ON)" >&2
    exit 2
  fi
  [ -d "$tree/seeds" ] || /usr/bin/python3 tests/fuzz/make_seeds.py "$tree/seeds"
fi
build() { cmake --build "$tree" -j "${MEDRA_JOBS:-4}" --target "$@"; }
# The folders a target starts from (those that exist): its generated seeds
# and its kept corpus, as paths from build-fuzz.
inputs() {
  [ -d "$tree/seeds/$1" ] && printf '%s\n' "seeds/$1"
  [ -d "tests/fuzz/corpus/$1" ] && printf '%s\n' "../tests/fuzz/corpus/$1"
  return 0
}
# "N files, B bytes" of the folders given.
size_of() {
  find "$@" -type f 2>/dev/null | awk '{ n++ } END { printf "%d files", n }'
  printf ', '
  find "$@" -type f -printf '%s\n' 2>/dev/null | awk '{ b += $1 } END { printf "%d bytes\n", b }'
}

# One target's search (the steps of --search and --check, run by xargs):
# NAME SECONDS MODE, MODE "keep" or "check".
#
# libFuzzer's -max_total_time counts from its start, the replay of the
# inputs it starts from included: under load a large kept corpus (the
# drivers target's, every protocol's units) took a check's seconds whole and
# searched nothing. The check therefore runs the target without that limit,
# waits for the end of the replay (libFuzzer's "INITED" line) and gives it
# SECONDS from there, then ends it gracefully (SIGUSR1: it stops after the
# input it runs and prints its statistics). The replay has a bound of its
# own, FUZZ_REPLAY_SECONDS (default 600): a target that cannot replay its
# inputs in that time fails the check, as a search that never began.
search_one() {
  name="$1"; seconds="$2"; mode="$3"
  dir="$tree/search/$name"
  rm -rf "$dir" && mkdir -p "$dir/new" "$dir/findings" "$dir/scratch"
  from=$(inputs "$name")
  set -- -timeout=5 -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -artifact_prefix="search/$name/findings/" -print_final_stats=1
  status=0
  searched="$seconds"
  if [ "$mode" = keep ]; then
    set -- "$@" -max_total_time="$seconds" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1
    # shellcheck disable=SC2086 # the folders are words without blanks
    (cd "$tree" && MEDRA_FUZZ_SCRATCH="$(pwd)/search/$name/scratch" "./tests/fuzz/fuzz_$name" "$@" \
      "search/$name/new" $from) >"$dir.log" 2>&1 || status=$?
  else
    replay="${FUZZ_REPLAY_SECONDS:-600}"
    # A limit of libFuzzer's own only as a fail-safe should this script end.
    set -- "$@" -max_total_time=$((replay + seconds + 60)) -handle_usr1=1
    # shellcheck disable=SC2086 # the folders are words without blanks
    (cd "$tree" && MEDRA_FUZZ_SCRATCH="$(pwd)/search/$name/scratch" exec "./tests/fuzz/fuzz_$name" "$@" \
      "search/$name/new" $from) >"$dir.log" 2>&1 &
    pid=$!
    began=$(date +%s)
    while kill -0 "$pid" 2>/dev/null && ! grep -q 'INITED' "$dir.log"; do
      [ $(($(date +%s) - began)) -ge "$replay" ] && break
      sleep 0.2
    done
    replayed=$(($(date +%s) - began))
    if grep -q 'INITED' "$dir.log"; then
      inited=$(date +%s)
      while kill -0 "$pid" 2>/dev/null && [ $(($(date +%s) - inited)) -lt "$seconds" ]; do sleep 0.2; done
      searched=$(($(date +%s) - inited))
    else
      searched=0
    fi
    kill -USR1 "$pid" 2>/dev/null || true
    wait "$pid" || status=$?
    if ! grep -q 'INITED' "$dir.log" && [ "$status" -eq 0 ]; then
      echo "fuzz $name: the replay of its inputs took over ${replay} s (FUZZ_REPLAY_SECONDS): nothing searched" >&2
      status=1
    fi
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir.log" | tail -n 1)
  # Fork mode reports "#RUNS: cov: ..." lines instead.
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\): cov.*/\1/p' "$dir.log" | tail -n 1)
  found=$(find "$dir/findings" -type f | wc -l)
  if [ "$mode" = keep ]; then
    echo "fuzz $name: ${seconds} s from seeds $(size_of "$tree"/seeds/"$name"), kept corpus" \
      "$(size_of tests/fuzz/corpus/"$name"): ${runs:-?} runs, $(find "$dir/new" -type f | wc -l) new inputs"
  else
    # The inputs run by the end of the replay: "#N<tab>INITED cov: ...".
    initial=$(sed -n 's/^#\([0-9]*\)[[:space:]]*INITED.*/\1/p' "$dir.log" | head -n 1)
    past="?"
    [ -n "$runs" ] && [ -n "$initial" ] && past=$((runs - initial))
    echo "fuzz $name: seeds $(size_of "$tree"/seeds/"$name"), kept corpus $(size_of tests/fuzz/corpus/"$name"):" \
      "replayed in ${replayed} s (${initial:-?} inputs); searched ${searched} s: ${past} inputs past the corpus," \
      "$(find "$dir/new" -type f | wc -l) new inputs"
  fi
  if [ "$mode" = keep ]; then
    mkdir -p "tests/fuzz/corpus/$name"
    for f in "$dir/findings"/*; do [ -f "$f" ] && cp "$f" "tests/fuzz/corpus/$name/"; done
    (cd "$tree" && "./tests/fuzz/fuzz_$name" -merge=1 -timeout=5 -rss_limit_mb=2048 -malloc_limit_mb=512 \
      "../tests/fuzz/corpus/$name" "search/$name/new") >"$dir.merge.log" 2>&1 ||
      { tail -n 20 "$dir.merge.log" >&2; return 1; }
    echo "fuzz $name: kept corpus now $(size_of tests/fuzz/corpus/"$name")"
  fi
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    tail -n 40 "$dir.log" >&2
    echo "fuzz $name: a finding ($dir/findings)" >&2
    return 1
  fi
  return 0
}

case "$1" in
--build)
  targets=""
  for src in tests/fuzz/fuzz_*.cpp; do targets="$targets $(basename "$src" .cpp)"; done
  # shellcheck disable=SC2086
  build $targets
  exit $?
  ;;
--run-one)
  shift
  search_one "$@"
  exit $?
  ;;
--search | --check | --seeds)
  mode=keep
  [ "$1" = --search ] || mode=check
  seconds="$2"
  shift 2
  names="$*"
  if [ -z "$names" ]; then
    for src in tests/fuzz/fuzz_*.cpp; do names="$names $(basename "$src" .cpp | sed 's/^fuzz_//')"; done
  fi
  targets=""
  for n in $names; do targets="$targets fuzz_$n"; done
  # shellcheck disable=SC2086
  build $targets
  jobs="${FUZZ_JOBS:-${MEDRA_JOBS:-$(nproc)}}"
  # shellcheck disable=SC2086
  printf '%s\n' $names | xargs -P "$jobs" -I '{}' sh "$0" --run-one '{}' "$seconds" "$mode"
  exit $?
  ;;
--keep)
  name="$2"
  build "fuzz_$name"
  merged="$tree/merged/$name"
  rm -rf "$merged" && mkdir -p "$merged" "$tree/corpus/$name"
  # shellcheck disable=SC2046 # the folders are words without blanks
  (cd "$tree" && "./tests/fuzz/fuzz_$name" -merge=1 -timeout=5 -rss_limit_mb=2048 -malloc_limit_mb=512 \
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
corpus="$tree/corpus/$target"; findings="$tree/findings/$target"
mkdir -p "$corpus" "$findings"
from=$(inputs "$target")
set -- -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -artifact_prefix="findings/$target/" -print_final_stats=1 "$@"
# Fork mode goes on after a finding, so one run collects all it meets.
set -- -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 "$@"
# Paths from here on are inside build-fuzz (where -jobs writes its fuzz-N.log).
# shellcheck disable=SC2086 # the folders are words without blanks
cd "$tree" && exec "./tests/fuzz/fuzz_$target" "$@" "corpus/$target" $from
