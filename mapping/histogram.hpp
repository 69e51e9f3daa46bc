#pragma once
// The counts of a gray picture's levels, the counts its levels take through a table, and the
// figures a user reads off both.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "mapping/color_table.hpp"

namespace greyloom {

// Entry v is the number of pixels at level v.
using Histogram = std::array<std::uint64_t, 256>;

// Counts `height` rows of `width` levels, row r starting at r * stride in `levels`; the bytes
// between a row's end and the next row are not pixels and are not counted. The rows are counted
// in one pass split across the cores. Throws std::invalid_argument when the rows do not fit
// `levels` or the stride is shorter than a row.
Histogram countLevels(std::span<const std::uint8_t> levels, std::size_t width, std::size_t height,
                      std::size_t stride);

// The gray level a table entry shows: what a reader of the written file sees for that entry.
constexpr std::uint8_t shownLevel(const ColorEntry& e) {
    return static_cast<std::uint8_t>((e.blue + e.green + e.red) / 3);
}

// The histogram of the levels `in` takes through `table`. O(256); allocates nothing.
void mapHistogram(const Histogram& in, const ColorTable& table, Histogram& out);

struct LevelFigures {
    std::uint64_t pixels = 0;      // all counts together
    double mean = 0;               // 0 for no pixels
    double standardDeviation = 0;  // of the whole population
    std::uint8_t median = 0;       // the lowest level with at least half the pixels at or below
    double shareAtZero = 0;        // fraction, 0 to 1, of the pixels at level 0
    double shareAt255 = 0;         // and at level 255
    friend bool operator==(const LevelFigures&, const LevelFigures&) = default;
};

// O(256); allocates nothing.
LevelFigures figuresOf(const Histogram& counts);

// The lowest level L with count(0..L) * denominator >= numerator * total: the point below which
// the share numerator / denominator of the pixels lies. 0 for an empty histogram.
std::uint8_t lowestLevelReaching(const Histogram& counts, std::uint64_t numerator,
                                 std::uint64_t denominator);

// The highest level H with count(H..255) * denominator >= numerator * total: the same point
// seen from the bright end. 255 for an empty histogram.
std::uint8_t highestLevelReaching(const Histogram& counts, std::uint64_t numerator,
                                  std::uint64_t denominator);

}  // namespace greyloom
