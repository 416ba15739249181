#!/usr/bin/env bash
# Loading a 24-megapixel photo for a 1920 x 1080 window, whole process against whole
# process: kelvara-batch (load, place, a fixed selection; no detection, no output)
# against `djpeg -scale 2/8` of the same file, which decodes at the scale the load uses
# and writes 1500 x 1000 pixels to /dev/null. Then the same photo tagged as Display P3,
# loaded upright in sRGB and --as-stored (no conversion), when the tool has that option.
#
# Usage: bash bench/bench_load.sh [BUILD_DIR]   (BUILD_DIR defaults to build)
# Needs djpeg (libjpeg-turbo-progs) and hyperfine. The goal: kelvara at most 1.2 x djpeg,
# peak resident memory under 40 MB.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
batch="$build/kelvara-batch"
writer="$build/bench/write_bench_photo"
runs="${RUNS:-30}"

for tool in djpeg hyperfine; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install -y libjpeg-turbo-progs hyperfine)" >&2; exit 1; }
done
[[ -x "$batch" && -x "$writer" ]] || { echo "build kelvara-batch and bench/write_bench_photo in $build first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$writer" "$work/photo.jpg"
"$writer" "$work/p3.jpg" --p3

load="'$batch' --window 1920x1080 --select 0,0,100,100"
hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/plain.json" \
    -n djpeg "djpeg -scale 2/8 -outfile /dev/null '$work/photo.jpg'" \
    -n kelvara "$load '$work/photo.jpg'"

tagged=(-n "kelvara P3" "$load '$work/p3.jpg'")
if "$batch" --help 2>&1 | grep -q -- '--as-stored'; then
    tagged+=(-n "kelvara P3 --as-stored" "$load --as-stored '$work/p3.jpg'")
fi
hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/tagged.json" "${tagged[@]}"

# Ratios from the means of wall time and of CPU time (user + system): on a busy machine
# the CPU time is the steadier of the two.
python3 - "$work/plain.json" "$work/tagged.json" <<'PY'
import json, sys
plain = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
tagged = {r["command"]: r for r in json.load(open(sys.argv[2]))["results"]}
cpu = lambda r: r["user"] + r["system"]
d, k = plain["djpeg"], plain["kelvara"]
print(f"kelvara / djpeg: wall {k['mean'] / d['mean']:.2f} (median {k['median'] / d['median']:.2f}), cpu {cpu(k) / cpu(d):.2f}")
if "kelvara P3 --as-stored" in tagged:
    t, s = tagged["kelvara P3"], tagged["kelvara P3 --as-stored"]
    print(f"sRGB conversion of a P3 photo: {1000 * (cpu(t) - cpu(s)):.1f} ms cpu, {100 * (cpu(t) - cpu(s)) / cpu(s):.1f} % of the load")
PY

for name in photo p3; do
    peak=$(/usr/bin/time -f %M "$batch" --window 1920x1080 --select 0,0,100,100 "$work/$name.jpg" 2>&1 >/dev/null | tail -1)
    echo "peak resident, kelvara-batch $name.jpg: $((peak / 1024)) MB"
done
peak=$(/usr/bin/time -f %M djpeg -scale 2/8 -outfile /dev/null "$work/photo.jpg" 2>&1 | tail -1)
echo "peak resident, djpeg: $((peak / 1024)) MB"
