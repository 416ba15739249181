// Photos a person rejected in the correction round ("kein Teller — verworfen"), kept
// in a small file beside the run's report, so that the review page, later runs and
// later rounds leave them alone.
//
// The file is "NAME.verworfen" beside the report "NAME.jsonl" (an ending the series
// never takes for a report). Its first line is RejectRecordHeader; every further line
// names one photo as the report's line named it: a JSON object with "file" and, for a
// name that is not UTF-8, "fileBase64", and nothing else. Anything else makes the whole
// file unreadable: a record that cannot be read keeps no photo out.
#pragma once

#include <map>
#include <string>

extern const char* const RejectedText;        // "kein Teller — verworfen"
extern const char* const RejectRecordHeader;  // the record's first line

// "DIR/NAME.verworfen" for the report "DIR/NAME.jsonl" (any other name: the name and ".verworfen").
std::string RejectRecordPath(const std::string& reportPath);

// The rejected photos: exact name -> its line in the record. A record that does not
// exist holds none (true); false with a German reason for one that is not a record.
bool ReadRejectRecord(const std::string& path, std::map<std::string, std::string>& photos, std::string& error);

// Writes the record with these photos, all or nothing. Replaces only a record; any
// other file under the name is kept and the write fails.
bool WriteRejectRecord(const std::string& path, const std::map<std::string, std::string>& photos,
                       std::string& error);

// The record line of a report line's photo: its "file" and "fileBase64" fields as they
// are; "" when the line names no photo.
std::string RejectLineOf(const std::string& reportLine);
