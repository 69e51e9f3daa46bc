/*
 * Judges from a GIF's block structure, without decoding it, whether the first frame can be
 * complete, and decodes PNM pictures to 8-bit gray. The GIF check walks from block to block by
 * absolute offset. For PNM, decodePnm takes the header from readPnmHeader, compares the announced
 * size with the memory limit and the file's length, and only then allocates and reads samples.
 * Plain samples come through the PnmTokens cursor, binary ones straight from a running offset. An
 * empty optional means a kind not handled here; a malformed file throws PictureError.
 */
#include "formats/own_decoders.hpp"

#include <string>

namespace greyloom {
namespace {

std::string str(std::uint64_t v) { return std::to_string(v); }

// The block walks below rely on this bound check: a length that points past the end of the file
// ends in an error at the next read.
std::uint8_t byteAt(ByteSource& source, std::uint64_t offset) {
    if (offset >= source.size()) {
        throw PictureError("the GIF picture is truncated: its first frame ends past byte " +
                           str(source.size()));
    }
    return *source.at(offset, 1);
}

// Skips a chain of data sub-blocks (each a length byte and that many bytes, ended by a 0);
// adds the bytes of data they hold to `dataBytes`.
std::uint64_t skipSubBlocks(ByteSource& source, std::uint64_t at, std::uint64_t& dataBytes) {
    // Ends on any input, since `at` grows by at least 1 a round and byteAt throws at the end of
    // the file. Bytes 02 aa bb 00 at offset 20 add 2 to dataBytes and return 24, just past the
    // closing 0.
    for (;;) {
        const std::uint8_t n = byteAt(source, at);
        at += 1 + std::uint64_t{n};
        dataBytes += n;
        if (n == 0) return at;
    }
}

std::uint64_t le16(ByteSource& source, std::uint64_t at) {
    return std::uint64_t{byteAt(source, at)} | std::uint64_t{byteAt(source, at + 1)} << 8;
}

// A cursor over the text parts of a PNM file. peek() needs more() to be true first; skip() and
// seek() check nothing, so the position may lie past the end.
class PnmTokens {
  public:
    explicit PnmTokens(ByteSource& source) : source_(source) {}
    std::uint64_t at() const { return at_; }
    bool more() const { return at_ < source_.size(); }
    std::uint8_t peek() { return *source_.at(at_, 1); }
    void skip() { ++at_; }
    void seek(std::uint64_t at) { at_ = at; }

    // A decimal number after white space and comments.
    std::uint64_t number(const char* what) {
        for (;;) {
            if (!more()) throw PictureError(std::string("the PNM file ends before its ") + what);
            const std::uint8_t c = peek();
            if (c == '#') {
                while (more() && peek() != '\n' && peek() != '\r') skip();
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                // Also takes the line end that the comment loop above stops at.
                skip();
            } else {
                break;
            }
        }
        std::uint64_t v = 0;
        // Leading zeros count as digits too. The cap of nine keeps a value below 10^9, so it fits
        // an int32_t and products of two such values fit 64 bits. The cursor stays on the first
        // byte after the number, which readPnmHeader uses to find the data.
        int digits = 0;
        while (more() && peek() >= '0' && peek() <= '9') {
            v = v * 10 + (peek() - '0');
            skip();
            if (++digits > 9) throw PictureError(std::string("the PNM ") + what + " is too long");
        }
        if (digits == 0) throw PictureError(std::string("the PNM ") + what + " is not a number");
        return v;
    }

  private:
    ByteSource& source_;
    std::uint64_t at_ = 0;
};

}  // namespace

void checkGifFirstFrameComplete(ByteSource& source) {
    // Header and logical screen, then the global colour table if the flags announce one.
    const std::uint8_t flags = byteAt(source, 10);
    // 6 signature bytes and 7 of logical screen. With the low three flag bits at 7, the table has
    // 2 << 7 = 256 entries of 3 bytes, so the blocks start at 13 + 768 = 781.
    std::uint64_t at = 13;
    if ((flags & 0x80) != 0) at += 3u * (2u << (flags & 7));
    for (;;) {
        const std::uint8_t introducer = byteAt(source, at);
        if (introducer == 0x21) {  // an extension: label, then sub-blocks
            std::uint64_t ignored = 0;
            at = skipSubBlocks(source, at + 2, ignored);
        } else if (introducer == 0x2C) {  // the first image: descriptor, colours, LZW data
            // Offsets count from the introducer: width at 5, height at 7, flags at 9, 10 bytes in
            // all.
            const std::uint64_t pixels = le16(source, at + 5) * le16(source, at + 7);
            const std::uint8_t imageFlags = byteAt(source, at + 9);
            at += 10;
            if ((imageFlags & 0x80) != 0) at += 3u * (2u << (imageFlags & 7));
            const unsigned minimumCodeSize = byteAt(source, at);
            std::uint64_t dataBytes = 0;
            (void)skipSubBlocks(source, at + 1, dataBytes);
            // Codes are at least minimumCodeSize + 1 bits, and one code stands for at most 4096
            // pixels: a stream shorter than that bound cannot hold the whole frame (Qt's plugin
            // would fill the rest with the background and report a success).
            const std::uint64_t most = dataBytes * 8 / (minimumCodeSize + 1) * 4096;
            // 100 data bytes at a minimum code size of 8 give 800 / 9 = 88 whole codes, at most
            // 360448 pixels: 640 x 480 passes, 1000 x 1000 is refused. Passing shows only that the
            // frame could fit, not that its data are intact.
            if (pixels > most) {
                throw PictureError("the GIF picture is truncated: its first frame's " +
                                   str(dataBytes) + " bytes of data cannot hold its " +
                                   str(pixels) + " pixels");
            }
            // Later frames are not looked at, so a file cut after its first frame passes.
            return;
        } else {
            throw PictureError("the GIF picture has no frame before byte " + str(at));
        }
    }
}

std::optional<PnmHeader> readPnmHeader(ByteSource& source) {
    if (source.size() < 3) return std::nullopt;
    const std::uint8_t kind = source.at(0, 2)[1];
    // The bitmap kinds 1 and 4 are among those that return nothing instead of throwing.
    if (kind != '2' && kind != '3' && kind != '5' && kind != '6') return std::nullopt;
    PnmTokens tokens(source);
    tokens.skip();
    tokens.skip();
    PnmHeader h;
    h.width = tokens.number("width");
    h.height = tokens.number("height");
    h.maximum = tokens.number("maximum sample value");
    // The upper bound lets a sample fit two bytes, and refusing 0 keeps decodePnm from dividing by
    // it.
    if (h.maximum == 0 || h.maximum > 65535) {
        throw PictureError("the PNM maximum sample value " + str(h.maximum) +
                           " is not between 1 and 65535");
    }
    if (h.width == 0 || h.height == 0) {
        throw PictureError("the PNM picture is " + str(h.width) + " x " + str(h.height) +
                           " pixels; it has no pixels");
    }
    h.colour = kind == '3' || kind == '6';
    h.binary = kind == '5' || kind == '6';
    // If the file ends right after the maximum, this is one past its size; decodePnm's length
    // checks then refuse the file.
    h.dataStart = tokens.at() + 1;  // one white-space byte ends the header
    return h;
}

std::optional<GrayPicture> decodePnm(ByteSource& source, const MemoryLimit& limit) {
    const std::optional<PnmHeader> header = readPnmHeader(source);
    if (!header) return std::nullopt;
    const std::uint64_t width = header->width, height = header->height;
    const std::uint64_t maximum = header->maximum;
    checkPictureFits(width, height, limit);  // both below 10^9 here: no overflow
    const std::uint64_t grayBytes = grayPictureBytes(width, height);
    const bool colour = header->colour;
    const bool binary = header->binary;
    const std::uint64_t channels = colour ? 3 : 1;
    const std::uint64_t sampleBytes = maximum > 255 ? 2 : 1;
    std::uint64_t at = header->dataStart;
    // At most 6 bytes a pixel, so the product stays below 6 * 10^18 and cannot wrap.
    if (binary && source.size() < at + width * height * channels * sampleBytes) {
        throw PictureError("the PNM picture is truncated: " + str(width) + " x " + str(height) +
                           " pixels need " + str(width * height * channels * sampleBytes) +
                           " bytes after the header, the file holds " +
                           str(source.size() > at ? source.size() - at : 0));
    }
    // A plain file needs at least one digit per sample: checked before the picture is made.
    if (!binary && source.size() < at + width * height * channels) {
        throw PictureError("the PNM picture is truncated: " + str(width * height * channels) +
                           " samples cannot fit the " + str(source.size()) + " bytes of the file");
    }
    PnmTokens tokens(source);
    // Back to the byte right after the maximum: in a plain file it may be a '#', and number() must
    // see it to skip the comment.
    tokens.seek(at - 1);
    GrayPicture picture;
    picture.width = static_cast<std::int32_t>(width);
    picture.height = static_cast<std::int32_t>(height);
    // The loops below write only `width` bytes a row, so this fill is what leaves the padding 0.
    picture.levels.assign(static_cast<std::size_t>(grayBytes), 0);
    // Each call consumes one sample, moving `tokens` or `at`, so calls must follow the file's
    // order.
    const auto sample = [&]() -> std::uint64_t {
        std::uint64_t v = 0;
        if (!binary) {
            // The length check above asks for only one byte a sample, without separators, so a
            // plain file can still run out here.
            v = tokens.number("samples (the file is truncated)");
        } else if (sampleBytes == 2) {
            const std::uint8_t* p = source.at(at, 2);
            v = std::uint64_t{p[0]} << 8 | p[1];
            at += 2;
        } else {
            v = *source.at(at, 1);
            at += 1;
        }
        // Without this, a larger sample would scale past 255 and wrap in the cast to a byte.
        if (v > maximum) {
            throw PictureError("a PNM sample of " + str(v) + " is above the maximum " +
                               str(maximum));
        }
        // Rounds to nearest: 512 of 1023 gives (130560 + 511) / 1023 = 128, and the maximum itself
        // gives 255.
        return (v * 255 + maximum / 2) / maximum;
    };
    for (std::uint64_t y = 0; y < height; ++y) {
        std::uint8_t* row = picture.row(static_cast<std::int32_t>(y));
        for (std::uint64_t x = 0; x < width; ++x) {
            if (!colour) {
                row[x] = static_cast<std::uint8_t>(sample());
                continue;
            }
            // Channels are scaled to 0..255 first, then averaged with equal weight and rounded
            // down: 255, 0, 0 gives 85.
            const std::uint64_t r = sample(), g = sample(), b = sample();
            row[x] = static_cast<std::uint8_t>((r + g + b) / 3);
        }
    }
    return picture;
}

}  // namespace greyloom
