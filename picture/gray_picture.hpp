#pragma once
// The working picture: one gray level per pixel, shown and written through a 256-entry table.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "picture/color_table.hpp"

namespace greyloom {

// Rows of levels held elsewhere: row r starts at data + r * stride (counted in levels). How every
// pass that reads a picture or one of its reductions sees it, 8-bit (LevelRows) or 16-bit
// (DeepRows).
template <class Level>
struct BasicLevelRows {
    const Level* data = nullptr;
    std::size_t stride = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    const Level* row(std::int32_t r) const { return data + static_cast<std::size_t>(r) * stride; }
    // Row r with `count` levels: the width, or the whole stride with the padding.
    std::span<const Level> rowBytes(std::int32_t r, std::size_t count) const {
        return {row(r), count};
    }
};
using LevelRows = BasicLevelRows<std::uint8_t>;
using DeepRows = BasicLevelRows<std::uint16_t>;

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
    LevelRows rows() const { return {levels.data(), stride(), width, height}; }
};

// A width x height picture with every level and all padding 0 and the identity table, made by
// every reader once the file has shown it can fill it. Throws PictureError when the memory
// cannot be had. The caller has checked the size against the memory limit.
GrayPicture allocateGrayPicture(std::int32_t width, std::int32_t height);

}  // namespace greyloom
