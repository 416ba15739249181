/*
 * Makes a uniquely named folder under the system temp directory with mkdtemp, and deletes it
 * recursively on destruction, ignoring errors.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvara-test-XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) path_ = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}
