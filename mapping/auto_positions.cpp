#include "mapping/auto_positions.hpp"

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "mapping/int128.hpp"
#include "mapping/presets.hpp"

namespace greyloom {

namespace {

std::uint8_t levelOf(const Mapping& m, std::size_t v) { return shownLevel(m.table[v]); }

SliderPositions presetPositions(Mode op, const SliderRanges& r) {
    const ModePreset& p = presetFor(op);
    return {std::clamp(p.brightPosition, r.brightMin, r.brightMax),
            std::clamp(p.contrastPosition, r.contrastMin, r.contrastMax)};
}

std::int32_t distance(std::int32_t a, std::int32_t b) { return std::abs(a - b); }

// The centre at the median; the narrowest width that keeps the 1 % and 99 % points at half the
// peak or above (the farther of the two nearest half the peak): most of the picture's levels
// then stay apart and bright, and only its extremes fall towards black.
SliderPositions bellPositions(Mode op, const Histogram& counts, const SliderRanges& r,
                              SliderPositions preset) {
    const std::int32_t centre =
        std::clamp<std::int32_t>(lowestLevelReaching(counts, 1, 2), r.brightMin, r.brightMax);
    const std::size_t low = lowestLevelReaching(counts, 1, 100);
    const std::size_t high = highestLevelReaching(counts, 1, 100);
    SliderPositions chosen{centre, preset.c};
    // All on one level: every width maps it to the peak.
    if (low == high) return chosen;
    Mapping m;
    using Key = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
    Key best{INT32_MAX, 0, 0};
    for (std::int32_t c = r.contrastMin; c <= r.contrastMax; ++c) {
        computeMapping(op, centre, c, ".", m);
        const std::int32_t peak = levelOf(m, static_cast<std::size_t>(std::clamp(centre, 0, 255)));
        const std::int32_t farther = std::min(levelOf(m, low), levelOf(m, high));
        // Twice the level, so that half of an odd peak stays whole; below half counts double,
        // so that of two equally near widths the one that keeps the ends brighter wins.
        const std::int32_t miss = 2 * farther - peak;
        const Key key{miss < 0 ? -2 * miss : miss, distance(c, preset.c), c};
        if (key < best) {
            best = key;
            chosen.c = c;
        }
    }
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
                          const SliderRanges& ranges) {
    AutoSettings settings;
    settings.range = autoKeepsRange(op) ? current : autoRange(counts);
    // A picture of one level has no spread to stretch.
    if (settings.range.low >= settings.range.high) settings.range = fallback;
    settings.positions = autoPositions(op, rangedCounts(counts, settings.range), ranges);
    return settings;
}

}  // namespace greyloom
