#pragma once
// Writes a gray picture as an 8-bit BMP: 40-byte header, its 256-entry table, bottom row first.

#include <filesystem>

#include "files/gray_picture.hpp"
#include "files/picture_error.hpp"

namespace greyloom {

// Replaces `path` atomically: on any failure the existing file is untouched, no temporary file
// is left behind, and WriteError says why. An empty picture is refused.
void writeGrayBmp(const std::filesystem::path& path, const GrayPicture& picture);

}  // namespace greyloom
