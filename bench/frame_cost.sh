#!/usr/bin/env bash
# Frame cost, before and after a change, measured in the same run:
#   bench/frame_cost.sh BEFORE_BUILD AFTER_BUILD [ROUNDS]
# Each build directory holds native/src/lib/quillmere-dedad and bench/dezaz/bench-dezaz (build the
# older commit in a second tree). For 1440x900 at scale 1 and 2880x1800 at scale 2 it alternates,
# ROUNDS times (default 3): the floor (frame_floor_bench of AFTER_BUILD: thirteen fullscreen passes
# and one 4x pass), `render --scenario music` (every frame dirty) and `render --scenario idle`
# (settled after the first frame) of each build. It prints the medians over the rounds of: GPU ms
# per dirty and settled frame, the dirty frame's ratio to the floor, process CPU ms per dirty and
# settled frame; then the light-mesh rebuild time of each build.
set -euo pipefail
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
rounds=${3:-3}
work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
trap 'rm -rf "$work"' EXIT

field() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$@"; }
median() { python3 -c "import statistics,sys; print('%.2f' % statistics.median(map(float, sys.argv[1:])))" "$@"; }

printf '%-10s %-7s %9s %9s %9s %7s %9s %9s\n' size build floor_ms dirty_ms settled_ms ratio cpu_dirty cpu_settled
for shape in "1440x900 1 1440/900" "2880x1800 2 2880/1800"; do
  read -r size scale floorArgs <<<"$shape"
  declare -A values=()
  for ((round = 0; round < rounds; round++)); do
    floor=$("$after/bench/render/frame_floor_bench" --benchmark_filter="BM_FrameFloor/$floorArgs/" \
      --benchmark_format=json 2>/dev/null |
      python3 -c "import json,sys; print(json.load(sys.stdin)['benchmarks'][0]['real_time'])")
    values[floor]+="$floor "
    for which in before after; do
      dir=${!which}
      for scenario in music idle; do
        out="$work/$which-$scenario"
        "$dir/native/src/lib/quillmere-dedad" render --out "$out" --size "$size" --scale "$scale" \
          --scenario "$scenario" --seconds 2 --fps 30 >/dev/null
        if [[ $scenario == music ]]; then
          values[$which.dirty]+="$(field "$out/summary.json" medianGpuMsDirty) "
          values[$which.cpuDirty]+="$(field "$out/summary.json" medianProcessCpuMsDirty) "
        else
          values[$which.settled]+="$(field "$out/summary.json" medianGpuMsSettled) "
          values[$which.cpuSettled]+="$(field "$out/summary.json" medianProcessCpuMsSettled) "
        fi
        rm -rf "$out"
      done
    done
  done
  floor=$(median ${values[floor]})
  for which in before after; do
    dirty=$(median ${values[$which.dirty]})
    printf '%-10s %-7s %9s %9s %9s %7.2f %9s %9s\n' "$size" "$which" "$floor" "$dirty" \
      "$(median ${values[$which.settled]})" "$(python3 -c "print($dirty / $floor)")" \
      "$(median ${values[$which.cpuDirty]})" "$(median ${values[$which.cpuSettled]})"
  done
  unset values
done
for which in before after; do
  dir=${!which}
  rebuild=$("$dir/bench/dezaz/bench-dezaz" --benchmark_filter=BM_LightMeshRebuild \
    --benchmark_repetitions=5 --benchmark_format=json 2>/dev/null |
    python3 -c "import json,sys
b=[x for x in json.load(sys.stdin)['benchmarks'] if x.get('aggregate_name')=='median']
print('%.3f' % (b[0]['real_time'] / 1000.0))")
  printf 'light-mesh rebuild (%s): %s ms (median of 5)\n' "$which" "$rebuild"
done
