// The settings: the tables they give a picture, the range kept in the file's units, and a table
// made elsewhere through their text.

#include "mapping/settings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mapping/color_maps.hpp"
#include "mapping/display_range.hpp"
#include "mapping/transfer.hpp"

namespace greyloom {
namespace {

SampleScale sixteenBit() {
    SampleScale scale;
    scale.depth = SampleDepth::Sixteen;
    scale.fullMax = 65535;
    return scale;
}

SampleScale floatSteps(double minimum, double step) {
    SampleScale scale;
    scale.depth = SampleDepth::Float;
    scale.fullMax = 65535;
    scale.minimum = minimum;
    scale.step = step;
    return scale;
}

TEST(Settings, TablesTakeEachLevelThroughRangeMappingAndColours) {
    std::vector<std::uint64_t> eightCounts(256, 0), deepCounts(65536, 0);
    eightCounts[10] = eightCounts[240] = 1;
    deepCounts[1000] = deepCounts[30000] = 1;
    struct Case {
        const char* name;
        SampleScale scale;
        std::vector<std::uint64_t>* counts;
        std::optional<RangeChoice> range;
        std::string rangedFrom;
        DisplayRange expected;
    } cases[] = {
        {"8-bit at its default", SampleScale{}, &eightCounts, std::nullopt, "", {0, 255}},
        {"8-bit with a range",
         SampleScale{},
         &eightCounts,
         RangeChoice{RangeChoice::Kind::Values, 50, 200},
         "",
         {50, 200}},
        {"8-bit, the range already in its levels",
         SampleScale{},
         &eightCounts,
         RangeChoice{RangeChoice::Kind::Values, 50, 200},
         "16-bit",
         {0, 255}},
        {"16-bit at its default (the data)",
         sixteenBit(),
         &deepCounts,
         std::nullopt,
         "",
         {1000, 30000}},
        {"16-bit with full",
         sixteenBit(),
         &deepCounts,
         RangeChoice{RangeChoice::Kind::Full, 0, 0},
         "16-bit",
         {0, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.mode = Mode::Gaussian;
        settings.b = 120;
        settings.c = 60;
        settings.range = c.range;
        settings.rangedFrom = c.rangedFrom;
        settings.colors = *builtInColors("magma");
        const Tables tables = tablesOf(settings, c.scale, *c.counts);
        EXPECT_EQ(tables.range, c.expected);
        ASSERT_EQ(tables.rangeTable.size(), c.scale.levelCount());
        for (std::size_t s = 0; s < tables.rangeTable.size(); s += 97)
            EXPECT_EQ(tables.rangeTable[s], rangedLevel(static_cast<std::int64_t>(s), c.expected));
        EXPECT_EQ(tables.mapping, computeMapping(Mode::Gaussian, 120, 60).table);
        // An 8-bit picture keeps its levels, so the range goes into its table.
        EXPECT_EQ(tables.written,
                  c.scale.deep() ? tables.mapping : throughRange(c.expected, tables.mapping));
        EXPECT_EQ(tables.colors, settings.colors);
    }
}

// The window keeps its range as values in the file's units: each level, also beyond the
// type's, must come back from its value as itself.
TEST(Settings, RangeValuesComeBackAsTheirLevels) {
    const SampleScale scales[] = {SampleScale{},
                                  sixteenBit(),
                                  floatSteps(0, 1.0 / 65535),
                                  floatSteps(-40.5, 0.0123),
                                  floatSteps(1.0e6, 1.0e-3),
                                  floatSteps(-3.0e38, 5.0e33)};
    for (const SampleScale& scale : scales) {
        SCOPED_TRACE(scale.minimum);
        for (std::int64_t low = -70000; low < 140000; low += 37) {
            const DisplayRange range{low, low + 11};
            Settings settings;
            settings = resolvedFor(settings, range, scale);
            const std::vector<std::uint64_t> counts(scale.levelCount(), 1);
            ASSERT_EQ(rangeOf(settings, scale, counts), range) << low;
        }
    }
}

TEST(Settings, ATableMadeElsewhereStandsForTheModeThroughTheText) {
    Settings settings;
    settings.mode = Mode::Triangle;
    settings.b = 90;
    settings.c = 40;
    ColorTable elsewhere = computeMapping(settings.mode, settings.b, settings.c).table;
    elsewhere[7] = ColorEntry{200, 200, 200, 0};
    settings.table = elsewhere;
    EXPECT_TRUE(recordable(settings));  // stored with its mode and positions
    const Settings back = parseSettings(settingsText(settings));
    ASSERT_TRUE(back.table.has_value());
    EXPECT_EQ(mappingOf(back), elsewhere);
    EXPECT_EQ(back.mode, Mode::Triangle);
    // A lookup table's mapping has no mode to record.
    settings.tableName = "slices.lut";
    EXPECT_FALSE(recordable(settings));
    // What another file's settings said of that file does not go over to this picture's.
    settings.rangedFrom = "16-bit";
    settings.source = SourceFile{"a.tif", 10, "2027-01-03T00:00:00.000000000Z"};
    const Settings own = resolvedFor(settings, {3, 9}, sixteenBit());
    EXPECT_TRUE(own.rangedFrom.empty());
    EXPECT_FALSE(own.source.has_value());
    EXPECT_EQ(settingsOptions(own), "--mode triangle --b 90 --c 40 --range 3:9");
}

}  // namespace
}  // namespace greyloom
