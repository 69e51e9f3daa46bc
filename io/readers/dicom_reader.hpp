#pragma once
// DICOM through GDCM: files with the "DICM" preamble, MONOCHROME1, MONOCHROME2 and RGB (by the
// gray rule), 8, 16 or 32 bits allocated, signed or unsigned, native or in any transfer syntax
// GDCM decodes (JPEG, JPEG lossless, JPEG-LS, JPEG 2000, RLE). Unsigned data with no rescale
// keeps its levels (16 bits allocated: 0..2^BitsStored - 1); everything else reads as float in
// the file's units (Rescale Slope and Intercept applied, e.g. Hounsfield). The first Window
// Center/Width is the starting range; MONOCHROME1 shows inverted; frames are pages. The header
// is our own walk (dicom_header.hpp), native frames are copied from the file, and GDCM only
// decodes compressed ones, in a child process that a malformed stream can crash or hang
// without harm.

#include "io/files/byte_source.hpp"
#include "io/readers/gray_sink.hpp"
#include "picture/read_options.hpp"

namespace greyloom {

StoredFacts readDicomFacts(ByteSource& source);
// Frame options.page of the picture into `sink`; only that frame is decoded.
void decodeDicom(ByteSource& source, const ReadOptions& options, GraySink& sink);

}  // namespace greyloom
