// A whole kelvara-batch run: the inputs listed and their output names planned, the
// photos worked on in worker processes, report lines in input order on stdout, the
// progress bar and the summary on stderr, and the review page.
#pragma once

#include "batch/batch_options.h"

// The exit code: 0 when every photo loaded (and, with --out, was saved), 1 when one
// did not, when the inputs could not be listed or when the report or the review page
// could not be written (then with a message on stderr).
int RunBatch(const BatchOptions& options);

// The number of processors this process may run on.
int AvailableCores();
