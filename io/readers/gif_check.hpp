#pragma once
// The check Qt's GIF plugin leaves out: whether the first frame is all in the file.

#include "io/files/byte_source.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {

// Throws PictureError when the first frame of the GIF in `source` is not all in the file (Qt's
// plugin shows what it got of a cut frame as if it were whole).
void checkGifFirstFrameComplete(ByteSource& source);

}  // namespace greyloom
