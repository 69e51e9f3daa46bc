// The colour tables against the values they are published with, the composition with a
// mapping, colour lookup-table files, and colours in a settings file.

#include "mapping/color_maps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "io/tables/lut_formats.hpp"
#include "io/tables/settings_file.hpp"
#include "mapping/transfer.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {
namespace {

struct Rgb {
    int r, g, b;
};

Rgb rgbOf(const ColorEntry& e) { return {e.red, e.green, e.blue}; }

// A published point (0..1) as a byte, to the nearest.
Rgb published(double r, double g, double b) {
    const auto byte = [](double v) { return static_cast<int>(std::lround(v * 255)); };
    return {byte(r), byte(g), byte(b)};
}

struct Entry {
    const char* name;
    int index;
    Rgb expected;
};

// First, middle and last entries. The matplotlib maps' points are as published in matplotlib's
// listed colour maps; fire and ice are ImageJ's control points 0, 16 and 31 (entry 8k is
// point k), spectrum the hues red, green and blue at thirds of the way.
const std::vector<Entry>& entries() {
    static const std::vector<Entry> all = {
        {"gray", 0, {0, 0, 0}},
        {"gray", 128, {128, 128, 128}},
        {"gray", 255, {255, 255, 255}},
        {"inverted", 0, {255, 255, 255}},
        {"inverted", 128, {127, 127, 127}},
        {"inverted", 255, {0, 0, 0}},
        {"fire", 0, {0, 0, 0}},
        {"fire", 128, {240, 79, 0}},
        {"fire", 255, {255, 255, 255}},
        {"fire", 4, {0, 0, 30}},  // halfway from point 0 to 61, rounded down
        {"ice", 0, {0, 156, 140}},
        {"ice", 128, {217, 92, 245}},
        {"ice", 255, {230, 0, 27}},
        {"spectrum", 0, {255, 0, 0}},
        {"spectrum", 85, {0, 255, 0}},
        {"spectrum", 170, {0, 0, 255}},
        {"spectrum", 255, {255, 0, 0}},
        {"viridis", 0, published(0.267004, 0.004874, 0.329415)},
        {"viridis", 128, published(0.127568, 0.566949, 0.550556)},
        {"viridis", 255, published(0.993248, 0.906157, 0.143936)},
        {"magma", 0, published(0.001462, 0.000466, 0.013866)},
        {"magma", 128, published(0.716387, 0.214982, 0.475290)},
        {"magma", 255, published(0.987053, 0.991438, 0.749504)},
        {"inferno", 0, published(0.001462, 0.000466, 0.013866)},
        {"inferno", 128, published(0.735683, 0.215906, 0.330245)},
        {"inferno", 255, published(0.988362, 0.998364, 0.644924)},
        {"cividis", 0, published(0.000000, 0.135112, 0.304751)},
        {"cividis", 128, published(0.488697, 0.485318, 0.471008)},
        {"cividis", 255, published(0.995737, 0.909344, 0.217772)},
    };
    return all;
}

TEST(ColorMaps, EntriesAreThePublishedValues) {
    for (const Entry& e : entries()) {
        SCOPED_TRACE(std::string(e.name) + " " + std::to_string(e.index));
        const std::optional<ColorTable> table = builtInColors(e.name);
        ASSERT_TRUE(table.has_value());
        const Rgb got = rgbOf((*table)[static_cast<std::size_t>(e.index)]);
        EXPECT_EQ(got.r, e.expected.r);
        EXPECT_EQ(got.g, e.expected.g);
        EXPECT_EQ(got.b, e.expected.b);
        EXPECT_EQ((*table)[static_cast<std::size_t>(e.index)].reserved, 0);
    }
    // viridis' well-known ends, #440154 and #fde725.
    const ColorTable viridis = *builtInColors("Viridis");
    EXPECT_EQ(rgbOf(viridis[0]).r, 0x44);
    EXPECT_EQ(rgbOf(viridis[255]).b, 0x25);
    EXPECT_FALSE(builtInColors("jet").has_value());
    EXPECT_FALSE(builtInColors("").has_value());
    EXPECT_TRUE(isGray(*builtInColors("GRAY")));
    for (const std::string_view name : kColorsNames) EXPECT_TRUE(builtInColors(name).has_value());
}

TEST(ColorMaps, ColoredGivesEachLevelTheColourOfItsMappedLevel) {
    const ColorTable colors = *builtInColors("fire");
    const ColorTable mapping = computeMapping(Mode::BinaryIn, 100, 150).table;
    const ColorTable table = colored(mapping, colors);
    EXPECT_EQ(table[99], colors[0]);
    EXPECT_EQ(table[120], colors[255]);
    EXPECT_EQ(colored(mapping, identityTable()), mapping);  // gray: the mapping as it is
}

TEST(ColorMaps, ALookupTableFileGivesItsThreePlanes) {
    std::vector<std::uint8_t> bytes(768);
    for (std::size_t v = 0; v < 256; ++v) {
        bytes[v] = static_cast<std::uint8_t>(v);
        bytes[256 + v] = static_cast<std::uint8_t>(255 - v);
        bytes[512 + v] = static_cast<std::uint8_t>(v / 2);
    }
    const ColorTable table = parseColorsLut(bytes);
    EXPECT_EQ(rgbOf(table[10]).r, 10);
    EXPECT_EQ(rgbOf(table[10]).g, 245);
    EXPECT_EQ(rgbOf(table[10]).b, 5);
    for (const std::size_t size : {0U, 767U, 769U, 800U}) {
        SCOPED_TRACE(size);
        try {
            parseColorsLut(std::vector<std::uint8_t>(size));
            ADD_FAILURE() << "accepted";
        } catch (const PictureError& e) {
            EXPECT_NE(std::string(e.what()).find(std::to_string(size) + " bytes; expected 768"),
                      std::string::npos)
                << e.what();
        }
    }
}

// ImageJ's other two forms give the same table as the raw one: the 800-byte NIH Image file with
// its "ICOL" header, and a text table of 256 rows (an index or not, a header or not, spaces,
// tabs or commas); a text table of another length is refused.
TEST(ColorMaps, NihImageAndTextTablesGiveTheRawTable) {
    std::vector<std::uint8_t> raw(768);
    for (std::size_t v = 0; v < 256; ++v) {
        raw[v] = static_cast<std::uint8_t>(v);
        raw[256 + v] = static_cast<std::uint8_t>(255 - v);
        raw[512 + v] = static_cast<std::uint8_t>(v * 7);
    }
    const ColorTable expected = parseColorsLut(raw);
    std::vector<std::uint8_t> nih = {'I', 'C', 'O', 'L', 0, 1, 1, 0, 0, 0, 0, 255};
    nih.resize(32, 0);
    nih.insert(nih.end(), raw.begin(), raw.end());
    const auto text = [&](bool index, bool header, const char* between, const char* newline) {
        std::string t = header ? std::string("Index") + between + "Red" + between + "Green" +
                                     between + "Blue" + newline
                               : std::string();
        for (std::size_t v = 0; v < 256; ++v) {
            if (index) t += std::to_string(v) + between;
            t += std::to_string(raw[v]) + between + std::to_string(raw[256 + v]) + between +
                 std::to_string(raw[512 + v]) + newline;
        }
        return std::vector<std::uint8_t>(t.begin(), t.end());
    };
    const struct {
        const char* form;
        std::vector<std::uint8_t> bytes;
    } forms[] = {
        {"NIH Image", nih},
        {"r g b", text(false, false, " ", "\n")},
        {"index, header, tabs", text(true, true, "\t", "\n")},
        {"commas, CRLF", text(false, true, ",", "\r\n")},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.form);
        EXPECT_EQ(parseColorsLut(f.bytes), expected);
    }
    std::vector<std::uint8_t> short_ = text(false, false, " ", "\n");
    short_.resize(short_.size() / 2);
    EXPECT_THROW(parseColorsLut(short_), PictureError);
    std::vector<std::uint8_t> fewColours = nih;
    fewColours[6] = 0;
    fewColours[7] = 128;
    EXPECT_THROW(parseColorsLut(fewColours), PictureError);
}

// Every mode's record comes back whole; colours go by name when built in, else with their
// palette.
TEST(SettingsFile, RoundTripOfEveryModeAndTheColours) {
    for (int m = 0; m < kModeCount; ++m) {
        SCOPED_TRACE(m);
        Settings r;
        r.mode = static_cast<Mode>(m);
        r.b = 100;
        r.c = m == 0 ? 200 : 150;
        r.range = RangeChoice{RangeChoice::Kind::Values, 12, 4000};
        r.colorsName = m % 2 == 0 ? "gray" : "magma";
        r.colors = *builtInColors(r.colorsName);
        const std::string text = settingsText(r);
        EXPECT_EQ(text.find("palette"), std::string::npos);
        EXPECT_EQ(text.find("colors = ") != std::string::npos, m % 2 == 1);
        const Settings back = parseSettings(text);
        EXPECT_EQ(back.mode, r.mode);
        EXPECT_EQ(back.b, r.b);
        EXPECT_EQ(back.c, r.c);
        ASSERT_TRUE(back.range.has_value());
        EXPECT_EQ(back.range->low, 12);
        EXPECT_EQ(back.range->high, 4000);
        EXPECT_EQ(mappingOf(back), mappingOf(r));
        EXPECT_FALSE(back.table);  // the mode's own: no table from elsewhere
        EXPECT_EQ(back.colors, r.colors);
        EXPECT_EQ(back.colorsName, r.colorsName);
    }
    // A table from a file travels whole, under the file's name (made safe for one line).
    Settings r;
    for (std::size_t v = 0; v < 256; ++v)
        r.colors[v] =
            ColorEntry{static_cast<std::uint8_t>(v), 7, static_cast<std::uint8_t>(v ^ 1), 0};
    r.colorsName = "my #1\nslices.lut";
    const std::string text = settingsText(r);
    EXPECT_NE(text.find("colors = my _1_slices.lut\npalette = "), std::string::npos) << text;
    const Settings back = parseSettings(text);
    EXPECT_EQ(back.colors, r.colors);
    EXPECT_EQ(back.colorsName, "my _1_slices.lut");
    EXPECT_NE(settingsOptions(back).find("--colors 'my _1_slices.lut'"), std::string::npos)
        << settingsOptions(back);

    // A colour name this version does not know, without its palette: refused.
    std::string unknown = settingsText(r);
    unknown.erase(unknown.find("palette = "), 256 * 6 + 11);
    EXPECT_THROW(parseSettings(unknown), PictureError);
    std::string shortPalette = settingsText(r);
    shortPalette.erase(shortPalette.find("palette = ") + 10, 2);
    EXPECT_THROW(parseSettings(shortPalette), PictureError);
    // Without a colors line: gray, as files made before colours.
    Settings plain;
    const std::string plainText = settingsText(plain);
    EXPECT_EQ(plainText.find("colors"), std::string::npos);
    EXPECT_TRUE(isGray(parseSettings(plainText).colors));
}

}  // namespace
}  // namespace greyloom
