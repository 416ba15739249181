// A whole kelvara-batch run: the inputs listed and their output names planned, the
// photos worked on in worker processes, report lines in input order on stdout, the
// progress bar and the summary on stderr, and the review page.
#pragma once

#include "batch/batch_options.h"

#include <string>

// The exit code: 0 when every photo loaded (and, with --out, was saved or was up to
// date), 1 when one did not, when the inputs could not be listed or when the report or
// the review page could not be written (then with a message on stderr), 2 when the
// review page may not be written where asked, 3 when nothing failed but a photo got no
// files because its plate was not found. Interrupted by SIGINT or SIGTERM, the run hands
// out no more photos, lets those in flight finish (a second signal ends them at once),
// writes the page of what was done and the summary, and returns 130 or 143.
int RunBatch(const BatchOptions& options);

// The whole program: arguments, help and version, the run.
int BatchMain(int argc, char** argv);

// Seams for the tests' own build of the program: called in the worker with the photo's
// name before it is worked on and after its files are saved. The shipped program
// leaves them empty.
struct WorkerTestHooks {
    void (*beforePhoto)(const std::string& file) = nullptr;
    void (*afterPhoto)(const std::string& file) = nullptr;
};
extern WorkerTestHooks TestHooks;

// The number of processors this process may run on.
int AvailableCores();
