// kelvara-batch: loads photos as the window would and reports, one line per photo,
// what the window would show. Runs on the headless front without any canvas.
#include "batch/batch_run.h"

int main(int argc, char** argv) { return BatchMain(argc, argv); }
