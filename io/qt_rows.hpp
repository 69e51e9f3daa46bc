#pragma once
// From decoded rows to gray levels: the gray rule on each pixel, and the picture's orientation
// applied while the levels are stored, so no rotated colour copy is ever made.

#include <QImage>
#include <QImageIOHandler>
#include <array>
#include <cstdint>
#include <span>

#include "picture/gray_picture.hpp"
#include "picture/gray_rule.hpp"

namespace greyloom {

// A 16-bit channel reduced to 8 bits: v x 255 / 65535, to nearest.
constexpr std::uint8_t reduce16(unsigned v) {
    return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
}

// Turns the rows of one decoded image (a whole picture or a band of it) into gray levels. Gray
// images keep their levels, 16-bit channels are reduced first, indexed ones go through their
// colours, alpha is ignored (premultiplied colours are restored first).
class GrayRows {
  public:
    explicit GrayRows(const QImage& image);
    // Row y of the image as `image.width()` levels.
    void convert(int y, std::span<std::uint8_t> levels) const;

  private:
    const QImage& image_;
    std::array<std::uint8_t, 256> palette_{};  // indexed formats: the level of each index
};

// Where the stored rows go in the upright picture, for an orientation as Qt reports it: mirror
// and flip first, then a quarter turn clockwise.
class Placement {
  public:
    Placement(QImageIOHandler::Transformations transform, int storedWidth, int storedHeight);
    int width() const { return rotates_ ? storedHeight_ : storedWidth_; }
    int height() const { return rotates_ ? storedWidth_ : storedHeight_; }
    // Stores the levels of stored row `storedY` into `picture`, which is width() x height().
    void place(std::span<const std::uint8_t> levels, int storedY, GrayPicture& picture) const;

  private:
    bool mirror_, flip_, rotates_;
    int storedWidth_, storedHeight_;
};

}  // namespace greyloom
