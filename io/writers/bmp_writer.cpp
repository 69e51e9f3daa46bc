/*
 * Lays out an 8-bit BMP: one 1078-byte block of headers and colour table, then the rows.
 * BmpRowWriter writes that block when it is built, counts down the rows still missing as they
 * come, and commits the file only when none is left. writeGrayBmp sends a whole picture through
 * the same class after its own refusals, so both ways share one layout.
 */
#include "io/writers/bmp_writer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/files/atomic_file.hpp"
#include "io/writers/picture_writer.hpp"

namespace greyloom {
namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kTableSize = 256 * 4;
constexpr std::uint32_t kPixelOffset = kFileHeaderSize + kInfoHeaderSize + kTableSize;  // 1078
// Rows handed to the kernel per gather write: large writes without a copy of the picture.
constexpr std::size_t kRowsPerWrite = 1000;

using Header = std::array<std::uint8_t, kPixelOffset>;

void put16(Header& h, std::size_t at, std::uint16_t v) {
    h[at] = static_cast<std::uint8_t>(v);
    h[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Low byte first whatever the machine's own order, as BMP fields are: 1078 (0x436) becomes 36 04
// 00 00.
void put32(Header& h, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Header makeHeader(std::int32_t width, std::int32_t height, const ColorTable& table,
                  std::uint32_t imageSize) {
    // Zero-filled, so the fields not set below, such as the resolution and the reserved words, are
    // 0 in the file.
    Header h{};
    h[0] = 'B';
    h[1] = 'M';
    put32(h, 2, kPixelOffset + imageSize);
    put32(h, 10, kPixelOffset);
    put32(h, 14, kInfoHeaderSize);
    put32(h, 18, static_cast<std::uint32_t>(width));
    put32(h, 22, static_cast<std::uint32_t>(height));  // positive: bottom row first
    put16(h, 26, 1);
    put16(h, 28, 8);
    put32(h, 30, 0);  // no compression
    put32(h, 34, imageSize);
    put32(h, 46, 256);
    std::size_t at = kFileHeaderSize + kInfoHeaderSize;
    // BMP stores blue first. Starting at 54, 256 entries of four bytes end at 1078, just where the
    // pixels begin.
    for (const ColorEntry& e : table) {
        h[at++] = e.blue;
        h[at++] = e.green;
        h[at++] = e.red;
        h[at++] = e.reserved;
    }
    return h;
}

}  // namespace

// The file's size for a width x height picture; refuses one a BMP cannot hold.
std::uint64_t imageBytes(const std::filesystem::path& path, std::int32_t width,
                         std::int32_t height) {
    // Computed in 64 bits so that an oversized picture is seen rather than wrapped. A 5 x 3
    // picture has a stride of 8, 24 bytes of rows and a file of 1102 bytes.
    const std::uint64_t stride = GrayPicture::strideFor(width);
    const std::uint64_t imageSize = stride * static_cast<std::uint64_t>(height);
    const std::uint64_t fileSize = kPixelOffset + imageSize;
    if (fileSize > std::numeric_limits<std::uint32_t>::max()) {
        refuseWrite(path, "a " + std::to_string(width) + " x " + std::to_string(height) +
                              " picture needs " + std::to_string(fileSize) +
                              " bytes, more than a BMP file can hold (4294967295)");
    }
    return imageSize;
}

BmpRowWriter::BmpRowWriter(const std::filesystem::path& path, std::int32_t width,
                           std::int32_t height, const ColorTable& table, Existing existing)
    : file_(path, existing),
      height_(height),
      stride_(GrayPicture::strideFor(width)),
      rowsLeft_(height) {
    // The refusal in imageBytes is what lets the size be narrowed to 32 bits for the header below.
    const std::uint64_t imageSize = imageBytes(path, width, height);
    file_.reserve(kPixelOffset + imageSize);
    file_.write(makeHeader(width, height, table, static_cast<std::uint32_t>(imageSize)));
}

void BmpRowWriter::write(std::span<const std::span<const std::uint8_t>> rows) {
    // Checked before anything is written, so a refused call leaves both the file and the count
    // alone.
    if (static_cast<std::size_t>(rowsLeft_) < rows.size())
        throw std::logic_error("BmpRowWriter: more rows than the picture has");
    rowsLeft_ -= static_cast<std::int32_t>(rows.size());
    file_.writeGather(rows);
}

void BmpRowWriter::writeFromTop(std::int32_t top,
                                std::span<const std::span<const std::uint8_t>> rows) {
    const auto n = static_cast<std::int32_t>(rows.size());
    // Compares with height_ - top rather than adding top and n, which could overflow.
    if (top < 0 || n > height_ - top || n > rowsLeft_)
        throw std::logic_error("BmpRowWriter: rows beyond the picture's");
    // Only the number of rows is tracked, not their places, so the caller must give each row
    // exactly once.
    rowsLeft_ -= n;
    // The bottom row first, as the file holds them.
    std::vector<std::span<const std::uint8_t>> stored(rows.rbegin(), rows.rend());
    // With a height of 10, rows 2 to 4 (top 2, n 3) have 10 - 2 - 3 = 5 rows below them, so they
    // start five strides after the header, row 4 first.
    file_.writeGatherAt(kPixelOffset + static_cast<std::uint64_t>(height_ - top - n) * stride_,
                        stored);
}

void BmpRowWriter::commit() {
    // The header already promises the full height, so a file short of rows must not replace the
    // target.
    if (rowsLeft_ != 0) throw std::logic_error("BmpRowWriter: rows missing");
    file_.commit();
}

void writeGrayBmp(const std::filesystem::path& path, const GrayPicture& picture,
                  const ColorTable& table, Existing existing) {
    // Refused before the target is touched: an empty or oversized picture has no valid file.
    refuseEmptyPicture(path, picture);
    (void)imageBytes(path, picture.width, picture.height);
    // The loop below takes views of every row, which must lie within the levels.
    refuseIncompletePicture(path, picture);

    BmpRowWriter writer(path, picture.width, picture.height, table, existing);
    // The picture's rows already have the file's stride and zero padding; they only go out in
    // the opposite order, bottom row first.
    const std::size_t stride = picture.stride();
    const LevelRows levels = picture.rows();
    std::vector<std::span<const std::uint8_t>> rows;
    rows.reserve(std::min<std::size_t>(kRowsPerWrite, static_cast<std::size_t>(picture.height)));
    for (std::int32_t r = picture.height - 1; r >= 0; --r) {
        rows.push_back(levels.rowBytes(r, stride));
        // Full batches go out at once and row 0 sends the rest: 2500 rows leave as 1000, 1000 and
        // 500. The batch holds views into the picture, not copies.
        if (rows.size() == kRowsPerWrite || r == 0) {
            writer.write(rows);
            rows.clear();
        }
    }
    writer.commit();
}

}  // namespace greyloom
