#pragma once
// A line profile: the pixels a straight line from (x0, y0) to (x1, y1) passes, as a plot of the
// levels along it samples them.

#include <cstdint>
#include <vector>

namespace greyloom {

struct ProfilePoint {
    double distance = 0;  // from the start, along the line, in pixels
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// n = max(|x1 - x0|, |y1 - y0|) + 1 points, both ends included: point k at
// (x0 + k (x1 - x0) / (n - 1), y0 + k (y1 - y0) / (n - 1)) rounded to the nearest pixel, halves
// up, at distance k / (n - 1) of the line's length (one point, at 0, for a line of one pixel).
std::vector<ProfilePoint> profilePoints(std::int32_t x0, std::int32_t y0, std::int32_t x1,
                                        std::int32_t y1);

}  // namespace greyloom
