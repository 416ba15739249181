// Stage 1: the gradients the finder works on.
//
// A small copy of the photo (area averaging, then a light blur) is differentiated per
// colour channel and each pixel keeps the channel with the strongest gradient: a red
// rim on an orange table has no edge in grey. Then local contrast is evened out: each
// gradient is scaled by 2m / (L + m), m the mean magnitude of the image, L the mean of
// its neighbourhood. A faint rim on white cloth then stands out as much as a hard one
// on dark wood, and busy texture weighs less. Thresholds are percentiles of the result,
// with a floor so that a nearly featureless photo does not turn its grain into edges.
#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/byte_buffer.h"
#include "find/find_stages.h"

namespace {

constexpr double BlurSigma = 1.0;           // removes JPEG ringing and fine grain, keeps a rim's lip
constexpr int32_t BlurSide = 7;
constexpr int32_t GradientStripRows = 32;
constexpr double ContrastWindowShare = 0.25;  // the neighbourhood: a quarter of the long side
// Canny's thresholds and the support threshold as shares of pixels below them: a rim is
// among the strongest few percent of edges once contrast is evened out.
constexpr double CannyLowPercentile = 0.80;
constexpr double CannyHighPercentile = 0.93;
constexpr double SupportPercentile = 0.75;
// An absolute floor for the support threshold, in 3 x 3 Sobel units of 8-bit values
// (a step of 1 grey level gives 4): grain and JPEG noise stay below it.
constexpr float MinSupportThreshold = 24.0f;
// A pattern: the mean gradient over a square of this side (working pixels, about a check of
// a cloth) is at least PatternEdge (a step of some 12 grey levels) on this share of the photo.
// Measured on the generated scenes: plain tables and cloths up to 50 % of the photo, checked,
// striped and dotted cloths mostly 70-98 % (less where a large plate hides the cloth); real
// photos of dishes and others up to 75 %. Below this share a busy photo where nothing was
// found is more likely to give a wrong guess than a plate (a square plate among the real
// photos did).
constexpr int32_t PatternWindow = 7;
constexpr float PatternEdge = 48.0f;
constexpr double MinPatternShare = 0.7;
// The texture pass: the magnitudes blurred over about a check. Less leaves the density
// rippling with the pattern, and where the cloth meets the plate its edge then wavers with
// the checks or dots it cuts: the outline breaks into pieces too short and crooked for an
// arc. More merges the calm rim of a small plate with the busy food inside it.
constexpr double DensitySigma = 6.0;

// The value below which the given share of the values lies. Shares must come in rising
// order: each search starts where the previous one left the values partitioned. The
// values are copied into `room` (a float matrix of their size) and reordered there.
class Percentiles {
public:
    Percentiles(const cv::Mat& values, cv::Mat& room) {
        values.copyTo(room);
        begin_ = room.ptr<float>(0);
        size_ = room.total();
    }
    float At(double share) {
        const size_t k = std::min(size_ - 1, static_cast<size_t>(share * static_cast<double>(size_)));
        std::nth_element(begin_ + from_, begin_ + k, begin_ + size_);
        from_ = k;
        return begin_[k];
    }

private:
    float* begin_ = nullptr;
    size_t size_ = 0;
    size_t from_ = 0;
};

// Rows of the working images start on cache lines.
size_t AlignedSize(size_t bytes) { return (bytes + 63) / 64 * 64; }

int32_t OddAtLeastThree(double size) {
    int32_t n = static_cast<int32_t>(std::lround(size));
    if (n % 2 == 0) ++n;
    return std::max(n, 3);
}

// Per pixel of rows [top, top + dx3.rows) the (dx, dy) of the channel with the largest dx^2 + dy^2.
void StrongestChannel(const cv::Mat& dx3, const cv::Mat& dy3, int32_t top, Gradients& g) {
    const int32_t w = dx3.cols;
    for (int32_t row = 0; row < dx3.rows; ++row) {
        const int16_t* dx = dx3.ptr<int16_t>(row);
        const int16_t* dy = dy3.ptr<int16_t>(row);
        float* gx = g.gx.ptr<float>(top + row);
        float* gy = g.gy.ptr<float>(top + row);
        float* mag = g.mag.ptr<float>(top + row);
        for (int32_t x = 0; x < w; ++x) {
            int32_t best = 0, bestSquare = -1;
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t vx = dx[3 * x + c], vy = dy[3 * x + c];
                const int32_t square = vx * vx + vy * vy;
                if (square > bestSquare) {
                    bestSquare = square;
                    best = c;
                }
            }
            gx[x] = dx[3 * x + best];
            gy[x] = dy[3 * x + best];
            mag[x] = std::sqrt(static_cast<float>(bestSquare));
        }
    }
}

// The colour gradients a strip of rows at a time: the three-channel derivatives of the
// whole image would be four times the size of what is kept. A strip is a view into the
// whole image, so its border rows see their true neighbours and the result is the same.
void ColourGradients(const cv::Mat& image, Gradients& g) {
    cv::Mat dx3, dy3;
    for (int32_t top = 0; top < image.rows; top += GradientStripRows) {
        const cv::Mat strip = image.rowRange(top, std::min(image.rows, top + GradientStripRows));
        cv::Sobel(strip, dx3, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
        cv::Sobel(strip, dy3, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REFLECT_101);
        StrongestChannel(dx3, dy3, top, g);
    }
}

// Thresholds from the magnitudes' percentiles (the scratch matrix is overwritten).
void SetThresholds(Gradients& g) {
    Percentiles percentiles(g.mag, g.scratch);
    g.tau = std::max(percentiles.At(SupportPercentile), MinSupportThreshold);
    g.cannyLow = percentiles.At(CannyLowPercentile);
    g.cannyHigh = percentiles.At(CannyHighPercentile);
}

// The share of the image where the mean of the magnitudes near it reaches PatternEdge.
double PatternShare(const cv::Mat& mag, cv::Mat& room) {
    cv::boxFilter(mag, room, CV_32F, cv::Size(PatternWindow, PatternWindow), cv::Point(-1, -1), true,
                  cv::BORDER_REFLECT_101);
    size_t busy = 0;
    for (int32_t y = 0; y < room.rows; ++y) {
        const float* row = room.ptr<float>(y);
        for (int32_t x = 0; x < room.cols; ++x) busy += row[x] >= PatternEdge;
    }
    return static_cast<double>(busy) / static_cast<double>(room.total());
}

}  // namespace

bool PatternedPhoto(const Gradients& g) { return g.patternShare >= MinPatternShare; }

void TexturePass(Gradients& g) {
    g.calmMag = g.mag;
    g.calmTau = g.tau;
    g.mag = cv::Mat(g.calmMag.size(), CV_32F);
    cv::GaussianBlur(g.calmMag, g.scratch, cv::Size(0, 0), DensitySigma, DensitySigma, cv::BORDER_REFLECT_101);
    cv::Sobel(g.scratch, g.gx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
    cv::Sobel(g.scratch, g.gy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REFLECT_101);
    cv::magnitude(g.gx, g.gy, g.mag);
    SetThresholds(g);
}

bool WorkGradients(const Image& photo, Gradients& g, int32_t longSide) {
    if (photo.Empty() || photo.format != PixelFormat::Rgb24) return false;
    if (std::min(photo.width, photo.height) < MinPhotoSide) return false;
    const cv::Mat rgb(photo.height, photo.width, CV_8UC3, const_cast<uint8_t*>(photo.Row(0)), photo.stride);

    const double scale = static_cast<double>(longSide) / std::max(photo.width, photo.height);
    const int32_t w = std::max<int32_t>(1, static_cast<int32_t>(std::lround(photo.width * scale)));
    const int32_t h = std::max<int32_t>(1, static_cast<int32_t>(std::lround(photo.height * scale)));
    g.scaleX = static_cast<double>(photo.width) / w;
    g.scaleY = static_cast<double>(photo.height) / h;
    // OpenCV's area average is several times faster for a whole factor. After one, what
    // is left is less than 3:2 and a bilinear step, blurred right after, does as well as an
    // area average at a tenth of its cost; without one (a small photo) it can be nearly 2:1.
    const int32_t whole = scale < 1 ? static_cast<int32_t>(1 / scale) : 1;
    const cv::Size reducedSize(photo.width / whole, photo.height / whole);

    // Every working image in one block, which comes in huge pages: a couple of page
    // faults instead of some six hundred, which would cost more than the finder's work.
    const size_t plane = AlignedSize(static_cast<size_t>(w) * h * sizeof(float));
    const size_t colour = AlignedSize(static_cast<size_t>(w) * h * 3);
    const size_t reducedBytes = whole >= 2 ? AlignedSize(static_cast<size_t>(reducedSize.area()) * 3) : 0;
    g.room = AllocateBytes(4 * plane + colour + reducedBytes);
    if (!g.room) return false;
    uint8_t* next = g.room.get();
    const auto take = [&next](size_t bytes) {
        uint8_t* start = next;
        next += bytes;
        return start;
    };
    g.gx = cv::Mat(h, w, CV_32F, take(plane));
    g.gy = cv::Mat(h, w, CV_32F, take(plane));
    g.mag = cv::Mat(h, w, CV_32F, take(plane));
    g.scratch = cv::Mat(h, w, CV_32F, take(plane));
    cv::Mat small(h, w, CV_8UC3, take(colour));
    if (whole >= 2) {
        cv::Mat reduced(reducedSize, CV_8UC3, take(reducedBytes));
        cv::resize(rgb, reduced, reducedSize, 0, 0, cv::INTER_AREA);
        cv::resize(reduced, small, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    } else {
        cv::resize(rgb, small, cv::Size(w, h), 0, 0, scale >= 1 ? cv::INTER_LINEAR : cv::INTER_AREA);
    }
    cv::GaussianBlur(small, small, cv::Size(BlurSide, BlurSide), BlurSigma, BlurSigma, cv::BORDER_REFLECT_101);

    ColourGradients(small, g);
    g.colour = small;
    // Before contrast is evened out, which would lift a plain table's grain to a pattern.
    g.patternShare = PatternShare(g.mag, g.scratch);

    const float m = static_cast<float>(cv::mean(g.mag)[0]);
    if (m > 0) {
        // In place, one buffer for the neighbourhood mean and then the gain: fresh memory
        // costs more here than the arithmetic.
        cv::Mat& gain = g.scratch;
        const int32_t side = OddAtLeastThree(ContrastWindowShare * longSide);
        cv::boxFilter(g.mag, gain, CV_32F, cv::Size(side, side), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
        cv::add(gain, cv::Scalar(m), gain);
        cv::divide(2 * m, gain, gain);
        cv::multiply(g.gx, gain, g.gx);
        cv::multiply(g.gy, gain, g.gy);
        cv::multiply(g.mag, gain, g.mag);
    }
    SetThresholds(g);
    return true;
}
