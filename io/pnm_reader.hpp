#pragma once
// PGM and PPM read here over the raw bytes: Qt's plugin cuts deep samples by truncation and
// refuses large pictures.

#include <optional>

#include "io/byte_source.hpp"
#include "picture/gray_picture.hpp"
#include "picture/memory_limit.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {

// The header of a PGM or PPM file (plain or binary); nullopt for any other file, PBM included.
// Throws PictureError for a header no picture can have.
struct PnmHeader {
    std::uint64_t width = 0, height = 0, maximum = 0;
    bool colour = false, binary = false;
    std::uint64_t dataStart = 0;  // the first byte after the header
};
std::optional<PnmHeader> readPnmHeader(ByteSource& source);

// PGM and PPM pictures of any maximum sample value, decoded here with each sample reduced to
// nearest, v x 255 / maximum: Qt's plugin cuts samples of more than 8 bits by truncation and
// refuses pictures of more than 32767 pixels a side. nullopt for PBM, which Qt reads as it is.
// The picture must fit `limit`.
std::optional<GrayPicture> decodePnm(ByteSource& source, const MemoryLimit& limit);

}  // namespace greyloom
