#pragma once
// Writes a gray picture as an 8-bit BMP: 40-byte header, its 256-entry table, bottom row first.

#include <filesystem>

#include "picture/gray_picture.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {

// Replaces `path` atomically: on any failure the existing file is untouched, no temporary file
// is left behind, and WriteError says why. An empty picture is refused.
// The table written is `table`, the picture's own by default.
void writeGrayBmp(const std::filesystem::path& path, const GrayPicture& picture,
                  const ColorTable& table);
inline void writeGrayBmp(const std::filesystem::path& path, const GrayPicture& picture) {
    writeGrayBmp(path, picture, picture.table);
}

}  // namespace greyloom
