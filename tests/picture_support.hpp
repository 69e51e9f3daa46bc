#pragma once
// Gray pictures drawn by a function, for the tests of what is computed from their levels.

#include <cstdint>
#include <functional>
#include <random>

#include "picture/gray_picture.hpp"

namespace greyloom::testing_support {

// level(x, y), y = 0 the top row; the row padding stays 0 as the reader leaves it.
inline GrayPicture pictureOf(std::int32_t width, std::int32_t height,
                             const std::function<int(int, int)>& level) {
    GrayPicture p;
    p.width = width;
    p.height = height;
    p.levels.assign(p.stride() * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.row(y)[x] = static_cast<std::uint8_t>(level(x, y));
    return p;
}

// Levels from a fixed seed: detail at every scale, the same on every run.
inline GrayPicture noisePicture(std::int32_t width, std::int32_t height, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> level(0, 255);
    return pictureOf(width, height, [&](int, int) { return level(random); });
}

inline GrayPicture checkerboard(std::int32_t width, std::int32_t height) {
    return pictureOf(width, height, [](int x, int y) { return (x + y) % 2 ? 255 : 0; });
}

}  // namespace greyloom::testing_support
