#include "mapping/zscale.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace greyloom {
namespace {

constexpr std::size_t kMostSamples = 1000;
constexpr double kRejection = 2.5;
constexpr int kRounds = 5;

}  // namespace

std::vector<double> zscaleSample(const SourcePicture& picture) {
    std::vector<double> sample;
    const std::int64_t rows = picture.height(), columns = picture.width();
    if (rows <= 0 || columns <= 0) return sample;
    const auto stride = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::floor(
               std::sqrt(static_cast<double>(rows - 1) * static_cast<double>(columns - 1) /
                         static_cast<double>(kMostSamples)))));
    // Missing values count as level 0, beside the lowest real one: both are left out.
    const bool missing = picture.scale.depth == SampleDepth::Float && picture.scale.nonFinite > 0;
    sample.reserve(kMostSamples);
    for (std::int64_t y = 0; y < rows && sample.size() < kMostSamples; y += stride) {
        for (std::int64_t x = 0; x < columns && sample.size() < kMostSamples; x += stride) {
            const std::uint32_t level =
                picture.level(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
            if (missing && level == 0) continue;
            sample.push_back(static_cast<double>(level));
        }
    }
    std::sort(sample.begin(), sample.end());
    return sample;
}

ZscaleLimits zscaleLimits(std::vector<double> sample, double contrast) {
    const std::size_t n = sample.size();
    if (n == 0) return {};
    std::sort(sample.begin(), sample.end());
    const double lowest = sample.front(), highest = sample.back();
    const std::size_t centre = (n - 1) / 2;
    const double median = n % 2 == 1 ? sample[centre] : 0.5 * (sample[centre] + sample[centre + 1]);
    const std::size_t fewest = std::max<std::size_t>(5, n / 2);
    const std::size_t grow = std::max<std::size_t>(1, n / 100);

    // The line fitted over x in -1..1, rejecting what lies beyond 2.5 sigma of it.
    const double xscale = n > 1 ? 2.0 / static_cast<double>(n - 1) : 0;
    std::vector<char> bad(n, 0);
    std::size_t good = n, lastGood = n + 1;
    double slope = 0, intercept = 0;
    std::vector<double> flat(n);
    for (int round = 0; round < kRounds; ++round) {
        if (good >= lastGood || good < fewest) break;
        double sx = 0, sxx = 0, sxy = 0, sy = 0, count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (bad[i] != 0) continue;
            const double x = static_cast<double>(i) * xscale - 1;
            sx += x;
            sxx += x * x;
            sxy += x * sample[i];
            sy += sample[i];
            count += 1;
        }
        const double delta = count * sxx - sx * sx;
        if (delta == 0) break;
        intercept = (sxx * sy - sx * sxy) / delta;
        slope = (count * sxy - sx * sy) / delta;
        // The spread of what is left about the line.
        double sum = 0, squares = 0;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            flat[i] = sample[i] - ((static_cast<double>(i) * xscale - 1) * slope + intercept);
            if (bad[i] != 0) continue;
            sum += flat[i];
            squares += flat[i] * flat[i];
            ++kept;
        }
        double sigma = 0;
        if (kept > 1) {
            const auto k = static_cast<double>(kept);
            sigma = std::sqrt(std::max(0.0, squares / (k - 1) - sum * sum / (k * (k - 1))));
        }
        const double threshold = kRejection * sigma;
        for (std::size_t i = 0; i < n; ++i)
            if (flat[i] < -threshold || flat[i] > threshold) bad[i] = 1;
        // Each rejected run grows: a sample is bad when one within the kernel's reach is, the
        // kernel of `grow` ones centred as a "same" convolution centres it.
        std::vector<char> grown(n, 0);
        const std::size_t before = grow / 2, after = (grow - 1) / 2;
        for (std::size_t i = 0; i < n; ++i) {
            if (bad[i] == 0) continue;
            const std::size_t from = i >= after ? i - after : 0;
            const std::size_t to = std::min(n - 1, i + before);
            for (std::size_t j = from; j <= to; ++j) grown[j] = 1;
        }
        bad.swap(grown);
        lastGood = good;
        good = static_cast<std::size_t>(std::count(bad.begin(), bad.end(), 0));
    }
    if (good < fewest) return {lowest, highest};
    // The slope per sample, steepened by the contrast.
    double perSample = slope * xscale;
    if (contrast > 0) perSample /= contrast;
    const double z1 = std::max(lowest, median - (static_cast<double>(centre) - 1) * perSample);
    const double z2 = std::min(highest, median + static_cast<double>(n - centre) * perSample);
    return {z1, z2};
}

DisplayRange zscaleRange(const SourcePicture& picture, double contrast) {
    const ZscaleLimits z = zscaleLimits(zscaleSample(picture), contrast);
    const auto low = static_cast<std::int64_t>(std::llround(z.z1));
    const auto high = static_cast<std::int64_t>(std::llround(z.z2));
    return {std::min(low, high), std::max(low, high)};
}

}  // namespace greyloom
