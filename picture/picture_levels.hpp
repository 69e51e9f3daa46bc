#pragma once
// Passes over every level of a gray picture: counting them, and storing a table in them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "picture/gray_picture.hpp"

namespace greyloom {

// Entry v is the number of pixels at level v.
using Histogram = std::array<std::uint64_t, 256>;

// Counts `height` rows of `width` levels, row r starting at r * stride in `levels`; the bytes
// between a row's end and the next row are not pixels and are not counted. The rows are counted
// in one pass split across the cores. Throws std::invalid_argument when the rows do not fit
// `levels` or the stride is shorter than a row.
Histogram countLevels(std::span<const std::uint8_t> levels, std::size_t width, std::size_t height,
                      std::size_t stride);

// The histogram of the picture's pixels (not of its row padding), counted on all cores.
Histogram countLevels(const GrayPicture& picture);

// Replaces every pixel's level by the level its table entry shows and makes the table the
// identity: the picture then shows and writes what it showed before, from its pixels alone.
// The row padding stays as it was. Runs on all cores.
void bakeTable(GrayPicture& picture, const ColorTable& table);

}  // namespace greyloom
