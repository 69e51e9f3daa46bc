#pragma once
// Reads Windows and OS/2 bitmaps of every standard form straight into a gray picture, in one pass
// and without a full-colour copy. Every input is untrusted: faults raise PictureError with a
// precise reason, and sizes are checked against the file before anything large is allocated.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "io/bmp/bmp_info.hpp"
#include "picture/gray_picture.hpp"
#include "picture/memory_limit.hpp"
#include "picture/picture_error.hpp"
#include "picture/picture_levels.hpp"
#include "picture/read_options.hpp"

namespace greyloom {

class ByteSource;

// The headers' facts; throws PictureError only when the headers cannot be read at all (not
// "BM", too short, a header size of no known header), not when the pixels cannot be decoded.
BmpInfo readBmpInfo(const std::filesystem::path& path);

// The picture as gray levels, (blue + green + red) / 3 truncated, with the identity table.
// Reads: 12-byte core, 16- to 64-byte OS/2 2.x and 40-, 52-, 56-, 108- and 124-byte Windows
// headers; 1, 2, 4 and 8 bits through the palette; 16 and 32 bits with default or bit-field masks
// of any width (channels scaled by round(v x 255 / max)); 24 bits; RLE8 and RLE4; bottom-up and
// top-down rows. Palette indices past the file's palette read as black; pixels an RLE stream
// skips show palette entry 0. Throws PictureError naming the fault or the unsupported form
// (embedded JPEG or PNG, OS/2 Huffman 1D or RLE24, CMYK, 64 bits per pixel). The file is read in
// pieces of 256 KiB; the gray picture is the only large allocation, made once the headers have
// been checked against the file's size and against `limit`. Open errors name the file; decoding
// errors do not.
GrayPicture readBmpAsGray(const std::filesystem::path& path,
                          const MemoryLimit& limit = defaultMemoryLimit());
// The same, followed or stopped from another thread. A fault is reported with the same text
// however many threads decode: the one a single thread would meet first.
GrayPicture readBmpAsGray(const std::filesystem::path& path, const ReadOptions& options);
// The same over a file already open, as the picture adapter has it after looking at its first
// bytes: the file is not opened, nor its first bytes read, a second time.
BmpInfo readBmpInfo(ByteSource& source);
GrayPicture readBmpAsGray(ByteSource& source, const ReadOptions& options);
// The counts of the picture's levels, decoded in bands into small buffers: the picture itself is
// never held (but for RLE, whose stream is decoded into one).
Histogram countBmpLevels(ByteSource& source, const ReadOptions& options);

// An uncompressed BMP decoded a band of rows at a time into the caller's buffers, for converting
// a picture without holding it: its size is not held against the limit, the caller's bands are.
class BmpBandReader {
  public:
    // Nothing for a form that must be decoded whole (RLE); throws PictureError as the reader does.
    static std::optional<BmpBandReader> open(ByteSource& source, const ReadOptions& options);
    BmpBandReader(BmpBandReader&&) noexcept;
    BmpBandReader& operator=(BmpBandReader&&) noexcept;
    ~BmpBandReader();

    std::int32_t width() const;
    std::int32_t height() const;
    bool topDown() const;  // the stored rows run from the top
    // Makes ready, while the caller does other work, what decoding bands of `rows` rows takes:
    // the threads, which take a while to come up, and their windows.
    void prepare(std::size_t rows);
    // Stored rows [begin, end), counted in file order, stored row i at out + (i - begin) *
    // stride (width levels; the rest of each row is left alone), on all cores.
    void decode(std::size_t begin, std::size_t end, std::uint8_t* out, std::size_t stride);
    // Every row has been decoded.
    void finish();

  private:
    BmpBandReader();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The same reader over bytes already in memory (tests, fuzzing).
BmpInfo decodeBmpInfo(std::span<const std::uint8_t> bytes);
GrayPicture decodeBmpAsGray(std::span<const std::uint8_t> bytes,
                            const MemoryLimit& limit = defaultMemoryLimit());
GrayPicture decodeBmpAsGray(std::span<const std::uint8_t> bytes, const ReadOptions& options);

}  // namespace greyloom
