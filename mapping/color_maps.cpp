#include "mapping/color_maps.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

#include "mapping/color_maps_data.hpp"

namespace greyloom {
namespace {

ColorEntry rgb(int r, int g, int b) {
    return ColorEntry{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                      static_cast<std::uint8_t>(r), 0};
}

ColorTable fromPublished(const color_data::PublishedMap& points) {
    ColorTable table{};
    const auto byte = [](double v) { return static_cast<int>(std::lround(v * 255)); };
    for (std::size_t i = 0; i < 256; ++i)
        table[i] = rgb(byte(points[i][0]), byte(points[i][1]), byte(points[i][2]));
    return table;
}

// 32 control points spread over the 256 entries, each entry the straight line between the two
// it falls between (rounded down, the last point held to the end): ImageJ's Fire and Ice, the
// tables microscopists know by these names (ImageJ is in the public domain).
using ControlPoints = std::array<std::array<int, 32>, 3>;

constexpr ControlPoints kFire = {{
    {0,   0,   1,   25,  49,  73,  98,  122, 146, 162, 173, 184, 195, 207, 217, 229,
     240, 252, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   14,  35,  57,
     79, 101, 117, 133, 147, 161, 175, 190, 205, 219, 234, 248, 255, 255, 255, 255},
    {0, 61, 96, 130, 165, 192, 220, 227, 210, 181, 151, 122, 93, 64,  35,  5,
     0, 0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   35,  98, 160, 223, 255},
}};

constexpr ControlPoints kIce = {{
    {0,   0,   0,   0,   0,   0,   19,  29,  50,  48,  79,  112, 134, 158, 186, 201,
     217, 229, 242, 250, 250, 250, 250, 251, 250, 250, 250, 250, 251, 251, 243, 230},
    {156, 165, 176, 184, 190, 196, 193, 184, 171, 162, 146, 125, 107, 93, 81, 87,
     92,  97,  95,  93,  93,  90,  85,  69,  64,  54,  47,  35,  19,  0,  4,  0},
    {140, 147, 158, 166, 170, 176, 209, 220, 234, 225, 236, 246, 250, 251, 250, 250,
     245, 230, 230, 222, 202, 180, 163, 142, 123, 114, 106, 94,  84,  64,  26,  27},
}};

ColorTable fromControlPoints(const ControlPoints& points) {
    ColorTable table{};
    for (int i = 0; i < 256; ++i) {
        // Entry i lies at i / 8 of the way along the points.
        const int from = i / 8, to = std::min(from + 1, 31);
        const int part = i % 8;
        std::array<int, 3> c{};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& p = points[k];
            c[k] = (p[static_cast<std::size_t>(from)] * (8 - part) +
                    p[static_cast<std::size_t>(to)] * part) /
                   8;
        }
        table[static_cast<std::size_t>(i)] = rgb(c[0], c[1], c[2]);
    }
    return table;
}

// Every hue at full saturation and value, red at both ends (hue i/255 of the circle), as
// ImageJ's Spectrum.
ColorTable spectrum() {
    ColorTable table{};
    for (int i = 0; i < 256; ++i) {
        const double h = (i == 255 ? 0.0 : i / 255.0) * 6;
        const int sector = static_cast<int>(h);
        const double f = h - sector;
        const int up = static_cast<int>(f * 255 + 0.5),
                  down = static_cast<int>((1 - f) * 255 + 0.5);
        switch (sector) {
            case 0:
                table[static_cast<std::size_t>(i)] = rgb(255, up, 0);
                break;
            case 1:
                table[static_cast<std::size_t>(i)] = rgb(down, 255, 0);
                break;
            case 2:
                table[static_cast<std::size_t>(i)] = rgb(0, 255, up);
                break;
            case 3:
                table[static_cast<std::size_t>(i)] = rgb(0, down, 255);
                break;
            case 4:
                table[static_cast<std::size_t>(i)] = rgb(up, 0, 255);
                break;
            default:
                table[static_cast<std::size_t>(i)] = rgb(255, 0, down);
                break;
        }
    }
    return table;
}

ColorTable inverted() {
    ColorTable table{};
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = rgb(255 - i, 255 - i, 255 - i);
    return table;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == y;
           });
}

}  // namespace

std::optional<ColorTable> builtInColors(std::string_view name) {
    if (sameName(name, "gray")) return identityTable();
    if (sameName(name, "inverted")) return inverted();
    if (sameName(name, "fire")) return fromControlPoints(kFire);
    if (sameName(name, "ice")) return fromControlPoints(kIce);
    if (sameName(name, "spectrum")) return spectrum();
    if (sameName(name, "viridis")) return fromPublished(color_data::kViridis);
    if (sameName(name, "magma")) return fromPublished(color_data::kMagma);
    if (sameName(name, "inferno")) return fromPublished(color_data::kInferno);
    if (sameName(name, "cividis")) return fromPublished(color_data::kCividis);
    return std::nullopt;
}

ColorTable colored(const ColorTable& mapping, const ColorTable& colors) {
    ColorTable out{};
    for (std::size_t i = 0; i < 256; ++i) out[i] = colors[mapping[i].red];
    return out;
}

bool isGray(const ColorTable& colors) { return colors == identityTable(); }

}  // namespace greyloom
