// Reading a kelvara-batch report line by line, as far as the series needs it.
#pragma once

#include <string>
#include <vector>

struct ReportPhoto {
    std::string file;                 // the exact name (fileBase64 decoded where present)
    std::vector<std::string> planned; // the two names the line's run planned or wrote, or none
    bool loaded = false;              // the run loaded the photo
    bool skipped = false;             // the run left it alone as up to date (not loaded)
    bool needsLook = false;           // loaded, but no files, no plate, flagged or cut with a fallback
};

// One line; false when it is not a JSON object with a file name.
bool ReadReportLine(const std::string& line, ReportPhoto& photo);

// Standard base64 (RFC 4648, with padding) back to bytes; false for anything else.
bool DecodeBase64(const std::string& text, std::string& bytes);
