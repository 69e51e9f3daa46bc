#pragma once
// cfitsio's side of the FITS reader, which only the helper program greyloom-decode runs, from a
// module of its own (greyloom-fits.so) that it loads for FITS jobs alone (cfitsio brings some
// thirty libraries, a network stack among them): the image HDU's facts, and one page's samples
// as they are held, row by row.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "io/files/byte_source.hpp"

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

// The facts as the helper says them to the reader, one line: "WIDTH HEIGHT PAGES HELD".
inline std::string factsLine(const FitsImageFacts& f) {
    return std::to_string(f.width) + " " + std::to_string(f.height) + " " +
           std::to_string(f.pages) + " " + std::to_string(static_cast<int>(f.held));
}
inline std::optional<FitsImageFacts> factsOfLine(const std::string& line) {
    FitsImageFacts f;
    unsigned long long pages = 0;
    int held = -1;
    if (std::sscanf(line.c_str(), "%d %d %llu %d", &f.width, &f.height, &pages, &held) != 4 ||
        f.width <= 0 || f.height <= 0 || pages == 0 || held < 0 || held > 2)
        return std::nullopt;
    f.pages = pages;
    f.held = static_cast<FitsHeld>(held);
    return f;
}

// The first image HDU of two axes or more, its data not checked (a cut file still tells its
// header). Throws PictureError.
FitsImageFacts fitsImageFacts(ByteSource& source);

// What reading a page gives, row by row, so that neither side ever holds the page whole.
struct FitsRows {
    // Gets the facts; false: no rows are read (a page the image has not, one refused).
    std::function<bool(const FitsImageFacts&)> start;
    // Each row's samples, width of fitsSampleBytes(held) each, in turn: the stored rows from the
    // first (the bottom one), or from the last with `upright`.
    std::function<void(const std::uint8_t*)> row;
    bool upright = false;
};

// Opens the image once, refusing one whose data the file does not hold, and reads page `page`'s
// rows into `rows`. Returns the facts; throws PictureError.
FitsImageFacts readFitsPage(ByteSource& source, std::uint64_t page, const FitsRows& rows);

// The module's two functions, as its one entry gives them.
struct FitsCodec {
    FitsImageFacts (*facts)(ByteSource& source) = nullptr;
    FitsImageFacts (*readPage)(ByteSource& source, std::uint64_t page,
                               const FitsRows& rows) = nullptr;
};

}  // namespace greyloom

extern "C" const greyloom::FitsCodec* greyloom_fits_codec();
