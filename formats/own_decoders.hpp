#pragma once
// The two places where Qt's plugins fall short of the gray rule or of telling a cut file from a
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

// PBM/PGM/PPM with more than 8 bits per sample (a maximum above 255), which Qt's plugin cuts to
// 8 bits by truncation: decoded here with each sample reduced to nearest, v x 255 / maximum.
// nullopt for every other PNM picture, which Qt reads as it is. The picture must fit `limit`.
std::optional<GrayPicture> decodeDeepPnm(ByteSource& source, const MemoryLimit& limit);

}  // namespace greyloom
