#include "picture/profile.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace greyloom {

std::vector<ProfilePoint> profilePoints(std::int32_t x0, std::int32_t y0, std::int32_t x1,
                                        std::int32_t y1) {
    const std::int64_t dx = std::int64_t{x1} - x0, dy = std::int64_t{y1} - y0;
    const std::int64_t steps = std::max(std::llabs(dx), std::llabs(dy));
    const double length = std::hypot(static_cast<double>(dx), static_cast<double>(dy));
    std::vector<ProfilePoint> points;
    points.reserve(static_cast<std::size_t>(steps) + 1);
    // Rounded halves up in whole numbers, exactly, not in doubles.
    const auto along = [steps](std::int64_t start, std::int64_t d, std::int64_t k) {
        if (steps == 0) return start;
        // start + floor(k d / steps + 1/2) = start + floor((2 k d + steps) / (2 steps)).
        const std::int64_t num = 2 * k * d + steps, den = 2 * steps;
        const std::int64_t q = num / den;
        return start + ((num % den != 0 && (num < 0)) ? q - 1 : q);
    };
    for (std::int64_t k = 0; k <= steps; ++k) {
        ProfilePoint p;
        p.x = static_cast<std::int32_t>(along(x0, dx, k));
        p.y = static_cast<std::int32_t>(along(y0, dy, k));
        p.distance =
            steps == 0 ? 0.0 : length * static_cast<double>(k) / static_cast<double>(steps);
        points.push_back(p);
    }
    return points;
}

}  // namespace greyloom
