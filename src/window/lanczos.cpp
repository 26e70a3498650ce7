/*
 * Resamples an image in two passes, first along the rows and then down the columns, which takes
 * far less work than one two-dimensional kernel. For each axis the source samples and weights
 * behind every target sample are worked out once, so the passes only add weighted samples. Between
 * the passes the values stay floats, neither rounded nor clamped, so an overshoot from the first
 * pass still enters the second at its true size. Bytes are made only at the very end.
 */
#include "window/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double lobes = 3.0;
constexpr int channels = 4;

double sinc(double x)
{
    // 0 / 0 would give NaN and spoil the whole sample's sum. This happens whenever a target centre
    // falls on a source centre, as it does for each sample when both sizes are equal.
    if (x == 0.0)
        return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

// The wider sinc(x / lobes) fades the inner one to zero at distance 3, so cutting the kernel off
// there leaves no jump.
double lanczos3(double x)
{
    x = std::abs(x);
    return x < lobes ? sinc(x) * sinc(x / lobes) : 0.0;
}

// The source samples and weights behind each target sample along one axis.
struct Taps {
    std::vector<int> first;
    std::vector<int> offset; // into weights; offset[i + 1] - offset[i] taps for sample i
    std::vector<float> weights;
};

// Sample centres lie at half positions, so target sample i sits at (i + 0.5) * scale in the
// source. Reducing 100 to 50 gives scale 2 and support 6: sample 10 has its centre at 21 and takes
// source samples 15 to 26, 12 taps. Enlarging 50 to 100 keeps support at 3: sample 10 has its
// centre at 5.25 and takes samples 2 to 8, the last with weight 0 because it lies 3.25 away.
Taps make_taps(int source_size, int target_size)
{
    const double scale = double(source_size) / target_size;
    // Stretching the kernel when reducing makes it a low-pass filter at the target's rate too.
    const double stretch = std::max(scale, 1.0);
    const double support = lobes * stretch;

    Taps taps;
    taps.first.reserve(std::size_t(target_size));
    taps.offset.reserve(std::size_t(target_size) + 1);
    // The leading 0 gives offset one entry more than there are samples, so offset[i + 1] exists
    // for the last sample too.
    taps.offset.push_back(0);
    for (int i = 0; i < target_size; ++i) {
        const double center = (i + 0.5) * scale;
        const int low = std::max(0, int(std::floor(center - support)));
        const int high = std::min(source_size, int(std::ceil(center + support)));
        const std::size_t start = taps.weights.size();
        double sum = 0.0;
        for (int j = low; j < high; ++j) {
            const double weight = lanczos3((j + 0.5 - center) / stretch);
            taps.weights.push_back(float(weight));
            sum += weight;
        }
        // Taps cut off by the image border would darken it; renormalising keeps a flat edge flat.
        for (std::size_t k = start; k < taps.weights.size(); ++k)
            taps.weights[k] = float(taps.weights[k] / sum);
        taps.first.push_back(low);
        taps.offset.push_back(int(taps.weights.size()));
    }
    return taps;
}

// The kernel's negative lobes can push a sum out of range: with a ceiling of 255, 258.6 becomes
// 255 and -3.2 becomes 0. The ceiling must not be negative.
int to_byte(float value, int ceiling)
{
    return std::clamp(int(std::lround(value)), 0, ceiling);
}

} // namespace

QImage resample_lanczos3(const QImage& source, int width, int height)
{
    // A target size of 0 must not reach make_taps(), which divides by it.
    if (source.isNull() || width < 1 || height < 1)
        return {};
    const QImage input = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage output(width, height, QImage::Format_ARGB32_Premultiplied);
    if (input.isNull() || output.isNull())
        return {};

    const int source_width = input.width();
    const int source_height = input.height();
    const Taps across = make_taps(source_width, width);
    const Taps down = make_taps(source_height, height);
    const std::size_t row_floats = std::size_t(width) * channels;

    // Holds the image at its new width but still source_height rows tall.
    std::vector<float> middle(row_floats * std::size_t(source_height));
    std::vector<float> source_row(std::size_t(source_width) * channels);
    for (int y = 0; y < source_height; ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(input.constScanLine(y));
        for (int x = 0; x < source_width; ++x) {
            float* out = &source_row[std::size_t(x) * channels];
            // Alpha goes first; the loop that writes the output reads the channels back in this
            // order.
            out[0] = float(qAlpha(pixels[x]));
            out[1] = float(qRed(pixels[x]));
            out[2] = float(qGreen(pixels[x]));
            out[3] = float(qBlue(pixels[x]));
        }
        float* target = &middle[row_floats * std::size_t(y)];
        for (int x = 0; x < width; ++x) {
            float sums[channels] = {};
            const float* in = &source_row[std::size_t(across.first[x]) * channels];
            for (int k = across.offset[x]; k < across.offset[x + 1]; ++k, in += channels) {
                const float weight = across.weights[k];
                for (int c = 0; c < channels; ++c)
                    sums[c] += weight * in[c];
            }
            std::copy(sums, sums + channels, target + std::size_t(x) * channels);
        }
    }

    std::vector<float> sums(row_floats);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        // Whole rows are added one after another, so memory is read in sequence instead of in
        // jumps down a column.
        for (int k = down.offset[y]; k < down.offset[y + 1]; ++k) {
            const float weight = down.weights[k];
            const float* in = &middle[row_floats * std::size_t(down.first[y] + k - down.offset[y])];
            for (std::size_t n = 0; n < row_floats; ++n)
                sums[n] += weight * in[n];
        }
        auto* pixels = reinterpret_cast<QRgb*>(output.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float* value = &sums[std::size_t(x) * channels];
            // Alpha is settled first because it is the ceiling for the colours: with alpha 100, a
            // red sum of 104.3 is stored as 100.
            const int alpha = to_byte(value[0], 255);
            // Premultiplied colour may not exceed its alpha, which ringing could otherwise cause.
            pixels[x] =
                qRgba(to_byte(value[1], alpha), to_byte(value[2], alpha), to_byte(value[3], alpha), alpha);
        }
    }
    return output;
}
