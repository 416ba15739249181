// Reading a kelvara-batch report line by line, as far as the series needs it.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "export/written_cutout.h"

struct ReportPhoto {
    std::string file;                 // the exact name (fileBase64 decoded where present)
    std::vector<std::string> planned; // the two names the line's run planned or wrote, or none
    std::string runFolder;            // the folder the run worked in, where relative names start; "" in older reports
    std::string outDir;               // the run's --out as it was given; "" in older reports
    std::optional<WrittenFile> written[2];  // the two files as the run wrote them (outputFiles), when it did
    bool loaded = false;              // the run loaded the photo
    bool skipped = false;             // the run left it alone as up to date (not loaded)
    bool needsLook = false;           // loaded (or skipped with its earlier verdict), but no files, no plate, flagged or cut with a fallback
    bool rejected = false;            // a person rejected it in a correction round; the run left it alone
    std::vector<std::string> reasons; // why it needs a look, in German words, as the line gives them
};

enum class ReportLineRead {
    Read,
    NotALine,    // not a JSON object with a file name
    UnsafeName,  // a name with a control character or a mark that reorders or hides text
};

// One line of a report.
ReportLineRead ReadReportLine(const std::string& line, ReportPhoto& photo);

// True when a name holds a NUL or another control character (C0, DEL, C1), or a mark
// that reorders text or is not seen (U+061C, U+200B..U+200F, U+2028..U+202E,
// U+2060..U+206F, U+FEFF): such a name could word a question put to the user, and no
// photo of a run is named so by accident.
bool HasUnsafeCharacter(const std::string& name);

// Standard base64 (RFC 4648, with padding) back to bytes; false for anything else.
bool DecodeBase64(const std::string& text, std::string& bytes);

// 64 lower-case hexadecimal digits.
bool IsSha256(const std::string& text);
// outputFiles: what the run recorded of each file it wrote; nothing unless both read well.
void ReadWrittenFiles(const nlohmann::json& line, std::optional<WrittenFile> (&written)[2]);
