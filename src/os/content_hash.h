// SHA-256 of bytes in memory or of an open file, as 64 lower-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string Sha256Hex(const uint8_t* bytes, size_t size);
// The file read from its start through the descriptor; "" when reading fails.
std::string Sha256HexOfFile(int fd);
