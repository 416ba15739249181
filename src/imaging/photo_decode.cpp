// Reading photo files and decoding JPEGs with libjpeg straight to the size on show.
//
// Every libjpeg call sequence runs in one C-style function: its frame holds no C++
// objects, sigsetjmp guards it, libjpeg's errors (and a SIGBUS from a file that shrank)
// jump back there, and the function leaves by its one exit on every path. The
// decompressor and the records those functions fill live in a JpegSession, outside their
// frames, so nothing they change is a local that the jump would leave indeterminate; the
// session destroys the decompressor. The C++ around them turns the records into German
// reasons.
#include "imaging/photo_decode.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jerror.h>
#include <jpeglib.h>

#include "imaging/area_average.h"
#include "imaging/colour_profile.h"
#include "os/mapping_guard.h"
#include "imaging/photo_orientation.h"

namespace {
constexpr size_t PopulatedFileBytes = size_t{128} << 20;
}  // namespace

const char* const ShrankReason = "Die Datei wurde während des Ladens gekürzt oder ist nicht mehr lesbar";

MappedFile::~MappedFile() {
    if (data && !copy) munmap(const_cast<uint8_t*>(data), size);
}

namespace {

constexpr size_t CopyPieceBytes = size_t{1} << 20;

// The whole file into memory of its own, a piece at a time; a file that ends early (or
// cannot be read on) was shortened meanwhile.
bool CopyFile(int descriptor, size_t size, MappedFile& file, std::string& error) {
    if (size > MaxCopiedFileBytes) {
        error = "Die Datei ist zu groß (über " + std::to_string(MaxCopiedFileBytes >> 20) + " MB)";
        return false;
    }
    file.copy.reset(new (std::nothrow) uint8_t[size ? size : 1]);
    if (!file.copy) {
        error = "Für das Bild ist nicht genug Speicher frei";
        return false;
    }
    for (size_t at = 0; at < size;) {
        const ssize_t got = pread(descriptor, file.copy.get() + at, std::min(CopyPieceBytes, size - at), static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            file.copy.reset();
            error = ShrankReason;
            return false;
        }
        at += static_cast<size_t>(got);
    }
    file.data = file.copy.get();
    file.size = size;
    return true;
}

}  // namespace

bool MapPhotoFile(const std::string& path, MappedFile& file, std::string& error, PhotoTypes types) {
    // Non-blocking, so that naming a FIFO cannot hang the open; regular files read as usual.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        error = "Die Datei kann nicht gelesen werden.";
        return false;
    }
    struct stat info {};
    bool ok = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0;
    if (!ok) error = "Die Datei kann nicht gelesen werden.";
    // The signature first: a huge file that is no photo costs a few bytes, not a mapping.
    uint8_t signature[PhotoSignatureBytes] = {};
    const size_t wanted = ok ? std::min<size_t>(PhotoSignatureBytes, static_cast<size_t>(info.st_size)) : 0;
    const PhotoFormat format = ok && pread(descriptor, signature, wanted, 0) == static_cast<ssize_t>(wanted)
                                   ? SniffPhotoFormat(signature, wanted)
                                   : PhotoFormat::Unknown;
    if (ok && (types == PhotoTypes::JpegOnly ? format != PhotoFormat::Jpeg : format == PhotoFormat::Unknown)) {
        error = types == PhotoTypes::JpegOnly ? "Die Datei ist kein JPEG-Bild."
                                              : "Die Datei ist kein Bild im Format JPEG, HEIC/HEIF, PNG oder WebP.";
        ok = false;
    }
    if (ok && (format == PhotoFormat::Webp || format == PhotoFormat::Heif)) {
        ok = CopyFile(descriptor, static_cast<size_t>(info.st_size), file, error);
    } else if (ok) {
        const size_t size = static_cast<size_t>(info.st_size);
        // A photo's size is mapped whole at once: the decoder reads every byte anyway, and one
        // pass over the page tables costs far less than a page fault for every 64 KB it
        // reaches. A larger file, most likely damaged, is read only as far as the decoder gets.
        const int populate = size <= PopulatedFileBytes ? MAP_POPULATE : 0;
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | populate, descriptor, 0);
        if (mapped == MAP_FAILED) {
            error = "Die Datei kann nicht gelesen werden.";
            ok = false;
        } else {
            file.data = static_cast<const uint8_t*>(mapped);
            file.size = size;
        }
    }
    close(descriptor);
    return ok;
}

namespace {

enum class JpegStatus { Ok, Unreadable, Truncated, DataMissing, TooManyScans, TooCostly, NoMemory, Shrank };

// Budgets, from the file's size. Real photos stay far inside them: a progressive 100 MP
// photo (4:4:4, the worst case) holds about 600 MB of coefficients and is tens of MB
// large; a 24 MP one holds 72 MB (4:2:0) and even at its smallest is several hundred KB.
// A file under 1 MB is allowed at most about 270 MB.
constexpr int64_t BaseDecoderMemory = 48LL << 20;
constexpr int64_t DecoderMemoryPerFileByte = 224;
constexpr int64_t MaxDecoderMemory = 1LL << 30;
// Every scan walks all blocks of its components once (a few tens of nanoseconds each,
// whatever the scale). A real progressive photo takes four to six walks per block and
// stores at least a fraction of a byte per walk: a 24 MP one walks about 2.4 million
// blocks; a file of 1.6 MB may walk 15 million, well under a second, however its scans
// are arranged. The memory budget bounds the blocks, this one how often they are walked.
constexpr int64_t BaseBlockWalks = 2'000'000;
constexpr int64_t BlockWalksPerFileByte = 8;

// libjpeg's error manager comes first, so the err pointer it hands to the hooks is the
// whole record; the progress manager is kept here too, for the scan budget.
struct JpegErrors {
    jpeg_error_mgr manager;
    jpeg_progress_mgr progress;
    sigjmp_buf jump;                 // saved with the signal mask, which a jump from the SIGBUS handler restores
    int warnings;                    // corrupt-data warnings, tolerated
    bool endOfData;                  // the data ran out; libjpeg padded it with a made-up end marker
    bool dataMissing;                // a scan's data stopped well before the scan's end
    bool failed;                     // libjpeg gave up; message says why
    int failedCode;
    bool overBudget;                 // the scan budget ran out; scanLimit tells which part
    bool scanLimit;
    bool shrank;                     // the file got shorter while its mapping was read
    int lastScan;                    // the scan whose blocks were last counted
    int64_t blockWalks;              // blocks walked by all scans so far
    int64_t blockWalkBudget;
    char message[JMSG_LENGTH_MAX];   // why libjpeg failed
    char firstWarning[JMSG_LENGTH_MAX];
};

[[noreturn]] void JumpOnError(j_common_ptr cinfo) {
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    errors->failed = true;
    errors->failedCode = cinfo->err->msg_code;
    cinfo->err->format_message(cinfo, errors->message);
    siglongjmp(errors->jump, 1);
}

void CountWarning(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace output
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (errors->warnings++ == 0) cinfo->err->format_message(cinfo, errors->firstWarning);
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) errors->endOfData = true;
    // The entropy data of a scan ended at the next scan or the end of the image: data is
    // missing, unless it stopped so close to the end that damage explains it better. Running
    // into a restart marker early is damage within one interval, which the decoder survives.
    if (cinfo->err->msg_code == JWRN_HIT_MARKER && cinfo->is_decompressor) {
        const j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
        const int marker = decompress->unread_marker;
        const bool restart = marker >= 0xD0 && marker <= 0xD7;
        const JDIMENSION left = decompress->total_iMCU_rows - decompress->input_iMCU_row;
        if (!restart && left > decompress->total_iMCU_rows / 16) errors->dataMissing = true;
    }
}

void StayQuiet(j_common_ptr) {}

// Called by libjpeg between iMCU rows while it reads the data: counts each new scan and
// the blocks it will walk, and stops the decode once either budget is spent.
void WatchScans(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    const j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (decompress->input_scan_number == errors->lastScan) return;
    errors->lastScan = decompress->input_scan_number;
    for (int i = 0; i < decompress->comps_in_scan; ++i) {
        const jpeg_component_info* component = decompress->cur_comp_info[i];
        if (component)
            errors->blockWalks += static_cast<int64_t>(component->width_in_blocks) * component->height_in_blocks;
    }
    const bool tooManyScans = decompress->input_scan_number > MaxProgressiveScans;
    if (tooManyScans || errors->blockWalks > errors->blockWalkBudget) {
        errors->overBudget = true;
        errors->scanLimit = tooManyScans;
        siglongjmp(errors->jump, 1);
    }
}

jpeg_error_mgr* InstallErrors(JpegErrors* errors) {
    std::memset(errors, 0, sizeof *errors);
    jpeg_std_error(&errors->manager);
    errors->manager.error_exit = JumpOnError;
    errors->manager.emit_message = CountWarning;
    errors->manager.output_message = StayQuiet;
    errors->progress.progress_monitor = WatchScans;
    return &errors->manager;
}

void InstallBudgets(jpeg_decompress_struct* cinfo, JpegErrors* errors, size_t fileSize) {
    cinfo->mem->max_memory_to_use = static_cast<long>(PhotoMemoryBudget(fileSize));
    errors->blockWalkBudget = BaseBlockWalks + BlockWalksPerFileByte * static_cast<int64_t>(fileSize);
    cinfo->progress = &errors->progress;
}

JpegStatus StatusOf(const JpegErrors* errors) {
    if (errors->shrank) return JpegStatus::Shrank;
    if (errors->overBudget) return errors->scanLimit ? JpegStatus::TooManyScans : JpegStatus::TooCostly;
    // Running into the memory budget shows as a missing backing store.
    if (errors->failed && errors->failedCode == JERR_NO_BACKING_STORE) return JpegStatus::TooCostly;
    if (errors->failed && errors->failedCode == JERR_OUT_OF_MEMORY) return JpegStatus::NoMemory;
    // Data that never began as a JPEG is unreadable, even if libjpeg ran off its end looking.
    if (errors->endOfData && !(errors->failed && errors->failedCode == JERR_NO_SOI)) return JpegStatus::Truncated;
    if (errors->failed) return JpegStatus::Unreadable;
    return errors->dataMissing ? JpegStatus::DataMissing : JpegStatus::Ok;
}

bool IsCmyk(J_COLOR_SPACE space) { return space == JCS_CMYK || space == JCS_YCCK; }

constexpr int ExifMarker = JPEG_APP0 + 1;
constexpr int IccMarker = JPEG_APP0 + 2;

// What the header says, and the output size at each DCT scale M/8. The EXIF block lies
// in the decompressor's memory; the profile is a malloc'ed copy that the caller frees.
struct JpegHeader {
    int64_t storedWidth;
    int64_t storedHeight;
    bool cmyk;
    bool adobe;
    int32_t scaledWidth[9];  // index M = 1..8
    int32_t scaledHeight[9];
    const uint8_t* exif;
    unsigned int exifSize;
    JOCTET* icc;
    unsigned int iccSize;
};

}  // namespace

// One file's decompressor from its header to the end of its decode.
struct JpegSession {
    const uint8_t* data;
    size_t size;
    jpeg_decompress_struct cinfo{};  // all zero: destroying it before it was created does nothing
    JpegErrors errors{};
    MappingGuard guard;
    JpegHeader header{};
    int ownScale = 0;                // the scale of the size the program holds, 0 when it cannot
    std::atomic<bool> decoded{false};

    JpegSession(const uint8_t* bytes, size_t length) : data(bytes), size(length) {}
    JpegSession(const JpegSession&) = delete;
    JpegSession& operator=(const JpegSession&) = delete;
    ~JpegSession() { jpeg_destroy_decompress(&cinfo); }
};

namespace {

JpegStatus ReadHeader(JpegSession* session) {
    jpeg_decompress_struct* cinfo = &session->cinfo;
    JpegErrors* errors = &session->errors;
    JpegHeader* header = &session->header;
    cinfo->err = InstallErrors(errors);
    if (sigsetjmp(errors->jump, 1) == 0) {
        EnterMappingGuard(session->guard, &errors->jump, session->data, session->size);
        jpeg_create_decompress(cinfo);
        InstallBudgets(cinfo, errors, session->size);
        jpeg_mem_src(cinfo, session->data, static_cast<unsigned long>(session->size));
        jpeg_save_markers(cinfo, ExifMarker, 0xFFFF);
        jpeg_save_markers(cinfo, IccMarker, 0xFFFF);
        jpeg_read_header(cinfo, TRUE);
        header->storedWidth = cinfo->image_width;
        header->storedHeight = cinfo->image_height;
        header->cmyk = IsCmyk(cinfo->jpeg_color_space);
        header->adobe = cinfo->saw_Adobe_marker;
        if (header->storedWidth * header->storedHeight <= MaxPhotoPixels) {
            cinfo->out_color_space = header->cmyk ? JCS_CMYK : JCS_RGB;
            for (int m = 1; m <= 8; ++m) {
                cinfo->scale_num = static_cast<unsigned int>(m);
                cinfo->scale_denom = 8;
                jpeg_calc_output_dimensions(cinfo);
                header->scaledWidth[m] = static_cast<int32_t>(cinfo->output_width);
                header->scaledHeight[m] = static_cast<int32_t>(cinfo->output_height);
            }
        }
        for (jpeg_saved_marker_ptr marker = cinfo->marker_list; marker; marker = marker->next) {
            if (marker->marker != ExifMarker || marker->data_length < 6 || std::memcmp(marker->data, "Exif\0", 6) != 0)
                continue;
            header->exif = marker->data;
            header->exifSize = marker->data_length;
            break;
        }
        // A broken profile (chunks missing or repeated) is only a warning and leaves none.
        if (!jpeg_read_icc_profile(cinfo, &header->icc, &header->iccSize)) header->icc = nullptr;
    }
    LeaveMappingGuard(session->guard);
    errors->shrank = session->guard.shrank != 0;
    return StatusOf(errors);
}

// One decode at scale/8. Rows go straight into rows (stride apart) when that is set,
// otherwise each scanline lands in scanline and is fed to the averager. CMYK scanlines
// land in cmykLine first and are converted into the RGB row.
struct ScanlineJob {
    int scale;
    int32_t width;   // the output size libjpeg must produce at that scale
    int32_t height;
    uint8_t* rows;
    size_t stride;
    uint8_t* scanline;
    AreaAverager* averager;
    Image* target;
    const ColourConversion* cmyk;  // set for CMYK and YCCK files
    uint8_t* cmykLine;
    bool complete;   // every scanline came and libjpeg read on to the end marker
};

// Goes on from ReadHeader with the same session.
JpegStatus DecodeScanlines(JpegSession* session, ScanlineJob* job) {
    jpeg_decompress_struct& cinfo = session->cinfo;
    JpegErrors* errors = &session->errors;
    if (sigsetjmp(errors->jump, 1) == 0) {
        EnterMappingGuard(session->guard, &errors->jump, session->data, session->size);
        const bool cmyk = IsCmyk(cinfo.jpeg_color_space);
        const int components = cmyk ? 4 : 3;
        if (cmyk == (job->cmyk != nullptr)) {
            cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
            cinfo.dct_method = JDCT_ISLOW;
            cinfo.scale_num = static_cast<unsigned int>(job->scale);
            cinfo.scale_denom = 8;
            jpeg_start_decompress(&cinfo);
            const bool sizeAsPlanned = static_cast<int64_t>(cinfo.output_width) == job->width &&
                                       static_cast<int64_t>(cinfo.output_height) == job->height &&
                                       cinfo.output_components == components;
            // Once the data has run out the load has failed; decoding libjpeg's padding would only cost time.
            while (sizeAsPlanned && !errors->endOfData && !errors->dataMissing &&
                   cinfo.output_scanline < cinfo.output_height) {
                const JDIMENSION y = cinfo.output_scanline;
                uint8_t* rgb = job->rows ? job->rows + y * job->stride : job->scanline;
                JSAMPROW row = cmyk ? job->cmykLine : rgb;
                if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
                if (cmyk) ConvertCmykRow(*job->cmyk, job->cmykLine, rgb, job->width);
                if (!job->rows) FeedAreaAverage(*job->averager, rgb, *job->target);
            }
            if (sizeAsPlanned && !errors->endOfData && !errors->dataMissing &&
                cinfo.output_scanline == cinfo.output_height) {
                jpeg_finish_decompress(&cinfo);
                job->complete = true;
            }
        }
    }
    LeaveMappingGuard(session->guard);
    errors->shrank = session->guard.shrank != 0;
    return StatusOf(errors);
}

std::string Reason(JpegStatus status, const JpegErrors& errors) {
    switch (status) {
        case JpegStatus::Ok: return {};
        case JpegStatus::Truncated: return "Die Datei ist unvollständig (vorzeitiges Ende)";
        case JpegStatus::DataMissing: return "Die Datei ist unvollständig (Bilddaten fehlen)";
        case JpegStatus::TooManyScans:
            return "Die Datei ist beschädigt (mehr als " + std::to_string(MaxProgressiveScans) + " Teilbilder)";
        case JpegStatus::TooCostly:
            return "Die Datei ist beschädigt (ihr Inhalt passt nicht zur angegebenen Bildgröße)";
        case JpegStatus::NoMemory: return "Für das Bild ist nicht genug Speicher frei";
        case JpegStatus::Shrank: return ShrankReason;
        case JpegStatus::Unreadable: break;
    }
    return std::string("Die Datei ist kein lesbares JPEG-Bild (") + errors.message + ")";
}

// The photo's own size as the program can hold it: the scale that ReadJpegHeader reports.
struct OwnSize {
    int scale = 0;
    std::string error;
};

OwnSize CheckHeader(JpegStatus status, const JpegHeader& header, const JpegErrors& errors) {
    OwnSize own;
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

// Reads the header into a new session; ownScale 0 and a reason in error when the photo cannot be had.
std::shared_ptr<JpegSession> OpenSession(const uint8_t* data, size_t size, std::string& error) {
    auto session = std::make_shared<JpegSession>(data, size);
    const JpegStatus status = ReadHeader(session.get());
    const OwnSize own = CheckHeader(status, session->header, session->errors);
    session->ownScale = own.scale;
    error = own.error;
    return session;
}

}  // namespace

int64_t PhotoMemoryBudget(size_t fileSize) {
    return std::min<int64_t>(MaxDecoderMemory, BaseDecoderMemory + DecoderMemoryPerFileByte * static_cast<int64_t>(fileSize));
}

std::string OverBudgetReason(int64_t needed, int64_t budget) {
    return "Das Bild ist zu groß (es bräuchte beim Laden " + std::to_string((needed + (1 << 20) - 1) >> 20) +
           " MB Speicher, für diese Datei sind höchstens " + std::to_string(budget >> 20) + " MB vorgesehen)";
}

PhotoHeader ReadJpegHeader(const uint8_t* data, size_t size, ProfileUse profileUse) {
    PhotoHeader result;
    std::shared_ptr<JpegSession> session = OpenSession(data, size, result.error);
    JpegHeader& header = session->header;
    // The copy libjpeg assembled goes either way; the profile is kept only for a photo that can be had.
    std::vector<uint8_t> profile;
    if (header.icc && session->ownScale != 0) profile.assign(header.icc, header.icc + header.iccSize);
    std::free(header.icc);
    header.icc = nullptr;
    if (session->ownScale == 0) return result;
    result.ok = true;
    result.width = header.scaledWidth[session->ownScale];
    result.height = header.scaledHeight[session->ownScale];
    if (header.exif) result.orientation = ExifOrientation(header.exif, header.exifSize);
    result.cmyk = header.cmyk;
    result.invertedCmyk = header.cmyk && header.adobe;
    const PhotoColours colours = !header.cmyk     ? PhotoColours::Rgb
                                 : header.adobe   ? PhotoColours::InvertedCmyk
                                                  : PhotoColours::Cmyk;
    result.colour = PrepareColourConversion(profile, colours, PhotoMemoryBudget(size), profileUse == ProfileUse::Convert);
    result.iccProfile = std::move(profile);
    result.session = std::move(session);
    return result;
}

DecodedPhoto DecodeJpeg(const uint8_t* data, size_t size, int32_t width, int32_t height) {
    const PhotoHeader header = ReadJpegHeader(data, size, ProfileUse::Describe);
    if (!header.ok) {
        DecodedPhoto result;
        result.error = header.error;
        return result;
    }
    return DecodeJpeg(data, size, header, width, height);
}

DecodedPhoto DecodeJpeg(const uint8_t* data, size_t size, const PhotoHeader& photoHeader, int32_t width,
                        int32_t height) {
    DecodedPhoto result;
    std::shared_ptr<JpegSession> session = photoHeader.session;
    // The header's decompressor serves one decode; another, or other bytes, start afresh.
    if (!session || session->data != data || session->size != size || session->decoded.exchange(true)) {
        session = OpenSession(data, size, result.error);
        std::free(session->header.icc);
        session->header.icc = nullptr;
        session->decoded = true;
    }
    const JpegHeader& header = session->header;
    if (session->ownScale == 0) {
        if (result.error.empty()) result.error = "Die Datei ist kein lesbares JPEG-Bild";
        return result;
    }
    OwnSize own;
    own.scale = session->ownScale;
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
    std::unique_ptr<uint8_t[]> scanline, cmykLine;
    if (!straight) {
        scanline.reset(new (std::nothrow) uint8_t[static_cast<size_t>(scaledWidth) * 3]);
        if (scanline && !StartAreaAverage(averager, scaledWidth, scaledHeight, width, height)) scanline.reset();
    }
    if (header.cmyk) cmykLine.reset(new (std::nothrow) uint8_t[static_cast<size_t>(scaledWidth) * 4]);
    const JpegErrors& errors = session->errors;
    if (image.Empty() || (!straight && !scanline) || (header.cmyk && !cmykLine)) {
        result.error = Reason(JpegStatus::NoMemory, errors);
        return result;
    }

    ScanlineJob job{scale, scaledWidth, scaledHeight, straight ? image.pixels.get() : nullptr, image.stride,
                    scanline.get(), &averager, &image, header.cmyk ? &photoHeader.colour : nullptr, cmykLine.get(),
                    false};
    const JpegStatus status = DecodeScanlines(session.get(), &job);
    if (status != JpegStatus::Ok) {
        result.error = Reason(status, errors);
        return result;
    }
    if (!job.complete || (!straight && averager.nextTargetRow != height)) {
        result.error = "Die Datei ist kein lesbares JPEG-Bild (unerwartete Ausgabe von libjpeg)";
        return result;
    }
    if (errors.warnings > 0)
        result.warning = std::string("Die Datei ist beschädigt (") + errors.firstWarning + "); das Bild kann Fehler zeigen.";
    result.ok = true;
    result.image = std::move(image);
    return result;
}
