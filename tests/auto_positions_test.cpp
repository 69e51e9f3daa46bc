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

// Levels not listed stay at 0, and a level listed twice keeps its last count rather than the sum.
// Levels must lie in 0..255, since nothing checks them before they index the histogram.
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
    // Doubles keep the divisions below from truncating to whole numbers.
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
    // Leaving here avoids 0 / 0 in the means. A real variance is never negative, so -1 loses
    // against every split that has pixels on both sides.
    if (n0 == 0 || n1 == 0) return -1;
    const double n = n0 + n1;
    const double d = s0 / n0 - s1 / n1;
    return (n0 / n) * (n1 / n) * d * d;
}

std::vector<int> pixelsOf(const Histogram& h) {
    std::vector<int> pixels;
    // Each level is repeated as often as it was counted, so the vector grows with the total count
    // and the histograms used here must stay small.
    for (int v = 0; v < 256; ++v) pixels.insert(pixels.end(), h[static_cast<std::size_t>(v)], v);
    return pixels;
}

// Advances the caller's state, wrapping modulo 2^32, and returns its upper 16 bits (0..65535). The
// low bits of such a generator repeat after short periods, which would show in the small
// remainders taken by the callers.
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
        // The right side is evaluated first, so the count (1..200) is drawn before the level.
        // Draws that hit the same level add up, so a case may have fewer occupied levels than
        // bins.
        for (int i = 0; i < bins; ++i) h[lcg(seed) % 256] += 1 + lcg(seed) % 200;
        cases.push_back(h);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const std::vector<int> pixels = pixelsOf(cases[i]);
        double best = -1;
        // Stops at 254 because t = 255 would leave the bright class empty for any picture.
        for (int t = 0; t < 255; ++t) best = std::max(best, betweenClassVariance(pixels, t));
        const int t = otsuThreshold(cases[i]);
        // Compares variances, not thresholds, because every t in an empty run splits the pixels
        // alike: with levels 5, 6 and 250, all of 6..249 tie. The tolerance scales with the best
        // value to absorb rounding.
        EXPECT_NEAR(betweenClassVariance(pixels, t), best, 1e-9 * best);
    }
}

TEST(Otsu, HandComputedThresholds) {
    struct Case {
        const char* what;
        Histogram counts;
        int threshold;
    };
    // Where several thresholds tie, the middle one is expected, rounded down: levels 50 and 200
    // tie over 50..199, giving 249 / 2 = 124, and levels 0 and 255 tie over 0..254, giving 127.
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
    // The threshold is 124 in each row. The In modes put their band above it and the Out modes
    // below it, yet in both the dark level ends at 0. Binary modes turn 200 into 255, while
    // threshold modes let it keep its own value.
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

TEST(AutoSettings, BrightContrastStretchesThroughTheRangeAndKeepsTheNeutralPositions) {
    const SliderRanges ranges = presetRanges(Mode::BrightContrast);
    LevelCounts deep(65536, 0);
    deep[500] = 9000;
    deep[1260] = 1000;
    deep[40000] = 1;  // one pixel in 10001, beyond the 99.65 % point
    struct Case {
        const char* what;
        LevelCounts counts;
        DisplayRange fallback, expected;
    };
    const auto counts = [](const Histogram& h) { return LevelCounts(h.begin(), h.end()); };
    const Case cases[] = {
        {"a dull picture, 100..110",
         counts(histogramOf({{100, 50}, {105, 50}, {110, 50}})),
         {0, 255},
         {100, 110}},
        // 3 pixels of 1006 at each end lie beyond the 0.35 % points.
        {"outliers are ignored",
         counts(histogramOf({{0, 3}, {50, 500}, {150, 500}, {255, 3}})),
         {0, 255},
         {50, 150}},
        {"one level keeps the fallback", counts(histogramOf({{100, 9}})), {0, 255}, {0, 255}},
        {"16-bit levels", deep, {500, 40000}, {500, 1260}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AutoSettings s =
            autoSettings(Mode::BrightContrast, c.counts, {0, 255}, c.fallback, ranges);
        EXPECT_EQ(s.range, c.expected);
        EXPECT_EQ(s.positions, (SliderPositions{0, 255}));
    }
    // The dull picture's levels then cover black to white.
    EXPECT_EQ(rangedLevel(100, {100, 110}), 0);
    EXPECT_EQ(rangedLevel(110, {100, 110}), 255);
}

TEST(AutoSettings, BandModesKeepTheRangeInForceAndSplitItsLevels) {
    // Otsu splits in the middle of the empty run 51..199 between the two levels; at the 0.35 %
    // points the brighter class would sit at 255, which Binary In never keeps.
    LevelCounts two(256, 0);
    two[50] = 3;
    two[200] = 1;
    const AutoSettings in =
        autoSettings(Mode::BinaryIn, two, {0, 255}, {0, 255}, presetRanges(Mode::BinaryIn));
    EXPECT_EQ(in.range, (DisplayRange{0, 255}));
    EXPECT_EQ(in.positions, (SliderPositions{124, 255}));
    EXPECT_EQ(computeMapping(Mode::BinaryIn, 124, 255).table[200].red, 255);
    // A 16-bit picture at a range of its own: the split is of its ranged levels.
    LevelCounts deep(65536, 0);
    deep[1000] = 500;
    deep[3000] = 500;
    deep[3100] = 1;
    const AutoSettings out = autoSettings(Mode::ThresholdOut, deep, {1000, 5000}, {1000, 3100},
                                          presetRanges(Mode::ThresholdOut));
    EXPECT_EQ(out.range, (DisplayRange{1000, 5000}));
    EXPECT_EQ(out.positions.b, 0);
    const int low = rangedLevel(1000, out.range), high = rangedLevel(3000, out.range);
    EXPECT_GE(out.positions.c, low);
    EXPECT_LT(out.positions.c, high);
    // Bright/Contrast still stretches to the 0.35 % points.
    EXPECT_EQ(autoSettings(Mode::BrightContrast, deep, {1000, 5000}, {1000, 3100},
                           presetRanges(Mode::BrightContrast))
                  .range,
              (DisplayRange{1000, 3000}));
}

// The bell modes centre on the main peak (not the median between two peaks) and take their
// width from the peak's central half, so that its tone shows bright and spread and the rest of
// the picture stays in grays: never the pale picture of a bell as wide as the whole range.
TEST(AutoPositions, BellModesCentreOnTheMainPeakWithTheWidthOfItsCentralHalf) {
    // A main population about 70 (a bell of sigma 12) and a smaller one about 190.
    Histogram counts{};
    for (int v = 0; v < 256; ++v) {
        counts[static_cast<std::size_t>(v)] =
            static_cast<std::uint64_t>(std::lround(1000 * std::exp(-(v - 70) * (v - 70) / 288.0) +
                                                   400 * std::exp(-(v - 190) * (v - 190) / 72.0)));
    }
    // The central half of all the pixels, about the peak, by hand.
    std::uint64_t total = 0;
    for (const std::uint64_t c : counts) total += c;
    int w = 0;
    for (std::uint64_t held = counts[70]; 2 * held < total;) {
        ++w;
        held += counts[static_cast<std::size_t>(70 - w)] + counts[static_cast<std::size_t>(70 + w)];
    }
    const double sigma = 1.5 * w / 0.6745;
    for (const Mode mode : {Mode::Gaussian, Mode::Cosine, Mode::Triangle}) {
        SCOPED_TRACE(presetFor(mode).name);
        const SliderPositions p = autoPositions(mode, counts, presetRanges(mode));
        EXPECT_EQ(p.b, 70);  // the main peak, not the median
        EXPECT_NE(lowestLevelReaching(counts, 1, 2), 70);
        const double c = mode == Mode::Gaussian ? sigma * 255 / 128 : 4 * sigma;
        EXPECT_EQ(p.c, std::lround(c));
        // The peak's central half stays bright, the far population falls to the dark half.
        EXPECT_GE(mapped(mode, p, 70 + w), 180);
        EXPECT_LE(mapped(mode, p, 190), 128);
    }
    // A picture on one level keeps the preset width, centred on its level.
    for (const Mode mode : {Mode::Gaussian, Mode::Triangle}) {
        EXPECT_EQ(autoPositions(mode, histogramOf({{80, 5}}), presetRanges(mode)),
                  (SliderPositions{80, presetFor(mode).contrastPosition}));
    }
}

TEST(AutoPositions, StayWithinTheRangesAndGiveThePresetWithoutPixels) {
    std::uint32_t seed = 5;
    // Casting the counter reaches every mode only while the enumerators run from 0 to kModeCount -
    // 1 without gaps.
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
            // The same histogram goes through both ranges, so a position that fits the full range
            // but ignores the raised minimum is caught.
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
