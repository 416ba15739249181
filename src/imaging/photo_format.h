// Which kind of photo a file holds, told by its first bytes rather than its name: a
// phone photo renamed to .jpg, or a PNG saved as .webp by a web browser, still loads.
#pragma once

#include <cstddef>
#include <cstdint>

enum class PhotoFormat : uint8_t { Unknown, Jpeg, Png, Webp, Heif };

// How many leading bytes SniffPhotoFormat needs at most.
constexpr size_t PhotoSignatureBytes = 32;

// The format whose signature the bytes start with: JPEG's SOI, PNG's eight-byte
// signature, a RIFF container of type WEBP, or an ISO media file whose ftyp box names a
// HEIF still-image brand (heic, heix, mif1, ...; not AVIF, nor the image sequences).
PhotoFormat SniffPhotoFormat(const uint8_t* bytes, size_t size);

// "JPEG", "PNG", "WebP", "HEIF" (for messages and reports).
const char* PhotoFormatName(PhotoFormat format);
