#pragma once
// The one rule that turns a colour into a gray level: the truncated mean of its three samples.
// The sum does not depend on the order, but every caller passes red, green, blue.

#include <cstdint>

namespace greyloom {

constexpr std::uint8_t grayOf(unsigned red, unsigned green, unsigned blue) {
    return static_cast<std::uint8_t>((red + green + blue) / 3);
}

// The same rule at 16 bits, for the deeper readers' colour samples.
constexpr std::uint16_t deepGrayOf(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return static_cast<std::uint16_t>((red + green + blue) / 3);
}

// The same from the sum of three 8-bit samples (at most 765), as (sum x 21846) >> 16: exact
// there, and it keeps loops over whole rows in 16-bit lanes.
constexpr std::uint8_t grayOfSum(std::uint32_t sum) {
    return static_cast<std::uint8_t>((sum * 21846u) >> 16);
}

namespace detail {
constexpr bool grayOfSumIsTheRule() {
    for (unsigned sum = 0; sum <= 765; ++sum) {
        if (grayOfSum(sum) != grayOf(sum, 0, 0)) return false;
    }
    return true;
}
static_assert(grayOfSumIsTheRule());
}  // namespace detail

}  // namespace greyloom
