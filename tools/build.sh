#!/bin/sh
# Configures and builds one build tree: tools/build.sh DIR [cmake options...]
set -eu
cd "$(dirname "$0")/.."
dir="$1"; shift
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
