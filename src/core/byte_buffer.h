// The one way the program asks for plain memory: pixels, grids, file and PNG bytes.
//
// Every block is released with std::free, so one deleter fits all of them. Large
// blocks (from 1 MB on) are asked for in huge pages: a fresh page costs a fault, and a
// 36 MB photo in 4 KB pages takes about 9000 of them before any work is done. Zeroed blocks come
// from calloc, whose fresh pages cost nothing until they are written. Failure is a
// null result, never an abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct FreeBytes {
    void operator()(void* bytes) const;
};
using ByteBuffer = std::unique_ptr<uint8_t[], FreeBytes>;

// Uninitialised memory for count bytes; null when it cannot be had.
ByteBuffer AllocateBytes(size_t count);

// count bytes, all zero; null when it cannot be had.
ByteBuffer AllocateZeroedBytes(size_t count);

// Grows (or shrinks) a block to count bytes, keeping its first bytes; on failure the
// block is left as it was and false comes back.
bool ResizeBytes(ByteBuffer& bytes, size_t count);
