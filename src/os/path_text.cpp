/*
 * Splits names byte-wise: FileNameStart finds where the last component begins, and PathFileName
 * and PathExtension both measure from there. A dot in a folder name, as in "dir.d/name", is
 * therefore never taken for an extension.
 */
#include "os/path_text.h"

namespace {
size_t FileNameStart(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}
}  // namespace

std::string PathFileName(const std::string& path) { return path.substr(FileNameStart(path)); }

std::string PathExtension(const std::string& path) {
    const size_t componentStart = FileNameStart(path);
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < componentStart) return "";
    // For "a.jpg\"x" the extension stops at the quote and is "jpg".
    const size_t quote = path.find('"', dot + 1);
    const size_t end = quote == std::string::npos ? path.size() : quote;
    return path.substr(dot + 1, end - dot - 1);
}

std::string LeftPart(const std::string& text, long count) {
    if (count <= 0) return "";
    return text.substr(0, static_cast<size_t>(count));
}
