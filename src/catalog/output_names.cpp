#include "catalog/output_names.h"

#include <map>
#include <optional>

#include "catalog/photo_claims.h"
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

std::string PhotoInTheWay(const std::string& output, const std::string& photo, const std::string& whose) {
    if (NormalisedPath(output) == NormalisedPath(photo))
        return "Die Datei \u201E" + output + "\u201C ist ein Foto " + whose + "; ein Ausschnitt ersetzt nie ein Foto.";
    return "Die Datei \u201E" + output + "\u201C ist das Foto \u201E" + photo + "\u201C " + whose +
           "; ein Ausschnitt ersetzt nie ein Foto.";
}

namespace {

// Every photo with its names in the folder folderOf gives it (with its closing '/', "" for
// the current folder, nullopt for no names); a name an earlier photo already gets is
// refused for the later one.
template <typename FolderOf>
std::vector<PhotoJob> PlanNames(const std::vector<InputPhoto>& inputs, FolderOf folderOf, CutoutFormat format) {
    std::vector<PhotoJob> jobs;
    jobs.reserve(inputs.size());
    // Every photo first: a cut-out never takes a photo's place, not even its own photo's
    // (a PNG photo with --out on its own folder) and not with --overwrite or --update.
    PhotoClaims photos;
    for (const InputPhoto& input : inputs)
        if (input.error.empty()) photos.Add(input.path);
    std::map<std::string, size_t> claimedBy;  // normalised output name -> index of the first photo that gets it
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
                if (const std::string* photo = photos.PhotoAt(output); photo && job.refusal.empty())
                    job.refusal = PhotoInTheWay(output, *photo, "dieses Laufs");
                const auto [it, fresh] = claimedBy.emplace(NormalisedPath(output), jobs.size());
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
