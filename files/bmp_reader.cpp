// The BMP reader: headers (bmp_header), the palette and row conversion (bmp_pixels) and the RLE
// decoder (bmp_rle), driven in one pass from the file's bytes to the gray picture. The file is
// read through a fixed window (byte_source); the only large allocation is the gray picture itself,
// made after the headers have been checked against the file's size.
//
// Choices where the format leaves room:
// - A palette index past the palette stored in the file reads as black (gray 0): Windows gives
//   such a picture a zero-filled 256-entry colour table.
// - Pixels an RLE stream never sets take the gray of palette entry 0: Windows decodes RLE into a
//   zero-filled index buffer. Both follow from the one rule "decode into Windows' zero-filled
//   buffers"; see bmp_rle.hpp for the limits on the stream and bmp_header.hpp for the size caps.
// - Alpha, colour profiles, densities and the file- and image-size fields are ignored.

#include "files/bmp_reader.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <string>

#include "files/bmp_header.hpp"
#include "files/bmp_pixels.hpp"
#include "files/bmp_rle.hpp"
#include "files/byte_source.hpp"

namespace greyloom {

namespace {

// The picture's rows, zero-filled (so the padding is 0). Large pictures get huge pages where the
// system offers them, which saves most of the page faults of a first touch.
GrayPicture allocatePicture(const bmp::Plan& plan) {
    GrayPicture picture;
    picture.width = plan.width;
    picture.height = plan.height;
    const std::size_t bytes = picture.stride() * static_cast<std::size_t>(plan.height);
    try {
        picture.levels.reserve(bytes);
#ifdef MADV_HUGEPAGE
        constexpr std::size_t kHuge = std::size_t{2} << 20;
        if (bytes >= 2 * kHuge) {
            std::uint8_t* data = picture.levels.data();
            const auto misalignment = reinterpret_cast<std::uintptr_t>(data) % kHuge;
            std::uint8_t* first = data + (misalignment == 0 ? 0 : kHuge - misalignment);
            const std::size_t whole =
                (bytes - static_cast<std::size_t>(first - data)) / kHuge * kHuge;
            if (whole != 0) ::madvise(first, whole, MADV_HUGEPAGE);
        }
#endif
        picture.levels.resize(bytes);
    } catch (const std::bad_alloc&) {
        throw PictureError("not enough memory for a gray picture of " + std::to_string(plan.width) +
                           " x " + std::to_string(plan.height) + " pixels");
    }
    return picture;
}

void decodeRows(ByteSource& source, const bmp::Plan& plan, const bmp::PaletteGray& palette,
                GrayPicture& picture) {
    const bmp::RowConverter converter(plan, palette);
    const auto width = static_cast<std::size_t>(plan.width);
    // Rows longer than the source's window are converted in pieces.
    const std::size_t piece = std::max<std::size_t>(
        8, converter.piecePixels(
               static_cast<std::size_t>(std::min<std::uint64_t>(source.maxView(), plan.rowBytes))));
    for (std::int32_t i = 0; i < plan.height; ++i) {
        std::uint8_t* dst = picture.row(plan.topDown ? i : plan.height - 1 - i);
        const std::uint64_t rowStart =
            plan.pixelOffset + static_cast<std::uint64_t>(i) * plan.rowBytes;
        for (std::size_t x = 0; x < width;) {
            const std::size_t n = std::min(piece, width - x);
            const std::uint8_t* src =
                source.at(rowStart + converter.bytesFor(x), converter.bytesFor(n));
            converter.convert(src, dst + x, n);
            x += n;
        }
    }
}

GrayPicture decode(ByteSource& source, const MemoryLimit& limit) {
    const bmp::Header header = bmp::readHeader(source);
    const bmp::Plan plan = bmp::planDecoding(header);
    checkPictureFits(static_cast<std::uint64_t>(plan.width),
                     static_cast<std::uint64_t>(plan.height), limit);
    bmp::PaletteGray palette{};
    if (plan.paletteEntries != 0) palette = bmp::readPaletteGray(source, plan);
    GrayPicture picture = allocatePicture(plan);
    if (plan.form == bmp::PixelForm::Rle8 || plan.form == bmp::PixelForm::Rle4) {
        bmp::decodeRle(source, plan, palette, picture);
    } else {
        decodeRows(source, plan, palette, picture);
    }
    return picture;
}

}  // namespace

BmpInfo readBmpInfo(const std::filesystem::path& path) {
    ByteSource source(path);
    return bmp::readHeader(source).info;
}

GrayPicture readBmpAsGray(const std::filesystem::path& path, const MemoryLimit& limit) {
    ByteSource source(path);
    return decode(source, limit);
}

BmpInfo decodeBmpInfo(std::span<const std::uint8_t> bytes) {
    ByteSource source(bytes);
    return bmp::readHeader(source).info;
}

GrayPicture decodeBmpAsGray(std::span<const std::uint8_t> bytes, const MemoryLimit& limit) {
    ByteSource source(bytes);
    return decode(source, limit);
}

}  // namespace greyloom
