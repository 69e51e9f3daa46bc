#pragma once
// Per-mode slider presets: captions, ranges and starting positions, applied in a fixed order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mapping/transfer.hpp"

namespace greyloom {

struct ModePreset {
    std::string_view item;    // the radio item's text
    std::string_view name;    // the command-line name
    std::string_view label1;  // title of the first slider
    std::string_view label2;  // title of the second slider
    std::int32_t brightMin;
    std::int32_t brightPosition;
    std::optional<std::int32_t> contrastMin;  // empty: left as the previous mode set it
    std::int32_t contrastMax;
    std::int32_t contrastPosition;
};

inline constexpr std::int32_t kBrightMax = 255;  // never changed by a preset

const std::array<ModePreset, kModeCount>& modePresets();
const ModePreset& presetFor(Mode op);

// Accepts an index "0".."7", a command-line name such as "gaussian" or the window's label
// ("Gaussian", "Bright/Contrast", "Threshold In") in any case, or a unique beginning of a name
// ("gauss").
std::optional<Mode> parseMode(std::string_view text);

// The modes' command-line names, ", " between them, as a refusal lists them.
std::string modeNames();

}  // namespace greyloom
