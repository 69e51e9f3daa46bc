#pragma once
// Writing a gray picture: the one entry that picks the format, and the refusals both writers
// share. Every write replaces its target atomically: on any failure the existing file is
// untouched, and WriteError says why.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "io/files/atomic_file.hpp"
#include "picture/gray_picture.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {

enum class WriteFormat : std::uint8_t {
    FromName,  // PNG for a name ending in ".png" in any letter case, the 8-bit BMP otherwise
    Bmp,
    Png,
};

// The format a name asks for: ".bmp" and ".png" in any letter case; nothing for another name.
std::optional<WriteFormat> formatOfName(const std::filesystem::path& path);

// The levels of `picture` with `table` as the file's table (the picture's own by default). A PNG
// carries `note` (the settings that made it) in a "Greyloom" tEXt chunk; a BMP has no room for it.
void writePicture(const std::filesystem::path& path, const GrayPicture& picture,
                  const ColorTable& table, WriteFormat format = WriteFormat::FromName,
                  Existing existing = Existing::Replace, std::string_view note = {});
inline void writePicture(const std::filesystem::path& path, const GrayPicture& picture,
                         WriteFormat format = WriteFormat::FromName) {
    writePicture(path, picture, picture.table, format);
}

// For the writers: throws WriteError("cannot write NAME: why").
[[noreturn]] void refuseWrite(const std::filesystem::path& path, const std::string& why);
// Refuses a picture with a negative size or no pixels, before the target is touched.
void refuseEmptyPicture(const std::filesystem::path& path, const GrayPicture& picture);
// Refuses a picture whose levels are fewer than its rows need.
void refuseIncompletePicture(const std::filesystem::path& path, const GrayPicture& picture);

}  // namespace greyloom
