#pragma once
// Where a reader puts what it decodes: the gray samples of each stored row, at the depth the file
// has (8 or 16 bits, or float), and the orientation in which the rows were stored. A sink turns
// them into the upright gray picture (PictureBuilder) or only counts them (LevelCounting), so
// that no reader makes a full-size colour copy and counting needs no picture at all.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "picture/file_window.hpp"
#include "picture/gray_picture.hpp"
#include "picture/picture_levels.hpp"
#include "picture/read_options.hpp"
#include "picture/read_watch.hpp"
#include "picture/source_picture.hpp"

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

// What a reader's header gives: the size as stored, how to stand it upright, and the depth the
// picture is held at (with its top level: 255, 65535 or a PGM's maximum).
struct StoredFacts {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Orientation orientation;
    SampleDepth depth = SampleDepth::Eight;
    std::uint32_t fullMax = 255;
    // The pages the file holds (TIFF directories, FITS planes); this one is ReadOptions::page.
    std::uint64_t pages = 1;
    // An animation's: how long each page shows, in milliseconds, as the file says (0: as fast as
    // a viewer goes); empty for other files.
    std::vector<std::uint32_t> delays;
    // The file's convention is to open at the 0.35 %..99.65 % points (FITS), not at its data.
    bool autoRange = false;
    // The range the file asks to be shown at, in its units (a DICOM window): low, high.
    std::optional<std::pair<double, double>> window;
    // Every window the file offers, the first being `window`'s (DICOM).
    std::vector<FileWindow> windows;
    // Its values are Hounsfield units (a CT), for which the CT presets are offered.
    bool hounsfield = false;
    // What of the file is ignored, and why, for the user to be told.
    std::vector<std::string> notices;
    // Float only: the highest value is level 0 and the lowest level 65535, so that the picture
    // shows inverted (DICOM MONOCHROME1) while its values stay the file's.
    bool descending = false;
};

// What the levels of a picture with these facts stand for, before its data are known (a float
// picture's minimum and step come from its samples).
SampleScale scaleOf(const StoredFacts& facts);

// A float picture's finite samples as they come: their least and greatest, and whether all are
// whole numbers.
struct FloatSpan {
    float low = 0, high = 0;
    bool any = false, whole = true;
    void add(float v) {
        if (!std::isfinite(v)) return;
        if (!any) {
            low = high = v;
            any = true;
        }
        low = std::min(low, v);
        high = std::max(high, v);
        whole = whole && std::trunc(v) == v;
    }
};

// The steps a float picture's levels stand on, from its span: one level a step of the data (a
// flat picture a step of 1, so values stay defined), or one a value where whole numbers span
// fewer than 65,536 (CT in Hounsfield units, signed 16-bit FITS), so that every value and
// every typed range stays exact; descending, level 0 is the highest value.
void setFloatSteps(SampleScale& scale, const FloatSpan& span, bool descending);
// A float sample's level on those steps; 0 for NaN and the infinities.
inline std::uint16_t floatLevel(float v, const SampleScale& scale) {
    if (!std::isfinite(v)) return 0;
    const double level = std::round((static_cast<double>(v) - scale.minimum) / scale.step);
    return static_cast<std::uint16_t>(std::clamp(level, 0.0, 65535.0));
}

// Refuses a picture whose upright levels, at its depth, would not fit `limit`, or not fit the
// largest picture that can be written back (an 8-bit BMP's 4 GB).
void checkGraySize(const StoredFacts& facts, const MemoryLimit& limit);
// The second alone: for a picture written to a BMP row by row, never held.
void checkBmpSize(const StoredFacts& facts);

class GraySink {
  public:
    virtual ~GraySink() = default;
    // Refuses a picture the sink cannot hold within `limit`; before the decoder starts.
    virtual void checkFits(const StoredFacts& facts, const MemoryLimit& limit) const = 0;
    // The bytes the sink will hold for such a picture, for a decoder to count beside its own.
    virtual std::uint64_t heldBytes(const StoredFacts& facts) const = 0;
    // Before any row: the size as stored, how to stand it upright, and the depth. The size has
    // been checked against the limit.
    virtual void start(const StoredFacts& facts) = 0;
    // The samples of stored row y (0 = the first stored), storedWidth of them: 8-bit levels,
    // 16-bit levels, or floats (a float picture only). Rows may come in any order and more than
    // once (interlaced passes put a few pixels at a time: see putPixels).
    virtual void putRow(std::int32_t y, std::span<const std::uint8_t> levels) = 0;
    virtual void putRow(std::int32_t y, std::span<const std::uint16_t> levels) = 0;
    virtual void putRow(std::int32_t y, std::span<const float> samples) = 0;
    // Levels for every `step`-th pixel of stored row y from pixel `first` on (interlaced PNG).
    virtual void putPixels(std::int32_t y, std::int32_t first, std::int32_t step,
                           std::span<const std::uint8_t> levels) = 0;
    virtual void putPixels(std::int32_t y, std::int32_t first, std::int32_t step,
                           std::span<const std::uint16_t> levels) = 0;
    // All rows are in.
    virtual void finish() {}
};

// Builds the upright picture at the depth the reader declared (rows of another depth are refused).
// It is allocated when the first row comes, not at start(): a few bytes that claim a huge size
// would otherwise take its memory before they are found short. A float picture is held as floats
// until the last row, then turned into 16-bit steps over its finite minimum..maximum.
class PictureBuilder final : public GraySink {
  public:
    explicit PictureBuilder(const ReadOptions& options)
        : watch_(options), preview_(options.preview) {}
    void checkFits(const StoredFacts& facts, const MemoryLimit& limit) const override {
        checkGraySize(facts, limit);
    }
    std::uint64_t heldBytes(const StoredFacts& facts) const override;
    void start(const StoredFacts& facts) override;
    void putRow(std::int32_t y, std::span<const std::uint8_t> levels) override;
    void putRow(std::int32_t y, std::span<const std::uint16_t> levels) override;
    void putRow(std::int32_t y, std::span<const float> samples) override;
    void putPixels(std::int32_t y, std::int32_t first, std::int32_t step,
                   std::span<const std::uint8_t> levels) override;
    void putPixels(std::int32_t y, std::int32_t first, std::int32_t step,
                   std::span<const std::uint16_t> levels) override;
    void finish() override;
    // The picture; throws PictureError if no row came.
    SourcePicture take();

  private:
    void ensurePicture();
    template <class Level>
    void placeRow(Level* data, std::size_t stride, std::int32_t y, std::span<const Level> row);
    template <class Level>
    void placePixels(Level* data, std::size_t stride, std::int32_t y, std::int32_t first,
                     std::int32_t step, std::span<const Level> levels);
    template <class Level>
    void putAny(std::int32_t y, std::int32_t first, std::int32_t step,
                std::span<const Level> levels);
    void quantizeFloats();
    // Samples a whole stored row into the preview, when it has one of its rows.
    template <class Level>
    void previewRow(std::int32_t y, std::span<const Level> levels);

    ReadWatch watch_;
    ReadPreview* preview_;
    StoredFacts facts_;
    std::optional<SourcePicture> picture_;
    std::vector<float> floats_;  // a float picture's samples, upright, until finish()
    std::uint64_t bytesPerRow_ = 0;
};

// The counts of a picture's levels, at its depth, with what they stand for.
struct SourceCounts {
    LevelCounts counts;
    SampleScale scale;
};

// Counts the levels of every pixel, holding no more than a row. A float picture, whose levels
// depend on its minimum and maximum, is counted on the steps its span gives (`floatSteps`,
// from a first reading that found the span: FloatSpanning).
class LevelCounting final : public GraySink {
  public:
    explicit LevelCounting(const ReadOptions& options,
                           std::optional<SampleScale> floatSteps = std::nullopt)
        : watch_(options), floatSteps_(std::move(floatSteps)) {}
    // Nothing held but a row: any size can be counted.
    void checkFits(const StoredFacts&, const MemoryLimit&) const override {}
    std::uint64_t heldBytes(const StoredFacts&) const override { return 0; }
    void start(const StoredFacts& facts) override;
    void putRow(std::int32_t y, std::span<const std::uint8_t> levels) override;
    void putRow(std::int32_t y, std::span<const std::uint16_t> levels) override;
    void putRow(std::int32_t y, std::span<const float> samples) override;
    void putPixels(std::int32_t y, std::int32_t first, std::int32_t step,
                   std::span<const std::uint8_t> levels) override;
    void putPixels(std::int32_t y, std::int32_t first, std::int32_t step,
                   std::span<const std::uint16_t> levels) override;
    void finish() override { watch_.finish(); }
    const SourceCounts& counts() const { return counts_; }

  private:
    template <class Level>
    void count(std::span<const Level> levels);

    ReadWatch watch_;
    std::optional<SampleScale> floatSteps_;
    std::int32_t storedWidth_ = 0;
    SourceCounts counts_;
};

// The first reading of a float picture read twice (to count it, or to write it row by row):
// the span of its samples, nothing held.
class FloatSpanning final : public GraySink {
  public:
    explicit FloatSpanning(const ReadOptions& options) : watch_(options) {}
    void checkFits(const StoredFacts&, const MemoryLimit&) const override {}
    std::uint64_t heldBytes(const StoredFacts&) const override { return 0; }
    void start(const StoredFacts& facts) override;
    void putRow(std::int32_t, std::span<const std::uint8_t>) override { wrongDepth(); }
    void putRow(std::int32_t, std::span<const std::uint16_t>) override { wrongDepth(); }
    void putRow(std::int32_t y, std::span<const float> samples) override;
    void putPixels(std::int32_t, std::int32_t, std::int32_t,
                   std::span<const std::uint8_t>) override {
        wrongDepth();
    }
    void putPixels(std::int32_t, std::int32_t, std::int32_t,
                   std::span<const std::uint16_t>) override {
        wrongDepth();
    }
    void finish() override { watch_.finish(); }
    const FloatSpan& span() const { return span_; }
    const StoredFacts& facts() const { return facts_; }

  private:
    [[noreturn]] static void wrongDepth();
    ReadWatch watch_;
    StoredFacts facts_;
    FloatSpan span_;
};

}  // namespace greyloom
