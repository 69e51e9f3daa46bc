/*
 * Walks the first directory of a TIFF block in the block's own byte order and falls back to 1 for
 * whatever it cannot use.
 */
#include "io/readers/exif.hpp"

namespace greyloom {

unsigned exifOrientation(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8) return 1;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
        const std::uint32_t a = tiff[at], b = tiff[at + 1];
        // Bytes 01 12 read as 0x0112 in big-endian order, 0x1201 in little-endian.
        return little ? a | b << 8 : a << 8 | b;
    };
    const auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42) return 1;
    const std::size_t directory = u32(4);
    // At least 8 bytes are present, so the subtraction cannot wrap; the two-byte entry count must
    // fit.
    if (directory > tiff.size() - 2) return 1;
    const std::uint32_t entries = u16(directory);
    for (std::uint32_t i = 0; i < entries; ++i) {
        // With the directory at 8, entries start at 10, 22, 34.
        const std::size_t at = directory + 2 + 12 * std::size_t{i};
        if (at > tiff.size() - 12) return 1;
        if (u16(at) != 0x0112) continue;
        // A SHORT, held in the first two bytes of the value field.
        const std::uint32_t value = u16(at + 2) == 3 ? u16(at + 8) : 1;
        // The first orientation entry decides: a value of 0 or 9 gives 1, and no later entry is
        // tried.
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

}  // namespace greyloom
