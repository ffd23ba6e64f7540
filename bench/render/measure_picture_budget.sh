#!/usr/bin/env bash
# The picture budget: what moving every vertex by 1/256 px does to each scenario's frames.
#   bench/render/measure_picture_budget.sh BUILD [SIZE] [SCALE]
# For idle, hover and music (2 s at 30 fps, every frame captured; default 1440x900 at scale 1) it
# renders the frames three times with BUILD's program: plainly, with QD_DEBUG_VERTEX_SHIFT=scene
# (the scene's passes shifted) and with QD_DEBUG_VERTEX_SHIFT=light (the light passes only), and
# compares both shifted runs with the plain one (compare_captures). A second plain run is compared
# too: the frames must repeat exactly, or the figures would measure noise.
set -euo pipefail
build=$(cd "$1" && pwd)
size=${2:-1440x900}
scale=${3:-1}
work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
trap 'rm -rf "$work"' EXIT
program="$build/native/src/lib/quillmere-dedad"
compare="$build/bench/render/compare_captures"
render() {
  "$program" render --out "$1" --size "$size" --scale "$scale" --scenario "$2" --seconds 2 \
    --fps 30 --capture-every 1 >/dev/null
}
for scenario in idle hover music; do
  render "$work/$scenario-plain" "$scenario"
  render "$work/$scenario-again" "$scenario"
  QD_DEBUG_VERTEX_SHIFT=scene render "$work/$scenario-scene" "$scenario"
  QD_DEBUG_VERTEX_SHIFT=light render "$work/$scenario-light" "$scenario"
  for shifted in again scene light; do
    echo "== $scenario, $shifted against plain ($size, scale $scale)"
    "$compare" "$work/$scenario-plain" "$work/$scenario-$shifted" | tail -2
  done
done
