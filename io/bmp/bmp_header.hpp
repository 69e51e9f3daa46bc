#pragma once
// The headers of a BMP file: what they say (readHeader) and, when the reader can decode what they
// describe, exactly how the pixels lie in the file (planDecoding). Both check every size against
// the file with 64-bit arithmetic before anything is allocated.

#include <array>
#include <cstdint>
#include <string>

#include "io/bmp/bmp_info.hpp"
#include "io/files/byte_source.hpp"

namespace greyloom::bmp {

// The largest gray picture the reader makes: stride × height bytes. It is the most an 8-bit BMP
// can describe in its 32-bit file-size field (1078 bytes of headers and table, then the rows), so
// every picture that opens can be written back.
inline constexpr std::uint64_t kMaxGrayBytes = 0xFFFF'FFFFull - 1078;

// An RLE stream of L bytes may describe at most kRleFloorPixels + kRlePixelsPerByte × L pixels.
// Explicit runs cover at most 127.5 pixels per byte (255 pixels per 2-byte code); the factor
// leaves room for pictures of which up to seven eighths are skipped by end-of-line, delta and
// end-of-picture codes, while a tiny hostile stream can never claim more than a few megabytes.
inline constexpr std::uint64_t kRleFloorPixels = std::uint64_t{1} << 22;
inline constexpr std::uint64_t kRlePixelsPerByte = 1024;

enum class HeaderKind { Core, Os2, Windows };  // 12 bytes; 16 to 64 bytes; 40, 52, 56, 108, 124

enum class Compression : std::uint32_t {
    None = 0,
    Rle8 = 1,
    Rle4 = 2,
    BitFields = 3,  // Windows headers; Huffman 1D in an OS/2 2.x header
    Jpeg = 4,       // Windows headers; RLE24 in an OS/2 2.x header
    Png = 5,
    AlphaBitFields = 6,
    Cmyk = 11,
    CmykRle8 = 12,
    CmykRle4 = 13,
};

// Everything the headers say, as stored, and where the parts of the file begin.
struct Header {
    BmpInfo info;
    HeaderKind kind = HeaderKind::Windows;
    std::uint64_t fileSize = 0;
    std::uint16_t planes = 1;
    std::uint32_t colorsUsed = 0;          // 0 when the header has no such field
    std::array<std::uint32_t, 3> masks{};  // red, green, blue, when the file stores them
    bool hasMasks = false;
    std::uint64_t paletteOffset = 0;      // just after the headers and any separate masks
    std::uint32_t paletteEntryBytes = 4;  // 3 after a 12-byte core header

    Compression compression() const { return static_cast<Compression>(info.compression); }
};

// Reads the file and info headers. Throws PictureError only when they cannot be read at all: too
// short, not "BM", or a header size that belongs to no known header.
Header readHeader(ByteSource& source);

enum class PixelForm { Indexed, Rgb16, Rgb24, Rgb32, Rle8, Rle4 };

// One colour channel of a 16- or 32-bit pixel: (pixel >> shift) & ((1 << bits) - 1).
struct Channel {
    std::uint32_t shift = 0;
    std::uint32_t bits = 0;  // 0: the channel is absent and reads 0
};

// A picture the reader can decode, fully checked against the file.
struct Plan {
    PixelForm form = PixelForm::Indexed;
    std::int32_t width = 0;   // > 0
    std::int32_t height = 0;  // > 0, rows counted from the top of the gray picture
    bool topDown = false;
    std::uint32_t bitsPerPixel = 0;
    std::uint64_t pixelOffset = 0;
    std::uint64_t rowBytes = 0;     // a stored row with its padding (uncompressed forms)
    std::uint64_t streamBytes = 0;  // RLE: from the pixel offset to the end of the file
    std::uint64_t paletteOffset = 0;
    std::uint32_t paletteEntryBytes = 4;
    std::uint32_t paletteEntries = 0;   // to read, at most 256; missing entries are black
    std::array<Channel, 3> channels{};  // red, green, blue (16 and 32 bits)
};

// Decides whether and how the picture can be decoded; throws PictureError with the reason if not.
Plan planDecoding(const Header& header);

}  // namespace greyloom::bmp
