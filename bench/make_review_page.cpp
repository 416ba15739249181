// A review page of many photos, for timing how fast a browser shows its first screen
// (bench_review_page.sh). The records are made up, the page and its pictures are real:
// every entry links its own preview and cut-out file (hard links to a small JPEG).
//
//   make_review_page FOLDER PHOTOS
//
// Of the photos 2 % failed, 3 % without a plate, 5 % flagged for a look, the rest found.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/review_page.h"
#include "batch/review_preview.h"
#include "jpeg_fixture.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Aufruf: make_review_page ORDNER FOTOS\n");
        return 2;
    }
    const fs::path folder = argv[1];
    const size_t photos = std::strtoul(argv[2], nullptr, 10);
    fs::remove_all(folder);
    fs::create_directories(folder / "index-vorschau");
    fs::create_directories(folder / "ausschnitte");
    const std::vector<uint8_t> jpeg = EncodeTestJpeg(MakeTestPicture(PreviewWidth, PreviewHeight), 80);
    // A file takes some 65,000 names at most: a fresh copy for every 20,000 photos.
    std::string picture;

    ReviewRun run;
    run.pagePath = (folder / "index.html").native();
    run.previewFolder = (folder / "index-vorschau").native();
    run.command = "cd /home/anna && kelvara ausschnitte/index.jsonl";
    std::vector<PhotoRecord> records(photos);
    for (size_t i = 0; i < photos; ++i) {
        PhotoRecord& r = records[i];
        r.file = (folder / ("fotos/gericht-" + std::to_string(i) + ".jpg")).native();
        if (i % 20000 == 0) {
            picture = (folder / ("bild-" + std::to_string(i / 20000) + ".jpg")).native();
            if (!WriteBytes(picture, jpeg)) return 1;
        }
        const size_t kind = i % 100;
        r.verdict = kind < 2 ? PhotoVerdict::Error : kind < 5 ? PhotoVerdict::NotFound : PhotoVerdict::Found;
        r.check = kind >= 5 && kind < 10;
        r.confidence = 0.3 + 0.07 * (i % 10);
        r.message = r.verdict == PhotoVerdict::Error ? "Die Datei ist kein JPEG." : "kein Teller gefunden, nicht gespeichert";
        if (r.verdict == PhotoVerdict::Error) continue;
        r.preview = PreviewPath(run.previewFolder, i);
        r.previewWidth = PreviewWidth;
        r.previewHeight = PreviewHeight;
        if (link(picture.c_str(), r.preview.c_str()) != 0) return 1;
        if (r.verdict == PhotoVerdict::NotFound) continue;
        r.saved = true;
        r.largeCutout = (folder / ("ausschnitte/gericht-" + std::to_string(i) + ".png")).native();
        r.smallCutout = (folder / ("ausschnitte/gericht-" + std::to_string(i) + "_k.png")).native();
        if (link(picture.c_str(), r.smallCutout.c_str()) != 0) return 1;
    }
    run.counts = CountRecords(records);
    std::string error;
    if (!WriteReviewPage(run, records, "", error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
