#pragma once
// Settings files and the settings a PNG Greyloom wrote carries: reading and writing them. The
// text itself is the settings' own (mapping/settings.hpp); the indexed PNG carries it in a tEXt
// chunk with the keyword "Greyloom".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "io/files/atomic_file.hpp"
#include "mapping/settings.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {

// The facts of the file `path` names now; nothing when it cannot be looked at.
std::optional<SourceFile> sourceFileOf(const std::filesystem::path& path);

// A PNG's settings chunk whose CRC does not match its bytes: ignored, with a word.
class DamagedSettings : public PictureError {
  public:
    DamagedSettings()
        : PictureError("its Greyloom settings are damaged (their CRC does not match): ignored") {}
};

// A settings file, or a PNG written by Greyloom (its "Greyloom" tEXt chunk, which Greyloom writes
// in the file's first bytes). Throws PictureError (DamagedSettings for a damaged chunk).
Settings readSettingsFile(const std::filesystem::path& path);
// The text of the "Greyloom" tEXt chunk among the PNG chunks `bytes` hold whole; nothing when
// there is none or they are no PNG. A chunk whose CRC does not match its bytes is ignored, and
// `damaged`, when given, says so.
std::optional<std::string> pngSettingsText(std::span<const std::uint8_t> bytes,
                                           bool* damaged = nullptr);
// Writes the settings' text to `path` atomically, replacing a file there only when asked; throws
// WriteError (FileExists for a file kept).
void writeSettingsFile(const std::filesystem::path& path, const Settings& settings,
                       Existing existing = Existing::Replace);

}  // namespace greyloom
