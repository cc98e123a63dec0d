#!/bin/sh
# Configures and builds one build tree: tools/build.sh DIR [cmake options...]
# MEDRA_JOBS sets the number of parallel compiler jobs (default: every core).
set -eu
cd "$(dirname "$0")/.."
dir="$1"; shift
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "${MEDRA_JOBS:-$(nproc)}"
