/*
 * Turns the record an earlier run left in the output folder, and an earlier report line, into what
 * --update acts on. ReadRecordText loads the record, and AddEarlierLines splits it into lines,
 * keying each good line by the photo's absolute name. DecideUpdate and ReplaceForUpdate then
 * compare an EarlierPhoto with the photo's current identity and with the current state of its two
 * planned files, looked at with lstat. For a skipped photo, CarryVerdict puts the stored verdict
 * back on its report. MergedRecord writes this run's lines, plus the earlier lines for other
 * photos, as the new record. Any field of the wrong type or shape makes a line count for nothing.
 */
#include "batch/update_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "batch/process_photo.h"
#include "series/report_lines.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// Accepts only a value nlohmann stores as unsigned, so a negative or fractional size or inode
// fails the line instead of wrapping.
bool UnsignedField(const json& object, const char* key, uint64_t& value) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return false;
    value = it->get<uint64_t>();
    return true;
}

// Any integer passes; a float such as 1.5 does not.
bool SignedField(const json& object, const char* key, int64_t& value) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return false;
    value = it->get<int64_t>();
    return true;
}

// value is written even when the string is not a SHA-256, but false is returned then, so
// ReadSource fails the line.
bool HashField(const json& object, const char* key, std::string& value) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    value = it->get<std::string>();
    return IsSha256(value);
}

// pathBase64 wins over path: when it is there but is not a string or not valid Base64, the line
// fails without falling back to path. All five identity fields must also be present for true.
bool ReadSource(const json& object, std::string& name, PhotoIdentity& source) {
    if (!object.is_object()) return false;
    const auto encoded = object.find("pathBase64");
    if (encoded != object.end()) {
        if (!encoded->is_string() || !DecodeBase64(encoded->get<std::string>(), name)) return false;
    } else {
        const auto path = object.find("path");
        if (path == object.end() || !path->is_string()) return false;
        name = path->get<std::string>();
    }
    // Only an absolute name without NUL can be this run's photo; anything else names nothing.
    return !name.empty() && name[0] == '/' && name.find('\0') == std::string::npos &&
           UnsignedField(object, "size", source.size) && SignedField(object, "modified", source.modifiedNs) &&
           SignedField(object, "changed", source.changedNs) && UnsignedField(object, "inode", source.inode) &&
           HashField(object, "hash", source.headTailHash);
}

// The current state of one planned name: absent, or there, and whether it is the file
// the earlier run wrote (then held, for the save to replace that very file).
struct PlannedFiles {
    // Index 0 is job.largeOutput and 1 is job.smallOutput, in all four arrays.
    bool present[2] = {false, false};
    bool regular[2] = {false, false};
    bool asWritten[2] = {false, false};
    HeldFile held[2];
};

PlannedFiles LookAtPlannedFiles(const PhotoJob& job, const EarlierPhoto* earlier) {
    PlannedFiles files;
    const std::string* names[2] = {&job.largeOutput, &job.smallOutput};
    for (int i = 0; i < 2; ++i) {
        struct stat entry {};
        // Any lstat error but ENOENT, such as EACCES, counts as present, so a name that cannot be
        // looked at is never taken as free. A symbolic link is present but not regular, because
        // lstat does not follow it. On failure entry stays zeroed, so regular is false.
        files.present[i] = lstat(names[i]->c_str(), &entry) == 0 || errno != ENOENT;
        files.regular[i] = files.present[i] && S_ISREG(entry.st_mode);
        // Needs an earlier record with exactly two written files; IsCutoutAsWritten compares the
        // name with the written file at the same index and is given held[i].
        files.asWritten[i] = files.regular[i] && earlier && earlier->files.size() == 2 &&
                             IsCutoutAsWritten(*names[i], earlier->files[i], files.held[i]);
    }
    return files;
}

// All five keys must be numbers; on failure e may already hold the fields read before the bad one.
bool ReadEllipse(const json& object, PlateEllipse& e) {
    if (!object.is_object()) return false;
    double* fields[] = {&e.cx, &e.cy, &e.a, &e.b, &e.angle};
    const char* keys[] = {"cx", "cy", "a", "b", "angle"};
    for (int i = 0; i < 5; ++i) {
        const auto it = object.find(keys[i]);
        if (it == object.end() || !it->is_number()) return false;
        *fields[i] = it->get<double>();
    }
    return true;
}

bool ReadInt(const json& object, const char* key, int32_t& value) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return false;
    const int64_t wide = it->get<int64_t>();
    // Rejects what an int32_t cannot hold: 3000000000 gives false rather than a wrapped negative.
    if (wide < INT32_MIN || wide > INT32_MAX) return false;
    value = static_cast<int32_t>(wide);
    return true;
}

std::string Text(const json& object, const char* key) {
    const auto it = object.find(key);
    // A missing key and a non-string value both read as "".
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::string UpdateRecordPath(const std::string& outDir) {
    return (fs::path(outDir) / ".kelvara-batch-stand.jsonl").native();
}

// A manual selection replaces auto/plate in select=, written as x,y,width,height. With windowWidth
// 800 and windowHeight 600, no selection and automaticSelection set, the string starts
// "window=800x600 select=auto". DecideUpdate compares it with the record's options byte for byte,
// so changing any word here makes every earlier photo be made again.
std::string OptionsFingerprint(const BatchOptions& options) {
    std::string select = options.automaticSelection ? "auto" : "plate";
    if (options.hasSelection) {
        const ManualSelection& s = options.selection;
        select = std::to_string(s.x) + "," + std::to_string(s.y) + "," + std::to_string(s.width) + "," +
                 std::to_string(s.height);
    }
    // Any fallback but Centre and Whole is written as none.
    const char* fallback = options.fallback == PlateFallback::Centre  ? "centre"
                           : options.fallback == PlateFallback::Whole ? "whole"
                                                                      : "none";
    return "window=" + std::to_string(options.windowWidth) + "x" + std::to_string(options.windowHeight) +
           " select=" + select + " fallback=" + fallback + " as-stored=" + (options.asStored ? "yes" : "no") +
           " format=" + (options.format == CutoutFormat::Webp ? "webp" : "png") +
           " sizes=" + std::to_string(options.sizes.large) + "," + std::to_string(options.sizes.small) +
           " tilt=" + (options.plateRule.tilt == TiltedPlate::Circle ? "circle" : "squeeze") +
           " beyond-photo=" + (options.plateRule.beyond == PlateBeyondPhoto::Transparent ? "transparent" : "inside");
}

std::string RecordedPhotoName(const std::string& path) {
    std::error_code ec;
    // A relative name is made absolute against the current directory; on error the name is "".
    // lexically_normal folds . and .. without looking at the disk, so /work/a/./b/../c.jpg becomes
    // /work/a/c.jpg and links are not resolved.
    const fs::path absolute = fs::absolute(fs::path(path), ec);
    return ec ? std::string() : absolute.lexically_normal().native();
}

namespace {

// The photo's name from a parsed line, and with photo the rest of what --update needs.
bool ReadEarlierJson(const json& line, std::string& photoName, EarlierPhoto* photo) {
    if (!line.is_object()) return false;
    const auto source = line.find("source");
    const auto options = line.find("options");
    if (source == line.end() || options == line.end() || !options->is_string()) return false;
    PhotoIdentity identity;
    if (!ReadSource(*source, photoName, identity)) return false;
    // Without photo, only the name and a readable identity are checked: AddEarlierLines uses this
    // pass for every line and fills an EarlierPhoto only for wanted names.
    if (!photo) return true;
    EarlierPhoto read;
    read.source = identity;
    read.options = options->get<std::string>();
    std::optional<WrittenFile> written[2];
    ReadWrittenFiles(line, written);
    // files stays empty unless both written files are read; LookAtPlannedFiles then finds neither
    // file as written.
    if (written[0] && written[1]) read.files = {*written[0], *written[1]};
    // Only what a verdict is made of, kept small: a run may have many photos.
    json verdict = json::object();
    for (const char* key : {"detection", "fallback", "notSaved", "plateScale", "squeeze", "reasons"})
        if (const auto it = line.find(key); it != line.end()) verdict[key] = *it;
    read.verdict = verdict.dump();
    *photo = std::move(read);
    return true;
}

}  // namespace

bool ReadEarlierLine(const std::string& text, std::string& photoName, EarlierPhoto& photo) {
    // Parsing with exceptions off gives a discarded value for bad text; that is no object, so the
    // result is false.
    return ReadEarlierJson(json::parse(text, nullptr, false), photoName, &photo);
}

std::string ReadRecordText(const std::string& path) {
    // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps the open of a FIFO
    // from blocking; the file type is checked afterwards on the open descriptor.
    const int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return {};
    struct stat info {};
    std::string text;
    if (fstat(file, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= MaxRecordBytes) {
        text.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t got = pread(file, text.data() + done, text.size() - done, static_cast<off_t>(done));
            // A read error or an early end stops the loop, and the text is cut to what arrived.
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        text.resize(done);
    }
    close(file);
    return text;
}

void AddEarlierLines(const std::string& text, const std::unordered_set<std::string>* wanted, EarlierPhotos& photos,
                     std::vector<RecordLine>* lines) {
    // A last line without a newline ends at text.size(), since find gives npos; at = end + 1 then
    // leaves the loop. Empty or broken lines fail to parse and are passed over.
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const json line = json::parse(std::string_view(text).substr(at, end - at), nullptr, false);
        std::string name;
        if (ReadEarlierJson(line, name, nullptr)) {
            // lines gets every good line, duplicates included, with its offset into text;
            // MergedRecord later keeps only the first line of each name.
            if (lines) lines->push_back(RecordLine{name, at, end - at});
            EarlierPhoto photo;
            // The full read runs only for a name not yet in photos, so a photo's first line wins,
            // and entries already in photos are never replaced.
            if ((!wanted || wanted->contains(name)) && !photos.contains(name) && ReadEarlierJson(line, name, &photo))
                photos.emplace(std::move(name), std::move(photo));
        }
        at = end + 1;
    }
}

bool VerdictLasts(const PhotoJob&, const EarlierPhoto&, const bool filesAsWritten[2]) {
    // Uses neither job nor earlier: the verdict lasts only when both files are still the ones
    // written.
    return filesAsWritten[0] && filesAsWritten[1];
}

UpdateDecision DecideUpdate(const std::string& options, const PhotoJob& job, const EarlierPhoto* earlier,
                            const PhotoIdentity* now) {
    UpdateDecision decision;
    // Any missing piece, or any difference in identity or options, leaves skip and verdictLasts
    // false, so the photo is made again.
    if (!earlier || !now || earlier->source != *now || earlier->options != options) return decision;
    const PlannedFiles files = LookAtPlannedFiles(job, earlier);
    // Both files there: the run's own, or a person's correction of this photo, which stays.
    decision.skip = files.regular[0] && files.regular[1];
    decision.verdictLasts = decision.skip && VerdictLasts(job, *earlier, files.asWritten);
    return decision;
}

UpdateReplace ReplaceForUpdate(const PhotoJob& job, const EarlierPhoto* earlier) {
    PlannedFiles files = LookAtPlannedFiles(job, earlier);
    UpdateReplace result;
    const std::string* names[2] = {&job.largeOutput, &job.smallOutput};
    for (int i = 0; i < 2; ++i)
        if (files.present[i] && !files.asWritten[i]) {
            result.inTheWay = *names[i];
            return result;
        }
    // With the large file there, both are replaced whatever the small one's state; with only the
    // small one, just that one; with neither, Neither stays.
    if (files.present[0]) result.replace = ReplaceExisting::Both;
    else if (files.present[1]) result.replace = ReplaceExisting::SmallOnly;
    for (int i = 0; i < 2; ++i) result.held[i] = std::move(files.held[i]);
    return result;
}

namespace {

// What the selection made of a found plate, as the line gives it. A "check" that came only
// from the plate lying beyond the photo (its reasons do not say "unsicher") is that, not
// the finder's doubt.
void ReadPlateFit(const json& line, PhotoReport& report) {
    const auto scale = line.find("plateScale"), squeeze = line.find("squeeze");
    // A scale outside (0, 1] or a squeeze below 1 is ignored, and the report keeps its own values.
    if (scale != line.end() && scale->is_number() && scale->get<double>() > 0 && scale->get<double>() <= 1)
        report.plateFit.scale = scale->get<double>();
    if (squeeze != line.end() && squeeze->is_number() && squeeze->get<double>() >= 1)
        report.plateFit.squeeze = squeeze->get<double>();
    const auto reasons = line.find("reasons");
    const bool unsure = reasons != line.end() && reasons->is_array() &&
                        std::find(reasons->begin(), reasons->end(), json("unsicher")) != reasons->end();
    // Example: review check, scale under LeastTrustedPlateScale, reasons without "unsicher". The
    // check came from the plate lying beyond the photo, so it becomes Ok.
    if (report.plate.review == PlateReview::Check && report.plateFit.scale < LeastTrustedPlateScale && !unsure)
        report.plate.review = PlateReview::Ok;
}

}  // namespace

void CarryVerdict(const json& line, PhotoReport& report) {
    const auto detection = line.find("detection");
    if (detection != line.end() && detection->is_object()) {
        const std::string method = Text(*detection, "method"), status = Text(*detection, "status");
        if (method == "plate" && (status == "found" || status == "failed")) {
            PlateFinding plate;
            plate.found = status == "found";
            const auto confidence = detection->find("confidence");
            const std::string review = Text(*detection, "review");
            // A failed plate search is carried without ellipse or confidence. A found one needs an
            // ellipse of five numbers, a numeric confidence and review ok or check; otherwise
            // nothing of the detection is carried.
            if (!plate.found || (detection->contains("ellipse") && ReadEllipse((*detection)["ellipse"], plate.ellipse) &&
                                 confidence != detection->end() && confidence->is_number() &&
                                 (review == "ok" || review == "check"))) {
                if (plate.found) {
                    plate.confidence = confidence->get<double>();
                    plate.review = review == "check" ? PlateReview::Check : PlateReview::Ok;
                }
                report.searched = true;
                report.plate = plate;
                ReadPlateFit(line, report);
            }
        } else if (method == "auto" && (status == "found" || status == "failed" || status == "no-centre")) {
            DetectionResult result;
            result.status = status == "found"    ? DetectionStatus::Found
                            : status == "failed" ? DetectionStatus::Failed
                                                 : DetectionStatus::NoCentre;
            // All four values must be int32 integers, or the auto detection is not carried.
            if (ReadInt(*detection, "centreRow", result.centreRow) &&
                ReadInt(*detection, "centreColumn", result.centreColumn) &&
                ReadInt(*detection, "bestRadius", result.bestRadius) && ReadInt(*detection, "radius", result.radius)) {
                report.detected = true;
                report.detection = result;
            }
        }
    }
    // These apply whatever the detection held; an unknown fallback leaves report.fallback as it
    // was.
    const std::string fallback = Text(line, "fallback");
    if (fallback == "centre") report.fallback = PlateFallback::Centre;
    if (fallback == "whole") report.fallback = PlateFallback::Whole;
    if (Text(line, "notSaved") == NoPlateNotSaved) report.notSaved = NoPlateNotSaved;
}

std::string MergedRecord(const std::string& earlierRecord, const std::vector<RecordLine>& earlierLines,
                         const std::vector<std::pair<std::string, std::string>>& runLines) {
    // Seeding with this run's names drops the earlier lines of those photos, and insert keeps only
    // the first earlier line of each other photo. Example: earlier lines A, B, A and a run line
    // for B give A's first line, then B's line from the run.
    std::unordered_set<std::string> written;
    for (const auto& entry : runLines) written.insert(entry.first);
    std::string merged;
    for (const RecordLine& line : earlierLines)
        if (written.insert(line.name).second) (merged += std::string_view(earlierRecord).substr(line.at, line.size)) += '\n';
    for (const auto& [name, line] : runLines) (merged += line) += '\n';
    return merged;
}

bool EarlierReportRecord(const std::string& text, const PhotoJob& job, PhotoRecord& record) {
    ReportPhoto photo;
    // Ordered: the line is written back with its keys as they were.
    const nlohmann::ordered_json asWritten = nlohmann::ordered_json::parse(text, nullptr, false);
    const json line = json::parse(text, nullptr, false);
    // photo.file must equal job.file exactly, so a line for another photo, or for the same photo
    // under another spelling, gives false.
    if (!line.is_object() || ReadReportLine(text, photo) != ReportLineRead::Read || photo.file != job.file) return false;
    PhotoReport report;
    report.file = job.file;
    report.outcome.loaded = photo.loaded;
    report.skipped = photo.skipped;
    CarryVerdict(line, report);
    const std::vector<std::string> planned = {job.largeOutput, job.smallOutput};
    const auto outputs = line.find("outputs");
    // Outputs are carried only when the line's planned names match this job's two and the line
    // lists two outputs; the names then come from the job, not from the line.
    if (!job.largeOutput.empty() && photo.planned == planned && outputs != line.end() && outputs->is_array() &&
        outputs->size() == 2)
        report.outputs = planned;
    const std::string error = Text(line, "error");
    // A loaded photo's error came from its export; otherwise the loading failed.
    if (photo.loaded) report.exportError = error;
    else report.outcome.error = error;
    // A skipped line's text needs its files; one without them is told as an error.
    if (report.skipped && report.outputs.empty()) return false;
    // The replace handler keeps invalid UTF-8 from throwing while dumping; such bytes are written
    // as replacement characters.
    record = RecordOfReport(report, "", asWritten.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return true;
}
