// Whether a file looks like a cut-out as Kelvara writes them, for tests that check what a save wrote.
#pragma once

#include <string>

// True when path is a regular file (a symbolic link is not) holding a cut-out of side x
// side pixels: a PNG in 8-bit RGBA, or a WebP of that size with alpha or not.
bool HoldsCutout(const std::string& path, int side);
