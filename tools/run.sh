#!/bin/sh
# Installs what is missing to build and run, builds, and starts the recorder with a
# demonstration bed recording into FOLDER (default ~/medra-recordings).
# A configuration the user already has is kept as it is.
#   sh tools/run.sh [FOLDER]
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh run
# Only the recorder: the tests and their packages are tools/test.sh's, and
# MedraSync is built by a plain tools/build.sh.
MEDRA_TARGETS=Medra tools/build.sh build -DMEDRA_BUILD_TESTS=OFF
sh tools/demo-config.sh "${1:-$HOME/medra-recordings}"
exec ./build/Medra
