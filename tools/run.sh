#!/bin/sh
# Installs what is missing, builds, and starts the recorder.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh build
exec ./build/Medra "$@"
