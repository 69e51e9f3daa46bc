#pragma once
// What a BMP file's headers say about it, as stored: shared by the reader's public face and its
// header parser.

#include <cstdint>
#include <string>

namespace greyloom {

struct BmpInfo {
    std::uint32_t headerSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;  // negative: rows stored top row first
    std::uint16_t bitsPerPixel = 0;
    std::uint32_t compression = 0;
    std::string compressionName;    // e.g. "none", "RLE8", "bit fields", "JPEG", "Huffman 1D"
    std::uint32_t paletteSize = 0;  // palette entries actually present in the file
    std::uint32_t pixelOffset = 0;
};

}  // namespace greyloom
