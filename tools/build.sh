#!/bin/sh
# Configures and builds one build tree: tools/build.sh DIR [cmake options...]
# MEDRA_JOBS sets the number of parallel compiler jobs (default: every core);
# MEDRA_TARGETS the targets to build (default: all).
set -eu
cd "$(dirname "$0")/.."
dir="$1"; shift
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
# shellcheck disable=SC2086 # the targets are words
cmake --build "$dir" -j "${MEDRA_JOBS:-$(nproc)}" ${MEDRA_TARGETS:+--target $MEDRA_TARGETS}
