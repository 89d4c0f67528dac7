#!/usr/bin/env bash
# examples/c/render against openmpt123: the song that render converts with the
# library and renders with libopenmpt sounds as openmpt123 plays the module
# that the program writes for it (both 48000 Hz stereo float).
#
#   render_test.sh RENDER PROGRAM SAME_AUDIO SOURCE_DIR WORK
set -euo pipefail
render=$1 program=$2 same_audio=$3 source_dir=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
song=$source_dir/examples/demo.mus
waves=$source_dir/examples/waves.wst
"$render" "$song" "$waves" "$work/render.wav"
"$program" -q -w "$waves" "$song" "$work/demo.it"
openmpt123 --quiet --batch --force -o "$work/openmpt123.wav" -- "$work/demo.it" >/dev/null
"$same_audio" "$work/openmpt123.wav" "$work/render.wav"
