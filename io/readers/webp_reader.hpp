#pragma once
// WebP through libwebp, lossy and lossless, straight to gray; alpha ignored. An animation
// shows its first frame on its canvas, the rest of the canvas in the background colour.
// libwebp decodes a whole frame at once: its RGB output (3 bytes a pixel) is counted against
// the memory limit beside the gray levels before it is made.

#include "io/files/byte_source.hpp"
#include "io/readers/gray_sink.hpp"
#include "picture/read_options.hpp"

namespace greyloom {

StoredFacts readWebpFacts(ByteSource& source);
void decodeWebp(ByteSource& source, const ReadOptions& options, GraySink& sink);

}  // namespace greyloom
