#pragma once
// Colour tables: after the mapping, the 256 mapped levels may be shown and written through
// colours instead of gray (density slicing). The mapping stays a gray table; the colours come
// last, as the palette of the file and the screen's colours.

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "picture/color_table.hpp"

namespace greyloom {

// The built-in tables by the names the command line and settings files use; "gray" is the
// identity, what every picture had before colours.
inline constexpr std::array<std::string_view, 9> kColorsNames = {
    "gray", "inverted", "fire", "ice", "spectrum", "viridis", "magma", "inferno", "cividis"};

// The built-in table of that name (any letter case); nothing for another name.
std::optional<ColorTable> builtInColors(std::string_view name);

// Entry i: the colour of the level `mapping` gives level i (a gray table's, read from its red).
ColorTable colored(const ColorTable& mapping, const ColorTable& colors);

// Whether `colors` shows every level as its own gray.
bool isGray(const ColorTable& colors);

}  // namespace greyloom
