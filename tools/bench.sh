#!/bin/sh
# Builds and runs the benchmarks (on demand; never part of the tests).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh test
tools/build.sh build-bench -DMEDRA_BUILD_BENCH=ON -DMEDRA_BUILD_TESTS=OFF -DMEDRA_BUILD_GUI=ON -DCMAKE_BUILD_TYPE=Release
# The painting benchmarks draw text off-screen.
export QT_QPA_PLATFORM=offscreen
for b in build-bench/bench/*; do if [ -f "$b" ] && [ -x "$b" ]; then "$b" "$@"; fi; done
