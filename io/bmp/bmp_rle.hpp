#pragma once
// Decoding of RLE8 and RLE4 pixel streams straight into gray levels.
//
// The stream is decoded as Windows does: into a picture whose pixels all start as palette index
// 0, so pixels the stream never sets (skipped by end-of-line, delta or an early end-of-picture
// code) show the gray level of palette entry 0. A run or literal that passes the end of its row
// is cut there: its pixels past the row's end are dropped and decoding goes on in the same row,
// as the common decoders do (some encoders let the last run of a row cover the row's padding).
// A delta that moves outside the picture is refused as corrupt rather than clipped or wrapped. A
// stream that ends before its end-of-picture code is refused as truncated unless every row has
// been decoded by then.

#include "io/bmp/bmp_header.hpp"
#include "io/bmp/bmp_pixels.hpp"
#include "io/files/byte_source.hpp"
#include "picture/gray_picture.hpp"
#include "picture/read_watch.hpp"

namespace greyloom::bmp {

// `picture` has the plan's size; every row is written in full. `watch` hears of every view of
// the stream taken.
void decodeRle(ByteSource& source, const Plan& plan, const PaletteGray& palette,
               GrayPicture& picture, const ReadWatch& watch = {});

}  // namespace greyloom::bmp
