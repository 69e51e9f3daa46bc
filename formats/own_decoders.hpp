#pragma once
// The places where Qt's plugins fall short of the gray rule or of telling a cut file from a
// whole one, handled here over the raw bytes.

#include <optional>

#include "files/byte_source.hpp"
#include "files/gray_picture.hpp"
#include "files/memory_limit.hpp"
#include "files/picture_error.hpp"

namespace greyloom {

// Throws PictureError when the first frame of the GIF in `source` is not all in the file (Qt's
// plugin shows what it got of a cut frame as if it were whole).
void checkGifFirstFrameComplete(ByteSource& source);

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
