#pragma once
// Smaller copies of a gray picture, for showing it zoomed out without aliasing: each is half the
// width and height of the one before (rounded up), each pixel the mean of the picture's pixels
// under it (a 2^k square inside, fewer at an edge that cuts it short). Built once per picture, they
// let a screen show any zoom below 100 % by averaging a few pixels of the nearest one, whatever the
// picture's size, and they hold gray levels, so a new color table still applies to them as to the
// picture.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "picture/gray_picture.hpp"

namespace greyloom {

// At the picture's own depth: 8-bit (GrayLevels) or 16-bit (DeepLevels).
template <class Level>
struct BasicGrayLevels {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Rows of `width` levels, top row first, no padding. Not a vector: its zero fill would touch
    // every page on one thread before the halving writes them on all.
    std::unique_ptr<Level[]> data;

    std::size_t size() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
    std::span<const Level> levels() const { return {data.get(), size()}; }
    BasicLevelRows<Level> rows() const {
        return {data.get(), static_cast<std::size_t>(width), width, height};
    }
    const Level* row(std::int32_t r) const { return rows().row(r); }
};
using GrayLevels = BasicGrayLevels<std::uint8_t>;
using DeepLevels = BasicGrayLevels<std::uint16_t>;

// Reductions never take more than this share of the picture's own bytes: the halvings alone come
// to a third, plus a little for the rounding up of odd sizes. A narrow picture whose rounding
// would pass it gets fewer reductions, and its deepest zoom averages more pixels of the last.
inline constexpr double kReductionShare = 0.34;

// Reductions 1 (half size) to `deepest` (1 / 2^deepest) of `picture`, fewer when one reaches
// 1 x 1 or the next would bring their total past kReductionShare of the picture's bytes. Element
// k - 1 is reduction k. Rows are split across the cores.
std::vector<GrayLevels> buildReductions(const GrayPicture& picture, int deepest = 6);
// The same over any rows of levels (their stride x height levels count as the picture's).
template <class Level>
std::vector<BasicGrayLevels<Level>> buildReductions(const BasicLevelRows<Level>& picture,
                                                    int deepest = 6);

// How many of the picture's pixels a pixel of a level covers along each axis: `full` inside,
// fewer in the last column and row when the picture's edge cuts them short.
struct Coverage {
    unsigned full = 1;
    unsigned lastColumn = 1;
    unsigned lastRow = 1;
};

// One halving of `source`, each output pixel the mean of the picture pixels its inputs cover. A
// mean halfway between two levels rounds to the even one, so repeated halvings drift neither up nor
// down.
template <class Level>
BasicGrayLevels<Level> halve(const BasicLevelRows<Level>& source, const Coverage& cover = {});

}  // namespace greyloom
