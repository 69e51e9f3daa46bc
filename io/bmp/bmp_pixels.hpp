#pragma once
// Pixel conversion: from the stored pixels of one row straight to gray levels, through lookup
// tables built once per picture. The gray level of a colour is the truncated mean
// (blue + green + red) / 3; channels of other than 8 bits are first brought to 0..255 by
// round(v × 255 / max); palette pixels take the level of their palette colour.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/bmp/bmp_header.hpp"
#include "io/files/byte_source.hpp"
#include "picture/gray_rule.hpp"

namespace greyloom::bmp {

// round(value × 255 / (2^bits − 1)) for a channel of 1 to 32 bits. Computed in double, which is
// exact here: the true quotient is never closer than 1 / 2^33 to a half, far beyond the
// rounding error of two double operations. The value is never negative, so truncating x + 0.5
// rounds it.
inline std::uint32_t scaleChannel(std::uint32_t value, std::uint32_t bits) {
    const double max = static_cast<double>((std::uint64_t{1} << bits) - 1);
    const double rounded = static_cast<double>(value) * (255.0 / max) + 0.5;
    return static_cast<std::uint32_t>(rounded);
}

// The gray level of every palette index. Indices past the palette in the file read as black, as
// in the zero-filled 256-entry colour table that Windows gives such a picture.
using PaletteGray = std::array<std::uint8_t, 256>;
PaletteGray readPaletteGray(ByteSource& source, const Plan& plan);

// The levels of every two-index pair, first index in the low byte: 8-bit pixels looked up two at
// a time. Worth its 65536 entries for pictures of a few hundred thousand pixels and more.
std::vector<std::uint16_t> pairTable(const PaletteGray& palette);

// Converts pieces of stored rows of an uncompressed picture to gray levels.
class RowConverter {
  public:
    RowConverter(const Plan& plan, const PaletteGray& palette);

    // Bytes that hold `pixels` pixels of a stored row.
    std::size_t bytesFor(std::size_t pixels) const { return (pixels * bits_ + 7) / 8; }
    // The most pixels that fit in `bytes`, a multiple of 8 so every piece starts on a byte.
    std::size_t piecePixels(std::size_t bytes) const { return bytes * 8 / bits_ / 8 * 8; }

    // Converts `pixels` pixels whose first one starts at the byte `src`.
    void convert(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) const;

  private:
    std::uint8_t levelOfPixel(std::uint32_t pixel) const;  // 16 and 32 bits, any masks

    PixelForm form_;
    std::uint32_t bits_;
    PaletteGray palette_{};
    std::vector<std::uint64_t> spread_;  // 1, 2 and 4 bits: the levels of every byte's pixels
    std::vector<std::uint16_t> pairs_;   // 8 bits, large pictures: the levels of two pixels
    std::vector<std::uint8_t> table16_;  // 16 bits, large pictures: the level of every value
    std::array<Channel, 3> channels_{};
    bool byteChannels_ = false;  // 32 bits, three 8-bit channels: no scaling
    std::array<std::vector<std::uint8_t>, 3> channelTables_;  // 32 bits: channels of 1 to 16 bits
};

}  // namespace greyloom::bmp
