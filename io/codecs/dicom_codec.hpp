#pragma once
// GDCM's codecs for compressed DICOM pixel data live in a module of their own, greyloom-dicom.so,
// loaded by the helper program greyloom-decode when it decodes a compressed frame: merely linking
// GDCM costs every process 20 ms at start (it builds its whole data dictionary), which no other
// picture should pay. The module's one entry takes the file's bytes through a callback and decodes
// one frame.

#include <cstddef>
#include <cstdint>

extern "C" {

struct GreyloomDicomBytes {
    void* context;
    std::uint64_t size;
    // Copies `count` bytes at `offset` to `out`; 0 on success.
    int (*read)(void* context, std::uint64_t offset, void* out, std::size_t count);
};

// The frame wanted and the picture as the file's header says it is: GDCM must see it alike.
struct GreyloomDicomFrame {
    std::uint32_t frame, columns, rows, samples, bitsAllocated;
    std::uint8_t* out;  // bytes of decoded samples, little-endian
    std::size_t bytes;
};

// 0 when the frame was decoded into `out`.
using GreyloomDicomDecode = int (*)(const GreyloomDicomBytes* bytes,
                                    const GreyloomDicomFrame* frame);
}
