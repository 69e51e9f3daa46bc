#pragma once
// Opens a picture of any format Greyloom knows as a gray picture. BMP files, recognised by their
// first bytes, go to the project's own reader; PNG, JPEG, TIFF, GIF, WebP and PBM/PGM/PPM go
// through Qt's image plugins. Every input is untrusted: the size in the header is checked against
// the gray picture's limit before anything is decoded, and a file the plugin cannot decode
// completely (truncated, corrupt) raises PictureError with the plugin's reason.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "io/bmp_reader.hpp"
#include "io/picture_formats.hpp"
#include "picture/gray_picture.hpp"
#include "picture/memory_limit.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {

struct PictureInfo {
    PictureFormat format = PictureFormat::Bmp;
    std::int32_t width = 0;   // upright, once the stored orientation is applied
    std::int32_t height = 0;  // for BMP as stored: negative when the rows run top to bottom
    std::string orientation;  // "none", "rotated 90", "mirrored", ... (not BMP)
    std::optional<BmpInfo> bmp;
};

// The header's facts; throws PictureError when the header cannot be read.
PictureInfo readPictureInfo(const std::filesystem::path& path);

// The picture as gray levels with the identity table: (blue + green + red) / 3 truncated on 8-bit
// channels, 16-bit channels first reduced to 8 bits (v x 255 / 65535, to nearest), gray pictures
// keep their levels, alpha is ignored. A multi-page picture gives its first page; a stored
// orientation (EXIF) is applied, so photos stand upright. The gray picture must fit `limit`, and
// so must each colour picture Qt decodes on the way. Open errors name the file.
GrayPicture readPictureAsGray(const std::filesystem::path& path,
                              const MemoryLimit& limit = defaultMemoryLimit());
// With progress (bytes of the gray picture) and cancelling (ReadCancelled, between bands).
GrayPicture readPictureAsGray(const std::filesystem::path& path, const ReadOptions& options);

// The same over bytes already in memory (standard input, tests, fuzzing).
PictureInfo decodePictureInfo(std::span<const std::uint8_t> bytes);
GrayPicture decodePictureAsGray(std::span<const std::uint8_t> bytes,
                                const MemoryLimit& limit = defaultMemoryLimit());
GrayPicture decodePictureAsGray(std::span<const std::uint8_t> bytes, const ReadOptions& options);

// What Qt's readers may allocate for one decoded picture, in MiB: the same cap as the gray
// picture's.
int decoderAllocationLimitMiB(const MemoryLimit& limit);

}  // namespace greyloom
