#pragma once
// The working picture: one gray level per pixel, shown and written through a 256-entry table.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mapping/color_table.hpp"

namespace greyloom {

struct GrayPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Row r (0 = top) starts at r * stride(); the bytes past the width are 0, so each row is
    // also a ready 8-bit BMP row and a 32-bit aligned image scan line.
    std::vector<std::uint8_t> levels;
    ColorTable table = identityTable();

    static constexpr std::size_t strideFor(std::int32_t width) {
        return (static_cast<std::size_t>(width) + 3u) & ~std::size_t{3};
    }
    std::size_t stride() const { return strideFor(width); }
    bool empty() const { return width == 0 || height == 0; }
    std::uint8_t* row(std::int32_t r) {
        return levels.data() + static_cast<std::size_t>(r) * stride();
    }
    const std::uint8_t* row(std::int32_t r) const {
        return levels.data() + static_cast<std::size_t>(r) * stride();
    }
};

}  // namespace greyloom
