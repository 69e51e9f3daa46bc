/*
 * Checks histograms of 256 bins over a span of levels: adding them up, turning a bin back into
 * levels, and choosing automatic settings from the counts alone. The expected values for the last
 * two come from rangedLevel and autoSettings, so the histogram path must agree with the direct
 * one. Each test builds its own data and shares no state.
 */
#include "mapping/collection.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "mapping/auto_positions.hpp"
#include "mapping/display_range.hpp"

namespace greyloom {
namespace {

TEST(Collection, MergeSumsOnlyHistogramsThatShareTheirBins) {
    SpanHistogram a{"16-bit", 100, 5000, {}};
    a.counts[0] = 3;
    a.counts[255] = 1;
    // The copy brings bin 255 along, so that bin sums to 1 + 1 = 2, while bin 0 gives 3 + 4 = 7.
    SpanHistogram b = a;
    b.counts[0] = 4;
    b.counts[7] = 2;
    const SpanHistogram sum = mergeHistograms(std::vector{a, b});
    EXPECT_EQ(sum.counts[0], 7u);
    EXPECT_EQ(sum.counts[7], 2u);
    EXPECT_EQ(sum.counts[255], 2u);
    SpanHistogram other = a;
    other.high = 5001;
    EXPECT_THROW(mergeHistograms(std::vector{a, other}), std::invalid_argument);
    // Starting again from a restores high to 5000, so the depth is the one difference left to
    // refuse.
    other = a;
    other.depth = "8-bit";
    EXPECT_THROW(mergeHistograms(std::vector{a, other}), std::invalid_argument);
    EXPECT_THROW(mergeHistograms(std::vector<SpanHistogram>{}), std::invalid_argument);
}

// A bin's first and last value are the lowest and highest levels the range's rule takes to it,
// over spans narrower and wider than the 256 bins.
TEST(Collection, BinValuesAreTheLevelsTheRuleTakesToTheBin) {
    for (const DisplayRange span : {DisplayRange{0, 255}, DisplayRange{-160, 239},
                                    DisplayRange{1000, 1099}, DisplayRange{3, 60002}}) {
        SCOPED_TRACE(std::to_string(span.low) + ":" + std::to_string(span.high));
        const SpanHistogram h{"16-bit", double(span.low), double(span.high), {}};
        for (int bin = 0; bin < 256; ++bin) {
            std::optional<std::int64_t> first, last;
            // Levels are scanned upwards, so the first hit is the bin's lowest level and the last
            // one kept is its highest.
            for (std::int64_t s = span.low; s <= span.high; ++s) {
                if (rangedLevel(s, span) != bin) continue;
                if (!first) first = s;
                last = s;
            }
            // The span 1000..1099 has 100 levels, so at least 156 of its bins are skipped here.
            if (!first) continue;  // no level reaches the bin
            EXPECT_EQ(binValue(h, std::uint8_t(bin), false), double(*first)) << bin;
            EXPECT_EQ(binValue(h, std::uint8_t(bin), true), double(*last)) << bin;
        }
    }
}

// For 8-bit pictures the bins are the levels: Auto from the counts is Auto on the picture.
TEST(Collection, AutoOnEightBitCountsIsThePicturesAuto) {
    Histogram counts{};
    // Uneven counts from 1 to 11 (level 30 gets 1110 % 11 + 1 = 11), with a lone peak at 250
    // beyond a gap.
    for (int v = 30; v < 200; ++v) counts[std::size_t(v)] = std::uint64_t((v * 37) % 11 + 1);
    counts[250] = 40;
    for (const Mode mode : {Mode::BrightContrast, Mode::BinaryOut, Mode::Gaussian, Mode::Cosine}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const AutoSettings expected =
            autoSettings(mode, counts, {0, 255}, {0, 255}, presetRanges(mode));
        const Settings chosen = autoFromHistogram({"8-bit", 0, 255, counts}, mode);
        EXPECT_EQ(chosen.range->low, double(expected.range.low));
        EXPECT_EQ(chosen.range->high, double(expected.range.high));
        EXPECT_EQ((SliderPositions{chosen.b, chosen.c}), expected.positions);
    }
}

}  // namespace
}  // namespace greyloom
