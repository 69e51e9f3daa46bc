/*
 * Gathers a histogram of a picture's pixels, and rewrites those pixels through a 256-entry lookup,
 * handing out ranges of rows through parallelFor.
 */
#include "files/picture_levels.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "mapping/parallel.hpp"

namespace greyloom {

Histogram countLevels(const GrayPicture& picture) {
    if (picture.empty()) return Histogram{};
    return countLevels(picture.levels, static_cast<std::size_t>(picture.width),
                       static_cast<std::size_t>(picture.height), picture.stride());
}

void bakeTable(GrayPicture& picture, const ColorTable& table) {
    std::array<std::uint8_t, 256> level{};
    for (std::size_t v = 0; v < level.size(); ++v) level[v] = shownLevel(table[v]);
    const auto width = static_cast<std::size_t>(picture.width);
    const auto height = static_cast<std::size_t>(picture.height);
    // About a million pixels a piece: a width of 4000 gives 1048576 / 4001 = 262 rows. The + 1
    // keeps a width of 0 from dividing by zero.
    const std::size_t rowsPerPiece = std::max<std::size_t>(1, (std::size_t{1} << 20) / (width + 1));
    parallelFor(height, rowsPerPiece, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t r = begin; r < end; ++r) {
            std::uint8_t* row = picture.row(static_cast<std::int32_t>(r));
            for (std::size_t x = 0; x < width; ++x) row[x] = level[row[x]];
        }
    });
    // Reset last, so `table` may be picture.table itself: its entries are already in `level` by
    // now.
    picture.table = identityTable();
}

}  // namespace greyloom
