#include "mapping/presets.hpp"

#include <charconv>

namespace greyloom {

namespace {

constexpr std::array<ModePreset, kModeCount> kPresets{{
    {"Bright/Contrast", "bright-contrast", "Brightness", "Contrast", -255, 0, std::nullopt, 255,
     255},
    {"Binary In", "binary-in", "Lower", "Upper", 0, 0, 0, 255, 255},
    {"Binary Out", "binary-out", "Lower", "Upper", 0, 0, 0, 255, 255},
    {"Threshold In", "threshold-in", "Lower", "Upper", 0, 0, 0, 255, 255},
    {"Threshold Out", "threshold-out", "Lower", "Upper", 0, 0, 0, 255, 255},
    {"Gaussian", "gaussian", "Center", "Sigma", 0, 255, 1, 510, 255},
    {"Cosine", "cosine", "Center", "Scale", 0, 255, 2, 510, 510},
    {"Triangle", "triangle", "Center", "Slope", 0, 255, 2, 510, 510},
}};

}  // namespace

const std::array<ModePreset, kModeCount>& modePresets() { return kPresets; }

const ModePreset& presetFor(Mode op) { return kPresets[static_cast<std::size_t>(op)]; }

std::optional<Mode> parseMode(std::string_view text) {
    int index = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (ec == std::errc{} && end == text.data() + text.size()) {
        if (index >= 0 && index < kModeCount) return static_cast<Mode>(index);
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kPresets.size(); ++i) {
        if (kPresets[i].name == text) return static_cast<Mode>(i);
    }
    return std::nullopt;
}

}  // namespace greyloom
