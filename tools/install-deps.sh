#!/bin/sh
# Installs (apt) what the build, the tests and the test peers need.
# Does nothing when everything is already present.
set -eu
PKGS="build-essential cmake ninja-build pkg-config git
zlib1g-dev libssl-dev libcurl4-openssl-dev libjsoncpp-dev libminizip-dev
qt6-base-dev qt6-base-dev-tools libgl-dev
libgtest-dev libgmock-dev libbenchmark-dev
python3 python3-numpy python3-scipy python3-mne biosig-tools libedf-dev
xvfb xauth fonts-liberation fonts-dejavu-core locales imagemagick xdotool"

missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
