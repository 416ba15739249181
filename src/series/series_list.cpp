#include "series/series_list.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "catalog/output_names.h"
#include "catalog/photo_inputs.h"
#include "series/report_lines.h"

namespace {

bool ReadReport(const std::string& report, bool every, std::vector<SeriesPhoto>& photos,
                std::vector<std::string>& notes, std::string& error) {
    std::ifstream in(report, std::ios::binary);
    if (!in) {
        error = "Der Bericht \u201E" + report + "\u201C kann nicht gelesen werden: " + std::strerror(errno);
        return false;
    }
    std::string line;
    size_t number = 0, unreadable = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        ReportPhoto photo;
        if (!ReadReportLine(line, photo)) {
            ++unreadable;
            continue;
        }
        const bool wanted = every ? photo.loaded || photo.skipped : photo.needsLook;
        if (!wanted) continue;
        SeriesPhoto entry;
        entry.file = photo.file;
        if (!photo.planned.empty())
            entry.names = PlannedNames{photo.planned[0], photo.planned[1], NameSource::Report};
        photos.push_back(std::move(entry));
    }
    if (in.bad()) {
        error = "Der Bericht \u201E" + report + "\u201C kann nicht gelesen werden: " + std::strerror(errno);
        return false;
    }
    if (unreadable > 0)
        notes.push_back("Im Bericht \u201E" + report + "\u201C sind " + std::to_string(unreadable) + " von " +
                        std::to_string(number) + " Zeilen keine Zeilen eines Berichts; sie werden übergangen.");
    return true;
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
            photos.push_back(SeriesPhoto{input.path, {}, {}});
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
    return true;
}
