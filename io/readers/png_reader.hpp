#pragma once
// PNG through libpng, row by row (interlaced pictures pass by pass, each pixel stored where it
// belongs), straight to gray: 1- to 16-bit gray and colour, palettes, alpha ignored. libpng's
// messages never reach the terminal: errors become PictureError, warnings are dropped.

#include "io/files/byte_source.hpp"
#include "io/readers/gray_sink.hpp"
#include "picture/read_options.hpp"

namespace greyloom {

StoredFacts readPngFacts(ByteSource& source);
void decodePng(ByteSource& source, const ReadOptions& options, GraySink& sink);

}  // namespace greyloom
