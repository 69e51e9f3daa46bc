#pragma once
// GIF through giflib: the first frame placed on the logical screen, which gives the picture's
// size; the screen outside the frame shows the background colour. The first frame's
// transparency is ignored, as alpha is everywhere: each pixel shows its index's colour. The
// frames are pages: a later one shows the screen as an animation leaves it by then, each frame
// drawn over the last (its transparent pixels keep what is below) and disposed of as it asks.

#include "io/files/byte_source.hpp"
#include "io/readers/gray_sink.hpp"
#include "picture/read_options.hpp"

namespace greyloom {

StoredFacts readGifFacts(ByteSource& source);
void decodeGif(ByteSource& source, const ReadOptions& options, GraySink& sink);

}  // namespace greyloom
