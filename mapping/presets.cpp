#include "mapping/presets.hpp"

#include <charconv>
#include <string>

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
    // "Bright/Contrast", "threshold_in", "Threshold In" all stand for "bright-contrast" and
    // "threshold-in": the window's own labels are accepted as they read.
    std::string wanted(text);
    for (char& c : wanted) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == ' ' || c == '_' || c == '/') c = '-';
    }
    if (wanted.empty()) return std::nullopt;
    std::optional<Mode> prefixed;
    int prefixes = 0;
    for (std::size_t i = 0; i < kPresets.size(); ++i) {
        const std::string_view name = kPresets[i].name;
        if (name == wanted) return static_cast<Mode>(i);
        if (name.starts_with(wanted)) {
            prefixed = static_cast<Mode>(i);
            ++prefixes;
        }
    }
    // A unique beginning ("gauss"); "binary" could be either of two.
    return prefixes == 1 ? prefixed : std::nullopt;
}

std::string modeNames() {
    std::string list;
    for (const ModePreset& p : modePresets()) {
        if (!list.empty()) list += ", ";
        list += p.name;
    }
    return list;
}

}  // namespace greyloom
