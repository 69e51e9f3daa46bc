#include "io/tables/preset_files.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace greyloom {
namespace {

constexpr std::string_view kExtension = ".greyloom";

}  // namespace

std::string presetNameRefusal(std::string_view name) {
    if (name.empty()) return "a preset needs a name";
    if (name.size() > 100) return "a preset's name has at most 100 bytes";
    if (name.front() == '.') return "a preset's name does not start with a dot";
    for (const char c : name) {
        if (c == '/' || static_cast<unsigned char>(c) < 32 || c == 127)
            return "a preset's name has no slash and no control character";
    }
    return {};
}

std::filesystem::path presetFile(const std::filesystem::path& folder, std::string_view name) {
    return folder / (std::string(name) + std::string(kExtension));
}

std::vector<std::string> presetNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.size() <= kExtension.size() || !file.ends_with(kExtension)) continue;
        const std::string name = file.substr(0, file.size() - kExtension.size());
        if (presetNameRefusal(name).empty() && entry.is_regular_file(ec)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path defaultPresetFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/')
        return std::filesystem::path(config) / "Greyloom" / "presets";
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        return std::filesystem::path(home) / ".config" / "Greyloom" / "presets";
    return {};
}

}  // namespace greyloom
