#pragma once
// PBM, PGM and PPM, read over the raw bytes.

#include <optional>

#include "io/files/byte_source.hpp"
#include "io/readers/gray_sink.hpp"
#include "picture/gray_picture.hpp"
#include "picture/memory_limit.hpp"
#include "picture/picture_error.hpp"
#include "picture/read_options.hpp"

namespace greyloom {

// The header of a PBM, PGM or PPM file (plain or binary); nullopt for any other file. Throws
// PictureError for a header no picture can have.
struct PnmHeader {
    std::uint64_t width = 0, height = 0, maximum = 0;  // maximum: 1 for PBM
    bool bitmap = false, colour = false, binary = false;
    std::uint64_t dataStart = 0;  // the first byte after the header
};
std::optional<PnmHeader> readPnmHeader(ByteSource& source);

// PBM, PGM and PPM pictures of any maximum sample value: up to 255 each sample scaled to nearest,
// v x 255 / maximum (in PBM, 1 is black and 0 white); above, the samples as they are, at 16 bits
// (colour: the truncated mean of the three). A plain file cut inside its last number is
// refused. The picture must fit options.limit.
void decodePnm(ByteSource& source, const ReadOptions& options, GraySink& sink);

}  // namespace greyloom
