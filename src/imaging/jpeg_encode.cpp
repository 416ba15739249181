// JPEG encoding with libjpeg into the memory destination libjpeg manages itself.
//
// As with decoding, the libjpeg call sequence runs in one C-style function: setjmp guards
// it, and both ways out destroy the compressor. The compressor lives in the
// caller's frame and the function sets no local after setjmp, so a jump leaves nothing
// indeterminate that it reads. libjpeg's buffer is copied into the caller's vector only
// after libjpeg is done.
#include "imaging/jpeg_encode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

struct JpegWriteErrors {
    jpeg_error_mgr manager;  // first, so libjpeg's err pointer is the whole record
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JumpOnWriteError(j_common_ptr cinfo) {
    JpegWriteErrors* errors = reinterpret_cast<JpegWriteErrors*>(cinfo->err);
    cinfo->err->format_message(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void IgnoreWriteMessage(j_common_ptr) {}

// Fills *bytes (malloc'd by libjpeg; the caller frees it) and *size. False with errors->message set.
// cinfo comes all zero, so that destroying it is harmless whenever the jump comes.
bool CompressRows(const Image& rgb, int quality, jpeg_compress_struct* cinfo, unsigned char** bytes,
                  unsigned long* size, JpegWriteErrors* errors) {
    cinfo->err = jpeg_std_error(&errors->manager);
    errors->manager.error_exit = JumpOnWriteError;
    errors->manager.output_message = IgnoreWriteMessage;
    errors->message[0] = '\0';
    if (setjmp(errors->jump) != 0) {
        jpeg_destroy_compress(cinfo);
        return false;
    }
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, bytes, size);
    cinfo->image_width = static_cast<JDIMENSION>(rgb.width);
    cinfo->image_height = static_cast<JDIMENSION>(rgb.height);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.Row(static_cast<int32_t>(cinfo->next_scanline)));
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return true;
}

}  // namespace

bool EncodeJpeg(const Image& rgb, int quality, std::vector<uint8_t>& jpeg, std::string& error) {
    jpeg.clear();
    if (rgb.Empty() || rgb.format != PixelFormat::Rgb24) {
        error = "kein 24-Bit-Bild";
        return false;
    }
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    JpegWriteErrors errors;
    jpeg_compress_struct cinfo{};
    const bool ok = CompressRows(rgb, quality, &cinfo, &bytes, &size, &errors);
    if (ok && bytes) jpeg.assign(bytes, bytes + size);
    std::free(bytes);
    if (!ok) error = errors.message;
    return ok;
}
