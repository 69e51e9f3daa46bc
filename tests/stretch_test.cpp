// The stretches on the display range against their formulas computed here on their own, Auto
// Stretch on a picture whose median and spread are chosen, and the stretches through the
// settings' text.

#include "mapping/stretch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "mapping/display_range.hpp"
#include "mapping/settings.hpp"

namespace greyloom {
namespace {

// The rule as the stretch's definition says it, in long double.
int expectedLevel(std::int64_t s, const DisplayRange& r, Stretch::Kind kind, long double p) {
    if (s <= r.low) return 0;
    if (s >= r.high) return 255;
    const long double u = static_cast<long double>(s - r.low) / (r.high - r.low + 1);
    long double f = u;
    switch (kind) {
        case Stretch::Kind::Gamma:
            f = std::pow(u, p);
            break;
        case Stretch::Kind::Log:
            f = std::log(p * u + 1) / std::log(p + 1);
            break;
        case Stretch::Kind::Asinh:
            f = std::asinh(u / p) / std::asinh(1 / p);
            break;
        case Stretch::Kind::Mtf:
            f = (p - 1) * u / ((2 * p - 1) * u - p);
            break;
        default:
            break;
    }
    return static_cast<int>(std::min<long double>(255, std::floor(256 * f + 0.5L)));
}

TEST(Stretch, EachTableIsItsFormula) {
    struct Case {
        Stretch::Kind kind;
        double parameter;
    };
    const Case stretches[] = {
        {Stretch::Kind::Gamma, 0.5},    {Stretch::Kind::Gamma, 2.2}, {Stretch::Kind::Gamma, 1e-3},
        {Stretch::Kind::Gamma, 50},     {Stretch::Kind::Log, 1000},  {Stretch::Kind::Log, 1e-4},
        {Stretch::Kind::Log, 1e6},      {Stretch::Kind::Asinh, 0.1}, {Stretch::Kind::Asinh, 1e-4},
        {Stretch::Kind::Asinh, 1e4},    {Stretch::Kind::Mtf, 0.25},  {Stretch::Kind::Mtf, 1e-6},
        {Stretch::Kind::Mtf, 0.999999},
    };
    const DisplayRange ranges[] = {{0, 255}, {10, 11}, {-40, 300}, {1000, 50000}, {0, 65535}};
    for (const Case& c : stretches) {
        for (const DisplayRange& r : ranges) {
            for (const std::size_t size : {std::size_t{256}, std::size_t{65536}}) {
                SCOPED_TRACE(stretchText({c.kind, c.parameter}) + " over " + std::to_string(r.low) +
                             ":" + std::to_string(r.high) + ", " + std::to_string(size));
                std::vector<std::uint8_t> table(size);
                fillStretchedTable(r, {c.kind, c.parameter}, {}, table);
                int misses = 0;
                for (std::size_t s = 0; s < size; ++s) {
                    const int want =
                        expectedLevel(static_cast<std::int64_t>(s), r, c.kind, c.parameter);
                    // Where double and long double straddle a half, one level either way.
                    if (table[s] != want) {
                        ++misses;
                        ASSERT_LE(std::abs(table[s] - want), 1) << s;
                    }
                }
                EXPECT_LE(misses, 2);
                // Increasing, from black to white.
                for (std::size_t s = 1; s < size; ++s) ASSERT_GE(table[s], table[s - 1]) << s;
            }
        }
    }
}

TEST(Stretch, LinearIsTheRangeItself) {
    for (const DisplayRange r : {DisplayRange{0, 255}, {10, 11}, {-40, 300}, {1000, 50000}}) {
        for (const std::size_t size : {std::size_t{256}, std::size_t{65536}}) {
            std::vector<std::uint8_t> stretched(size), plain(size);
            fillStretchedTable(r, {}, {}, stretched);
            fillRangeTable(r, plain);
            EXPECT_EQ(stretched, plain);
        }
    }
}

// ImageJ's Equalize, written out as the formula reads, sums and all, for each level.
std::vector<int> equalizedByHand(const std::vector<std::uint64_t>& h, const DisplayRange& r) {
    const auto w = [&](std::int64_t i) -> long double {
        if (i < 0 || i >= static_cast<std::int64_t>(h.size())) return 0;
        const auto v = static_cast<long double>(h[static_cast<std::size_t>(i)]);
        return v < 2 ? v : std::sqrt(v);
    };
    long double sum = w(r.low) + w(r.high);
    for (std::int64_t i = r.low + 1; i < r.high; ++i) sum += 2 * w(i);
    std::vector<int> out(h.size());
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(h.size()); ++i) {
        if (i <= r.low) continue;
        if (i >= r.high) {
            out[static_cast<std::size_t>(i)] = 255;
            continue;
        }
        long double c = w(i);
        for (std::int64_t k = r.low + 1; k < i; ++k) c += 2 * w(k);
        out[static_cast<std::size_t>(i)] = static_cast<int>(std::floor(255 * c / sum + 0.5L));
    }
    return out;
}

TEST(Stretch, EqualizeIsImageJsFormula) {
    std::vector<std::uint64_t> h(256, 0);
    for (std::size_t i = 0; i < 256; ++i)
        h[i] = (i * 37 + 11) % 97 < 20 ? 0 : (i * i) % 53 + (i % 7 == 0);
    h[40] = 1;  // a count under 2 weighs as it is
    for (const DisplayRange r : {DisplayRange{0, 255}, {30, 200}, {-10, 120}, {100, 101}}) {
        SCOPED_TRACE(std::to_string(r.low) + ":" + std::to_string(r.high));
        std::vector<std::uint8_t> table(256);
        fillStretchedTable(r, {Stretch::Kind::Equalize, 0}, h, table);
        const std::vector<int> want = equalizedByHand(h, r);
        for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(table[i], want[i]) << i;
    }
    // No pixels in the range: nothing to equalize, the range's straight line.
    std::vector<std::uint8_t> empty(256), plain(256);
    fillStretchedTable({50, 60}, {Stretch::Kind::Equalize, 0}, std::vector<std::uint64_t>(256, 0),
                       empty);
    fillRangeTable({50, 60}, plain);
    EXPECT_EQ(empty, plain);
}

TEST(Stretch, NamesValuesAndDomains) {
    struct Case {
        const char* text;
        bool valid;
        const char* back;  // stretchText of what it gives, or the refusal's words
    };
    const Case cases[] = {
        {"linear", true, "linear"},
        {"sqrt", true, "gamma:0.5"},
        {"gamma:2.2", true, "gamma:2.2"},
        {"log", true, "log:1000"},
        {"log:50", true, "log:50"},
        {"asinh", true, "asinh:0.1"},
        {"asinh:0.05", true, "asinh:0.05"},
        {"mtf:0.25", true, "mtf:0.25"},
        {"equalize", true, "equalize"},
        {"gamma", false, "G > 0"},
        {"gamma:0", false, "G > 0"},
        {"gamma:-1", false, "G > 0"},
        {"mtf:1", false, "0 < M < 1"},
        {"mtf:0", false, "0 < M < 1"},
        {"log:nan", false, "A > 0"},
        {"asinh:x", false, "A > 0"},
        {"linear:2", false, "takes no value"},
        {"cubic", false, "names no stretch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        const std::optional<Stretch> s = parseStretch(c.text, &why);
        ASSERT_EQ(s.has_value(), c.valid) << why;
        if (s) {
            EXPECT_EQ(stretchText(*s), c.back);
            EXPECT_EQ(parseStretch(stretchText(*s)), s);  // the text gives it back exactly
        } else {
            EXPECT_NE(why.find(c.back), std::string::npos) << why;
        }
    }
}

TEST(Stretch, AutoStretchPutsTheMedianAtAQuarterOfWhite) {
    // Background around 1000 with a spread of +-5, and a few bright stars up to 9000.
    std::vector<std::uint64_t> counts(65536, 0);
    for (int d = -5; d <= 5; ++d) counts[static_cast<std::size_t>(1000 + d)] = 100;
    counts[900] = 1;  // the data's lowest, below where the background's spread sets Low
    counts[5000] = 3;
    counts[9000] = 2;
    const AutoStretch chosen = autoStretch(counts);
    // median 1000; |s - median| has its median at 3 (the deviations 0..5, 200 apiece but 0's 100).
    const double madn = 1.4826 * 3;
    EXPECT_EQ(chosen.range.low, std::llround(1000 - 2.8 * madn));
    EXPECT_EQ(chosen.range.high, 9000);
    ASSERT_EQ(chosen.stretch.kind, Stretch::Kind::Mtf);
    const double x = static_cast<double>(1000 - chosen.range.low) /
                     static_cast<double>(chosen.range.high - chosen.range.low + 1);
    EXPECT_NEAR(stretchCurve(chosen.stretch, x), 0.25, 1e-4);
    // A flat picture keeps the straight line over its data.
    std::vector<std::uint64_t> flat(256, 0);
    flat[77] = 10;
    EXPECT_EQ(autoStretch(flat).stretch, Stretch{});
}

TEST(Stretch, EveryStretchTravelsThroughTheSettingsText) {
    for (const char* text : {"gamma:0.45", "log:1000", "asinh:0.1", "mtf:0.123456", "equalize"}) {
        SCOPED_TRACE(text);
        Settings settings;
        settings.stretch = *parseStretch(text);
        settings.range = RangeChoice{RangeChoice::Kind::Values, 12, 4000};
        const std::string written = settingsText(settings);
        // An older version refuses what it would draw linearly.
        EXPECT_NE(written.find("version = 2\n"), std::string::npos) << written;
        const Settings back = parseSettings(written);
        EXPECT_EQ(back.stretch, settings.stretch);
        EXPECT_NE(settingsOptions(back).find(std::string(" --stretch ") + text), std::string::npos);
    }
    EXPECT_NE(settingsText(Settings{}).find("version = 1\n"), std::string::npos);
}

// Sigmoid: DICOM's SIGMOID VOI function with its window at the range, over every level, within
// the range or not.
TEST(Stretch, SigmoidIsTheStandardsCurveWithItsWindowAtTheRange) {
    const DisplayRange range{100, 500};  // C = 300, W = 400
    std::vector<std::uint8_t> table(65536);
    fillStretchedTable(range, Stretch{Stretch::Kind::Sigmoid, 0}, {}, table);
    for (const int s : {0, 99, 100, 250, 300, 301, 500, 800, 65535}) {
        SCOPED_TRACE(s);
        const double y = 255 / (1 + std::exp(-4.0 * (s - 300) / 400));
        EXPECT_EQ(table[static_cast<std::size_t>(s)], static_cast<int>(std::floor(y + 0.5)));
    }
    EXPECT_GT(table[100], 0);    // not clamped at Low
    EXPECT_LT(table[500], 255);  // nor at High
    EXPECT_EQ(stretchText(*parseStretch("sigmoid")), "sigmoid");
}

}  // namespace
}  // namespace greyloom
