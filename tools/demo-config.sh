#!/bin/sh
# Writes a first configuration for trying the recorder: one bed "Demo" with
# the demonstration device, recording at once into FOLDER.
#   tools/demo-config.sh FOLDER
# A configuration the user already has is left as it is.
set -eu
if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $0 FOLDER" >&2
    exit 2
fi
mkdir -p "$1"
folder=$(cd "$1" && pwd)
case "$folder" in
    *"
"*) echo "$0: folder name holds a line break" >&2; exit 2 ;;
esac
base=${XDG_CONFIG_HOME:-}
case "$base" in
    /*) ;;
    *) base="$HOME/.config" ;;
esac
conf="$base/MedraRecorder/mr.conf"
if [ -e "$conf" ]; then
    echo "keeping the existing configuration $conf"
    exit 0
fi
mkdir -p "$base/MedraRecorder"
tmp="$conf.tmp"
# CUT_FILE=0: record from the start instead of waiting for a patient.
# event=1: the device makes an event marker 10 s after the start and then
# every minute, as a Demo added with Add Device does.
printf 'CUT_FILE=0\nSAVEDIR=%s\n\n[BED/Demo]\n\n[DEV/Demo]\ntype=Demo\nevent=1\n' "$folder" > "$tmp"
mv "$tmp" "$conf"
# The demonstration opens in the track view (waveforms and numbers under the
# time axis) rather than in the monitor view a live bed otherwise starts in.
profile="$base/MedraRecorder/profile.ini"
if [ ! -e "$profile" ]; then
    printf '[Global]\nMONITOR_VIEW=0\n' > "$profile.tmp"
    mv "$profile.tmp" "$profile"
fi
echo "wrote $conf (recordings go to $folder)"
