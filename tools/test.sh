#!/bin/sh
# Installs what is missing, builds, and runs every test: the whole suite in
# the normal build, then the whole suite again under ASan/UBSan.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)"
if [ "${MEDRA_SKIP_SANITIZE:-0}" != 1 ]; then
  tools/build.sh build-asan -DMEDRA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
fi
