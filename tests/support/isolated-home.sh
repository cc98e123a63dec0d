#!/bin/sh
# Runs a test program with a HOME and XDG folders of its own, removed
# afterwards, so no test reads or writes the user's configuration, desktop
# or recordings.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/medra-test-home.XXXXXX") || exit 1
mkdir -p "$dir/config" "$dir/data" "$dir/cache" "$dir/runtime" "$dir/Desktop"
chmod 700 "$dir/runtime"
HOME="$dir" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" \
XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/runtime" MEDRA_TEST_OWN_HOME="$dir" \
  "$@"
rc=$?
rm -rf "$dir"
exit $rc
