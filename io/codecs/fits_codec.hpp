#pragma once
// cfitsio's side of the FITS reader, which only the helper program greyloom-decode runs: the
// image HDU's facts, and one page's samples as they are held.

#include <cstddef>
#include <cstdint>

#include "io/byte_source.hpp"

namespace greyloom {

// How the samples are held: bytes, unsigned 16-bit levels, or floats in physical units (BLANK
// and NaN as NaN).
enum class FitsHeld : std::uint8_t { Eight, Sixteen, Float };

inline std::size_t fitsSampleBytes(FitsHeld held) {
    return held == FitsHeld::Eight ? 1 : held == FitsHeld::Sixteen ? 2 : 4;
}

struct FitsImageFacts {
    std::int32_t width = 0, height = 0;
    std::uint64_t pages = 1;
    FitsHeld held = FitsHeld::Float;
};

// The first image HDU of two axes or more; with `checkData`, one whose data the file does not
// hold is refused. Throws PictureError.
FitsImageFacts fitsImageFacts(ByteSource& source, bool checkData);

// Page `page` of that image into `out` (`bytes` long): its rows as stored, the first the
// bottom one, each of width samples of fitsSampleBytes(held). Throws PictureError.
void readFitsPage(ByteSource& source, std::uint64_t page, std::uint8_t* out, std::size_t bytes);

}  // namespace greyloom
