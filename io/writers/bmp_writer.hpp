#pragma once
// Writes a gray picture as an 8-bit BMP: 40-byte header, its 256-entry table, bottom row first.

#include <cstdint>
#include <filesystem>
#include <span>

#include "io/files/atomic_file.hpp"
#include "picture/gray_picture.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {

// Replaces `path` atomically: on any failure the existing file is untouched, no temporary file
// is left behind, and WriteError says why. An empty picture is refused.
// The table written is `table`, the picture's own by default.
void writeGrayBmp(const std::filesystem::path& path, const GrayPicture& picture,
                  const ColorTable& table, Existing existing = Existing::Replace);
inline void writeGrayBmp(const std::filesystem::path& path, const GrayPicture& picture) {
    writeGrayBmp(path, picture, picture.table);
}

// An 8-bit BMP written a band of rows at a time, in the file's order (the bottom row first), so
// that rows can go out while later ones are still being made. Atomic like writeGrayBmp: nothing
// replaces the target before commit().
class BmpRowWriter {
  public:
    // Refuses a size no BMP can hold; writes the header.
    BmpRowWriter(const std::filesystem::path& path, std::int32_t width, std::int32_t height,
                 const ColorTable& table, Existing existing = Existing::Replace);
    // The next rows, each of the stride's bytes with zero padding.
    void write(std::span<const std::span<const std::uint8_t>> rows);
    // Rows of the picture from row `top` down (0 is the top row), written at their places, for
    // rows that come top row first; not mixed with write(). Not for a file written straight.
    void writeFromTop(std::int32_t top, std::span<const std::span<const std::uint8_t>> rows);
    // Once every row is written.
    void commit();

  private:
    AtomicFile file_;
    std::int32_t height_;
    std::size_t stride_;
    std::int32_t rowsLeft_;
};

}  // namespace greyloom
