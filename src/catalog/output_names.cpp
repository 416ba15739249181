#include "catalog/output_names.h"

#include <map>
#include <optional>

#include "export/export.h"
#include "intake/intake.h"

std::string FileStem(const std::string& path) {
    // Only '/' separates folders here: the name came from the command line of a POSIX
    // system, where a backslash is an ordinary character of a file name. For every name
    // with a photo's extension the last dot lies after the last '\' as well, so the
    // stem loses exactly the extension the load accepted.
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

namespace {

// Every photo with its names in the folder folderOf gives it (with its closing '/', "" for
// the current folder, nullopt for no names); a name an earlier photo already gets is
// refused for the later one.
template <typename FolderOf>
std::vector<PhotoJob> PlanNames(const std::vector<InputPhoto>& inputs, FolderOf folderOf, CutoutFormat format) {
    std::vector<PhotoJob> jobs;
    jobs.reserve(inputs.size());
    std::map<std::string, size_t> claimedBy;  // output name -> index of the first photo that gets it
    for (const InputPhoto& input : inputs) {
        PhotoJob job;
        job.file = input.path;
        job.inputError = input.error;
        const std::optional<std::string> folder = folderOf(input);
        // A name refused for its extension never gets files, so it claims no names.
        if (folder && input.error.empty() && HasAnyPhotoExtension(input.path)) {
            job.largeOutput = *folder + FileStem(input.path) + CutoutEnding(format);
            job.smallOutput = SmallCutoutName(job.largeOutput, format);
            for (const std::string& output : {job.largeOutput, job.smallOutput}) {
                const auto [it, fresh] = claimedBy.emplace(output, jobs.size());
                if (!fresh && job.refusal.empty())
                    job.refusal = "Die Datei \u201E" + output + "\u201C bekommt schon " + inputs[it->second].path +
                                  " in diesem Lauf.";
            }
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

}  // namespace

std::vector<PhotoJob> PlanPhotoJobs(const std::string& outDir, const std::vector<InputPhoto>& inputs,
                                    CutoutFormat format) {
    return PlanNames(
        inputs,
        [&](const InputPhoto& input) -> std::optional<std::string> {
            if (outDir.empty()) return std::nullopt;
            return (input.outFolder.empty() ? outDir : outDir + "/" + input.outFolder) + "/";
        },
        format);
}

std::vector<PhotoJob> PlanPhotoJobsBeside(const std::vector<InputPhoto>& inputs, CutoutFormat format) {
    return PlanNames(inputs, [](const InputPhoto& input) -> std::optional<std::string> {
        const size_t slash = input.path.rfind('/');
        return slash == std::string::npos ? "" : input.path.substr(0, slash + 1);
    }, format);
}
