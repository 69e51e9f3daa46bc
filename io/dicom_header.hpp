#pragma once
// A DICOM part-10 file's header, read by our own walk of its elements: the picture's own
// attributes (the image pixel module, the frames, the rescale and the window) and where its
// pixel data lies. Every element up to the pixel data, every sequence and item in between, and
// the pixel data itself (its length, or each fragment of compressed data) are checked to lie
// whole in the file. Nothing else of the data set is kept: no patient data can reach a message.

#include <cstdint>
#include <optional>
#include <string>

#include "io/byte_source.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {

struct DicomHeader {
    std::string transferSyntax;
    bool bigEndian = false;     // explicit VR big endian: native samples are swapped
    bool encapsulated = false;  // compressed: the pixel data is a run of fragments
    // Native pixel data: where its value starts, and its length. Compressed: the first fragment
    // after the offset table (empty if there is none).
    std::uint64_t pixelOffset = 0;
    std::uint64_t pixelBytes = 0;
    // The image pixel module, checked: MONOCHROME1, MONOCHROME2 or RGB (JPEG 2000's YBR_RCT
    // and YBR_ICT are RGB once decoded, and so is a JPEG's YBR_FULL or YBR_FULL_422 once its
    // YCbCr is converted), 1 or 3 samples to fit, 8, 16 or 32 bits allocated, the bits stored
    // the lowest of them.
    std::string photometric;
    std::uint16_t samples = 1, planar = 0, rows = 0, columns = 0;
    std::uint16_t bitsAllocated = 8, bitsStored = 8;
    bool isSigned = false;
    std::uint32_t frames = 1;
    // The rescale and the first window, when the file has them (an enhanced multi-frame file's
    // from its functional groups).
    std::optional<double> slope, intercept, windowCentre, windowWidth;
};

// JPEG baseline (process 1) or extended (processes 2 and 4): the syntaxes whose colour streams
// may be YCbCr.
bool isJpegBaselineOrExtended(const std::string& syntax);

// Throws PictureError, naming what is wrong (truncated, corrupt, nested too deep, deflated, a
// picture of a kind not read), unless `source` holds a DICOM part-10 file as described above.
DicomHeader readDicomHeader(ByteSource& source);

}  // namespace greyloom
