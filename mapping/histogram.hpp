#pragma once
// The counts a gray picture's levels take through a table, and the figures a user reads off
// the counts.

#include <array>
#include <cstdint>

#include "picture/color_table.hpp"
#include "picture/picture_levels.hpp"

namespace greyloom {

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
