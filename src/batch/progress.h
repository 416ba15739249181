// What a person watching kelvara-batch sees on stderr: a progress bar while the run
// goes on (only on a terminal), and a closing summary.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/photo_record.h"

struct ProgressBar {
    std::FILE* out = nullptr;   // null: draw nothing
    size_t total = 0;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastDrawn;
    bool drawn = false;         // something is on the line that must be cleared
};

// A bar on out when out is a terminal (and not quiet); otherwise one that draws nothing.
ProgressBar StartProgress(std::FILE* out, size_t total, bool quiet);
// Redraws at most ten times a second, and always for the last photo.
void ShowProgress(ProgressBar& bar, size_t done);
// Wipes the bar so the line is as it was.
void ClearProgress(ProgressBar& bar);

// "40 Fotos, 8,5 Fotos/s, noch 0:12" style text, for the bar; width is the terminal's.
std::string ProgressLine(size_t done, size_t total, double seconds, int width);

struct RunCounts {
    size_t photos = 0, found = 0, notFound = 0, given = 0, saved = 0, errors = 0;
    size_t check = 0;      // of found, those the plate finder asks a person to look at
    size_t notSaved = 0;   // no plate found, no files
    size_t fallback = 0;   // no plate found, cut from a fallback selection
    size_t skipped = 0;    // --update: up to date, not loaded
    size_t rejected = 0;   // rejected in a correction round, left alone
};
RunCounts CountRecords(const std::vector<PhotoRecord>& records);

// A number with a decimal comma, as German text writes it.
std::string GermanDecimal(double value, int decimals);

// One line, in German, without the line end.
std::string SummaryLine(const RunCounts& counts, double seconds);
