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

// Bright/Contrast maps v to clamp(B + floor(v * Gain)) (Gain >= 0, B whole), so the two mapped
// levels of every B follow from floor(lo * Gain) and floor(hi * Gain) of each C. Those come
// from the mode's own table: at B = 0 up to 254, and at B = -255 above (Gain is at most 2).
SliderPositions stretchPositions(const Histogram& counts, const SliderRanges& r,
                                 SliderPositions preset) {
    const std::size_t lo = lowestLevelReaching(counts, 35, 10000);
    const std::size_t hi = highestLevelReaching(counts, 35, 10000);
    Mapping m;
    Mapping shifted;
    using Key = std::tuple<std::int64_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t>;
    Key best{INT64_MAX, 0, 0, 0, 0};
    SliderPositions chosen = preset;
    for (std::int32_t c = r.contrastMin; c <= r.contrastMax; ++c) {
        computeMapping(Mode::BrightContrast, 0, c, ".", m);
        std::int64_t floorLo = levelOf(m, lo);
        std::int64_t floorHi = levelOf(m, hi);
        if (floorHi == 255) {
            computeMapping(Mode::BrightContrast, -255, c, ".", shifted);
            if (floorLo == 255) floorLo = 255 + levelOf(shifted, lo);
            floorHi = 255 + levelOf(shifted, hi);
        }
        for (std::int32_t b = r.brightMin; b <= r.brightMax; ++b) {
            const std::int64_t atLo = std::clamp<std::int64_t>(b + floorLo, 0, 255);
            const std::int64_t atHi = std::clamp<std::int64_t>(b + floorHi, 0, 255);
            const Key key{atLo * atLo + (255 - atHi) * (255 - atHi), distance(c, preset.c),
                          distance(b, preset.b), c, b};
            if (key < best) {
                best = key;
                chosen = {b, c};
            }
        }
    }
    return chosen;
}

// The centre at the median; the width whose table maps the quartiles nearest half the peak.
SliderPositions bellPositions(Mode op, const Histogram& counts, const SliderRanges& r,
                              SliderPositions preset) {
    const std::int32_t centre =
        std::clamp<std::int32_t>(lowestLevelReaching(counts, 1, 2), r.brightMin, r.brightMax);
    const std::size_t q1 = lowestLevelReaching(counts, 1, 4);
    const std::size_t q3 = lowestLevelReaching(counts, 3, 4);
    SliderPositions chosen{centre, preset.c};
    // Quartiles on one level leave no width to fit: every width maps them to the peak.
    if (q1 == q3) return chosen;
    Mapping m;
    using Key = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
    Key best{INT32_MAX, 0, 0};
    for (std::int32_t c = r.contrastMin; c <= r.contrastMax; ++c) {
        computeMapping(op, centre, c, ".", m);
        const std::int32_t peak = levelOf(m, static_cast<std::size_t>(std::clamp(centre, 0, 255)));
        // Twice the misses, so that half of an odd peak stays whole.
        const Key key{distance(2 * levelOf(m, q1), peak) + distance(2 * levelOf(m, q3), peak),
                      distance(c, preset.c), c};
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
            return stretchPositions(counts, ranges, preset);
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
