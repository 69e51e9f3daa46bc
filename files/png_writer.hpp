#pragma once
// Writes a gray picture as an indexed PNG: 8-bit palette indices that are the gray levels, and a
// 256-entry palette that is the picture's table, so a viewer shows the mapped picture while the
// levels stay as they were, as in the 8-bit BMP.

#include <filesystem>

#include "files/gray_picture.hpp"
#include "files/picture_error.hpp"

namespace greyloom {

// True when `path` ends in ".png", in any letter case: such a name is written as PNG.
bool namesPng(const std::filesystem::path& path);

// Replaces `path` atomically, as writeGrayBmp does: on any failure the existing file is
// untouched, and WriteError says why. An empty picture is refused.
void writeGrayPng(const std::filesystem::path& path, const GrayPicture& picture);

// The writer the name asks for: PNG for a name ending in ".png", the 8-bit BMP for any other.
void writeGrayPicture(const std::filesystem::path& path, const GrayPicture& picture);

}  // namespace greyloom
