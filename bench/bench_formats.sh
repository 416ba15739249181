#!/usr/bin/env bash
# The other photo formats, against JPEG and against Debian's own tools:
#  1. the WebP cut-outs on real photos: bytes against the PNG pair, PSNR on the opaque
#     pixels, alpha identical (build/bench/webp_cutout_quality);
#  2. the same plate from a photo converted to HEIC, PNG and WebP (heif-enc, convert,
#     cwebp) as from its JPEG: the largest difference of the found radius, in % of it;
#  3. a 12 MP HEIC loaded for 1920 x 1080 (kelvara-batch, a fixed selection) against
#     heif-convert writing it as a JPEG, whole process against whole process.
#
# Usage: bash bench/bench_formats.sh [BUILD_DIR] [PHOTO_FOLDER]
# Needs libheif-examples, webp, imagemagick. Goals: WebP pair at most 15 % of the PNG
# pair on average with PSNR >= 37 dB and alpha identical; radius within 1 %; HEIC load at
# most 1.0 x heif-convert.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
photos="${2:-$root/../shared/photos/plates}"
batch="$build/kelvara-batch"
runs="${RUNS:-5}"
for tool in heif-enc heif-convert cwebp convert; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install -y libheif-examples webp imagemagick)" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== WebP cut-outs"
"$build/bench/webp_cutout_quality" "$photos"/*.jpg | tail -1

echo "== the same plate from HEIC, PNG and WebP"
for jpeg in "$photos"/*.jpg; do
    name="$(basename "$jpeg" .jpg)"
    cp "$jpeg" "$work/$name.jpg"
    heif-enc -q 90 -o "$work/$name.heic" "$jpeg" >/dev/null
    /usr/bin/convert "$jpeg" "$work/$name.png"
    cwebp -quiet -q 90 "$jpeg" -o "$work/$name.webp"
done
"$batch" --json --quiet "$work" | python3 -c '
import json, sys, os
radius, confidence = {}, {}
for line in sys.stdin:
    d = json.loads(line)
    e = d.get("detection", {}).get("ellipse")
    stem, ext = os.path.splitext(os.path.basename(d["file"]))
    radius.setdefault(stem, {})[ext] = (e["a"] + e["b"]) / 2 if e else None
    if ext == ".jpg": confidence[stem] = d.get("detection", {}).get("confidence")
for ext in (".heic", ".png", ".webp"):
    worst, where, over, one_only = 0.0, "", [], []
    for stem, r in sorted(radius.items()):
        if r.get(".jpg") is None or r.get(ext) is None:
            if r.get(".jpg") != r.get(ext): one_only.append(f"{stem} (JPEG confidence {confidence.get(stem)})")
            continue
        diff = abs(r[ext] - r[".jpg"]) / r[".jpg"] * 100
        if diff > worst: worst, where = diff, stem
        if diff > 1: over.append(f"{stem} {diff:.2f} %")
    print(f"{ext[1:].upper()}: {len(radius)} photos, largest radius difference against the JPEG {worst:.2f} % ({where});"
          f" over 1 %: {len(over)} {over}; plate found in one only: {len(one_only)} {one_only}")
'

echo "== a 12 MP HEIC for 1920 x 1080"
# A real photo (the largest file of the folder) enlarged to 12 MP, so the encoder sees
# a photo's detail and noise, not a drawing.
source="$(ls -S "$photos"/*.jpg | head -1)"
/usr/bin/convert "$source" -filter Lanczos -resize 4243x2829! -quality 92 "$work/12mp.jpg"
heif-enc -q 80 -o "$work/12mp.heic" "$work/12mp.jpg" >/dev/null
# Runs alternate, so a load that comes and goes meets both; the best of $runs each.
best_ours=999 best_theirs=999
for _ in $(seq "$runs"); do
    start=$(date +%s.%N); "$batch" --window 1920x1080 --select 0,0,100,100 "$work/12mp.heic" >/dev/null 2>&1; end=$(date +%s.%N)
    best_ours=$(echo "if ($end - $start < $best_ours) $end - $start else $best_ours" | bc -l)
    start=$(date +%s.%N); heif-convert "$work/12mp.heic" "$work/out.jpg" >/dev/null 2>&1; end=$(date +%s.%N)
    best_theirs=$(echo "if ($end - $start < $best_theirs) $end - $start else $best_theirs" | bc -l)
done
echo "$(basename "$source") at 4243 x 2829: kelvara-batch ${best_ours}s, heif-convert ${best_theirs}s," \
     "ratio $(echo "$best_ours / $best_theirs" | bc -l | cut -c1-5)"
