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
radius = {}
for line in sys.stdin:
    d = json.loads(line)
    e = d.get("detection", {}).get("ellipse")
    stem, ext = os.path.splitext(os.path.basename(d["file"]))
    radius.setdefault(stem, {})[ext] = (e["a"] + e["b"]) / 2 if e else None
worst = 0
for stem, r in sorted(radius.items()):
    for ext in (".heic", ".png", ".webp"):
        if r.get(".jpg") is None or r.get(ext) is None:
            if r.get(".jpg") != r.get(ext): print(f"{stem}{ext}: plate found in one only"); worst = 100
            continue
        worst = max(worst, abs(r[ext] - r[".jpg"]) / r[".jpg"] * 100)
print(f"{len(radius)} photos: largest radius difference against the JPEG {worst:.2f} %")
'

echo "== a 12 MP HEIC for 1920 x 1080"
"$build/bench/write_bench_photo" "$work/24mp.jpg"
/usr/bin/convert "$work/24mp.jpg" -resize 4000x3000 -quality 92 "$work/12mp.jpg"
heif-enc -q 80 -o "$work/12mp.heic" "$work/12mp.jpg" >/dev/null
timed() {  # the best of $runs wall times, in seconds
    local best=999 start end
    for _ in $(seq "$runs"); do
        start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N)
        best=$(echo "if ($end - $start < $best) $end - $start else $best" | bc -l)
    done
    echo "$best"
}
ours=$(timed "$batch" --window 1920x1080 --select 0,0,100,100 "$work/12mp.heic")
theirs=$(timed heif-convert "$work/12mp.heic" "$work/out.jpg")
echo "kelvara-batch ${ours}s, heif-convert ${theirs}s, ratio $(echo "$ours / $theirs" | bc -l | cut -c1-5)"
