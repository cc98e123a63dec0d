#!/bin/sh
# Runs COMMAND with DISPLAY set to an Xvfb server of its own (1280x800x24,
# or the size MEDRA_XVFB_SCREEN gives as WIDTHxHEIGHT)
# and ends that server afterwards (-noreset: a program that connects just
# after the last one left finds the server up). Xvfb picks a free display and reports it
# through -displayfd once it takes connections (xvfb-run can miss its
# server's ready signal on a loaded machine and then wait for ever).
# A key held down repeats, as on a user's display (the server's default).
#   with-xvfb.sh COMMAND [ARG...]
set -u
screen="${MEDRA_XVFB_SCREEN:-1280x800}"
case "$screen" in
*[!0-9x]* | x* | *x | *x*x* | "") echo "with-xvfb.sh: MEDRA_XVFB_SCREEN is WIDTHxHEIGHT" >&2; exit 2 ;;
esac
tmp=$(mktemp -d "${TMPDIR:-/tmp}/medra-xvfb.XXXXXX") || exit 1
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xpid=$!
i=0
while [ ! -s "$tmp/display" ] && [ "$i" -lt 600 ]; do
    kill -0 "$xpid" 2>/dev/null || break
    sleep 0.1
    i=$((i + 1))
done
if [ ! -s "$tmp/display" ]; then
    echo "with-xvfb.sh: Xvfb did not start" >&2
    cat "$tmp/xvfb.log" >&2
    kill "$xpid" 2>/dev/null
    rm -rf "$tmp"
    exit 4
fi
DISPLAY=":$(head -n 1 "$tmp/display")"
export DISPLAY
"$@"
rc=$?
kill "$xpid" 2>/dev/null
wait "$xpid" 2>/dev/null
rm -rf "$tmp"
exit "$rc"
