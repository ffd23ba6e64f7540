#!/usr/bin/env bash
# The two excerpts without music of their own: game ambience and speech over a music bed, made as
# the README says. Needs vorbis-tools, opus-tools, sox and espeak-ng.
# usage: make-mixes.sh WESNOTH_DATA_ROOT WESNOTH_MUSIC_ROOT
#   (the folders that `dpkg-deb -x` made of wesnoth-1.16-data and wesnoth-1.16-music)
set -euo pipefail
data=$1/usr/share/games/wesnoth/1.16/data/core/sounds/ambient
music=$2/usr/share/games/wesnoth/1.16/data/core/music
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Game ambience: the game's ambient recordings one after another, as a scene would play them.
parts=()
for name in campfire night birds1 ship birds2 morning birds3; do
  oggdec --quiet -o "$scratch/$name.wav" "$data/$name.ogg"
  sox "$scratch/$name.wav" -r 44100 -c 1 -b 16 "$scratch/$name-mono.wav"
  parts+=("$scratch/$name-mono.wav")
done
sox "${parts[@]}" "$scratch/ambience.wav" trim 0 30
opusenc --quiet --bitrate 32 "$scratch/ambience.wav" "$here/wes-ambience.opus"

# Speech over a music bed: synthetic speech at full level over a piece without a beat at -9 dB.
espeak-ng -v en -s 150 -f "$here/speech-bed.txt" -w "$scratch/speech.wav"
sox "$scratch/speech.wav" -r 44100 -c 1 -b 16 "$scratch/speech-44k.wav"
oggdec --quiet -o "$scratch/bed.wav" "$music/the_king_is_dead.ogg"
sox "$scratch/bed.wav" -c 1 -b 16 "$scratch/bed-mono.wav" trim 60 30 remix - vol -9 dB
sox -m "$scratch/speech-44k.wav" "$scratch/bed-mono.wav" -b 16 "$scratch/mix.wav" trim 0 30
opusenc --quiet --bitrate 32 "$scratch/mix.wav" "$here/speech-over-music.opus"
