#pragma once
// A line profile's rows: each point of the line with the source level there, its value in the
// file's units, and what the range and the mapping make of it; and their CSV, which the command
// line prints and the window's profile copies and saves.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "picture/color_table.hpp"
#include "picture/profile.hpp"
#include "picture/source_picture.hpp"

namespace greyloom {

struct ProfileRow {
    ProfilePoint point;
    std::uint32_t level = 0;  // the source level
    double value = 0;         // in the file's units
    std::uint8_t ranged = 0;  // through the range
    std::uint8_t mapped = 0;  // through the mapping
};

// The line's ends must lie on the picture (see profileRefusal).
std::vector<ProfileRow> lineProfile(const SourcePicture& picture,
                                    std::span<const std::uint8_t> rangeTable,
                                    const ColorTable& mapping, std::int32_t x0, std::int32_t y0,
                                    std::int32_t x1, std::int32_t y1);

// Why the line cannot be profiled on a picture of that size (an end beyond it), or empty.
std::string profileRefusal(std::int32_t width, std::int32_t height, std::int32_t x0,
                           std::int32_t y0, std::int32_t x1, std::int32_t y1);

// "distance,x,y,value,ranged,mapped" and a line a point; values as the picture's scale writes
// them, distances to 6 significant digits.
std::string profileCsv(std::span<const ProfileRow> rows, const SampleScale& scale);

}  // namespace greyloom
