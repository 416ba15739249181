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
#
# Against a reference: bash bench/bench_plates.sh --compare [--ref REVISION|BUILD_DIR] [SET...]
# runs this build and the reference (main by default, built once from an archive of that
# commit in a folder of its own under ${TMPDIR:-/tmp}) on every photo of each SET (a folder
# with truth.jsonl, its photos in it or in its subfolders; default the two real sets beside
# the checkout, ../shared/photos and ../shared/photos2) at each window size of SIZES
# (default "1920x1080 1366x768"). It prints both builds' figures per set and size, every
# photo whose verdict changed (hit or miss, "ok" or "check", found or none) with both
# confidences, and the totals over all sets; SHOW_WRONG=1 also lists the misses both share.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

# The reference build: a build folder as it is, or a revision built once from its archive.
reference_build() {
    local ref="$1"
    if [[ -x "$ref/kelvara-batch" ]]; then echo "$ref"; return; fi
    local commit
    commit=$(git -C "$root" rev-parse --verify "$ref^{commit}") || { echo "no build or revision $ref" >&2; exit 1; }
    local dir="${TMPDIR:-/tmp}/kelvara-reference-$commit"
    if [[ ! -x "$dir/build/kelvara-batch" ]]; then
        echo "building the reference $ref ($commit) in $dir" >&2
        rm -rf "$dir/src"
        mkdir -p "$dir/src"
        git -C "$root" archive "$commit" | tar -x -C "$dir/src"
        launcher=()
        command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
        cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DKELVARA_TESTS=OFF -DKELVARA_BENCH=OFF \
            "${launcher[@]}" > "$dir/cmake.log" 2>&1 || { cat "$dir/cmake.log" >&2; exit 1; }
        cmake --build "$dir/build" --target kelvara-batch -j "${JOBS:-6}" > "$dir/build.log" 2>&1 ||
            { tail -30 "$dir/build.log" >&2; exit 1; }
    fi
    echo "$dir/build"
}

if [[ "${1:-}" == "--compare" ]]; then
    shift
    ref=main
    if [[ "${1:-}" == "--ref" ]]; then
        ref="$2"
        shift 2
    fi
    sets=("$@")
    [[ ${#sets[@]} -gt 0 ]] || sets=("$root/../shared/photos" "$root/../shared/photos2")
    new_build="${BUILD_DIR:-$root/build}"
    [[ -x "$new_build/kelvara-batch" ]] || { echo "no kelvara-batch in $new_build; build it first" >&2; exit 1; }
    ref_build=$(reference_build "$ref")
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    for set in "${sets[@]}"; do
        [[ -f "$set/truth.jsonl" ]] || { echo "no truth.jsonl in $set" >&2; exit 1; }
        photos=()
        while IFS= read -r -d '' photo; do photos+=("$photo"); done < <(find "$set" -maxdepth 2 -type f \
            \( -name '*.jpg' -o -name '*.jpeg' -o -name '*.JPG' -o -name '*.JPEG' \) -print0 | sort -z)
        for size in ${SIZES:-1920x1080 1366x768}; do
            "$ref_build/kelvara-batch" --json --select plate --window "$size" -- "${photos[@]}" > "$work/ref.jsonl" || true
            "$new_build/kelvara-batch" --json --select plate --window "$size" -- "${photos[@]}" > "$work/new.jsonl" || true
            python3 "$root/bench/plate_verdicts.py" compare "$(basename "$set") at $size" "$set/truth.jsonl" \
                "$work/ref.jsonl" "$work/new.jsonl" "$work/tally.json"
        done
    done
    echo "reference: $ref ($ref_build)"
    python3 "$root/bench/plate_verdicts.py" totals "$work/tally.json"
    exit 0
fi
batch="${BUILD_DIR:-$root/build}/kelvara-batch"
[[ -x "$batch" ]] || { echo "no kelvara-batch at $batch; build it first" >&2; exit 1; }
[[ $# -ge 2 ]] || { sed -n '2,33p' "$0" >&2; exit 2; }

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

python3 "$root/bench/plate_verdicts.py" score "$truth" "$results" "$start" "$end"
