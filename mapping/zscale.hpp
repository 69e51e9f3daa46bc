#pragma once
// IRAF's zscale, as its numdisplay port defines it: a display range from a grid sample of the
// picture, around a line fitted to the sorted sample with rejection, its slope steepened by the
// contrast. Fast on any size: it reads at most 1000 pixels.

#include <cstdint>
#include <vector>

#include "mapping/display_range.hpp"
#include "picture/source_picture.hpp"

namespace greyloom {

inline constexpr double kZscaleContrast = 0.25;

// The sample: every stride-th pixel of every stride-th row of the picture as shown, top row
// first, stride = max(1, floor(sqrt((rows - 1)(columns - 1) / 1000))), the first 1000 kept,
// sorted. A float picture's NaN and infinite samples (held as level 0) are left out, and with
// them its lowest level.
std::vector<double> zscaleSample(const SourcePicture& picture);

// z1 = max(min, median - (c - 1) slope / contrast), z2 = min(max, median + (n - c) slope /
// contrast), c = floor((n - 1) / 2), the slope fitted by least squares with 2.5-sigma rejection
// (each rejected run grown by max(1, floor(0.01 n)) samples, at most 5 rounds, stopped when fewer
// than max(5, floor(0.5 n)) remain, the sample's minimum and maximum then). In the sample's
// units; {0, 0} for an empty sample.
struct ZscaleLimits {
    double z1 = 0, z2 = 0;
};
ZscaleLimits zscaleLimits(std::vector<double> sample, double contrast = kZscaleContrast);

// The picture's zscale range in its levels (z1 and z2 to the nearest level).
DisplayRange zscaleRange(const SourcePicture& picture, double contrast = kZscaleContrast);

}  // namespace greyloom
