#pragma once
// The one EXIF fact Greyloom uses: the orientation, from the TIFF structure an EXIF block holds.

#include <cstdint>
#include <span>

namespace greyloom {

// The orientation tag (0x0112) of the first directory of `tiff` (the bytes after "Exif\0\0"),
// 1 to 8; 1 when there is none or the block is malformed.
unsigned exifOrientation(std::span<const std::uint8_t> tiff);

}  // namespace greyloom
