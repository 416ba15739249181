// The one place that picks a decoder: by the format the file's bytes show.
#include "imaging/heif_decode.h"
#include "imaging/photo_decode.h"
#include "imaging/png_decode.h"
#include "imaging/webp_decode.h"

// Sniffs the format from the bytes and hands them to that format's header reader; bytes of no
// known format give a header with Unknown format and an error, and no reader is called.
PhotoHeader ReadPhotoHeader(const uint8_t* data, size_t size, ProfileUse profileUse) {
    PhotoHeader header;
    switch (SniffPhotoFormat(data, size)) {
        // JPEG's header is returned as its reader makes it, skipping the colour step below; only
        // JPEG is given profileUse.
        case PhotoFormat::Jpeg: return ReadJpegHeader(data, size, profileUse);
        case PhotoFormat::Png: header = ReadPngHeader(data, size); break;
        case PhotoFormat::Webp: header = ReadWebpHeader(data, size); break;
        case PhotoFormat::Heif: header = ReadHeifHeader(data, size); break;
        case PhotoFormat::Unknown:
            header.format = PhotoFormat::Unknown;
            header.error = "Die Datei ist kein Bild im Format JPEG, HEIC/HEIF, PNG oder WebP.";
            return header;
    }
    // Colour is prepared only for a header that read well, with a memory budget scaled by the file
    // size, and a conversion is asked for only when profileUse is Convert.
    if (header.ok)
        header.colour = PrepareColourConversion(header.iccProfile, PhotoColours::Rgb, PhotoMemoryBudget(size),
                                                profileUse == ProfileUse::Convert);
    return header;
}

DecodedPhoto DecodePhoto(const uint8_t* data, size_t size, const PhotoHeader& header, int32_t width, int32_t height,
                         RgbColour backdrop) {
    DecodedPhoto result;
    // The decoders other than JPEG's rely on this check.
    if (width < 1 || height < 1 || width > header.width || height > header.height) {
        // Zero sizes and upscaling are refused: a 4000 x 3000 header allows 1..4000 by 1..3000.
        result.error = "Die gewünschte Bildgröße passt nicht zum Bild";
        return result;
    }
    switch (header.format) {
        case PhotoFormat::Jpeg: return DecodeJpeg(data, size, header, width, height);
        case PhotoFormat::Png: return DecodePng(data, size, header, width, height, backdrop);
        case PhotoFormat::Webp: return DecodeWebp(data, size, header, width, height, backdrop);
        case PhotoFormat::Heif: return DecodeHeif(data, size, header, width, height, backdrop);
        case PhotoFormat::Unknown: break;
    }
    // An Unknown header ends with the same message ReadPhotoHeader gives.
    result.error = "Die Datei ist kein Bild im Format JPEG, HEIC/HEIF, PNG oder WebP.";
    return result;
}
