#!/bin/sh
# Keeps CPU cores busy while a command runs, to measure or test on a loaded
# machine:
#   tools/cpu-burn.sh CORES COMMAND [ARGS...]
# CORES is a taskset list ("2-7", "1,3"): one busy loop is pinned to each of
# them for as long as COMMAND runs; the command itself is not pinned (pin it
# with taskset yourself, e.g. on the cores left free). The burners are ended
# by their own process ids when the command ends, and the command's exit
# status is returned.
#   tools/cpu-burn.sh 2-7 taskset -c 0,1 sh tools/test.sh
set -eu
[ $# -ge 2 ] || { echo "usage: $0 CORES COMMAND [ARGS...]" >&2; exit 2; }
cores="$1"; shift
list=""
for part in $(echo "$cores" | tr ',' ' '); do
  case "$part" in
    *-*) list="$list $(seq "${part%-*}" "${part#*-}")" ;;
    *) list="$list $part" ;;
  esac
done
pids=""
stop() { for p in $pids; do kill "$p" 2>/dev/null || true; done; }
trap stop EXIT INT TERM
for c in $list; do
  taskset -c "$c" sh -c 'while :; do :; done' &
  pids="$pids $!"
done
status=0
"$@" || status=$?
exit "$status"
