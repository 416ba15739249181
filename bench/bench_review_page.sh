#!/bin/bash
# How fast a browser shows the first screen of a large run's review page: headless
# chromium takes a screenshot of the first page of made-up runs of 1,000, 10,000 and
# 100,000 photos (every entry with its own preview and cut-out file) and of an empty
# page; the figure is the page's time minus the empty page's, the median of RUNS runs.
# Goal: at most 2 s for 10,000 photos, and the first page no larger at 100,000.
#
#   bash bench/bench_review_page.sh [BUILD_DIR]     (needs the Debian package chromium)
set -euo pipefail
build=${1:-build}
make_page="$build/bench/kelvara_make_review_page"
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

shot() {  # prints the seconds one screenshot of the file takes
    local profile
    profile=$(mktemp -d "$work/profile.XXXX")
    local start end
    start=$(date +%s.%N)
    chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync \
        --user-data-dir="$profile" --window-size=1280,900 --screenshot="$work/shot.png" \
        "file://$1" >/dev/null 2>&1
    end=$(date +%s.%N)
    rm -rf "$profile"
    echo "$end - $start" | bc
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo '<!DOCTYPE html><html lang="de"><head><meta charset="utf-8"><title>leer</title></head><body></body></html>' \
    > "$work/empty.html"
printf '%-8s %12s %8s %10s %10s %10s\n' Fotos "1. Seite" Seiten "leer s" "Seite s" "Abstand s"
for photos in 1000 10000 100000; do
    "$make_page" "$work/run" "$photos"
    size=$(stat -c %s "$work/run/index.html")
    pages=$(( $(find "$work/run/index-vorschau" -name 'seite-*.html' | wc -l) + 1 ))
    empty=$(for _ in $(seq "$runs"); do shot "$work/empty.html"; done | median)
    page=$(for _ in $(seq "$runs"); do shot "$work/run/index.html"; done | median)
    printf '%-8s %10s B %8s %10.2f %10.2f %10.2f\n' "$photos" "$size" "$pages" "$empty" "$page" \
        "$(echo "$page - $empty" | bc)"
    rm -rf "$work/run"
done
