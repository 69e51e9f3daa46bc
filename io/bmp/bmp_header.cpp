#include "io/bmp/bmp_header.hpp"

#include <algorithm>
#include <bit>
#include <string>

#include "picture/picture_error.hpp"

namespace greyloom::bmp {

namespace {

constexpr std::uint64_t kFileHeaderBytes = 14;
constexpr std::uint64_t kLongestHeaders = kFileHeaderBytes + 124 + 16;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::int32_t i32(const std::uint8_t* p) { return static_cast<std::int32_t>(u32(p)); }

std::string str(std::uint64_t v) { return std::to_string(v); }
std::string str(std::int64_t v) { return std::to_string(v); }
std::string hex(std::uint32_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s = "0x00000000";
    for (int i = 9; i >= 2; --i, v >>= 4) s[static_cast<std::size_t>(i)] = kDigits[v & 15];
    return s;
}

[[noreturn]] void refuse(const std::string& reason, ErrorKind kind = ErrorKind::Corrupt) {
    throw PictureError(reason, kind);
}

std::string compressionName(HeaderKind kind, std::uint32_t code) {
    if (kind == HeaderKind::Core) return "none";
    const bool os2 = kind == HeaderKind::Os2;
    switch (static_cast<Compression>(code)) {
        case Compression::None:
            return "none";
        case Compression::Rle8:
            return "RLE8";
        case Compression::Rle4:
            return "RLE4";
        case Compression::BitFields:
            return os2 ? "Huffman 1D" : "bit fields";
        case Compression::Jpeg:
            return os2 ? "RLE24" : "JPEG";
        case Compression::Png:
            if (!os2) return "PNG";
            break;
        case Compression::AlphaBitFields:
            if (!os2) return "alpha bit fields";
            break;
        case Compression::Cmyk:
            if (!os2) return "CMYK";
            break;
        case Compression::CmykRle8:
            if (!os2) return "CMYK RLE8";
            break;
        case Compression::CmykRle4:
            if (!os2) return "CMYK RLE4";
            break;
    }
    return "unknown (" + str(std::uint64_t{code}) + ")";
}

// Bit-field masks follow from the compression only in Windows headers; in OS/2 ones the same
// codes mean other compressions.
bool usesBitFields(const Header& h) {
    return h.kind == HeaderKind::Windows && (h.compression() == Compression::BitFields ||
                                             h.compression() == Compression::AlphaBitFields);
}

// Palette entries the header declares: colours used, or 2^bits when that field is 0 or absent.
std::uint64_t declaredPaletteEntries(const Header& h) {
    if (h.info.bitsPerPixel <= 8 && h.info.bitsPerPixel > 0) {
        return h.colorsUsed != 0 ? h.colorsUsed : (std::uint64_t{1} << h.info.bitsPerPixel);
    }
    return h.colorsUsed;
}

// Palette entries that lie between the headers and the pixel data (and inside the file).
std::uint64_t roomForPalette(const Header& h) {
    const std::uint64_t end = std::min<std::uint64_t>(h.info.pixelOffset, h.fileSize);
    return end > h.paletteOffset ? (end - h.paletteOffset) / h.paletteEntryBytes : 0;
}

Channel channelOf(std::uint32_t mask, const char* name, std::uint32_t bitsPerPixel) {
    if (mask == 0) return {};
    if (bitsPerPixel == 16 && mask > 0xFFFF) {
        refuse(std::string("the ") + name + " mask " + hex(mask) +
               " has bits outside a 16-bit pixel");
    }
    const auto shift = static_cast<std::uint32_t>(std::countr_zero(mask));
    const std::uint64_t run = std::uint64_t{mask} >> shift;
    if ((run & (run + 1)) != 0) {
        refuse(std::string("the ") + name + " mask " + hex(mask) +
               " is not one run of adjacent bits");
    }
    return {shift, static_cast<std::uint32_t>(std::popcount(mask))};
}

void refuseUnsupportedCompression(const Header& h) {
    const Compression code = h.compression();
    const std::string& name = h.info.compressionName;
    if (h.kind == HeaderKind::Os2 &&
        (code == Compression::BitFields || code == Compression::Jpeg)) {
        refuse("the picture uses OS/2 " + name + " compression, which this reader does not decode",
               ErrorKind::Unsupported);
    }
    if (h.kind == HeaderKind::Windows && (code == Compression::Jpeg || code == Compression::Png)) {
        refuse("the picture is an embedded " + name + " stream, which this reader does not decode",
               ErrorKind::Unsupported);
    }
    if (h.kind == HeaderKind::Windows &&
        (code == Compression::Cmyk || code == Compression::CmykRle8 ||
         code == Compression::CmykRle4)) {
        refuse("the picture uses " + name + " colours, which this reader does not decode",
               ErrorKind::Unsupported);
    }
    const bool known = code == Compression::None || code == Compression::Rle8 ||
                       code == Compression::Rle4 || usesBitFields(h);
    if (!known)
        refuse("the compression code " + str(std::uint64_t{h.info.compression}) + " is unknown",
               ErrorKind::Unsupported);
}

// The 14-byte file header and the size of the info header, which tells its kind; `have` bytes of
// the file are in memory at p.
void readFileHeader(const std::uint8_t* p, std::size_t have, Header& h) {
    if (have < 2 || p[0] != 'B' || p[1] != 'M') {
        if (have >= 2 && p[0] == 'B' && p[1] == 'A') {
            refuse("the file is an OS/2 bitmap array (\"BA\"), not a single Windows bitmap",
                   ErrorKind::Unsupported);
        }
        refuse("the file is not a Windows bitmap: it does not start with \"BM\"");
    }
    if (have < kFileHeaderBytes + 4) {
        refuse("the file is truncated: " + str(std::uint64_t{have}) +
                   " bytes are too few for a bitmap's headers",
               ErrorKind::Truncated);
    }
    h.info.pixelOffset = u32(p + 10);
    const std::uint32_t headerSize = u32(p + 14);
    h.info.headerSize = headerSize;
    if (headerSize == 12) {
        h.kind = HeaderKind::Core;
    } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 ||
               headerSize == 124) {
        h.kind = HeaderKind::Windows;
    } else if (headerSize >= 16 && headerSize <= 64) {
        h.kind = HeaderKind::Os2;
    } else {
        refuse("the header size " + str(std::uint64_t{headerSize}) +
               " is that of no known bitmap header (12, 16 to 64, 108 or 124 bytes)");
    }
    if (have < kFileHeaderBytes + headerSize) {
        refuse("the file is truncated inside its " + str(std::uint64_t{headerSize}) +
                   "-byte info header",
               ErrorKind::Truncated);
    }
}

// The fields of the info header at q that the reader uses; fields past its size stay 0.
void readInfoFields(const std::uint8_t* q, Header& h) {
    if (h.kind == HeaderKind::Core) {
        h.info.width = u16(q + 4);
        h.info.height = u16(q + 6);
        h.planes = u16(q + 8);
        h.info.bitsPerPixel = u16(q + 10);
        h.paletteEntryBytes = 3;
    } else {
        const std::uint32_t headerSize = h.info.headerSize;
        h.info.width = i32(q + 4);
        h.info.height = i32(q + 8);
        h.planes = u16(q + 12);
        h.info.bitsPerPixel = u16(q + 14);
        if (headerSize >= 20) h.info.compression = u32(q + 16);
        if (headerSize >= 36) h.colorsUsed = u32(q + 32);
    }
    h.info.compressionName = compressionName(h.kind, h.info.compression);
}

// The bit-field masks, inside a header of 52 bytes or more or just after a 40-byte one; returns
// where the headers end, masks included.
std::uint64_t readMasks(const std::uint8_t* p, std::size_t have, Header& h) {
    const std::uint32_t headerSize = h.info.headerSize;
    std::uint64_t headersEnd = kFileHeaderBytes + headerSize;
    if (!usesBitFields(h)) return headersEnd;
    if (headerSize >= 52) {
        const std::uint8_t* q = p + kFileHeaderBytes;
        h.masks = {u32(q + 40), u32(q + 44), u32(q + 48)};
    } else {
        // A 40-byte header is followed by three masks, or four for alpha bit fields.
        const std::uint64_t maskBytes = h.compression() == Compression::AlphaBitFields ? 16 : 12;
        if (have < headersEnd + maskBytes) {
            refuse("the file is truncated inside the bit-field masks after its header",
                   ErrorKind::Truncated);
        }
        const std::uint8_t* m = p + headersEnd;
        h.masks = {u32(m), u32(m + 4), u32(m + 8)};
        headersEnd += maskBytes;
    }
    h.hasMasks = true;
    return headersEnd;
}

}  // namespace

Header readHeader(ByteSource& source) {
    Header h;
    h.fileSize = source.size();
    const std::size_t have = static_cast<std::size_t>(std::min(h.fileSize, kLongestHeaders));
    const std::uint8_t* p = source.at(0, have);
    readFileHeader(p, have, h);
    readInfoFields(p + kFileHeaderBytes, h);
    h.paletteOffset = readMasks(p, have, h);
    h.info.paletteSize =
        static_cast<std::uint32_t>(std::min(declaredPaletteEntries(h), roomForPalette(h)));
    return h;
}

namespace {

// The pixel form: depth and compression together.
PixelForm pixelFormOf(const Header& h) {
    const BmpInfo& info = h.info;
    const std::uint32_t bits = info.bitsPerPixel;
    const Compression code = h.compression();
    const bool paletteDepth = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    if (bits == 64) {
        refuse("64 bits per pixel (the high-dynamic-range form) is not supported",
               ErrorKind::Unsupported);
    }
    if (h.kind == HeaderKind::Core ? !(paletteDepth || bits == 24)
                                   : !(paletteDepth || bits == 16 || bits == 24 || bits == 32)) {
        refuse(str(std::uint64_t{bits}) + " bits per pixel is not a bitmap depth (" +
                   (h.kind == HeaderKind::Core ? "1, 2, 4, 8 or 24 in a 12-byte header"
                                               : "1, 2, 4, 8, 16, 24 or 32") +
                   ")",
               ErrorKind::Unsupported);
    }
    if (code == Compression::Rle8 || code == Compression::Rle4) {
        const std::uint32_t needed = code == Compression::Rle8 ? 8 : 4;
        if (bits != needed) {
            refuse(info.compressionName + " compression needs " + str(std::uint64_t{needed}) +
                   " bits per pixel, not " + str(std::uint64_t{bits}));
        }
        return code == Compression::Rle8 ? PixelForm::Rle8 : PixelForm::Rle4;
    }
    if (code == Compression::BitFields || code == Compression::AlphaBitFields) {
        if (bits != 16 && bits != 32) {
            refuse(info.compressionName + " need 16 or 32 bits per pixel, not " +
                   str(std::uint64_t{bits}));
        }
        return bits == 16 ? PixelForm::Rgb16 : PixelForm::Rgb32;
    }
    return paletteDepth ? PixelForm::Indexed
           : bits == 16 ? PixelForm::Rgb16
           : bits == 24 ? PixelForm::Rgb24
                        : PixelForm::Rgb32;
}

bool isRle(const Plan& plan) {
    return plan.form == PixelForm::Rle8 || plan.form == PixelForm::Rle4;
}

// The dimensions, before anything depends on them, and the size of the gray picture.
void planSize(const BmpInfo& info, Plan& plan) {
    if (info.width <= 0) {
        refuse("the width is " + str(std::int64_t{info.width}) + " pixels; it must be positive");
    }
    if (info.height == 0) refuse("the height is 0 rows; the picture has no pixels");
    if (info.height == INT32_MIN) {
        refuse("the height " + str(std::int64_t{info.height}) + " is out of range");
    }
    plan.width = info.width;
    plan.topDown = info.height < 0;
    plan.height = plan.topDown ? -info.height : info.height;
    if (isRle(plan) && plan.topDown) {
        refuse(info.compressionName +
               " pictures cannot be stored top-down (the height is negative)");
    }
    const std::uint64_t width = static_cast<std::uint64_t>(plan.width);
    const std::uint64_t height = static_cast<std::uint64_t>(plan.height);
    const std::uint64_t grayBytes = ((width + 3) & ~std::uint64_t{3}) * height;  // < 2^63
    if (grayBytes > kMaxGrayBytes) {
        refuse("the picture is too big to hold: " + str(width) + " x " + str(height) +
                   " pixels need " + str(grayBytes) + " bytes, more than the limit of " +
                   str(kMaxGrayBytes),
               ErrorKind::TooLarge);
    }
}

// Where the pixels lie, and whether the file holds them.
void locatePixels(const Header& h, Plan& plan) {
    const BmpInfo& info = h.info;
    plan.pixelOffset = info.pixelOffset;
    if (plan.pixelOffset < h.paletteOffset) {
        refuse("the pixel data offset " + str(plan.pixelOffset) +
               " lies inside the headers, which end at byte " + str(h.paletteOffset));
    }
    if (plan.pixelOffset >= h.fileSize) {
        refuse("the file is truncated: it ends after " + str(h.fileSize) +
                   " bytes, before its pixel data at offset " + str(plan.pixelOffset),
               ErrorKind::Truncated);
    }
    const std::uint64_t available = h.fileSize - plan.pixelOffset;
    const std::uint64_t width = static_cast<std::uint64_t>(plan.width);
    const std::uint64_t height = static_cast<std::uint64_t>(plan.height);
    const std::uint64_t bits = plan.bitsPerPixel;
    if (isRle(plan)) {
        plan.streamBytes = available;
        // width × height ≤ kMaxGrayBytes here; the bound saturates rather than overflow.
        const std::uint64_t most = available > (UINT64_MAX - kRleFloorPixels) / kRlePixelsPerByte
                                       ? UINT64_MAX
                                       : kRleFloorPixels + kRlePixelsPerByte * available;
        if (width * height > most) {
            refuse("the " + info.compressionName + " stream of " + str(available) +
                   " bytes is too short for " + str(width) + " x " + str(height) +
                   " pixels (it may describe at most " + str(most) + ")");
        }
    } else {
        // width < 2^31 and bits ≤ 32; with grayBytes ≤ 2^32, needed stays below 2^35.
        plan.rowBytes = (width * bits + 31) / 32 * 4;
        const std::uint64_t needed = plan.rowBytes * (height - 1) + (width * bits + 7) / 8;
        if (needed > available) {
            refuse("the file is truncated: " + str(width) + " x " + str(height) + " pixels of " +
                       str(bits) + " bits need " + str(needed) + " bytes from offset " +
                       str(plan.pixelOffset) + ", but only " + str(available) + " are there",
                   ErrorKind::Truncated);
        }
    }
}

// The palette of indexed and RLE pictures.
void planPalette(const Header& h, Plan& plan) {
    const std::uint64_t full = std::uint64_t{1} << plan.bitsPerPixel;
    const std::uint64_t room = roomForPalette(h);
    std::uint64_t entries = std::min(full, room);
    if (h.colorsUsed != 0) {
        // An explicit count must be in the file; an implicit full palette may be cut short.
        const std::uint64_t needed = std::min<std::uint64_t>(h.colorsUsed, full);
        if (room < needed) {
            refuse("the header says the palette has " + str(std::uint64_t{h.colorsUsed}) +
                   " colours, but only " + str(room) +
                   " fit between the headers and the pixel data at offset " +
                   str(plan.pixelOffset));
        }
        entries = needed;
    }
    if (entries == 0) {
        refuse("the picture has " + str(std::uint64_t{plan.bitsPerPixel}) +
               " bits per pixel but no palette before its pixel data");
    }
    plan.paletteOffset = h.paletteOffset;
    plan.paletteEntryBytes = h.paletteEntryBytes;
    plan.paletteEntries = static_cast<std::uint32_t>(entries);
}

// The colour channels of 16- and 32-bit pictures.
void planChannels(const Header& h, Plan& plan) {
    const std::uint32_t bits = plan.bitsPerPixel;
    std::array<std::uint32_t, 3> masks = h.masks;
    if (!h.hasMasks) {
        masks = bits == 16 ? std::array<std::uint32_t, 3>{0x7C00, 0x03E0, 0x001F}
                           : std::array<std::uint32_t, 3>{0xFF0000, 0xFF00, 0xFF};
    }
    static constexpr const char* kNames[] = {"red", "green", "blue"};
    for (std::size_t c = 0; c < 3; ++c) plan.channels[c] = channelOf(masks[c], kNames[c], bits);
    if ((masks[0] & masks[1]) != 0 || (masks[0] & masks[2]) != 0 || (masks[1] & masks[2]) != 0) {
        refuse("the bit-field masks " + hex(masks[0]) + ", " + hex(masks[1]) + " and " +
               hex(masks[2]) + " overlap");
    }
    if ((masks[0] | masks[1] | masks[2]) == 0) refuse("all three bit-field masks are 0");
}

}  // namespace

Plan planDecoding(const Header& h) {
    refuseUnsupportedCompression(h);
    if (h.planes != 1) {
        refuse("the header gives " + str(std::uint64_t{h.planes}) +
               " colour planes; a bitmap has exactly 1");
    }
    Plan plan;
    plan.bitsPerPixel = h.info.bitsPerPixel;
    plan.form = pixelFormOf(h);
    planSize(h.info, plan);
    locatePixels(h, plan);
    if (plan.form == PixelForm::Indexed || isRle(plan)) planPalette(h, plan);
    if (plan.form == PixelForm::Rgb16 || plan.form == PixelForm::Rgb32) planChannels(h, plan);
    return plan;
}

}  // namespace greyloom::bmp
