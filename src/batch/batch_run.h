// A whole kelvara-batch run: every photo in turn, its report line on stdout, the
// progress line on a terminal's stderr.
#pragma once

#include "batch/batch_options.h"

// The exit code: 0 when every photo loaded (and, with --out, was saved), 1 when one
// did not or when the report could not be written (then with a message on stderr).
int RunBatch(const BatchOptions& options);
