#pragma once
// The published points of the perceptually uniform colour maps, for color_maps.cpp.

#include <array>

namespace greyloom::color_data {

// Red, green and blue from 0 to 1, entry 0 first.
using PublishedMap = std::array<std::array<double, 3>, 256>;

extern const PublishedMap kViridis;
extern const PublishedMap kMagma;
extern const PublishedMap kInferno;
extern const PublishedMap kCividis;

}  // namespace greyloom::color_data
