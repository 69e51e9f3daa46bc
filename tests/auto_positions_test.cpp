#include "mapping/auto_positions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "mapping/presets.hpp"

namespace greyloom {
namespace {

Histogram histogramOf(std::initializer_list<std::pair<int, std::uint64_t>> bins) {
    Histogram h{};
    for (const auto& [level, count] : bins) h[static_cast<std::size_t>(level)] = count;
    return h;
}

Histogram everyLevelOnce() {
    Histogram h{};
    h.fill(1);
    return h;
}

int mapped(Mode op, SliderPositions p, int level) {
    return computeMapping(op, p.b, p.c).table[static_cast<std::size_t>(level)].red;
}

// Otsu's criterion straight from its definition over a list of pixels: the weights and means of
// the classes 0..t and t+1..255, and w0 * w1 * (mean0 - mean1)^2; -1 when a class is empty.
double betweenClassVariance(const std::vector<int>& pixels, int t) {
    double n0 = 0, n1 = 0, s0 = 0, s1 = 0;
    for (int v : pixels) {
        if (v <= t) {
            n0 += 1;
            s0 += v;
        } else {
            n1 += 1;
            s1 += v;
        }
    }
    if (n0 == 0 || n1 == 0) return -1;
    const double n = n0 + n1;
    const double d = s0 / n0 - s1 / n1;
    return (n0 / n) * (n1 / n) * d * d;
}

std::vector<int> pixelsOf(const Histogram& h) {
    std::vector<int> pixels;
    for (int v = 0; v < 256; ++v) pixels.insert(pixels.end(), h[static_cast<std::size_t>(v)], v);
    return pixels;
}

std::uint32_t lcg(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 16;
}

TEST(Otsu, ReachesTheLargestBetweenClassVarianceOfBruteForce) {
    std::uint32_t seed = 11;
    std::vector<Histogram> cases;
    Histogram bimodal{};
    for (int v = 0; v < 256; ++v) {
        const double a = (v - 70) / 15.0, b = (v - 180) / 25.0;
        bimodal[static_cast<std::size_t>(v)] =
            static_cast<std::uint64_t>(400 * std::exp(-a * a) + 150 * std::exp(-b * b));
    }
    cases.push_back(bimodal);
    cases.push_back(everyLevelOnce());
    cases.push_back(histogramOf({{5, 10}, {6, 30}, {250, 2}}));
    cases.push_back(histogramOf({{0, 1}, {128, 1}, {255, 1}}));
    for (int k = 0; k < 20; ++k) {
        Histogram h{};
        const int bins = 2 + static_cast<int>(lcg(seed) % 12);
        for (int i = 0; i < bins; ++i) h[lcg(seed) % 256] += 1 + lcg(seed) % 200;
        cases.push_back(h);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const std::vector<int> pixels = pixelsOf(cases[i]);
        double best = -1;
        for (int t = 0; t < 255; ++t) best = std::max(best, betweenClassVariance(pixels, t));
        const int t = otsuThreshold(cases[i]);
        EXPECT_NEAR(betweenClassVariance(pixels, t), best, 1e-9 * best);
    }
}

TEST(Otsu, HandComputedThresholds) {
    struct Case {
        const char* what;
        Histogram counts;
        int threshold;
    };
    const Case cases[] = {
        {"two levels: the middle of the empty run between them",
         histogramOf({{50, 300}, {200, 100}}), 124},
        {"black and white", histogramOf({{0, 1}, {255, 9}}), 127},
        {"neighbouring levels", histogramOf({{99, 4}, {100, 4}}), 99},
        {"one level belongs to the bright class", histogramOf({{90, 7}}), 89},
        {"one level at 0", histogramOf({{0, 7}}), 0},
        {"no pixels", Histogram{}, 0},
        // Classes {10, 20} and {200}: means 15 and 200 beat {10} and {20, 200}.
        {"a run after the best split", histogramOf({{10, 1}, {20, 1}, {200, 1}}), 109},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(otsuThreshold(c.counts), c.threshold);
    }
}

TEST(AutoPositions, BandModesKeepTheBrighterClass) {
    const Histogram twoLevels = histogramOf({{50, 300}, {200, 100}});
    struct Case {
        Mode mode;
        SliderPositions expected;
        int darkShown, brightShown;  // what levels 50 and 200 map to
    };
    const Case cases[] = {
        {Mode::BinaryIn, {124, 255}, 0, 255},
        {Mode::BinaryOut, {0, 124}, 0, 255},
        {Mode::ThresholdIn, {124, 255}, 0, 200},
        {Mode::ThresholdOut, {0, 124}, 0, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(presetFor(c.mode).item));
        const SliderPositions p = autoPositions(c.mode, twoLevels, presetRanges(c.mode));
        EXPECT_EQ(p, c.expected);
        EXPECT_EQ(mapped(c.mode, p, 50), c.darkShown);
        EXPECT_EQ(mapped(c.mode, p, 200), c.brightShown);
    }
}

TEST(AutoPositions, BrightContrastStretchesAsFarAsTheSlidersAllow) {
    const SliderRanges gainUpTo1 = presetRanges(Mode::BrightContrast);
    SliderRanges gainUpTo2 = gainUpTo1;
    gainUpTo2.contrastMax = 510;
    struct Case {
        const char* what;
        Histogram counts;
        SliderRanges ranges;
        SliderPositions expected;
        int lo, hi;  // the 0.35 % and 99.65 % points
        int mappedLo, mappedHi;
    };
    const Case cases[] = {
        {"every level once is already stretched",
         everyLevelOnce(),
         gainUpTo1,
         {0, 255},
         0,
         255,
         0,
         255},
        // Gain 1 at most: the best is to centre 60..180 on 127.5; B 7 and 8 miss by 67 and 68
        // either way, and 7 lies nearer the preset.
        {"two peaks, gain at most 1",
         histogramOf({{60, 500}, {180, 500}}),
         gainUpTo1,
         {7, 255},
         60,
         180,
         67,
         187},
        // 3 pixels of 1006 at each end lie beyond the 0.35 % points.
        {"outliers are ignored",
         histogramOf({{0, 3}, {50, 500}, {150, 500}, {255, 3}}),
         gainUpTo1,
         {27, 255},
         50,
         150,
         77,
         177},
        // A span of 140 needs Gain 255/140 (C near 464.5), but the floors decide: C = 463 is
        // the first whose floor(200 Gain) - floor(60 Gain) = 363 - 108 reaches 255 (C = 462
        // gives 362 - 108).
        {"a reachable stretch with gain up to 2",
         histogramOf({{60, 500}, {200, 500}}),
         gainUpTo2,
         {-108, 463},
         60,
         200,
         0,
         255},
        // One level: nothing to stretch; it goes to mid-gray at Gain 1.
        {"one level", histogramOf({{100, 9}}), gainUpTo1, {27, 255}, 100, 100, 127, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lowestLevelReaching(c.counts, 35, 10000), c.lo);
        EXPECT_EQ(highestLevelReaching(c.counts, 35, 10000), c.hi);
        const SliderPositions p = autoPositions(Mode::BrightContrast, c.counts, c.ranges);
        EXPECT_EQ(p, c.expected);
        EXPECT_EQ(mapped(Mode::BrightContrast, p, c.lo), c.mappedLo);
        EXPECT_EQ(mapped(Mode::BrightContrast, p, c.hi), c.mappedHi);
    }
}

TEST(AutoPositions, BellModesCentreOnTheMedianAndFitTheQuartiles) {
    const Histogram twoPeaks = histogramOf({{60, 500}, {180, 500}});
    struct Case {
        const char* what;
        Mode mode;
        Histogram counts;
        SliderPositions expected;
    };
    const Case cases[] = {
        // Median 127, quartiles 63 and 191, 64 levels away: 255 exp(-64^2 / (32768 Gain^2))
        // is 127.03 at C = 108 and 128.66 at C = 109; both miss 127.5 by under 1, and 109
        // lies nearer the preset 255.
        {"gaussian, flat ramp", Mode::Gaussian, everyLevelOnce(), {127, 109}},
        // 255 cos(64 pi / C): 127.5 at C = 192 (127 after truncation), 128.70 at 193, which
        // lies nearer the preset 510.
        {"cosine, flat ramp", Mode::Cosine, everyLevelOnce(), {127, 193}},
        // C = 257 (half 128, Slope 510/257) maps the centre to 254 and both quartiles to 127,
        // and so does C = 259 (half 129: 129 and 65 levels times 510/259 are 254.02 and
        // 127.99), which lies nearer the preset 510. C = 261 puts the quartiles at 128.
        {"triangle, flat ramp", Mode::Triangle, everyLevelOnce(), {127, 259}},
        // Median and first quartile 60, third quartile 180: 255 exp(-120^2 / (32768 Gain^2))
        // is 127.46 at C = 203 and 128.33 at 204.
        {"gaussian, two peaks", Mode::Gaussian, twoPeaks, {60, 204}},
        {"gaussian, one level keeps the preset width",
         Mode::Gaussian,
         histogramOf({{80, 5}}),
         {80, 255}},
        {"triangle, one level keeps the preset width",
         Mode::Triangle,
         histogramOf({{80, 5}}),
         {80, 510}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(autoPositions(c.mode, c.counts, presetRanges(c.mode)), c.expected);
    }
}

TEST(AutoPositions, StayWithinTheRangesAndGiveThePresetWithoutPixels) {
    std::uint32_t seed = 5;
    for (int m = 0; m < kModeCount; ++m) {
        const auto mode = static_cast<Mode>(m);
        const ModePreset& preset = presetFor(mode);
        SCOPED_TRACE(std::string(preset.item));
        const SliderRanges ranges = presetRanges(mode);
        EXPECT_EQ(autoPositions(mode, Histogram{}, ranges),
                  (SliderPositions{preset.brightPosition, preset.contrastPosition}));
        // A second slider narrowed as a previous mode may have left it.
        SliderRanges narrow = ranges;
        narrow.contrastMin = 2;
        for (int k = 0; k < 5; ++k) {
            Histogram h{};
            for (int i = 0; i < 6; ++i) h[lcg(seed) % 256] += 1 + lcg(seed) % 50;
            for (const SliderRanges& r : {ranges, narrow}) {
                const SliderPositions p = autoPositions(mode, h, r);
                EXPECT_GE(p.b, r.brightMin);
                EXPECT_LE(p.b, r.brightMax);
                EXPECT_GE(p.c, r.contrastMin);
                EXPECT_LE(p.c, r.contrastMax);
            }
        }
    }
}

}  // namespace
}  // namespace greyloom
