#!/bin/sh
# Installs (apt) what is missing for one use:
#   tools/install-deps.sh run    building and running the programs (tools/run.sh)
#   tools/install-deps.sh test   that, and the tests, their peers and the
#                                benchmarks (tools/test.sh, tools/bench.sh; the default)
# Does nothing when everything is already present.
set -eu
RUN_PKGS="build-essential cmake ninja-build pkg-config
zlib1g-dev libssl-dev libcurl4-openssl-dev libjsoncpp-dev libminizip-dev
qt6-base-dev qt6-base-dev-tools libgl-dev libasound2-dev libxi-dev
python3 python3-venv python3-numpy python3-scipy"
TEST_PKGS="git clang-format libgtest-dev libgmock-dev libbenchmark-dev
python3-mne biosig-tools libedf-dev clang-14 libclang-rt-14-dev
xvfb xauth openssl iproute2 fonts-liberation fonts-dejavu-core locales imagemagick xdotool xsel
openbox x11-utils
nodejs"

case "${1:-test}" in
  run) PKGS="$RUN_PKGS" ;;
  test) PKGS="$RUN_PKGS $TEST_PKGS" ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# npm: Debian's own package, unless node came with its npm (nodesource).
if [ "$PKGS" != "$RUN_PKGS" ] && ! command -v npm >/dev/null 2>&1; then
  missing="$missing npm"
fi

# The socket.io server the web-monitoring tests talk to, at the versions of
# tests/peers/package-lock.json.
npm_peers() {
  [ "$PKGS" = "$RUN_PKGS" ] && return 0
  peers="$(dirname "$0")/../tests/peers"
  [ -d "$peers/node_modules/socket.io" ] && return 0
  (cd "$peers" && npm ci --no-audit --no-fund --loglevel=error)
}

if [ -z "$missing" ]; then
  npm_peers
  exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
npm_peers
