#include "series/series_list.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <set>

#include "catalog/output_names.h"
#include "catalog/photo_claims.h"
#include "catalog/photo_inputs.h"
#include "series/reject_record.h"
#include "series/report_lines.h"

namespace {

std::string Resolved(const std::string& name, const std::string& folder) {
    return folder.empty() || name.empty() || name[0] == '/' ? name : folder + "/" + name;
}

// True when path (normalised) is folder (normalised) or lies below it.
bool Below(const std::string& path, const std::string& folder) {
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

std::string FolderOf(const std::string& normalised) { return normalised.substr(0, normalised.rfind('/') + 1); }

// Where the run said it wrote: names in its output folder, or beside their photo.
bool InsideRun(const ReportPhoto& photo, const std::string& name) {
    if (photo.runFolder.empty() || photo.outDir.empty()) return false;
    const std::string normalised = NormalisedPath(name);
    return Below(normalised, NormalisedPath(Resolved(photo.outDir, photo.runFolder))) ||
           FolderOf(normalised) == FolderOf(NormalisedPath(photo.file));
}

bool ReadReport(const std::string& report, bool every, std::vector<SeriesPhoto>& photos,
                std::vector<std::string>& notes, std::string& error) {
    std::ifstream in(report, std::ios::binary);
    if (!in) {
        error = "Der Bericht \u201E" + report + "\u201C kann nicht gelesen werden: " + std::strerror(errno);
        return false;
    }
    // Photos a person rejected in an earlier round stay out.
    std::map<std::string, std::string> rejected;
    std::string recordError;
    if (!ReadRejectRecord(RejectRecordPath(report), rejected, recordError)) notes.push_back(recordError + ".");
    std::string line;
    size_t number = 0, unreadable = 0, unsafe = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        ReportPhoto photo;
        const ReportLineRead read = ReadReportLine(line, photo);
        unreadable += read == ReportLineRead::NotALine;
        unsafe += read == ReportLineRead::UnsafeName;
        if (read != ReportLineRead::Read) continue;
        const bool wanted = every ? photo.loaded || photo.skipped : photo.needsLook;
        // Recorded, as the run names it, when a person rejected it in an earlier round.
        if (!wanted || photo.rejected || rejected.count(photo.file)) continue;
        SeriesPhoto entry;
        entry.report = report;
        entry.reportFile = photo.file;
        entry.rejectLine = RejectLineOf(line);
        entry.reasons = photo.reasons;
        photo.file = Resolved(photo.file, photo.runFolder);
        entry.file = photo.file;
        if (!photo.planned.empty()) {
            const std::string large = Resolved(photo.planned[0], photo.runFolder);
            const std::string small = Resolved(photo.planned[1], photo.runFolder);
            entry.names = PlannedNames{large, small, NameSource::Report};
            entry.recorded = {photo.written[0], photo.written[1]};
            entry.outsideRun = !InsideRun(photo, large) || !InsideRun(photo, small);
        }
        photos.push_back(std::move(entry));
    }
    if (in.bad()) {
        error = "Der Bericht \u201E" + report + "\u201C kann nicht gelesen werden: " + std::strerror(errno);
        return false;
    }
    if (unreadable > 0)
        notes.push_back("Im Bericht \u201E" + report + "\u201C sind " + std::to_string(unreadable) + " von " +
                        std::to_string(number) + " Zeilen keine Zeilen eines Berichts; sie werden übergangen.");
    if (unsafe > 0)
        notes.push_back("Im Bericht \u201E" + report + "\u201C nennen " + std::to_string(unsafe) + " von " +
                        std::to_string(number) +
                        " Zeilen Dateinamen mit Steuerzeichen oder unsichtbaren Textrichtungszeichen; sie werden "
                        "übergangen.");
    return true;
}

// Each name once, to the first photo that gets it; a name that is a photo of the series
// is refused for every photo.
void ClaimNames(std::vector<SeriesPhoto>& photos) {
    PhotoClaims claims;
    for (const SeriesPhoto& photo : photos) claims.Add(photo.file);
    std::set<std::string> claimed;
    for (SeriesPhoto& photo : photos) {
        const std::string* names[] = {&photo.names.large, &photo.names.small};
        bool inTheWay = false;
        for (size_t i = 0; i < 2; ++i) {
            if (names[i]->empty()) continue;
            // Said of the series, also where the plan already refused it as a photo of its own.
            if (const std::string* taken = claims.PhotoAt(*names[i]); taken && !inTheWay) {
                photo.refusal = PhotoInTheWay(*names[i], *taken, "dieser Serie");
                inTheWay = true;
            }
            photo.claimKeys[i] = NormalisedPath(*names[i]);
            photo.claims[i] = claimed.insert(photo.claimKeys[i]).second;
        }
    }
}

}  // namespace

bool IsReportName(const std::string& name) {
    const std::string ending = ".jsonl";
    return name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0 &&
           !IsFolder(name);
}

bool BuildSeries(const SeriesRequest& request, std::vector<SeriesPhoto>& photos, std::vector<std::string>& notes,
                 std::string& error) {
    photos.clear();
    // Photos named or listed, and report photos whose line planned no names, get the
    // names the batch tool would plan for them, all in one plan so that none collide.
    std::vector<InputPhoto> toPlan;
    std::vector<size_t> plannedAt;
    std::vector<std::string> outFolders;  // each photo's folders below its folder argument
    for (const std::string& name : request.inputs) {
        if (IsReportName(name)) {
            if (!ReadReport(name, request.every, photos, notes, error)) return false;
            outFolders.resize(photos.size());
            continue;
        }
        for (const InputPhoto& input : ListInputs({name})) {
            if (!input.error.empty()) {
                error = input.error + " (" + input.path + ")";
                return false;
            }
            SeriesPhoto photo;
            photo.file = input.path;
            photos.push_back(std::move(photo));
            outFolders.push_back(input.outFolder);
        }
    }
    for (size_t i = 0; i < photos.size(); ++i) {
        if (!photos[i].names.large.empty()) continue;
        plannedAt.push_back(i);
        toPlan.push_back({photos[i].file, outFolders[i], ""});
    }
    const std::vector<PhotoJob> jobs =
        request.outDir.empty() ? PlanPhotoJobsBeside(toPlan, request.format)
                               : PlanPhotoJobs(request.outDir, toPlan, request.format);
    for (size_t k = 0; k < jobs.size(); ++k) {
        SeriesPhoto& photo = photos[plannedAt[k]];
        photo.names = PlannedNames{jobs[k].largeOutput, jobs[k].smallOutput, NameSource::Planned};
        photo.refusal = jobs[k].refusal;
    }
    ClaimNames(photos);
    return true;
}
