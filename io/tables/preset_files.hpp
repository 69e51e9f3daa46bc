#pragma once
// Presets of the user's own: settings files kept under a name in a folder of Greyloom's
// configuration (NAME.greyloom), which the window saves and lists and --settings NAME finds.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace greyloom {

// Why `name` cannot name a preset (empty, over 100 bytes, a control character, a '/', or a
// leading '.'), or empty: a preset's name never reaches outside its folder.
std::string presetNameRefusal(std::string_view name);

// The file of preset `name` in `folder`.
std::filesystem::path presetFile(const std::filesystem::path& folder, std::string_view name);

// The presets in `folder`, by name, sorted; none when it does not exist.
std::vector<std::string> presetNames(const std::filesystem::path& folder);

// Where the presets are: $XDG_CONFIG_HOME/Greyloom/presets, else ~/.config/Greyloom/presets, as
// the window's configuration; empty when neither variable is set.
std::filesystem::path defaultPresetFolder();

}  // namespace greyloom
