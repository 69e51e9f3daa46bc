#pragma once
// A gray picture's 256-entry color table, in the on-disk BMP entry layout.

#include <array>
#include <cstdint>

#include "picture/gray_rule.hpp"

namespace greyloom {

struct ColorEntry {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t reserved = 0;
    friend bool operator==(const ColorEntry&, const ColorEntry&) = default;
};
static_assert(sizeof(ColorEntry) == 4);

using ColorTable = std::array<ColorEntry, 256>;

// Entry i shows gray level i: the table of every freshly opened picture.
constexpr ColorTable identityTable() {
    ColorTable table{};
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(i);
        table[static_cast<std::size_t>(i)] = ColorEntry{level, level, level, 0};
    }
    return table;
}

// The gray level a table entry shows: what a reader of the written file sees for that entry.
constexpr std::uint8_t shownLevel(const ColorEntry& e) { return grayOf(e.red, e.green, e.blue); }

}  // namespace greyloom
