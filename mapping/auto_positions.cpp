#include "mapping/auto_positions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "mapping/int128.hpp"
#include "mapping/presets.hpp"

namespace greyloom {

namespace {

SliderPositions presetPositions(Mode op, const SliderRanges& r) {
    const ModePreset& p = presetFor(op);
    return {std::clamp(p.brightPosition, r.brightMin, r.brightMax),
            std::clamp(p.contrastPosition, r.contrastMin, r.contrastMax)};
}

std::int32_t distance(std::int32_t a, std::int32_t b) { return std::abs(a - b); }

// The centre on the histogram's main peak (its counts summed over 9 levels, so that a comb of
// single levels does not win; of equal sums the level with more pixels, then the one nearest the
// middle), and the width from the
// peak's central half: the narrowest window about the peak that holds half the pixels, w either
// side, gives sigma = 1.5 w / 0.6745 (a bell that holds that half would have w = 0.6745 sigma;
// half as wide again keeps the rest of the picture in grays rather than black). Gaussian's
// second position is that sigma (sigma = 128 c / 255); Cosine and Triangle reach black at
// 2 sigma either side (c = 4 sigma). A picture on one level keeps the preset width.
SliderPositions bellPositions(Mode op, const Histogram& counts, const SliderRanges& r,
                              SliderPositions preset) {
    std::uint64_t total = 0;
    for (const std::uint64_t c : counts) total += c;
    std::int32_t peak = 0;
    std::uint64_t best = 0;
    for (std::int32_t v = 0; v < 256; ++v) {
        std::uint64_t around = 0;
        for (std::int32_t k = std::max(0, v - 4); k <= std::min(255, v + 4); ++k)
            around += counts[static_cast<std::size_t>(k)];
        const auto own = counts[static_cast<std::size_t>(v)];
        const auto peakOwn = counts[static_cast<std::size_t>(peak)];
        if (around > best || (around == best && own > peakOwn) ||
            (around == best && own == peakOwn && distance(v, 128) < distance(peak, 128))) {
            best = around;
            peak = v;
        }
    }
    SliderPositions chosen{std::clamp(peak, r.brightMin, r.brightMax), preset.c};
    if (lowestLevelReaching(counts, 1, 100) == highestLevelReaching(counts, 1, 100)) return chosen;
    std::int32_t w = 0;
    for (std::uint64_t held = counts[static_cast<std::size_t>(peak)]; 2 * held < total;) {
        ++w;
        if (peak - w >= 0) held += counts[static_cast<std::size_t>(peak - w)];
        if (peak + w <= 255) held += counts[static_cast<std::size_t>(peak + w)];
    }
    const double sigma = std::max(1.0, 1.5 * w / 0.6745);
    const double c = op == Mode::Gaussian ? sigma * 255 / 128 : 4 * sigma;
    chosen.c = std::clamp(static_cast<std::int32_t>(std::lround(c)), r.contrastMin, r.contrastMax);
    return chosen;
}

}  // namespace

SliderRanges presetRanges(Mode op) {
    const ModePreset& p = presetFor(op);
    return {p.brightMin, kBrightMax, p.contrastMin.value_or(0), p.contrastMax};
}

std::uint8_t otsuThreshold(const Histogram& counts) {
    std::uint64_t n = 0;
    u128 sum = 0;
    int distinct = 0;
    std::size_t only = 0;
    for (std::size_t v = 0; v < 256; ++v) {
        n += counts[v];
        sum += u128{counts[v]} * v;
        if (counts[v] != 0) {
            ++distinct;
            only = v;
        }
    }
    if (distinct == 0) return 0;
    if (distinct == 1) return static_cast<std::uint8_t>(only == 0 ? 0 : only - 1);

    // For classes 0..t (n0 pixels, level sum s0) and t+1..255 (n1 pixels),
    // n * s0 - n0 * sum = n0 * n1 * (mean0 - mean1), so the between-class variance is
    // proportional to that squared over n0 * n1. The difference is exact in 128 bits; across
    // a run of empty levels its inputs do not change, so a tie there compares equal exactly.
    std::uint64_t n0 = 0;
    u128 s0 = 0;
    long double best = -1;
    std::size_t first = 0;
    for (std::size_t t = 0; t < 255; ++t) {
        n0 += counts[t];
        s0 += u128{counts[t]} * t;
        if (n0 == 0 || n0 == n) continue;
        const i128 diff = static_cast<i128>(u128{n} * s0) - static_cast<i128>(u128{n0} * sum);
        const auto d = static_cast<long double>(diff);
        const long double between =
            d * d / (static_cast<long double>(n0) * static_cast<long double>(n - n0));
        if (between > best) {
            best = between;
            first = t;
        }
    }
    std::size_t last = first;
    while (last + 1 < 255 && counts[last + 1] == 0) ++last;
    return static_cast<std::uint8_t>((first + last) / 2);
}

SliderPositions autoPositions(Mode op, const Histogram& counts, const SliderRanges& ranges) {
    const SliderPositions preset = presetPositions(op, ranges);
    std::uint64_t total = 0;
    for (std::uint64_t c : counts) total += c;
    if (total == 0) return preset;

    const auto clamped = [&ranges](std::int32_t b, std::int32_t c) {
        return SliderPositions{std::clamp(b, ranges.brightMin, ranges.brightMax),
                               std::clamp(c, ranges.contrastMin, ranges.contrastMax)};
    };
    switch (op) {
        case Mode::BrightContrast:
            return preset;  // the range does the stretching
        case Mode::BinaryIn:
        case Mode::ThresholdIn:
            return clamped(otsuThreshold(counts), 255);
        case Mode::BinaryOut:
        case Mode::ThresholdOut:
            return clamped(0, otsuThreshold(counts));
        case Mode::Gaussian:
        case Mode::Cosine:
        case Mode::Triangle:
            return bellPositions(op, counts, ranges, preset);
    }
    return preset;
}

}  // namespace greyloom

namespace greyloom {

bool autoKeepsRange(Mode op) {
    return op == Mode::BinaryIn || op == Mode::BinaryOut || op == Mode::ThresholdIn ||
           op == Mode::ThresholdOut;
}

AutoSettings autoSettings(Mode op, std::span<const std::uint64_t> counts,
                          const DisplayRange& current, const DisplayRange& fallback,
                          const SliderRanges& ranges, std::optional<double> saturation) {
    AutoSettings settings;
    settings.range = autoKeepsRange(op) ? current : autoRange(counts, saturation);
    // A picture of one level has no spread to stretch.
    if (settings.range.low >= settings.range.high) settings.range = fallback;
    settings.positions = autoPositions(op, rangedCounts(counts, settings.range), ranges);
    return settings;
}

}  // namespace greyloom
