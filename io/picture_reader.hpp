#pragma once
// Opens a picture of any format Greyloom knows as a gray picture, recognised by its first bytes:
// BMP and PBM/PGM/PPM through our own readers, PNG, JPEG, TIFF, GIF and WebP through their own
// libraries. Every input is untrusted: the size in the header is checked against the gray
// picture's limit before anything is decoded, the picture is made only once its first rows have
// decoded, and a file that cannot be decoded completely (truncated, corrupt) raises PictureError
// with the decoder's reason.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "io/bmp_reader.hpp"
#include "io/gray_sink.hpp"
#include "io/picture_formats.hpp"
#include "picture/gray_picture.hpp"
#include "picture/memory_limit.hpp"
#include "picture/picture_error.hpp"
#include "picture/picture_levels.hpp"
#include "picture/read_options.hpp"
#include "picture/source_picture.hpp"

namespace greyloom {

struct PictureInfo {
    PictureFormat format = PictureFormat::Bmp;
    std::int32_t width = 0;   // upright, once the stored orientation is applied
    std::int32_t height = 0;  // for BMP as stored: negative when the rows run top to bottom
    std::string orientation;  // "none", "rotated 90", "mirrored", ... (not BMP)
    SampleDepth depth = SampleDepth::Eight;
    std::uint64_t pages = 1;  // a TIFF's directories, a FITS cube's planes
    std::optional<BmpInfo> bmp;
};

// The header's facts; throws PictureError when the header cannot be read.
PictureInfo readPictureInfo(const std::filesystem::path& path);

// The picture at its own depth (SourcePicture): (blue + green + red) / 3 truncated on the
// channels at their depth, gray pictures keep their samples, alpha is ignored; 16-bit files (and
// PGM/PPM with a maximum above 255) at 16 bits, 32-bit float TIFF as 16-bit steps over its data.
// readPictureAsGray gives its gray levels through the default display range (an 8-bit picture's
// levels as they are) with the identity table. A multi-page picture gives its first page; a stored
// orientation (EXIF, TIFF) is applied, so photos stand upright. The gray picture must fit
// `limit`, and so must what a decoder needs on the way. Open errors name the file.
GrayPicture readPictureAsGray(const std::filesystem::path& path,
                              const MemoryLimit& limit = defaultMemoryLimit());
// With progress (bytes of the gray picture) and cancelling (ReadCancelled, between bands).
GrayPicture readPictureAsGray(const std::filesystem::path& path, const ReadOptions& options);

// The same over a file already open, which a caller looked at first.
GrayPicture readPictureAsGray(ByteSource& source, const ReadOptions& options);

SourcePicture readPictureAsSource(const std::filesystem::path& path, const ReadOptions& options);
SourcePicture readPictureAsSource(ByteSource& source, const ReadOptions& options);

// The same over bytes already in memory (standard input, tests, fuzzing).
PictureInfo decodePictureInfo(std::span<const std::uint8_t> bytes);
GrayPicture decodePictureAsGray(std::span<const std::uint8_t> bytes,
                                const MemoryLimit& limit = defaultMemoryLimit());
GrayPicture decodePictureAsGray(std::span<const std::uint8_t> bytes, const ReadOptions& options);
SourcePicture decodePictureAsSource(std::span<const std::uint8_t> bytes,
                                    const ReadOptions& options);

// The counts of the picture's levels at its depth, counted as the rows are decoded: the picture
// is never held (a band of rows at most), so a picture far larger than the memory limit can be
// counted. A float picture, whose levels depend on its whole data, is read first.
SourceCounts countPictureLevels(const std::filesystem::path& path, const ReadOptions& options);
SourceCounts countPictureLevels(std::span<const std::uint8_t> bytes, const ReadOptions& options);

}  // namespace greyloom
