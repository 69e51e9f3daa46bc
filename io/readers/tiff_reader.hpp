#pragma once
// TIFF through libtiff: the first page, in strips or tiles, contiguous or planar, 1 to 16 bits
// and 32-bit float, every compression libtiff has, the stored orientation applied. Gray, RGB
// and palette pictures are read sample by sample, a strip or a row of tiles at a time; alpha is
// ignored (associated alpha is divided out of the colours first). Other photometric forms (CMYK,
// YCbCr without JPEG, CIE L*a*b*) go through libtiff's RGBA conversion. libtiff's buffers are
// counted against the memory limit before they are made; its messages never reach the
// terminal.

#include "io/files/byte_source.hpp"
#include "io/readers/gray_sink.hpp"
#include "picture/read_options.hpp"

namespace greyloom {

StoredFacts readTiffFacts(ByteSource& source);
void decodeTiff(ByteSource& source, const ReadOptions& options, GraySink& sink);

}  // namespace greyloom
