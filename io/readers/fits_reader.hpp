#pragma once
// FITS through cfitsio: the primary HDU's image, or the first image extension when the primary
// holds none (tile-compressed images too). BITPIX 8 and unsigned 16-bit data (BITPIX 16 with
// BZERO 32768) keep their levels; every other type, and any image with a BLANK value, reads as
// float in physical units (BZERO and BSCALE applied), with BLANK and NaN counted as missing. The
// first stored row is the bottom one. A cube's planes (NAXIS3 and beyond) are its pages.

#include "io/files/byte_source.hpp"
#include "io/readers/gray_sink.hpp"
#include "picture/read_options.hpp"

namespace greyloom {

StoredFacts readFitsFacts(ByteSource& source);
// Page options.page of the image into `sink`.
void decodeFits(ByteSource& source, const ReadOptions& options, GraySink& sink);

}  // namespace greyloom
