/*
 * Checks whether a file is a cut-out by reading only its first 40 bytes. A RIFF/WEBP header goes
 * to ReadWebpHeader for its size; anything else must start with the PNG signature and an IHDR
 * chunk whose width, height, bit depth and colour type all match.
 */
#include "cutout_check.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>

#include "imaging/webp_decode.h"

namespace {
uint32_t BigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}
}  // namespace

bool HoldsCutout(const std::string& path, int side) {
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return false;
    uint8_t head[40] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const std::streamsize got = in.gcount();
    // 29 bytes cover the PNG signature, the IHDR chunk header and its 13 data bytes at offsets 16
    // to 28.
    if (got < 29) return false;
    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) {
        const PhotoHeader webp = ReadWebpHeader(head, size_t(got));
        return webp.ok && webp.width == side && webp.height == side;
    }
    static const uint8_t Signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    if (std::memcmp(head, Signature, sizeof Signature) != 0) return false;
    // Bit depth 8 and colour type 6 together mean 8-bit RGBA.
    return BigEndian32(head + 16) == uint32_t(side) && BigEndian32(head + 20) == uint32_t(side) && head[24] == 8 &&
           head[25] == 6;
}
