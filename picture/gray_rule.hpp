#pragma once
// The one rule that turns a colour into a gray level: the truncated mean of its three samples.
// The sum does not depend on the order, but every caller passes red, green, blue.

#include <cstdint>

namespace greyloom {

constexpr std::uint8_t grayOf(unsigned red, unsigned green, unsigned blue) {
    return static_cast<std::uint8_t>((red + green + blue) / 3);
}

}  // namespace greyloom
