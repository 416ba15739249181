// Small string services on file names, byte-wise (names are byte strings here).
#pragma once

#include <string>

// The characters after the last dot of the last path component (the part after
// the last '/' or '\'), ending at the end of the name or at the first '"' after
// the dot; "" when the last component has no dot or ends in one.
std::string PathExtension(const std::string& path);

// The last path component: the part after the last '/' or '\'.
std::string PathFileName(const std::string& path);

// The first count characters; "" for count <= 0, the whole string when count is at least its length.
std::string LeftPart(const std::string& text, long count);
