#pragma once
// The structure of a DICOM file walked before GDCM parses it: Debian's GDCM stops the program on
// an assertion for some cut or malformed files, so a file reaches it only once every element up
// to the pixel data, every sequence and item in between, and the pixel data itself (its length,
// or each fragment of an encapsulated one) are known to lie whole in the file.

#include <cstdint>
#include <optional>
#include <string>

#include "io/byte_source.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {

struct DicomLayout {
    bool encapsulated = false;     // compressed: the pixel data is a run of fragments
    std::uint64_t pixelBytes = 0;  // native pixel data: its length
    // The image pixel module as the file states it.
    std::string photometric;
    std::optional<std::uint16_t> samples, rows, columns, bitsAllocated, bitsStored, highBit,
        representation;
};

// Throws PictureError, naming what is wrong (truncated, corrupt, nested too deep, deflated, an
// image pixel module GDCM would not take), unless the file in `source` is a DICOM part-10 file
// whose structure lies whole in it and whose pixels are MONOCHROME1, MONOCHROME2 or RGB (or a
// JPEG 2000 colour transform of RGB), of 8, 16 or 32 bits allocated.
DicomLayout checkDicomStructure(ByteSource& source);

}  // namespace greyloom
