// kelvara-batch for the tests: its workers misbehave on the photo whose file name (without
// folder) an environment variable gives, so that the run's handling of it can be tried.
//   KELVARA_TEST_ABORT_ON   abort before the photo
//   KELVARA_TEST_HANG_ON    wait forever before the photo, using no processor
//   KELVARA_TEST_SLOW_ON    create "slow-started" in the working folder, then sleep a second
//   KELVARA_TEST_HANG_AFTER_SAVE_ON   wait forever once the photo's files are saved
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "batch/batch_run.h"

namespace {

bool Names(const char* variable, const std::string& file) {
    const char* name = std::getenv(variable);
    if (!name || !*name) return false;
    const size_t slash = file.rfind('/');
    return file.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0;
}

void BeforePhoto(const std::string& file) {
    if (Names("KELVARA_TEST_ABORT_ON", file)) std::abort();
    if (Names("KELVARA_TEST_HANG_ON", file))
        for (;;) pause();
    if (Names("KELVARA_TEST_SLOW_ON", file)) {
        close(open("slow-started", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        sleep(1);
    }
}

void AfterPhoto(const std::string& file) {
    if (Names("KELVARA_TEST_HANG_AFTER_SAVE_ON", file))
        for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    TestHooks = {BeforePhoto, AfterPhoto};
    return BatchMain(argc, argv);
}
