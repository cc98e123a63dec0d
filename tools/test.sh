#!/bin/sh
# Installs what is missing, checks the layout and the layers, builds, and
# runs every test: the window's and MedraSync's suites in the normal build;
# then every suite without a window (the readers of files, devices and the
# network, the bed, the services) under ASan/UBSan; then the recording tests
# (bed, devices and their threads) under ThreadSanitizer.
# MEDRA_JOBS sets the parallel jobs of the builds (default: every core).
# The tests run two per core (MEDRA_TEST_JOBS): most of them wait on a
# program, a peer, a display or a device's pace rather than compute (the
# sanitized suites too: about 1,200 s of CPU in 2,400 s of test time), so a
# core holds two without either waiting long. The sanitized tree (built
# with clang, the libFuzzer targets in it) and the ThreadSanitizer tree are
# built beside them, one after the other. Last, the libFuzzer targets each
# search a few seconds (MEDRA_FUZZ_SECONDS) from their seeds and kept
# corpus, as many at once as there are jobs. MEDRA_SKIP_SANITIZE=1,
# MEDRA_SKIP_TSAN=1 and MEDRA_SKIP_FUZZ=1 leave stages out.
set -eu
cd "$(dirname "$0")/.."
jobs="${MEDRA_JOBS:-$(nproc)}"
test_jobs="${MEDRA_TEST_JOBS:-$((jobs * 2))}"
# Line tables only (-g1): enough for every file:line of a failure or a
# sanitizer report, and about a third less compile time than full -g.
# tools/run.sh builds build/ with the same flags.
g1="-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
export MEDRA_JOBS="$jobs"
# The install check below puts every outside tool in place, so a test that
# finds one missing fails instead of skipping unseen (tests/support/Tools.h).
export MEDRA_REQUIRE_TEST_TOOLS=1
# Each stage's start in the log, so a slow CI run shows where its time went.
stage() { echo "== $* ($(date -u +%H:%M:%S))"; }
# The builds beside the tests (internal: tools/test.sh --build-trees NAME...).
build_tree() {
  case "$1" in
  asan)
    # Without the Qt programs: the window's code runs in the normal build's
    # suite; the sanitizers go where outside input and threads are. Built
    # with clang, this tree holds the libFuzzer targets too: their libraries
    # are compiled once for both (the fuzz check runs here), and clang
    # compiles the suites in about 60% of GCC's time.
    # A tree configured before with GCC keeps its compiler: begun again.
    if [ -f build-asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++-14$' build-asan/CMakeCache.txt; then
      rm -rf build-asan
    fi
    CC=clang-14 CXX=clang++-14 tools/build.sh build-asan -DMEDRA_SANITIZE=ON -DMEDRA_BUILD_FUZZ=ON \
      -DMEDRA_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 ;;
  tsan)
    # Only the headless suites that run the recorder's threads are built
    # (tests/CMakeLists.txt names them).
    cmake -S . -B build-tsan -G Ninja -DMEDRA_TSAN=ON -DMEDRA_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null &&
      cmake --build build-tsan -j "$jobs" --target medra_core_tests medra_devices_tests medra_drivers_tests ;;
  esac
}
if [ "${1:-}" = --build-trees ]; then
  shift
  # The leader of its own process group (setsid): its id names the group.
  echo $$ >build/builder.pgid
  for b in "$@"; do
    stage "$b build begins"
    if build_tree "$b" >"build/$b-build.log" 2>&1; then
      touch "build/$b-build.ok"
      stage "$b build done"
    else
      touch "build/$b-build.failed"
      stage "$b build FAILED"
      exit 1
    fi
  done
  exit 0
fi
stage "install check"
tools/install-deps.sh test
# The house checks first: every source in the house layout, every include
# pointing down the layers.
stage "house checks"
if ! sh tools/format.sh --check; then
  echo "the files above differ from .clang-format: run sh tools/format.sh" >&2
  exit 1
fi
/usr/bin/python3 tools/check-layers.py .
# tools/run.sh builds the same tree without the tests: turn them back on.
# The suites labelled "headless" (those built without the Qt programs too)
# run under ASan/UBSan below; the normal build makes the programs, the
# harness and the window's suites and runs those, so that each test runs
# once. Without the sanitizers' stage every suite runs here.
stage "normal build"
if [ "${MEDRA_SKIP_SANITIZE:-0}" = 1 ]; then
  tools/build.sh build -DMEDRA_BUILD_TESTS=ON "$g1"
  stage "normal tests"
  ctest --test-dir build --output-on-failure -j "$test_jobs"
else
  MEDRA_TARGETS=medra_window_suites tools/build.sh build -DMEDRA_BUILD_TESTS=ON "$g1"
fi
# The other trees (ASan/UBSan with the fuzz targets, ThreadSanitizer) are built
# one after the other beside the tests: the window's suites wait on programs,
# peers and displays more than they compute, and each build is ready before
# its tests would otherwise have begun building it. Each build's output goes
# to its log (build/NAME-build.log, shown when it fails); its start and end
# are marked in the log of this command with the time.
builds=""
[ "${MEDRA_SKIP_SANITIZE:-0}" != 1 ] && builds="$builds asan"
[ "${MEDRA_SKIP_TSAN:-0}" != 1 ] && builds="$builds tsan"
rm -f build/*-build.log build/*-build.ok build/*-build.failed
rm -f build/builder.pgid
# Its own session and process group (setsid; -w keeps the process this
# command waits for alive until the builds end), so that its compilers end
# with it.
# shellcheck disable=SC2086 # the names are words
setsid -w sh tools/test.sh --build-trees $builds &
builder=$!
# Waits for one tree's build; fails with its log when it failed.
built() {
  while [ ! -e "build/$1-build.ok" ] && [ ! -e "build/$1-build.failed" ]; do
    kill -0 "$builder" 2>/dev/null || break
    sleep 1
  done
  if [ ! -e "build/$1-build.ok" ]; then
    tail -n 60 "build/$1-build.log" >&2 || true
    echo "the $1 build failed (build/$1-build.log)" >&2
    exit 1
  fi
}
# Whatever ends this command ends the builds beside it, by their id.
stop_builds() {
  if [ -s build/builder.pgid ]; then
    kill -- "-$(cat build/builder.pgid)" 2>/dev/null || true
  fi
  kill "$builder" 2>/dev/null || true
}
trap stop_builds EXIT
trap 'exit 130' INT TERM
if [ "${MEDRA_SKIP_SANITIZE:-0}" != 1 ]; then
  # The suites labelled "headless" (those built without the Qt programs
  # too) run under ASan/UBSan below; the normal build makes the programs,
  # the harness and the window's suites and runs those, so that each test
  # runs once. Without the sanitizers' stage every suite runs above.
  stage "normal tests (beside the builds)"
  ctest --test-dir build --output-on-failure -j "$test_jobs" -LE headless -E '_NOT_BUILT$'
  built asan
  stage "ASan/UBSan tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$(pwd)/tests/support/lsan.supp" \
    ctest --test-dir build-asan --output-on-failure -j "$test_jobs"
fi
if [ "${MEDRA_SKIP_TSAN:-0}" != 1 ]; then
  built tsan
  stage "ThreadSanitizer tests"
  # Data races only: std::mutex is never destroyed for the sanitizer, so its
  # lock-order graph mixes up mutexes of beds that reuse freed memory.
  tsan() {
    TSAN_OPTIONS=halt_on_error=1:detect_deadlocks=0 tests/support/isolated-home.sh "$@"
  }
  # The suites of each binary (tests/CMakeLists.txt, MEDRA_TSAN_SUITES_*),
  # the only ones its files were built for.
  for t in medra_core_tests medra_devices_tests medra_drivers_tests; do
    filter=$(cat "build-tsan/tests/$t.tsan-filter")
    tsan "build-tsan/tests/$t" --gtest_filter="$filter"
  done
fi
if [ "${MEDRA_SKIP_FUZZ:-0}" != 1 ]; then
  # The targets of the ASan/UBSan tree (built with it); without that stage
  # they are built in a tree of their own.
  stage "fuzz searches"
  if [ "${MEDRA_SKIP_SANITIZE:-0}" != 1 ]; then
    built asan
    MEDRA_FUZZ_TREE=build-asan FUZZ_JOBS="$jobs" tools/fuzz.sh --check "${MEDRA_FUZZ_SECONDS:-10}"
  else
    FUZZ_JOBS="$jobs" tools/fuzz.sh --check "${MEDRA_FUZZ_SECONDS:-10}"
  fi
fi
wait "$builder"
stage "done"
