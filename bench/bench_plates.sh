#!/usr/bin/env bash
# Detection quality: kelvara-batch over folders of photos, scored against a truth file.
#
# A plate photo is a hit when the circle of the selection (centre of the selection,
# radius the mean of its half sides, taken back to the photo's stored pixels) has its
# centre within 5 % and its radius within 10 % of a true plate's mean radius (a + b) / 2.
# A photo without a plate counts as a false report when anything is found on it.
#
# Truth: one JSON object per line with "file" (relative to the truth file's folder, or
# just the name), "width" and "height" (stored pixels, before any EXIF orientation) and either "plate" ({cx, cy, a, b}
# or null) or "plates" ([{cx, cy, a, b} or {cx, cy, rx, ry}, ...]). A photo in a folder
# given here but absent from the truth has no plate. Lines with "round_vessel" (a bowl,
# a cropped plate) or the tag "round_food" (a pizza or cake without a plate: a report there
# is fine, none is fine too) give no verdict either way.
#
# Confidence: for every found plate with a verdict, its confidence and review flag; the
# table shows hits and wrong reports (false or misplaced) per confidence band, then how
# many "ok" results are hits and how many hits were flagged "check". RESULTS_KEEP=FILE
# keeps the JSON lines for a later look.
#
# Usage: bash bench/bench_plates.sh TRUTH.jsonl FOLDER... [-- BATCH_OPTIONS...]
#   e.g. bash bench/bench_plates.sh photos/truth.jsonl photos/plates photos/noplate -- --window 1366x768
# BUILD_DIR (default build) picks the kelvara-batch to run; --select plate is the default,
# pass "-- --select auto" to score the automatic selection instead.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
batch="${BUILD_DIR:-$root/build}/kelvara-batch"
[[ -x "$batch" ]] || { echo "no kelvara-batch at $batch; build it first" >&2; exit 1; }
[[ $# -ge 2 ]] || { sed -n '2,17p' "$0" >&2; exit 2; }

truth="$1"
shift
folders=()
while [[ $# -gt 0 && "$1" != "--" ]]; do
    folders+=("$1")
    shift
done
[[ "${1:-}" == "--" ]] && shift

photos=()
for folder in "${folders[@]}"; do
    while IFS= read -r -d '' photo; do photos+=("$photo"); done < <(find "$folder" -maxdepth 1 -type f \
        \( -name '*.jpg' -o -name '*.jpeg' -o -name '*.JPG' -o -name '*.JPEG' \) -print0 | sort -z)
done
[[ ${#photos[@]} -gt 0 ]] || { echo "no photos in ${folders[*]}" >&2; exit 1; }

results="${RESULTS_KEEP:-$(mktemp)}"
[[ -n "${RESULTS_KEEP:-}" ]] || trap 'rm -f "$results"' EXIT
start=$(date +%s.%N)
"$batch" --json "$@" -- "${photos[@]}" > "$results" || true
end=$(date +%s.%N)

python3 - "$truth" "$results" "$start" "$end" <<'PY'
import json, math, os, sys

truth_path, results_path, start, end = sys.argv[1:5]
base = os.path.dirname(os.path.abspath(truth_path))
truth = {}
for line in open(truth_path):
    if not line.strip():
        continue
    d = json.loads(line)
    truth[os.path.normpath(os.path.join(base, d["file"]))] = d
    truth.setdefault(os.path.basename(d["file"]), d)

def plates_of(d):
    plates = d.get("plates")
    if plates is None:
        plates = [d["plate"]] if d.get("plate") else []
    return [(p["cx"], p["cy"], (p.get("a", p.get("rx")) + p.get("b", p.get("ry"))) / 2) for p in plates]

hits = plates = false_reports = empty = 0
misses = []
judged = []  # (confidence, review, right) of every found plate with a verdict
for line in open(results_path):
    r = json.loads(line)
    path = os.path.normpath(os.path.abspath(r["file"]))
    d = truth.get(path) or truth.get(os.path.basename(path)) or {}
    if d.get("round_vessel") or "round_food" in d.get("tags", []):
        continue
    detection = r.get("detection") or {}
    found = r.get("loaded") and detection.get("status") == "found"
    true_plates = plates_of(d)
    if not true_plates:
        empty += 1
        false_reports += bool(found)
        if found:
            misses.append(f"false report  {r['file']} (confidence {detection.get('confidence')})")
            judged.append((detection.get("confidence", 0), detection.get("review"), False))
        continue
    plates += 1
    if not found:
        misses.append(f"nothing found {r['file']}")
        continue
    s, p = r["selectionRect"], r["photoRect"]
    # The selection is on the upright photo; the truth is in stored pixels. EXIF orientations
    # 5 to 8 swap the sides; each orientation maps the upright centre back to stored pixels.
    orientation = r.get("orientation") or 1
    sw, sh = d["width"], d["height"]
    scale = (sh if orientation >= 5 else sw) / r["width"]
    u = ((s["left"] + s["right"]) / 2 - p["left"]) * scale - 0.5
    v = ((s["top"] + s["bottom"]) / 2 - p["top"]) * scale - 0.5
    cx, cy = {1: (u, v), 2: (sw - 1 - u, v), 3: (sw - 1 - u, sh - 1 - v), 4: (u, sh - 1 - v), 5: (v, u),
              6: (v, sh - 1 - u), 7: (sw - 1 - v, sh - 1 - u), 8: (sw - 1 - v, u)}[orientation]
    radius = ((s["right"] - s["left"]) + (s["bottom"] - s["top"])) / 4 * scale
    best = min(((math.hypot(cx - tx, cy - ty) / tr, abs(radius - tr) / tr) for tx, ty, tr in true_plates),
               key=lambda e: (not (e[0] <= 0.05 and e[1] <= 0.10), e[0] + e[1]))
    right = best[0] <= 0.05 and best[1] <= 0.10
    judged.append((detection.get("confidence", 0), detection.get("review"), right))
    if right:
        hits += 1
    else:
        misses.append(f"wrong place   {r['file']} (centre off {best[0] * 100:.1f} %, radius off {best[1] * 100:.1f} %,"
                      f" confidence {detection.get('confidence')})")

for m in misses:
    print(m)
if judged and judged[0][1] is not None:
    bands = [0, 0.2, 0.4, 0.6, 0.8, 1.01]
    print("confidence   hits  wrong")
    for low, high in zip(bands, bands[1:]):
        inside = [right for c, _, right in judged if low <= c < high]
        print(f"{low:.1f}-{min(high, 1):.1f}   {sum(inside):6d} {len(inside) - sum(inside):6d}")
    ok = [right for _, review, right in judged if review == "ok"]
    flagged_hits = sum(1 for _, review, right in judged if review == "check" and right)
    all_hits = sum(1 for *_, right in judged if right)
    print(f"ok: {sum(ok)}/{len(ok)} hits; check: {flagged_hits}/{all_hits} of the hits flagged")
count = plates + empty
print(f"hits {hits}/{plates}" + (f" ({100 * hits / plates:.1f} %)" if plates else "")
      + f", false reports {false_reports}/{empty}"
      + f"; {count} photos in {float(end) - float(start):.1f} s")
PY
