#pragma once
// The gray levels a screen shows of a picture at any zoom: above 100 % each picture pixel is a
// square of screen pixels; below, each screen pixel is the mean of the picture area it covers,
// taken from the picture's reductions, so a fine pattern averages out instead of aliasing.

#include <cstddef>
#include <cstdint>
#include <span>

#include "picture/gray_picture.hpp"
#include "view/gray_reductions.hpp"

namespace greyloom {

// Where a picture lies on the screen: its top-left corner at (originX, originY), `zoom` screen
// pixels per picture pixel. Screen pixel (sx, sy) shows the picture around the point
// ((sx + 0.5 - originX) / zoom, (sy + 0.5 - originY) / zoom), the pixel's centre.
struct ScreenPlacement {
    double zoom = 1;
    std::int32_t originX = 0;
    std::int32_t originY = 0;
    friend bool operator==(const ScreenPlacement&, const ScreenPlacement&) = default;
};

// Screen pixels [left, right) x [top, bottom).
struct ScreenRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool empty() const { return left >= right || top >= bottom; }
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The screen pixels that show a width x height picture: those whose centre lies on it, and at
// least one row and column, however small the picture is on the screen.
ScreenRect coveredPixels(std::int32_t width, std::int32_t height, const ScreenPlacement& placement);

// Writes the levels that the screen pixels of `area` (a part of coveredPixels) show: the row of
// screen y starts at out + (y - area.top) * outStride with column area.left. `reductions` are
// buildReductions(picture); with fewer of them, a deep zoom averages more pixels of the last one.
void renderZoomed(const GrayPicture& picture, std::span<const GrayLevels> reductions,
                  const ScreenPlacement& placement, const ScreenRect& area, std::uint8_t* out,
                  std::size_t outStride);
// The same over any rows of levels, 8 or 16 bits, and their reductions.
template <class Level>
void renderZoomed(const BasicLevelRows<Level>& picture,
                  std::span<const BasicGrayLevels<Level>> reductions,
                  const ScreenPlacement& placement, const ScreenRect& area, Level* out,
                  std::size_t outStride);

}  // namespace greyloom
