/*
 * Turns a worker's PhotoReport into the PhotoRecord the parent works with, then packs that record
 * into flat bytes and back for the trip between processes. Packing writes each field in a fixed
 * order: texts as a 64-bit length followed by their bytes, numbers as raw 64-bit values in the
 * host's byte order. UnpackRecord reads the same order, so the two must change together whenever a
 * field is added, removed or moved.
 */
#include "batch/photo_record.h"

#include <bit>
#include <cstring>

#include "series/reject_record.h"

PhotoRecord RecordOfReport(const PhotoReport& report, const std::string& line, const std::string& jsonLine) {
    PhotoRecord record;
    record.file = report.file;
    record.line = line;
    record.jsonLine = jsonLine;
    // A skipped photo may still list two outputs, the files of the earlier run, but does not count
    // as saved.
    record.saved = report.outputs.size() == 2 && !report.skipped;
    if (report.outputs.size() == 2) {
        record.largeCutout = report.outputs[0];
        record.smallCutout = report.outputs[1];
    }
    record.notSaved = !report.notSaved.empty();
    record.fallback = report.fallback != PlateFallback::None;
    // The photo gets a name in the --out record only when it has a source and ended with files,
    // was skipped, or carries a reason for having no files.
    if (report.source && (report.outputs.size() == 2 || report.skipped || !report.notSaved.empty()))
        record.recordName = report.sourceName;
    // Two reasons a and b become "a, b"; no reasons leave the empty string.
    for (const std::string& reason : ReportReasons(report)) record.reasons += (record.reasons.empty() ? "" : ", ") + reason;
    // Branch order sets precedence: rejection, then skipping, then load failure and export error
    // (both leaving the default Error verdict), then a search, and lastly detection.
    if (report.rejected) {
        record.verdict = PhotoVerdict::Rejected;
        record.message = RejectedText;
    } else if (report.skipped) {
        record.verdict = PhotoVerdict::Skipped;
        record.message = "aktuell, nicht geladen";
        record.check = PlateNeedsCheck(report);
        // A skipped photo reports a confidence only when the plate was both searched for and
        // found.
        record.confidence = report.searched && report.plate.found ? report.plate.confidence : 0.0;
        record.earlierVerdict =
            report.searched || report.detected || report.fallback != PlateFallback::None || !report.notSaved.empty();
    } else if (!report.outcome.loaded) {
        // An empty load error means the photo had no file name.
        record.message = report.outcome.error.empty() ? "kein Dateiname" : report.outcome.error;
    } else if (!report.exportError.empty()) {
        record.message = report.exportError;
    } else if (report.searched) {
        record.verdict = report.plate.found ? PhotoVerdict::Found : PhotoVerdict::NotFound;
        record.message = report.plate.found ? "Teller gefunden" : "kein Teller gefunden";
        record.check = PlateNeedsCheck(report);
        record.confidence = report.plate.found ? report.plate.confidence : 0.0;
        // The no-files message replaces the detection word, and any fallback note below is
        // appended to it.
        if (record.notSaved) record.message = report.notSaved;
        if (report.fallback == PlateFallback::Centre)
            record.message += "; ausgeschnitten: das größte Quadrat in der Mitte (--fallback centre)";
        if (report.fallback == PlateFallback::Whole)
            record.message += "; ausgeschnitten: das ganze Foto (--fallback whole)";
    } else if (!report.detected) {
        record.verdict = PhotoVerdict::Given;
        record.message = "Auswahl vorgegeben";
    } else if (report.detection.status == DetectionStatus::Found) {
        record.verdict = PhotoVerdict::Found;
        record.message = "Teller gefunden";
    } else {
        record.verdict = PhotoVerdict::NotFound;
        record.message = report.detection.status == DetectionStatus::NoCentre ? "keine Tellermitte gefunden"
                                                                               : "kein Teller gefunden";
    }
    // A photo whose plate was found or not but whose files could not be written counts as an error.
    if (report.outcome.loaded && !report.exportError.empty()) record.verdict = PhotoVerdict::Error;
    return record;
}

namespace {

// Writes the value's raw bytes in host order, so every number, booleans and the verdict included,
// takes eight bytes.
void PutNumber(std::string& out, uint64_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

void PutText(std::string& out, const std::string& text) {
    PutNumber(out, text.size());
    out += text;
}

struct Reader {
    const std::string& bytes;
    size_t at = 0;
    bool ok = true;

    // On a short read this clears ok and returns 0 instead of throwing, so callers read every
    // field and check ok once. Because at never exceeds bytes.size(), the subtraction cannot wrap.
    uint64_t Number() {
        uint64_t value = 0;
        if (bytes.size() - at < sizeof value) {
            ok = false;
            return 0;
        }
        std::memcpy(&value, bytes.data() + at, sizeof value);
        at += sizeof value;
        return value;
    }
    std::string Text() {
        const uint64_t size = Number();
        // A length larger than the bytes left, as from a truncated message, fails here instead of
        // reading past the end.
        if (!ok || bytes.size() - at < size) {
            ok = false;
            return {};
        }
        at += size;
        return bytes.substr(at - size, size);
    }
};

}  // namespace

std::string PackRecord(const PhotoRecord& record) {
    std::string out;
    PutText(out, record.file);
    PutText(out, record.line);
    PutText(out, record.jsonLine);
    PutText(out, record.recordName);
    PutNumber(out, static_cast<uint64_t>(record.verdict));
    PutNumber(out, record.saved);
    PutNumber(out, record.check);
    PutNumber(out, record.earlierVerdict);
    PutNumber(out, record.notSaved);
    PutNumber(out, record.fallback);
    // The double's bit pattern travels unchanged, so the parent gets back exactly the same value.
    PutNumber(out, std::bit_cast<uint64_t>(record.confidence));
    PutText(out, record.message);
    PutText(out, record.reasons);
    PutText(out, record.largeCutout);
    PutText(out, record.smallCutout);
    PutText(out, record.preview);
    PutNumber(out, static_cast<uint64_t>(record.previewWidth));
    PutNumber(out, static_cast<uint64_t>(record.previewHeight));
    return out;
}

bool UnpackRecord(const std::string& bytes, PhotoRecord& record) {
    Reader in{bytes};
    record.file = in.Text();
    record.line = in.Text();
    record.jsonLine = in.Text();
    record.recordName = in.Text();
    const uint64_t verdict = in.Number();
    // Values past the last enumerator, Rejected (5), come back as Error, so a bad number can never
    // produce an out-of-range verdict.
    record.verdict = verdict <= static_cast<uint64_t>(PhotoVerdict::Rejected) ? static_cast<PhotoVerdict>(verdict)
                                                                            : PhotoVerdict::Error;
    record.saved = in.Number() != 0;
    record.check = in.Number() != 0;
    record.earlierVerdict = in.Number() != 0;
    record.notSaved = in.Number() != 0;
    record.fallback = in.Number() != 0;
    record.confidence = std::bit_cast<double>(in.Number());
    record.message = in.Text();
    record.reasons = in.Text();
    record.largeCutout = in.Text();
    record.smallCutout = in.Text();
    record.preview = in.Text();
    record.previewWidth = static_cast<int32_t>(in.Number());
    record.previewHeight = static_cast<int32_t>(in.Number());
    // Trailing bytes also fail the unpack, which catches sender and receiver disagreeing on the
    // field list. On false, the record holds what was read, with empty texts and zeros from the
    // point of failure on.
    return in.ok && in.at == bytes.size();
}
