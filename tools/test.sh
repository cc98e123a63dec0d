#!/bin/sh
# Installs what is missing, checks the layout and the layers, builds, and
# runs every test: the window's and MedraSync's suites in the normal build;
# then every suite without a window (the readers of files, devices and the
# network, the bed, the services) under ASan/UBSan; then the recording tests
# (bed, devices and their threads) under ThreadSanitizer.
# MEDRA_JOBS sets the parallel jobs of the builds (default: every core).
# The normal build's tests run two per core (MEDRA_TEST_JOBS): most of them
# wait on a program, a peer or a display rather than compute, so a core
# holds two without either waiting long. The sanitized suites compute and run
# one per core. Last, the libFuzzer targets are built with clang and each
# searches a few seconds (MEDRA_FUZZ_SECONDS) from its seeds and kept corpus,
# as many at once as there are jobs. MEDRA_SKIP_SANITIZE=1, MEDRA_SKIP_TSAN=1
# and MEDRA_SKIP_FUZZ=1 leave stages out.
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
if [ "${MEDRA_SKIP_SANITIZE:-0}" != 1 ]; then
  MEDRA_TARGETS=medra_window_suites tools/build.sh build -DMEDRA_BUILD_TESTS=ON "$g1"
  stage "normal tests"
  ctest --test-dir build --output-on-failure -j "$test_jobs" -LE headless -E '_NOT_BUILT$'
else
  tools/build.sh build -DMEDRA_BUILD_TESTS=ON "$g1"
  stage "normal tests"
  ctest --test-dir build --output-on-failure -j "$test_jobs"
fi
if [ "${MEDRA_SKIP_SANITIZE:-0}" != 1 ]; then
  # Without the Qt programs: the window's code runs in the normal build's
  # suite; the sanitizers go where outside input and threads are.
  stage "ASan/UBSan build"
  tools/build.sh build-asan -DMEDRA_SANITIZE=ON -DMEDRA_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1
  stage "ASan/UBSan tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$(pwd)/tests/support/lsan.supp" \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
fi
if [ "${MEDRA_SKIP_TSAN:-0}" != 1 ]; then
  # Only the headless suites that run the recorder's threads are built.
  stage "ThreadSanitizer build and tests"
  cmake -S . -B build-tsan -G Ninja -DMEDRA_TSAN=ON -DMEDRA_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
  cmake --build build-tsan -j "$jobs" --target medra_core_tests medra_devices_tests medra_drivers_tests
  # Data races only: std::mutex is never destroyed for the sanitizer, so its
  # lock-order graph mixes up mutexes of beds that reuse freed memory.
  tsan() {
    TSAN_OPTIONS=halt_on_error=1:detect_deadlocks=0 tests/support/isolated-home.sh "$@"
  }
  tsan build-tsan/tests/medra_core_tests --gtest_filter='RecordingFile.*:Presence.*:Watchdog.*:Bed.*:Intake.*:RecordIntake.*:EditThread.*:StatsJob.*:LoadChunksTest.*:GZReadAhead.*'
  tsan build-tsan/tests/medra_devices_tests
  tsan build-tsan/tests/medra_drivers_tests --gtest_filter='DemoRecording.*'
fi
if [ "${MEDRA_SKIP_FUZZ:-0}" != 1 ]; then
  stage "fuzz build and searches"
  FUZZ_JOBS="$jobs" tools/fuzz.sh --check "${MEDRA_FUZZ_SECONDS:-10}"
fi
stage "done"
