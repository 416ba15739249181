// Fuzz target: a file's bytes read as a kelvara-batch report, line by line and as the
// window's series makes of it (every photo, then those that need a look): names decoded
// from base64, checked for characters that could word a question, resolved against the
// run's folder, claimed once, and the records of the files the run wrote; and as
// kelvara-batch --update reads it: the photos' identities and options, their carried
// verdicts, an interrupted run's kept lines and the merged record.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "batch/update_record.h"
#include "export/planned_save.h"
#include "series/report_lines.h"
#include "series/series_list.h"

namespace {

const std::string& ReportFile() {
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/kelvara-fuzz-" + std::to_string(getpid()) +
               ".jsonl";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ReportPhoto photo;
        const std::string line = text.substr(start, end - start);
        if (ReadReportLine(line, photo) == ReportLineRead::Read) {
            if (photo.planned.size() == 2) IsCutoutNamePair(photo.planned[0], photo.planned[1]);
            PhotoRecord record;
            const PhotoJob job{photo.file, photo.planned.size() == 2 ? photo.planned[0] : "",
                               photo.planned.size() == 2 ? photo.planned[1] : "", "", ""};
            EarlierReportRecord(line, job, record);
        }
        start = end + 1;
    }
    EarlierPhotos earlier;
    std::vector<RecordLine> lines;
    AddEarlierLines(text, nullptr, earlier, &lines);
    for (const auto& [name, photo] : earlier) {
        PhotoReport report;
        CarryVerdict(nlohmann::json::parse(photo.verdict, nullptr, false), report);
        FormatJson(report);
    }
    MergedRecord(text, lines, {});
    {
        std::ofstream out(ReportFile(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    for (const bool every : {true, false}) {
        std::vector<SeriesPhoto> photos;
        std::vector<std::string> notes;
        std::string error;
        BuildSeries(SeriesRequest{{ReportFile()}, "", every}, photos, notes, error);
    }
    return 0;
}
