// Reading photo files and decoding JPEGs with libjpeg straight to the size on show.
//
// Every libjpeg call sequence runs in one C-style function: its frame holds no C++
// objects, setjmp guards it, libjpeg's errors jump back there, and one exit at the end
// destroys the decompressor on every path. Those functions only fill plain records;
// the C++ around them allocates beforehand and turns the records into German reasons.
#include "imaging/photo_decode.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jerror.h>
#include <jpeglib.h>

#include "imaging/area_average.h"

bool ReadWholeFile(const std::string& path, FileBytes& bytes) {
    bytes = FileBytes{};
    // Non-blocking, so that naming a FIFO cannot hang the open; regular files read as usual.
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) return false;
    struct stat info {};
    bool ok = fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0;
    const size_t size = ok ? static_cast<size_t>(info.st_size) : 0;
    ByteBuffer data;
    if (ok) {
        data = AllocateBytes(size);  // not zeroed: read() fills every byte
        ok = data != nullptr;
    }
    size_t done = 0;
    while (ok && done < size) {
        const ssize_t got = read(file, data.get() + done, size - done);
        if (got > 0)
            done += static_cast<size_t>(got);
        else if (got == 0 || errno != EINTR)
            ok = false;  // the file shrank under us, or the read failed
    }
    close(file);
    if (!ok) return false;
    bytes.data = std::move(data);
    bytes.size = size;
    return true;
}

namespace {

enum class JpegStatus { Ok, Unreadable, Truncated, NoMemory, Cmyk };

// libjpeg's error manager comes first, so the err pointer it hands to the hooks is the whole record.
struct JpegErrors {
    jpeg_error_mgr manager;
    jmp_buf jump;
    int warnings;                    // corrupt-data warnings, tolerated
    bool endOfData;                  // the data ran out; libjpeg padded it with a made-up end marker
    bool failed;                     // libjpeg gave up; message says why
    int failedCode;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JumpOnError(j_common_ptr cinfo) {
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    errors->failed = true;
    errors->failedCode = cinfo->err->msg_code;
    cinfo->err->format_message(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void CountWarning(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace output
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    ++errors->warnings;
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) errors->endOfData = true;
}

void StayQuiet(j_common_ptr) {}

jpeg_error_mgr* InstallErrors(JpegErrors* errors) {
    jpeg_std_error(&errors->manager);
    errors->manager.error_exit = JumpOnError;
    errors->manager.emit_message = CountWarning;
    errors->manager.output_message = StayQuiet;
    errors->warnings = 0;
    errors->endOfData = false;
    errors->failed = false;
    errors->failedCode = 0;
    errors->message[0] = '\0';
    return &errors->manager;
}

JpegStatus StatusOf(const JpegErrors* errors) {
    // Running into MaxDecoderMemory shows as a missing backing store.
    if (errors->failed && (errors->failedCode == JERR_OUT_OF_MEMORY || errors->failedCode == JERR_NO_BACKING_STORE))
        return JpegStatus::NoMemory;
    // Data that never began as a JPEG is unreadable, even if libjpeg ran off its end looking.
    if (errors->endOfData && !(errors->failed && errors->failedCode == JERR_NO_SOI)) return JpegStatus::Truncated;
    return errors->failed ? JpegStatus::Unreadable : JpegStatus::Ok;
}

bool IsCmyk(J_COLOR_SPACE space) { return space == JCS_CMYK || space == JCS_YCCK; }

// What the header says, and the output size at each DCT scale M/8.
struct JpegHeader {
    int64_t storedWidth;
    int64_t storedHeight;
    bool cmyk;
    int32_t scaledWidth[9];  // index M = 1..8
    int32_t scaledHeight[9];
};

JpegStatus ReadHeader(const uint8_t* data, size_t size, JpegHeader* header, JpegErrors* errors) {
    jpeg_decompress_struct cinfo{};
    cinfo.err = InstallErrors(errors);
    if (setjmp(errors->jump) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
        jpeg_read_header(&cinfo, TRUE);
        header->storedWidth = cinfo.image_width;
        header->storedHeight = cinfo.image_height;
        header->cmyk = IsCmyk(cinfo.jpeg_color_space);
        if (!header->cmyk && header->storedWidth * header->storedHeight <= MaxPhotoPixels) {
            cinfo.out_color_space = JCS_RGB;
            for (int m = 1; m <= 8; ++m) {
                cinfo.scale_num = static_cast<unsigned int>(m);
                cinfo.scale_denom = 8;
                jpeg_calc_output_dimensions(&cinfo);
                header->scaledWidth[m] = static_cast<int32_t>(cinfo.output_width);
                header->scaledHeight[m] = static_cast<int32_t>(cinfo.output_height);
            }
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return StatusOf(errors);
}

// One decode at scale/8. Rows go straight into rows (stride apart) when that is set,
// otherwise each scanline lands in scanline and is fed to the averager.
struct ScanlineJob {
    const uint8_t* data;
    size_t size;
    int scale;
    int32_t width;   // the output size libjpeg must produce at that scale
    int32_t height;
    uint8_t* rows;
    size_t stride;
    uint8_t* scanline;
    AreaAverager* averager;
    Image* target;
    bool cmyk;
    bool complete;   // every scanline came and libjpeg read on to the end marker
};

// A progressive photo keeps all its coefficients in libjpeg's memory, at full size
// whatever the scale (about 3 bytes per pixel). Beyond this libjpeg reports "out of
// memory", which fails the load cleanly instead of letting the system run dry.
constexpr long MaxDecoderMemory = 1536L * 1024 * 1024;

JpegStatus DecodeScanlines(ScanlineJob* job, JpegErrors* errors) {
    jpeg_decompress_struct cinfo{};
    cinfo.err = InstallErrors(errors);
    if (setjmp(errors->jump) == 0) {
        jpeg_create_decompress(&cinfo);
        cinfo.mem->max_memory_to_use = MaxDecoderMemory;
        jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
        jpeg_read_header(&cinfo, TRUE);
        job->cmyk = IsCmyk(cinfo.jpeg_color_space);
        if (!job->cmyk) {
            cinfo.out_color_space = JCS_RGB;
            cinfo.dct_method = JDCT_ISLOW;
            cinfo.scale_num = static_cast<unsigned int>(job->scale);
            cinfo.scale_denom = 8;
            jpeg_start_decompress(&cinfo);
            const bool sizeAsPlanned = static_cast<int64_t>(cinfo.output_width) == job->width &&
                                       static_cast<int64_t>(cinfo.output_height) == job->height &&
                                       cinfo.output_components == 3;
            // Once the data has run out the load has failed; decoding libjpeg's padding would only cost time.
            while (sizeAsPlanned && !errors->endOfData && cinfo.output_scanline < cinfo.output_height) {
                const JDIMENSION y = cinfo.output_scanline;
                JSAMPROW row = job->rows ? job->rows + y * job->stride : job->scanline;
                if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
                if (!job->rows) FeedAreaAverage(*job->averager, row, *job->target);
            }
            if (sizeAsPlanned && !errors->endOfData && cinfo.output_scanline == cinfo.output_height) {
                jpeg_finish_decompress(&cinfo);
                job->complete = true;
            }
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return StatusOf(errors);
}

std::string Reason(JpegStatus status, const JpegErrors& errors) {
    switch (status) {
        case JpegStatus::Ok: return {};
        case JpegStatus::Truncated: return "Die Datei ist unvollständig (vorzeitiges Ende)";
        case JpegStatus::NoMemory: return "Für das Bild ist nicht genug Speicher frei";
        case JpegStatus::Cmyk: return "CMYK-JPEGs werden nicht unterstützt";
        case JpegStatus::Unreadable: break;
    }
    return std::string("Die Datei ist kein lesbares JPEG-Bild (") + errors.message + ")";
}

// The photo's own size as the program can hold it: the scale that ReadJpegSize reports.
struct OwnSize {
    int scale = 0;
    std::string error;
};

OwnSize CheckHeader(JpegStatus status, const JpegHeader& header, const JpegErrors& errors) {
    OwnSize own;
    if (status == JpegStatus::Ok && header.cmyk) status = JpegStatus::Cmyk;
    if (status != JpegStatus::Ok) {
        own.error = Reason(status, errors);
        return own;
    }
    if (header.storedWidth * header.storedHeight > MaxPhotoPixels) {
        own.error = "Das Bild ist zu groß (mehr als 1000 Megapixel)";
        return own;
    }
    for (int m = 8; m >= 1; --m) {
        if (header.scaledWidth[m] <= MaxImageSide && header.scaledHeight[m] <= MaxImageSide) {
            own.scale = m;
            return own;
        }
    }
    own.error = "Das Bild ist zu groß (Seite über 32767 Pixel)";
    return own;
}

}  // namespace

PhotoSize ReadJpegSize(const uint8_t* data, size_t size) {
    PhotoSize result;
    JpegHeader header{};
    JpegErrors errors;
    const JpegStatus status = ReadHeader(data, size, &header, &errors);
    const OwnSize own = CheckHeader(status, header, errors);
    if (own.scale == 0) {
        result.error = own.error;
        return result;
    }
    result.ok = true;
    result.width = header.scaledWidth[own.scale];
    result.height = header.scaledHeight[own.scale];
    return result;
}

DecodedPhoto DecodeJpeg(const uint8_t* data, size_t size, int32_t width, int32_t height) {
    DecodedPhoto result;
    JpegHeader header{};
    JpegErrors errors;
    const OwnSize own = CheckHeader(ReadHeader(data, size, &header, &errors), header, errors);
    if (own.scale == 0) {
        result.error = own.error;
        return result;
    }
    const int32_t ownWidth = header.scaledWidth[own.scale], ownHeight = header.scaledHeight[own.scale];
    if (width < 1 || height < 1 || width > ownWidth || height > ownHeight) {
        result.error = "Die gewünschte Bildgröße passt nicht zum Bild";
        return result;
    }

    // The smallest scale still at least as large as wanted: libjpeg does most of the
    // reduction almost for free, and the average never has to enlarge.
    int scale = own.scale;
    if (width != ownWidth || height != ownHeight) {
        scale = 1;
        while (scale < own.scale && (header.scaledWidth[scale] < width || header.scaledHeight[scale] < height)) ++scale;
    }
    const int32_t scaledWidth = header.scaledWidth[scale], scaledHeight = header.scaledHeight[scale];
    const bool straight = scaledWidth == width && scaledHeight == height;

    Image image = AllocateImage(width, height, PixelFormat::Rgb24);
    AreaAverager averager;
    std::unique_ptr<uint8_t[]> scanline;
    if (!straight) {
        scanline.reset(new (std::nothrow) uint8_t[static_cast<size_t>(scaledWidth) * 3]);
        if (scanline && !StartAreaAverage(averager, scaledWidth, scaledHeight, width, height)) scanline.reset();
    }
    if (image.Empty() || (!straight && !scanline)) {
        result.error = Reason(JpegStatus::NoMemory, errors);
        return result;
    }

    ScanlineJob job{data, size, scale, scaledWidth, scaledHeight, straight ? image.pixels.get() : nullptr,
                    image.stride, scanline.get(), &averager, &image, false, false};
    JpegStatus status = DecodeScanlines(&job, &errors);
    if (status == JpegStatus::Ok && job.cmyk) status = JpegStatus::Cmyk;
    if (status == JpegStatus::Ok && (!job.complete || (!straight && averager.nextTargetRow != height))) {
        result.error = "Die Datei ist kein lesbares JPEG-Bild (unerwartete Ausgabe von libjpeg)";
        return result;
    }
    if (status != JpegStatus::Ok) {
        result.error = Reason(status, errors);
        return result;
    }
    result.ok = true;
    result.image = std::move(image);
    return result;
}
