#!/bin/sh
# Runs a program under a virtual X server and takes a screenshot of the whole
# screen, for checks of what a user sees.
#   tools/screenshot.sh OUT.png [-d SECONDS] [-s WxH] PROGRAM [ARGS...]
# Default: 3 s after the start, a 1280x800 screen. Example:
#   tools/screenshot.sh /tmp/medra.png build/Medra
set -eu
[ $# -ge 2 ] || { echo "usage: $0 OUT.png [-d SECONDS] [-s WxH] PROGRAM [ARGS...]" >&2; exit 2; }
out="$1"; shift
delay=3
size=1280x800
while [ $# -gt 0 ]; do
  case "$1" in
    -d) delay="$2"; shift 2 ;;
    -s) size="$2"; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "$0: no program given" >&2; exit 2; }
command -v xvfb-run >/dev/null || { echo "$0: xvfb-run missing (tools/install-deps.sh)" >&2; exit 1; }
command -v import >/dev/null || { echo "$0: ImageMagick import missing (tools/install-deps.sh)" >&2; exit 1; }
case "$out" in /*) ;; *) out="$(pwd)/$out" ;; esac

# The program runs in the background; after the delay the root window is
# captured and the program ended. Its exit status does not matter here, but a
# program that died before the shot is reported.
xvfb-run -a -s "-screen 0 ${size}x24" sh -c '
  out="$1"; delay="$2"; shift 2
  QT_QPA_PLATFORM=xcb "$@" &
  pid=$!
  sleep "$delay"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "screenshot: the program ended before the shot" >&2
    exit 1
  fi
  import -window root "$out"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
' sh "$out" "$delay" "$@"
echo "$out"
