#!/bin/sh
# Installs what is missing, builds, and starts the recorder with a
# demonstration bed recording into FOLDER (default ~/medra-recordings).
# A configuration the user already has is kept as it is.
#   sh tools/run.sh [FOLDER]
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh build
sh tools/demo-config.sh "${1:-$HOME/medra-recordings}"
exec ./build/Medra
