#include "mapping/display_range.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace greyloom {
namespace {

TEST(DisplayRange, RangedLevelOnATableOfCases) {
    struct Case {
        const char* what;
        DisplayRange range;
        std::int64_t level;
        int expected;
    };
    const Case cases[] = {
        {"8-bit identity, 0", {0, 255}, 0, 0},
        {"8-bit identity, 1", {0, 255}, 1, 1},
        {"8-bit identity, 128", {0, 255}, 128, 128},
        {"8-bit identity, 254", {0, 255}, 254, 254},
        {"8-bit identity, 255", {0, 255}, 255, 255},
        {"low = high - 1, at low", {10, 11}, 10, 0},
        {"low = high - 1, at high", {10, 11}, 11, 255},
        {"low = high: a threshold, at", {100, 100}, 100, 0},
        {"low = high: a threshold, above", {100, 100}, 101, 255},
        {"below low", {100, 110}, 3, 0},
        {"above high", {100, 110}, 60000, 255},
        // (105 - 100) x 256 / 11 = 116.36
        {"between", {100, 110}, 105, 116},
        // 16-bit full range: (s x 256) / 65536, halves up.
        {"16-bit full, 127", {0, 65535}, 127, 0},
        {"16-bit full, 128", {0, 65535}, 128, 1},
        {"16-bit full, 32768", {0, 65535}, 32768, 128},
        {"16-bit full, 65534", {0, 65535}, 65534, 255},
        // A range beyond the data: 1000 of 0..8191 is 1000 x 256 / 8192 = 31.25.
        {"beyond the data", {0, 8191}, 1000, 31},
        {"negative low", {-100, 155}, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rangedLevel(c.level, c.range), c.expected);
    }
}

TEST(DisplayRange, TheTableIsTheRuleAndMonotone) {
    for (const DisplayRange r : {DisplayRange{0, 255}, DisplayRange{37, 4095},
                                 DisplayRange{500, 1260}, DisplayRange{-7, 70000}}) {
        std::vector<std::uint8_t> table(65536);
        fillRangeTable(r, table);
        for (std::size_t s = 0; s < table.size(); ++s) {
            ASSERT_EQ(table[s], rangedLevel(static_cast<std::int64_t>(s), r));
            if (s > 0) {
                ASSERT_GE(table[s], table[s - 1]);
            }
        }
    }
    std::vector<std::uint8_t> eight(256);
    fillRangeTable({0, 255}, eight);
    for (std::size_t s = 0; s < 256; ++s) EXPECT_EQ(eight[s], s);
}

TEST(DisplayRange, ChoicesParseAndResolveInTheFilesUnits) {
    EXPECT_FALSE(parseRangeChoice("5"));
    EXPECT_FALSE(parseRangeChoice("9:5"));
    EXPECT_FALSE(parseRangeChoice("a:5"));
    EXPECT_FALSE(parseRangeChoice("1:nan"));
    LevelCounts counts(65536, 0);
    counts[500] = 1;
    counts[1260] = 1;
    SampleScale sixteen;
    sixteen.depth = SampleDepth::Sixteen;
    sixteen.fullMax = 4095;
    const auto resolve = [&](const char* text, const SampleScale& scale) {
        return resolveRange(*parseRangeChoice(text), scale, counts);
    };
    EXPECT_EQ(resolve("1000:11200", sixteen), (DisplayRange{1000, 11200}));
    EXPECT_EQ(resolve("full", sixteen), (DisplayRange{0, 4095}));
    EXPECT_EQ(resolve("data", sixteen), (DisplayRange{500, 1260}));
    // A float file: level L stands for -2 + L x 0.001; values go to the nearest step.
    SampleScale floats;
    floats.depth = SampleDepth::Float;
    floats.fullMax = 65535;
    floats.minimum = -2;
    floats.step = 0.001;
    EXPECT_EQ(resolve("-1.5:0.25", floats), (DisplayRange{500, 2250}));
    EXPECT_EQ(resolve("full", floats), (DisplayRange{500, 1260}));  // the data's own
    EXPECT_EQ(rangeText({500, 2250}, floats), "-1.5:0.25");
    EXPECT_EQ(floats.valueText(0), "-2");
}

// Auto Range's points: 0.35 % and 99.65 % of the pixels, or with a saturation of P %, P / 2 % at
// each end, each counted exactly (no rounding of the share).
TEST(DisplayRange, AutoRangeLeavesItsShareOfThePixelsOutAtEachEnd) {
    // 1000 pixels, one at each level 0..999.
    const std::vector<std::uint64_t> flat(1000, 1);
    struct Case {
        std::optional<double> saturation;
        DisplayRange expected;
    };
    const Case cases[] = {
        {std::nullopt, {3, 996}},  // cumulative > 3.5 pixels from level 3; >= 996.5 at 996
        {0.0, {0, 999}},
        {1.0, {5, 994}},  // 5 pixels at each end: > 5 from level 5, >= 995 at 994
        {0.7, {3, 996}},  // the classic points are a saturation of 0.7 %
        {10.0, {50, 949}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saturation ? std::to_string(*c.saturation) : std::string("classic"));
        EXPECT_EQ(autoRange(flat, c.saturation), c.expected);
    }
    EXPECT_EQ(saturationRefusal(99.9), "");
    EXPECT_NE(saturationRefusal(100), "");
    EXPECT_NE(saturationRefusal(-1), "");
}

}  // namespace
}  // namespace greyloom
