#include "io/readers/gif_check.hpp"

#include <string>

namespace greyloom {
namespace {

std::string str(std::uint64_t v) { return std::to_string(v); }

std::uint8_t byteAt(ByteSource& source, std::uint64_t offset) {
    if (offset >= source.size()) {
        throw PictureError(
            "the GIF picture is truncated: its first frame ends past byte " + str(source.size()),
            ErrorKind::Truncated);
    }
    return *source.at(offset, 1);
}

// Skips a chain of data sub-blocks (each a length byte and that many bytes, ended by a 0);
// adds the bytes of data they hold to `dataBytes`.
std::uint64_t skipSubBlocks(ByteSource& source, std::uint64_t at, std::uint64_t& dataBytes) {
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

}  // namespace

void checkGifFirstFrameComplete(ByteSource& source) {
    // Header and logical screen, then the global colour table if the flags announce one.
    const std::uint8_t flags = byteAt(source, 10);
    std::uint64_t at = 13;
    if ((flags & 0x80) != 0) at += 3u * (2u << (flags & 7));
    for (;;) {
        const std::uint8_t introducer = byteAt(source, at);
        if (introducer == 0x21) {  // an extension: label, then sub-blocks
            std::uint64_t ignored = 0;
            at = skipSubBlocks(source, at + 2, ignored);
        } else if (introducer == 0x2C) {  // the first image: descriptor, colours, LZW data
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
            if (pixels > most) {
                throw PictureError("the GIF picture is truncated: its first frame's " +
                                       str(dataBytes) + " bytes of data cannot hold its " +
                                       str(pixels) + " pixels",
                                   ErrorKind::Truncated);
            }
            return;
        } else {
            throw PictureError("the GIF picture has no frame before byte " + str(at));
        }
    }
}

}  // namespace greyloom
