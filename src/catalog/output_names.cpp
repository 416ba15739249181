#include "catalog/output_names.h"

#include <map>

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

std::vector<PhotoJob> PlanPhotoJobs(const std::string& outDir, const std::vector<InputPhoto>& inputs) {
    std::vector<PhotoJob> jobs;
    jobs.reserve(inputs.size());
    std::map<std::string, size_t> claimedBy;  // output name -> index of the first photo that gets it
    for (const InputPhoto& input : inputs) {
        PhotoJob job;
        job.file = input.path;
        job.inputError = input.error;
        // A name refused for its extension never gets files, so it claims no names.
        if (!outDir.empty() && input.error.empty() && HasPhotoExtension(input.path)) {
            const std::string folder = input.outFolder.empty() ? outDir : outDir + "/" + input.outFolder;
            job.largeOutput = folder + "/" + FileStem(input.path) + ".png";
            job.smallOutput = SmallCutoutName(job.largeOutput);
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
