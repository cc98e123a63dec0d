#!/bin/sh
# Installs what is missing to build and run, builds the recorder and the
# download tool (MedraSync), and starts the recorder with a
# demonstration bed recording into FOLDER (default ~/medra-recordings).
# A configuration the user already has is kept as it is.
#   sh tools/run.sh [FOLDER]
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh run
# The recorder and the download tool; the tests and their packages are
# tools/test.sh's. The compiler flags are the test command's (line tables,
# -g1), so that the two commands share build/ without recompiling it.
MEDRA_TARGETS="Medra MedraSync" tools/build.sh build -DMEDRA_BUILD_TESTS=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
sh tools/demo-config.sh "${1:-$HOME/medra-recordings}"
exec ./build/Medra
