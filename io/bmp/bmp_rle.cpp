#include "io/bmp/bmp_rle.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "io/bmp/bmp_loops.hpp"

namespace greyloom::bmp {

namespace {

using u8 = std::uint8_t;

// The levels of the 8 indices at src, as one word in memory order.
inline std::uint64_t lookup8x(const u8* src, const u8* levels) {
    return std::uint64_t{levels[src[0]]} | std::uint64_t{levels[src[1]]} << 8 |
           std::uint64_t{levels[src[2]]} << 16 | std::uint64_t{levels[src[3]]} << 24 |
           std::uint64_t{levels[src[4]]} << 32 | std::uint64_t{levels[src[5]]} << 40 |
           std::uint64_t{levels[src[6]]} << 48 | std::uint64_t{levels[src[7]]} << 56;
}

constexpr std::uint64_t kSpread = 0x0101010101010101ull;

// Writes a run of n ≥ 1 pixels at d, whose pattern repeats every 8 bytes; `room` is how many
// bytes of the row follow d. Where the row has room, the run is written in whole words, 16 or 64
// bytes for the common lengths, and so may spill past its end: the stream moves only right and
// up, so every pixel after the run in its row is written again later, by the stream or as a
// skipped pixel. This spares the branches of a byte-exact fill, which cost more than the stores.
inline void writeRun(u8* d, std::uint64_t pattern, std::uint32_t n, std::uint32_t room) {
    if (n <= 64 && room >= 64) {  // the common lengths, without a loop
        std::memcpy(d, &pattern, 8);
        std::memcpy(d + 8, &pattern, 8);
        if (n > 16) {
            for (std::uint32_t k = 16; k < 64; k += 8) std::memcpy(d + k, &pattern, 8);
        }
        return;
    }
    if (room >= ((n + 7) & ~7u)) {
        for (std::uint32_t k = 0; k < n; k += 8) std::memcpy(d + k, &pattern, 8);
        return;
    }
    std::uint32_t k = 0;
    for (; k + 8 <= n; k += 8) std::memcpy(d + k, &pattern, 8);
    for (; k < n; ++k) d[k] = static_cast<u8>(pattern >> (8 * (k & 7)));
}

// The stream's bytes, taken in order through views of the source.
class Stream {
  public:
    Stream(ByteSource& source, std::uint64_t begin, std::uint64_t end, const ReadWatch& watch)
        : source_(source), watch_(watch), pos_(begin), end_(end), viewStart_(begin) {}

    // Bytes of the current view after the last ones taken: they may be read ahead.
    std::size_t readable() const { return viewSize_ - static_cast<std::size_t>(pos_ - viewStart_); }

    // The next n bytes (n ≤ 257), or nullptr when fewer are left.
    const u8* take(std::size_t n) {
        if (pos_ - viewStart_ + n <= viewSize_) {
            const u8* p = view_ + (pos_ - viewStart_);
            pos_ += n;
            return p;
        }
        if (end_ - pos_ < n) return nullptr;
        watch_.advance(pos_ - viewStart_);
        viewStart_ = pos_;
        viewSize_ =
            static_cast<std::size_t>(std::min<std::uint64_t>(end_ - pos_, source_.maxView()));
        view_ = source_.at(pos_, viewSize_);
        // The stream is read strictly in order: the next view's bytes can be on their way.
        source_.willNeed(pos_ + viewSize_, source_.maxView());
        pos_ += n;
        return view_;
    }

  private:
    ByteSource& source_;
    const ReadWatch& watch_;
    std::uint64_t pos_;
    std::uint64_t end_;
    const u8* view_ = nullptr;
    std::uint64_t viewStart_;
    std::size_t viewSize_ = 0;
};

std::string where(std::uint32_t x, std::uint32_t y) {
    return "at column " + std::to_string(x) + " of row " + std::to_string(y) +
           " (rows counted from the bottom)";
}

const char* nameOf(bool four) { return four ? "RLE4" : "RLE8"; }

[[noreturn]] void refuseTruncated(bool four, std::uint32_t x, std::uint32_t y) {
    throw PictureError(std::string("the file is truncated: the ") + nameOf(four) + " stream ends " +
                           where(x, y) + ", before its end-of-picture code",
                       ErrorKind::Truncated);
}

[[noreturn]] void refuseDelta(bool four, const u8* delta, std::uint32_t x, std::uint32_t y,
                              std::uint32_t width, std::uint32_t height) {
    throw PictureError(std::string("the ") + nameOf(four) + " stream is corrupt: a delta of (" +
                       std::to_string(delta[0]) + ", " + std::to_string(delta[1]) + ") " +
                       where(x, y) + " moves outside the " + std::to_string(width) + " x " +
                       std::to_string(height) + " picture");
}

// The level tables a literal is looked up in: `levels` of single indices, and `wide`, the levels
// of two pixels at a time (of every index pair in RLE8, of both pixels of a byte in RLE4).
struct LiteralTables {
    const u8* levels;
    const std::uint16_t* wide;
};

// Converts a literal of `pixels` indices at src to levels at dst.
using Literal = void (*)(const u8* __restrict src, u8* __restrict dst, std::uint32_t pixels,
                         const LiteralTables& tables);

// Eight lookups per store; the loops are kept scalar, since a vectorised gather only costs more
// on literals of a few dozen pixels.
GREYLOOM_SCALAR
void literal8(const u8* __restrict src, u8* __restrict dst, std::uint32_t pixels,
              const LiteralTables& tables) {
    const u8* levels = tables.levels;
    std::uint32_t k = 0;
    for (; k + 8 <= pixels; k += 8) {
        const std::uint64_t out = lookup8x(src + k, levels);
        std::memcpy(dst + k, &out, 8);
    }
    GREYLOOM_NO_VECTORIZE
    for (; k < pixels; ++k) dst[k] = levels[src[k]];
}

// The same 16 pixels at a time: reads up to 15 bytes past the literal and writes up to 15 pixels
// past it, which are written again later (see writeRun).
GREYLOOM_SCALAR
void literal8Ahead(const u8* __restrict src, u8* __restrict dst, std::uint32_t pixels,
                   const LiteralTables& tables) {
    for (std::uint32_t k = 0; k < pixels; k += 16) {
        const std::uint64_t a = lookup8x(src + k, tables.levels);
        const std::uint64_t b = lookup8x(src + k + 8, tables.levels);
        std::memcpy(dst + k, &a, 8);
        std::memcpy(dst + k + 8, &b, 8);
    }
}

GREYLOOM_SCALAR
void literal8AheadPairs(const u8* __restrict src, u8* __restrict dst, std::uint32_t pixels,
                        const LiteralTables& tables) {
    for (std::uint32_t k = 0; k < pixels; k += 16) {
        const std::uint64_t a = pairWord(src + k, tables.wide);
        const std::uint64_t b = pairWord(src + k + 8, tables.wide);
        std::memcpy(dst + k, &a, 8);
        std::memcpy(dst + k + 8, &b, 8);
    }
}

// RLE4, 16 pixels at a time, the levels of both pixels of a byte at once: reads up to 7 bytes
// past the literal and writes up to 15 pixels past it.
GREYLOOM_SCALAR
void literal4Ahead(const u8* __restrict src, u8* __restrict dst, std::uint32_t pixels,
                   const LiteralTables& tables) {
    const std::uint16_t* nibbles = tables.wide;
    auto word = [nibbles](const u8* s) {
        return std::uint64_t{nibbles[s[0]]} | std::uint64_t{nibbles[s[1]]} << 16 |
               std::uint64_t{nibbles[s[2]]} << 32 | std::uint64_t{nibbles[s[3]]} << 48;
    };
    for (std::uint32_t k = 0; k < pixels; k += 16) {
        const std::uint64_t a = word(src + k / 2);
        const std::uint64_t b = word(src + k / 2 + 4);
        std::memcpy(dst + k, &a, 8);
        std::memcpy(dst + k + 8, &b, 8);
    }
}

GREYLOOM_SCALAR
void literal4(const u8* __restrict src, u8* __restrict dst, std::uint32_t pixels,
              const LiteralTables& tables) {
    const u8* levels = tables.levels;
    for (std::uint32_t k = 0; k + 1 < pixels; k += 2) {
        dst[k] = levels[src[k / 2] >> 4];
        dst[k + 1] = levels[src[k / 2] & 15];
    }
    if ((pixels & 1) != 0) dst[pixels - 1] = levels[src[pixels / 2] >> 4];
}

// The stream, decoded with the literal routines chosen for the picture: `Ahead` where the stream
// and the row leave room to read and write past the literal, `Exact` elsewhere. They are
// template arguments, so that the calls stay direct.
template <Literal Exact, Literal Ahead>
void decodeStream(ByteSource& source, const Plan& plan, const PaletteGray& palette,
                  const LiteralTables& tables, GrayPicture& picture, const ReadWatch& watch) {
    const bool four = plan.form == PixelForm::Rle4;
    const auto width = static_cast<std::uint32_t>(plan.width);
    const auto height = static_cast<std::uint32_t>(plan.height);

    // Pixels the stream skips (end of line, delta, end of picture) are given the level of index 0
    // as they are skipped, so every pixel is written about once.
    std::uint32_t x = 0;
    std::uint32_t y = 0;  // the stored row, 0 = bottom
    auto rowOf = [&](std::uint32_t stored) {
        return picture.row(static_cast<std::int32_t>(height - 1 - stored));
    };
    // Fills from (x, y) up to, not including, (toX, toY).
    auto skipTo = [&](std::uint32_t toX, std::uint32_t toY) {
        for (; y < toY && y < height; ++y, x = 0) std::memset(rowOf(y) + x, palette[0], width - x);
        if (y < height && toX > x) std::memset(rowOf(y) + x, palette[0], toX - x);
        x = toX;
    };

    Stream stream(source, plan.pixelOffset, plan.pixelOffset + plan.streamBytes, watch);
    u8* row = rowOf(0);
    while (y < height) {
        const u8* code = stream.take(2);
        if (code == nullptr) {
            if (y == height - 1 && x == width) break;  // every pixel is decoded
            refuseTruncated(four, x, y);
        }
        const std::uint32_t count = code[0];
        const std::uint32_t value = code[1];
        if (count != 0) {  // a run of one index (RLE8) or of two alternating indices (RLE4)
            // Pixels past the end of the row are dropped (see bmp_rle.hpp).
            const std::uint32_t n = std::min(count, width - x);
            if (n == 0) continue;
            const std::uint64_t pattern =
                four
                    ? kSpread / 0x101 *
                          static_cast<std::uint64_t>(palette[value >> 4] | palette[value & 15] << 8)
                    : kSpread * palette[value];
            writeRun(row + x, pattern, n, width - x);
            x += n;
            continue;
        }
        if (value == 0) {  // end of line
            skipTo(0, y + 1);
            if (y < height) row = rowOf(y);
        } else if (value == 1) {  // end of picture
            break;
        } else if (value == 2) {  // delta: move right and up
            const u8* d = stream.take(2);
            if (d == nullptr) refuseTruncated(four, x, y);
            if (d[0] > width - x || d[1] > height - 1 - y)
                refuseDelta(four, d, x, y, width, height);
            const std::uint32_t toX = x + d[0];
            skipTo(d[1] == 0 ? toX : 0, y + d[1]);
            skipTo(toX, y);
            row = rowOf(y);
        } else {  // a literal of `value` indices, padded to an even number of bytes
            const std::uint32_t pixels = value;
            const std::uint32_t bytes = four ? (pixels + 1) / 2 : pixels;
            // With its pad byte; a file may end without the last one.
            const u8* s = stream.take(bytes + (bytes & 1));
            if (s == nullptr && (s = stream.take(bytes)) == nullptr) refuseTruncated(four, x, y);
            // All its bytes are read; the pixels past the end of the row are dropped.
            const std::uint32_t n = std::min(pixels, width - x);
            const bool ahead = stream.readable() >= 16 && width - x >= ((n + 15) & ~15u);
            if (n == 0) {
            } else if (ahead) {
                Ahead(s, row + x, n, tables);
            } else {
                Exact(s, row + x, n, tables);
            }
            x += n;
        }
    }
    skipTo(0, height);  // whatever the stream did not reach
}

}  // namespace

void decodeRle(ByteSource& source, const Plan& plan, const PaletteGray& palette,
               GrayPicture& picture, const ReadWatch& watch) {
    const bool four = plan.form == PixelForm::Rle4;
    // RLE4: the levels of both pixels of every byte.
    std::array<std::uint16_t, 256> nibbles{};
    if (four) {
        for (std::uint32_t b = 0; b < 256; ++b) {
            nibbles[b] = static_cast<std::uint16_t>(palette[b >> 4] | palette[b & 15] << 8);
        }
        decodeStream<literal4, literal4Ahead>(source, plan, palette,
                                              {palette.data(), nibbles.data()}, picture, watch);
        return;
    }
    // Large RLE8 pictures look literals up two pixels at a time.
    const auto pixels =
        static_cast<std::uint64_t>(plan.width) * static_cast<std::uint64_t>(plan.height);
    if (pixels < (std::uint64_t{1} << 18)) {
        decodeStream<literal8, literal8Ahead>(source, plan, palette, {palette.data(), nullptr},
                                              picture, watch);
        return;
    }
    const std::vector<std::uint16_t> pairs = pairTable(palette);
    decodeStream<literal8, literal8AheadPairs>(source, plan, palette,
                                               {palette.data(), pairs.data()}, picture, watch);
}

}  // namespace greyloom::bmp
