#include "mapping/readout.hpp"

#include <gtest/gtest.h>

#include "mapping/presets.hpp"

namespace greyloom {
namespace {

TEST(Readout, FourSignificantDigitsThenFixedDecimals) {
    struct Case {
        long double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {510.0L / 7.0L, 3, "72.860"},  // 4 significant digits, then padded
        {1.0L / 255.0L, 3, "0.004"},   // E = -2: only one significant digit survives
        {10.625L, 3, "10.630"},        // a dropped 5 rounds up
        {0.0625L, 3, "0.063"},
        {0.0625L, 2, "0.06"},
        {1.0L, 3, "1.000"},
        {0.0L, 3, "0.000"},
        {0.5L, 1, "0.5"},
        {128.0L, 1, "128.0"},
        {255.0L, 3, "255.000"},
        {9.9996L, 3, "10.000"},  // the carry reaches the integer part
        {0.99996L, 3, "1.000"},
        {0.35294117647L, 3, "0.353"},
        {2.8125L, 3, "2.813"},
        {0.93749999999L, 3, "0.937"},
        {999.96L, 1, "1000.0"},
        {-1.5L, 1, "-1.5"},
        {-0.0004L, 3, "0.000"},        // no minus sign on a zero readout
        {12345.678L, 3, "12350.000"},  // beyond four integer digits: rounded to tens
        {1e-20L, 3, "0.000"},
        {99999.5L, 1, "100000.0"},
        {0.5L, 20, "0.50000000000000000000"},
        {-12345.678L, 0, "-12350"},
        {0.0006L, 3, "0.001"},
        {7.0L, 0, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatFixed(c.value, c.decimals), c.text);
    }
}

TEST(Readout, UsesTheGivenDecimalSeparator) {
    EXPECT_EQ(formatFixed(10.625L, 3, ","), "10,630");
    EXPECT_EQ(formatFixed(0.5L, 1, "\xd9\xab"),
              "0\xd9\xab"
              "5");  // a multi-byte separator
}

TEST(Presets, ModeNamesAndIndices) {
    struct Case {
        const char* text;
        std::optional<Mode> mode;
    };
    const Case cases[] = {
        {"0", Mode::BrightContrast},
        {"7", Mode::Triangle},
        {"gaussian", Mode::Gaussian},
        {"binary-out", Mode::BinaryOut},
        {"threshold-in", Mode::ThresholdIn},
        {"8", std::nullopt},
        {"-1", std::nullopt},
        {"1x", std::nullopt},
        {"", std::nullopt},
        // The window's labels, any case, and a unique beginning.
        {"Gaussian", Mode::Gaussian},
        {"Bright/Contrast", Mode::BrightContrast},
        {"Threshold In", Mode::ThresholdIn},
        {"THRESHOLD_OUT", Mode::ThresholdOut},
        {"gauss", Mode::Gaussian},
        {"binary", std::nullopt},
        {"t", std::nullopt},
        {"cosine ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseMode(c.text), c.mode);
    }
    for (int i = 0; i < kModeCount; ++i) {
        EXPECT_EQ(parseMode(modePresets()[static_cast<std::size_t>(i)].name), static_cast<Mode>(i));
    }
}

TEST(Presets, EveryPresetPositionLiesInItsRange) {
    // Mode 0 keeps the contrast minimum of the mode before it: at most 2.
    for (const ModePreset& p : modePresets()) {
        SCOPED_TRACE(p.item);
        EXPECT_LE(p.brightMin, p.brightPosition);
        EXPECT_LE(p.brightPosition, kBrightMax);
        EXPECT_LE(p.contrastMin.value_or(2), p.contrastPosition);
        EXPECT_LE(p.contrastPosition, p.contrastMax);
    }
}

}  // namespace
}  // namespace greyloom
