#pragma once
// Where a reader puts what it decodes: the gray samples of each stored row, at the depth the file
// has (8 or 16 bits, or float), and the orientation in which the rows were stored. A sink turns
// them into the upright gray picture (PictureBuilder) or only counts them (LevelCounting), so
// that no reader makes a full-size colour copy and counting needs no picture at all.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "picture/gray_picture.hpp"
#include "picture/picture_levels.hpp"
#include "picture/read_options.hpp"
#include "picture/read_watch.hpp"

namespace greyloom {

// How the stored rows stand to the upright picture: mirrored (left and right swapped) and
// flipped (top and bottom swapped) first, then turned a quarter clockwise. The eight EXIF and
// TIFF orientations.
struct Orientation {
    bool mirror = false;
    bool flip = false;
    bool rotate90 = false;

    // EXIF/TIFF orientation 1 to 8; any other value stands as stored.
    static Orientation fromExif(unsigned value);
    // "none", "mirrored", "flipped", "rotated 180", "rotated 90", "mirrored, rotated 90",
    // "flipped, rotated 90", "rotated 270".
    std::string name() const;
    std::int32_t uprightWidth(std::int32_t storedWidth, std::int32_t storedHeight) const {
        return rotate90 ? storedHeight : storedWidth;
    }
    std::int32_t uprightHeight(std::int32_t storedWidth, std::int32_t storedHeight) const {
        return rotate90 ? storedWidth : storedHeight;
    }
};

// What a reader's header gives: the size as stored and how to stand it upright.
struct StoredFacts {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Orientation orientation;
};

// Refuses a picture whose upright gray levels would not fit `limit`, or not fit the largest
// picture that can be written back (an 8-bit BMP's 4 GB).
void checkGraySize(const StoredFacts& facts, const MemoryLimit& limit);

// A 16-bit sample reduced to 8 bits: v x 255 / 65535, to nearest.
constexpr std::uint8_t reduce16(unsigned v) {
    return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
}
// A float sample, 0 to 1 being black to white, reduced to 8 bits; NaN is black.
std::uint8_t reduceFloat(float v);

class GraySink {
  public:
    virtual ~GraySink() = default;
    // Refuses a picture the sink cannot hold within `limit`; before the decoder starts.
    virtual void checkFits(const StoredFacts& facts, const MemoryLimit& limit) const = 0;
    // The bytes the sink will hold for such a picture, for a decoder to count beside its own.
    virtual std::uint64_t heldBytes(const StoredFacts& facts) const = 0;
    // Before any row: the size as stored and how to stand it upright. The size has been checked
    // against the limit.
    virtual void start(std::int32_t storedWidth, std::int32_t storedHeight,
                       Orientation orientation) = 0;
    // The samples of stored row y (0 = the first stored), storedWidth of them. Rows may come in
    // any order and more than once (interlaced passes put a few pixels at a time: see putPixels).
    virtual void putRow(std::int32_t y, std::span<const std::uint8_t> levels) = 0;
    void putRow(std::int32_t y, std::span<const std::uint16_t> samples);
    void putRow(std::int32_t y, std::span<const float> samples);
    // Samples for every `step`-th pixel of stored row y from pixel `first` on (interlaced PNG).
    virtual void putPixels(std::int32_t y, std::int32_t first, std::int32_t step,
                           std::span<const std::uint8_t> levels) = 0;
    void putPixels(std::int32_t y, std::int32_t first, std::int32_t step,
                   std::span<const std::uint16_t> samples);
    // All rows are in.
    virtual void finish() {}

  private:
    // Deeper samples are held at 8 bits for now; this is where they are reduced.
    std::span<const std::uint8_t> reduced(std::span<const std::uint16_t> samples);
    std::vector<std::uint8_t> reduced_;
};

// Builds the upright picture. It is allocated when the first row comes, not at start(): a few
// bytes that claim a huge size would otherwise take its memory before they are found short.
class PictureBuilder final : public GraySink {
  public:
    explicit PictureBuilder(const ReadOptions& options) : watch_(options) {}
    void checkFits(const StoredFacts& facts, const MemoryLimit& limit) const override {
        checkGraySize(facts, limit);
    }
    std::uint64_t heldBytes(const StoredFacts& facts) const override;
    void start(std::int32_t storedWidth, std::int32_t storedHeight,
               Orientation orientation) override;
    using GraySink::putPixels;
    using GraySink::putRow;
    void putRow(std::int32_t y, std::span<const std::uint8_t> levels) override;
    void putPixels(std::int32_t y, std::int32_t first, std::int32_t step,
                   std::span<const std::uint8_t> levels) override;
    void finish() override;
    // The picture; throws PictureError if no row came.
    GrayPicture take();

  private:
    void ensurePicture();
    void store(std::int32_t storedY, std::int32_t storedX, std::uint8_t level);

    ReadWatch watch_;
    std::int32_t storedWidth_ = 0, storedHeight_ = 0;
    Orientation orientation_;
    std::optional<GrayPicture> picture_;
    std::uint64_t bytesPerRow_ = 0;
};

// Counts the levels of every pixel, holding no more than a row.
class LevelCounting final : public GraySink {
  public:
    explicit LevelCounting(const ReadOptions& options) : watch_(options) {}
    // Nothing held but a row: any size can be counted.
    void checkFits(const StoredFacts&, const MemoryLimit&) const override {}
    std::uint64_t heldBytes(const StoredFacts&) const override { return 0; }
    void start(std::int32_t storedWidth, std::int32_t storedHeight, Orientation) override;
    using GraySink::putPixels;
    using GraySink::putRow;
    void putRow(std::int32_t y, std::span<const std::uint8_t> levels) override;
    void putPixels(std::int32_t y, std::int32_t first, std::int32_t step,
                   std::span<const std::uint8_t> levels) override;
    void finish() override { watch_.finish(); }
    const Histogram& counts() const { return counts_; }

  private:
    ReadWatch watch_;
    std::int32_t storedWidth_ = 0;
    Histogram counts_{};
};

}  // namespace greyloom
