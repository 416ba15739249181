/*
 * Computes SHA-256 of a byte range, or of a whole file read through a descriptor. Sha256 keeps the
 * running hash in state_, gathers input in the 64-byte block_ and runs Compress on each block as
 * it fills; Hex pads, compresses the last block and writes state_ as hex. Each entry point makes a
 * fresh Sha256, feeds it with Add and calls Hex once at the end, since Hex adds its padding to the
 * same state.
 */
#include "os/content_hash.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Rotates right by n; every call here passes 2 to 25, so neither shift reaches 32.
uint32_t Rotate(uint32_t x, int n) { return x >> n | x << (32 - n); }

class Sha256 {
public:
    // total_ counts bytes for the length Hex appends; 100 bytes into an empty block fill it (64,
    // compressed) and leave 36 buffered.
    void Add(const uint8_t* bytes, size_t size) {
        total_ += size;
        while (size > 0) {
            const size_t take = std::min(size, sizeof block_ - filled_);
            std::memcpy(block_ + filled_, bytes, take);
            filled_ += take, bytes += take, size -= take;
            if (filled_ == sizeof block_) Compress(), filled_ = 0;
        }
    }
    std::string Hex() {
        // Taken before the padding, whose own Add calls also raise total_. After the 0x80 byte,
        // zeros run to offset 56 of a block: 55 bytes of input need none, 56 need 63 and a
        // compression on the way.
        const uint64_t bits = total_ * 8;
        const uint8_t one = 0x80, zero = 0;
        Add(&one, 1);
        while (filled_ != 56) Add(&zero, 1);
        // The length goes straight into block_, big-endian, bringing filled_ to 64 for the final
        // Compress without resetting it.
        for (int i = 7; i >= 0; --i) block_[filled_++] = static_cast<uint8_t>(bits >> (8 * i));
        Compress();
        std::string text;
        for (const uint32_t word : state_)
            for (int i = 28; i >= 0; i -= 4) text += "0123456789abcdef"[word >> i & 15];
        return text;
    }

private:
    void Compress() {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t{block_[4 * i]} << 24 | uint32_t{block_[4 * i + 1]} << 16 | uint32_t{block_[4 * i + 2]} << 8 |
                   block_[4 * i + 3];
        // Each later word mixes four earlier ones; the sums wrap modulo 2^32 as uint32_t.
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4], f = state_[5],
                 g = state_[6], h = state_[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) +
                                RoundConstants[i] + w[i];
            const uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        const uint32_t add[8] = {a, b, c, d, e, f, g, h};
        for (int i = 0; i < 8; ++i) state_[i] += add[i];
    }

    uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t block_[64] = {};
    size_t filled_ = 0;
    uint64_t total_ = 0;
};

}  // namespace

std::string Sha256Hex(const uint8_t* bytes, size_t size) {
    Sha256 hash;
    hash.Add(bytes, size);
    return hash.Hex();
}

std::string Sha256HexOfFile(int fd) {
    Sha256 hash;
    std::vector<uint8_t> chunk(64 * 1024);
    // pread reads from offset 0 whatever the descriptor's position, and leaves that position as it
    // was; an interrupted read is retried, any other error gives "", and end of file gives the
    // digest.
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, chunk.data(), chunk.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return "";
        if (got == 0) return hash.Hex();
        hash.Add(chunk.data(), static_cast<size_t>(got));
        at += got;
    }
}
