#!/usr/bin/env bash
# kelvara-batch over a folder on all cores: throughput of --jobs 2 against --jobs 1,
# whole process against whole process, and the peak memory of the run against one photo's.
#
# The folder holds 40 generated 12 MP plate photos (4000 x 3000, made once by
# kelvara_make_plate_photos and kept in $KELVARA_BENCH_PHOTOS, default
# /tmp/kelvara-bench-photos). Each run writes both cut-outs of every photo and the
# JSON lines, with the default selection, into a fresh folder.
#
# Usage: bash bench/bench_batch.sh [BUILD_DIR]   (BUILD_DIR defaults to build)
# Goals: photos per second with --jobs 2 at least 1.8 x those with --jobs 1 (on a
# 2-core machine); peak memory of the --jobs 2 run at most 2.2 x that of one photo.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
batch="$build/kelvara-batch"
make_photos="$build/bench/kelvara_make_plate_photos"
photos="${KELVARA_BENCH_PHOTOS:-/tmp/kelvara-bench-photos}"
count=40
runs="${RUNS:-3}"

for tool in "$batch" "$make_photos"; do
    [[ -x "$tool" ]] || { echo "missing $tool; build first (cmake --build $build)" >&2; exit 1; }
done
if [[ $(find "$photos" -name '*.jpg' 2>/dev/null | wc -l) -ne $count ]]; then
    echo "making $count photos of 12 MP in $photos ..." >&2
    rm -rf "$photos" && mkdir -p "$photos"
    "$make_photos" "$photos" "$count" 4000 3000
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
first_photo="$(find "$photos" -name '*.jpg' | sort | head -n 1)"

run() {  # run JOBS OUT_FOLDER INPUT...
    local jobs=$1 out=$2
    shift 2
    rm -rf "$out"
    "$batch" --quiet --json --jobs "$jobs" --out "$out" "$@" >"$out.jsonl"
}

# Both settings must process every photo.
for jobs in 1 2; do
    run "$jobs" "$work/check$jobs" "$photos"
    lines=$(wc -l <"$work/check$jobs.jsonl")
    [[ $lines -eq $count ]] || { echo "--jobs $jobs: $lines lines, not $count" >&2; exit 1; }
done
cmp -s <(sed "s#$work/check1#X#g" "$work/check1.jsonl") <(sed "s#$work/check2#X#g" "$work/check2.jsonl") ||
    { echo "--jobs 1 and --jobs 2 report differently" >&2; exit 1; }

declare -A seconds
for jobs in 1 2; do
    start=$(date +%s.%N)
    for ((i = 0; i < runs; i++)); do run "$jobs" "$work/time$jobs" "$photos"; done
    end=$(date +%s.%N)
    seconds[$jobs]=$(awk -v a="$start" -v b="$end" -v n="$runs" 'BEGIN { printf "%.3f", (b - a) / n }')
done

memory() {  # memory LABEL JOBS INPUT...
    local label=$1 jobs=$2
    shift 2
    rm -rf "$work/mem"
    python3 "$root/bench/peak_memory.py" "$batch" --quiet --json --jobs "$jobs" --out "$work/mem" "$@" \
        2>&1 >/dev/null | sed "s/^/$label: /"
}
one=$(memory "one photo, --jobs 1" 1 "$first_photo")
all=$(memory "$count photos, --jobs 2" 2 "$photos")
echo "$one"
echo "$all"

awk -v s1="${seconds[1]}" -v s2="${seconds[2]}" -v n="$count" -v one="$one" -v all="$all" 'BEGIN {
    printf "--jobs 1: %6.2f s for %d photos, %5.2f photos/s\n", s1, n, n / s1
    printf "--jobs 2: %6.2f s for %d photos, %5.2f photos/s\n", s2, n, n / s2
    printf "throughput ratio --jobs 2 / --jobs 1: %.2f (goal >= 1.8)\n", s1 / s2
    split(one, a, /peak PSS |, sum of peaks | MB/); split(all, b, /peak PSS |, sum of peaks | MB/)
    printf "peak memory ratio, %d photos on 2 workers / one photo: %.2f by PSS, %.2f by summed peaks (goal <= 2.2)\n",
        n, b[2] / a[2], b[4] / a[4]
}'
