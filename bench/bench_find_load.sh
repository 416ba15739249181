#!/usr/bin/env bash
# What the plate finder adds to a batch run: kelvara-batch --select plate against the
# same run with a fixed selection (load only), on one 24-megapixel photo, whole process.
#
# The photo (6000 x 4000, quality 90) is plasma with a light plate drawn on it, so the
# finder has a plate to find and the decoder photo-like detail; or pass your own JPEG.
# The goal: the ratio plate / fixed selection at most 1.2.
#
# Usage: bash bench/bench_find_load.sh [BUILD_DIR] [PHOTO]   (BUILD_DIR defaults to build)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
batch="$build/kelvara-batch"
runs="${RUNS:-10}"
[[ -x "$batch" ]] || { echo "no kelvara-batch in $build; build it first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
photo="${2:-}"
if [[ -z "$photo" ]]; then
    command -v convert >/dev/null || { echo "ImageMagick's convert is missing (apt-get install -y imagemagick)" >&2; exit 1; }
    photo="$work/photo.jpg"
    convert -seed 7 -size 6000x4000 plasma:fractal -fill '#ecebe6' -stroke '#b9b8b2' -strokewidth 30 \
        -draw 'ellipse 3000,2050 1650,1250 0,360' -quality 90 "$photo"
fi

plate_cmd="'$batch' --select plate '$photo' >/dev/null"
load_cmd="'$batch' --select 0,0,100,100 '$photo' >/dev/null"
echo "finder: $("$batch" --select plate "$photo")"

if command -v hyperfine >/dev/null; then
    json="$work/times.json"
    hyperfine --warmup 2 --runs "$runs" --export-json "$json" -n plate "$plate_cmd" -n load "$load_cmd"
    read -r plate_time load_time < <(python3 -c '
import json, sys
r = {x["command"]: min(x["times"]) for x in json.load(open(sys.argv[1]))["results"]}
print(r["plate"], r["load"])' "$json")
else
    # Taken in turns, the fastest of each: whatever else the machine does weighs on both.
    fastest() { python3 -c 'import sys; print(min(map(float, sys.argv[1:])))' "$@"; }
    plate_times=() load_times=()
    for ((i = 0; i < runs; i++)); do
        for which in plate load; do
            cmd="${which}_cmd"
            start=$(date +%s.%N)
            bash -c "${!cmd}"
            end=$(date +%s.%N)
            t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
            if [[ $which == plate ]]; then plate_times+=("$t"); else load_times+=("$t"); fi
        done
    done
    plate_time=$(fastest "${plate_times[@]}")
    load_time=$(fastest "${load_times[@]}")
fi
awk -v p="$plate_time" -v l="$load_time" \
    'BEGIN { printf "fastest: --select plate %.1f ms, fixed selection %.1f ms, ratio %.3f (goal at most 1.2)\n", p * 1e3, l * 1e3, p / l }'
