#!/usr/bin/env python3
"""The verdicts of kelvara-batch results against a truth file (see bench_plates.sh).

    plate_verdicts.py score TRUTH.jsonl RESULTS.jsonl START END
    plate_verdicts.py compare LABEL TRUTH.jsonl REFERENCE.jsonl BUILD.jsonl [TALLY.json]

score prints the misses, the confidence table and the hit rate of one run. compare prints
both runs' figures and every photo whose verdict changed (hit or miss, "ok" or "check", a
plate found or none), with both confidences; with TALLY it adds both runs' counts to the
running totals kept in that file."""
import json, math, os, sys


def load_truth(truth_path):
    base = os.path.dirname(os.path.abspath(truth_path))
    truth = {}
    for line in open(truth_path):
        if not line.strip():
            continue
        d = json.loads(line)
        truth[os.path.normpath(os.path.join(base, d["file"]))] = d
        truth.setdefault(os.path.basename(d["file"]), d)
    return truth


def plates_of(d):
    plates = d.get("plates")
    if plates is None:
        plates = [d["plate"]] if d.get("plate") else []
    return [(p["cx"], p["cy"], (p.get("a", p.get("rx")) + p.get("b", p.get("ry"))) / 2) for p in plates]


def verdicts(truth, results_path):
    """{file: verdict} with kind 'hit', 'wrong' (misplaced), 'none' (plate not found), 'false'
    (a report without a plate) or 'empty' (rightly nothing), and the confidence and flag."""
    out = {}
    for line in open(results_path):
        if not line.strip().startswith("{"):
            continue
        r = json.loads(line)
        path = os.path.normpath(os.path.abspath(r["file"]))
        d = truth.get(path) or truth.get(os.path.basename(path)) or {}
        # Round food without a plate (the tag, or a note that says so): a report is fine, none too.
        note = d.get("note", "")
        round_food = not plates_of(d) and ("round food" in note or "round pizza" in note)
        if d.get("round_vessel") or "round_food" in d.get("tags", []) or round_food:
            continue
        detection = r.get("detection") or {}
        found = bool(r.get("loaded") and detection.get("status") == "found")
        # The finder's own flag: the batch also flags a plate scaled to fit inside the photo
        # ("über den Bildrand"), which says nothing about the finder.
        review = detection.get("review")
        if found and "reasons" in r:
            review = "check" if "unsicher" in r["reasons"] else "ok"
        v = {"file": r["file"], "confidence": detection.get("confidence") if found else None,
             "review": review if found else None, "plate": False,
             "nonround": "/other/" in r["file"] and not plates_of(d)}
        true_plates = plates_of(d)
        if not true_plates:
            v["kind"] = "false" if found else "empty"
            out[r["file"]] = v
            continue
        v["plate"] = True
        if not found:
            v["kind"] = "none"
            out[r["file"]] = v
            continue
        s, p = r["selectionRect"], r["photoRect"]
        # The selection is on the upright photo; the truth is in stored pixels. EXIF orientations
        # 5 to 8 swap the sides; each orientation maps the upright centre back to stored pixels.
        orientation = r.get("orientation") or 1
        sw, sh = d["width"], d["height"]
        scale = (sh if orientation >= 5 else sw) / r["width"]
        u = ((s["left"] + s["right"]) / 2 - p["left"]) * scale - 0.5
        w = ((s["top"] + s["bottom"]) / 2 - p["top"]) * scale - 0.5
        cx, cy = {1: (u, w), 2: (sw - 1 - u, w), 3: (sw - 1 - u, sh - 1 - w), 4: (u, sh - 1 - w), 5: (w, u),
                  6: (w, sh - 1 - u), 7: (sw - 1 - w, sh - 1 - u), 8: (sw - 1 - w, u)}[orientation]
        # A plate reaching past the photo's edge has its selection scaled about its centre until
        # inside; the plate found is the selection before that.
        radius = ((s["right"] - s["left"]) + (s["bottom"] - s["top"])) / 4 * scale / r.get("plateScale", 1)
        best = min(((math.hypot(cx - tx, cy - ty) / tr, abs(radius - tr) / tr) for tx, ty, tr in true_plates),
                   key=lambda e: (not (e[0] <= 0.05 and e[1] <= 0.10), e[0] + e[1]))
        v["kind"] = "hit" if best[0] <= 0.05 and best[1] <= 0.10 else "wrong"
        v["centreOff"], v["radiusOff"] = best
        out[r["file"]] = v
    return out


def tally(vs):
    t = {"plates": 0, "hits": 0, "empty": 0, "false": 0, "ok": 0, "okHits": 0, "flaggedHits": 0,
         "nonround": 0, "nonroundReported": 0, "nonroundOk": 0, "wrongOk": 0}
    for v in vs.values():
        t["plates"] += v["plate"]
        t["hits"] += v["kind"] == "hit"
        t["empty"] += not v["plate"]
        t["false"] += v["kind"] == "false"
        t["ok"] += v["review"] == "ok"
        t["okHits"] += v["review"] == "ok" and v["kind"] == "hit"
        t["flaggedHits"] += v["review"] == "check" and v["kind"] == "hit"
        t["wrongOk"] += v["review"] == "ok" and v["kind"] in ("wrong", "false")
        if v["nonround"]:
            t["nonround"] += 1
            t["nonroundReported"] += v["kind"] == "false"
            t["nonroundOk"] += v["kind"] == "false" and v["review"] == "ok"
    return t


def figures(t):
    line = f"hits {t['hits']}/{t['plates']}, false reports {t['false']}/{t['empty']}"
    if t["nonround"]:
        line += f" (non-round in other/ {t['nonroundReported']}/{t['nonround']}, {t['nonroundOk']} ok)"
    return line + (f"; ok {t['okHits']}/{t['ok']} hits, {t['wrongOk']} wrong ok;"
                   f" {t['flaggedHits']}/{t['hits']} hits flagged")


def verdict_text(v):
    if v is None:
        return "absent"
    text = {"hit": "hit", "wrong": "wrong", "none": "nothing", "false": "false report", "empty": "nothing (right)"}[v["kind"]]
    if v["confidence"] is not None:
        text += f" {v['confidence']:.2f} {v['review']}"
    if v["kind"] == "wrong":
        text += f" (centre {100 * v['centreOff']:.1f} %, radius {100 * v['radiusOff']:.1f} %)"
    return text


def score(truth_path, results_path, start, end):
    vs = verdicts(load_truth(truth_path), results_path)
    for v in vs.values():
        if v["kind"] == "false":
            print(f"false report  {v['file']} (confidence {v['confidence']})")
        elif v["kind"] == "none":
            print(f"nothing found {v['file']}")
        elif v["kind"] == "wrong":
            print(f"wrong place   {v['file']} (centre off {v['centreOff'] * 100:.1f} %, radius off"
                  f" {v['radiusOff'] * 100:.1f} %, confidence {v['confidence']})")
    judged = [(v["confidence"] or 0, v["review"], v["kind"] == "hit") for v in vs.values() if v["confidence"] is not None]
    if judged and judged[0][1] is not None:
        bands = [0, 0.2, 0.4, 0.6, 0.8, 1.01]
        print("confidence   hits  wrong")
        for low, high in zip(bands, bands[1:]):
            inside = [right for c, _, right in judged if low <= c < high]
            print(f"{low:.1f}-{min(high, 1):.1f}   {sum(inside):6d} {len(inside) - sum(inside):6d}")
        t = tally(vs)
        print(f"ok: {t['okHits']}/{t['ok']} hits; check: {t['flaggedHits']}/{t['hits']} of the hits flagged")
    t = tally(vs)
    print(f"hits {t['hits']}/{t['plates']}" + (f" ({100 * t['hits'] / t['plates']:.1f} %)" if t["plates"] else "")
          + f", false reports {t['false']}/{t['empty']}; {len(vs)} photos in {float(end) - float(start):.1f} s")


def changed(a, b):
    if a is None or b is None:
        return a is not b
    return a["kind"] != b["kind"] or a["review"] != b["review"]


def compare(label, truth_path, reference_path, build_path, tally_path=None):
    truth = load_truth(truth_path)
    ref, new = verdicts(truth, reference_path), verdicts(truth, build_path)
    tr, tn = tally(ref), tally(new)
    print(f"{label}\n  reference: {figures(tr)}\n  build:     {figures(tn)}")
    for f in sorted(set(ref) | set(new)):
        if changed(ref.get(f), new.get(f)):
            print(f"  changed {os.path.relpath(f, os.path.dirname(os.path.abspath(truth_path)))}:"
                  f" {verdict_text(ref.get(f))} -> {verdict_text(new.get(f))}")
        elif os.environ.get("SHOW_WRONG") and new[f]["kind"] in ("wrong", "none", "false"):
            print(f"  still   {os.path.relpath(f, os.path.dirname(os.path.abspath(truth_path)))}: {verdict_text(new[f])}")
    if tally_path:
        totals = json.load(open(tally_path)) if os.path.exists(tally_path) else {"reference": {}, "build": {}}
        for name, t in (("reference", tr), ("build", tn)):
            for k, n in t.items():
                totals[name][k] = totals[name].get(k, 0) + n
        json.dump(totals, open(tally_path, "w"))


def totals(tally_path):
    totals = json.load(open(tally_path))
    print("all sets")
    for name in ("reference", "build"):
        t = totals[name]
        share = lambda n, d: f"{100 * n / d:.1f} %" if d else "-"
        print(f"  {name + ':':10s} {figures(t)}; ok that are hits {share(t['okHits'], t['ok'])},"
              f" hits flagged {share(t['flaggedHits'], t['hits'])}")


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {"score": score, "compare": compare, "totals": totals}[command](*args)
