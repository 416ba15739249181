#!/usr/bin/env bash
# Exporting a cut-out from a big photo: kelvara-batch against the ImageMagick command
# line a user would write for the same result.
#
# Both sides start from the same 4000 x 3000 JPEG (quality 90, plasma: photo-like
# detail that neither a flat image nor pure noise would give) and make the same two
# files from the same 2161 x 2161 piece: a 350 x 350 RGBA PNG with a circular alpha
# mask, and a 190 x 190 one made from it. kelvara-batch selects in display
# coordinates, so the window is made large enough that the photo is shown unreduced
# and display pixels are photo pixels.
#
# Usage: bash bench/bench_export.sh [BUILD_DIR]   (BUILD_DIR defaults to build)
# The goal is a ratio kelvara / ImageMagick of at most 0.5.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
batch="$build/kelvara-batch"
runs="${RUNS:-10}"

if [[ ! -x "$batch" ]]; then
    echo "no kelvara-batch in $build; build it first (cmake --build $build --target kelvara-batch)" >&2
    exit 1
fi
if ! "$batch" --help 2>&1 | grep -q -- '--out'; then
    echo "$batch has no --out option yet, so it cannot export; nothing to compare" >&2
    exit 1
fi
if ! command -v convert >/dev/null; then
    echo "ImageMagick's convert is missing (apt-get install -y imagemagick)" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

photo="$work/photo.jpg"
convert -seed 7 -size 4000x3000 plasma:fractal -quality 90 "$photo"

side=2161
x=$(((4000 - side) / 2))
y=$(((3000 - side) / 2))
mkdir -p "$work/kelvara" "$work/magick"

kelvara_cmd="'$batch' --window 4100x3200 --select $x,$y,$side,$side --out '$work/kelvara' --overwrite '$photo' >/dev/null"
magick_cmd="convert '$photo' -crop ${side}x${side}+$x+$y +repage -resize 350x350 \
\\( -size 350x350 xc:black -fill white -draw 'circle 174.5,174.5 174.5,0' \\) \
-alpha off -compose CopyOpacity -composite -write PNG32:'$work/magick/out.png' \
-resize 190x190 PNG32:'$work/magick/out_k.png'"

# One run of each first: both must actually produce their two files.
bash -c "$kelvara_cmd"
bash -c "$magick_cmd"
for f in "$work/kelvara/photo.png" "$work/kelvara/photo_k.png" "$work/magick/out.png" "$work/magick/out_k.png"; do
    [[ -s "$f" ]] || { echo "missing output $f" >&2; exit 1; }
done
echo "kelvara:     $(identify -format '%f %wx%h %[channels]  ' "$work/kelvara/photo.png" "$work/kelvara/photo_k.png")"
echo "imagemagick: $(identify -format '%f %wx%h %[channels]  ' "$work/magick/out.png" "$work/magick/out_k.png")"

if ! command -v hyperfine >/dev/null; then
    [[ $(id -u) -eq 0 ]] && apt-get install -y hyperfine >/dev/null 2>&1 || true
fi

if command -v hyperfine >/dev/null; then
    json="$work/times.json"
    hyperfine --warmup 2 --runs "$runs" --export-json "$json" \
        -n kelvara "$kelvara_cmd" -n imagemagick "$magick_cmd"
    read -r kelvara_mean magick_mean < <(python3 -c '
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(r["kelvara"], r["imagemagick"])' "$json")
else
    echo "hyperfine not available; timing $runs runs each with date" >&2
    mean_of() {
        local total=0 start end
        for ((i = 0; i < runs; i++)); do
            start=$(date +%s.%N)
            bash -c "$1"
            end=$(date +%s.%N)
            total=$(awk -v t="$total" -v a="$start" -v b="$end" 'BEGIN { printf "%.9f", t + b - a }')
        done
        awk -v t="$total" -v n="$runs" 'BEGIN { printf "%.9f", t / n }'
    }
    bash -c "$kelvara_cmd"; bash -c "$magick_cmd"  # warm the caches
    kelvara_mean=$(mean_of "$kelvara_cmd")
    magick_mean=$(mean_of "$magick_cmd")
fi

awk -v k="$kelvara_mean" -v m="$magick_mean" 'BEGIN {
    printf "kelvara mean:     %8.1f ms\n", k * 1000
    printf "imagemagick mean: %8.1f ms\n", m * 1000
    printf "ratio kelvara/imagemagick: %.3f (goal <= 0.5)\n", k / m
}'
