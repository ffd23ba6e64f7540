#!/usr/bin/env bash
# Cuts one corpus excerpt from a track as the README says: decode (oggdec for Ogg Vorbis, opusdec
# for Opus), SECONDS (default 30) from OFFSET, channels averaged to mono 16-bit at the source's rate,
# then opusenc at 32 kb/s. Needs vorbis-tools, opus-tools and sox.
# usage: make-excerpt.sh SOURCE OFFSET_S OUT.opus [SECONDS]
set -euo pipefail
src=$1 offset=$2 out=$3 seconds=${4:-30}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
case "$src" in
  *.opus) opusdec --quiet "$src" "$scratch/full.wav" ;;
  *) oggdec --quiet -o "$scratch/full.wav" "$src" ;;
esac
sox "$scratch/full.wav" -b 16 "$scratch/cut.wav" trim "$offset" "$seconds" remix -
opusenc --quiet --bitrate 32 "$scratch/cut.wav" "$out"
