/*
 * Converts decoded rows to 8-bit levels in place in an output buffer, then sends them to a PNG
 * writer one by one or to a BMP writer in bands. start() chooses the buffer's layout and must come
 * before any row. Each putRow checks the turn, fills the slot row() points to and calls next(),
 * which mirrors it, makes the writer on first use and moves next_ on. commit() accepts the file
 * only when next_ has reached the height.
 */
#include "cli/row_stream.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "picture/picture_error.hpp"

namespace greyloom::cli {
namespace {

// A BMP's rows go out about a megabyte at a time.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

}  // namespace

RowsToFile::RowsToFile(const std::filesystem::path& output, WriteFormat format,
                       const ColorTable& palette, Existing existing, std::string_view note,
                       std::span<const std::uint8_t> rangeTable, const ReadOptions& options,
                       std::optional<SampleScale> floatSteps)
    : output_(output),
      format_(format),
      palette_(palette),
      existing_(existing),
      note_(note),
      rangeTable_(rangeTable),
      floatSteps_(std::move(floatSteps)),
      watch_(options) {}

void RowsToFile::start(const StoredFacts& facts) {
    // Rows that stand upright as stored, or mirrored, go out as they come; any other
    // orientation needs the whole picture.
    const Orientation o = facts.orientation;
    if (o.flip || o.rotate90 || (facts.depth == SampleDepth::Float) != floatSteps_.has_value() ||
        (facts.depth != SampleDepth::Eight) != !rangeTable_.empty())
        throw RowsNotInOrder{};
    width_ = facts.width;
    height_ = facts.height;
    mirror_ = o.mirror;
    if (format_ == WriteFormat::Bmp) {
        stride_ = GrayPicture::strideFor(width_);
        // With a stride of 4000 bytes a band holds 1048576 / 4000 = 262 rows. A stride above a
        // megabyte divides to 0 and is raised to one row; max(height_, 1) keeps the clamp's upper
        // bound from falling below its lower one.
        bandRows_ = std::clamp<std::size_t>(kBandBytes / stride_, 1,
                                            static_cast<std::size_t>(std::max(height_, 1)));
        // Zero, for the padding of each row.
        rows_.assign(bandRows_ * stride_, 0);
    } else {
        stride_ = static_cast<std::size_t>(width_);
        rows_.resize(stride_);
    }
    watch_.addTotal(static_cast<std::uint64_t>(facts.width) *
                    static_cast<std::uint64_t>(facts.height));
    watch_.advance(0);
}

// With bandTop_ 262 and next_ 265 the slot starts three strides in. It stays inside the band
// because next() writes a band out as soon as it is full.
std::uint8_t* RowsToFile::row() {
    if (format_ != WriteFormat::Bmp) return rows_.data();
    return rows_.data() + static_cast<std::size_t>(next_ - bandTop_) * stride_;
}

void RowsToFile::writeBand() {
    std::vector<std::span<const std::uint8_t>> band;
    for (std::int32_t y = bandTop_; y < next_; ++y)
        band.emplace_back(rows_.data() + static_cast<std::size_t>(y - bandTop_) * stride_, stride_);
    bmp_->writeFromTop(bandTop_, band);
    // The buffer is used again from its start for the following rows. Only width_ bytes of each
    // row are overwritten, so the padding stays zero.
    bandTop_ = next_;
}

void RowsToFile::next() {
    // Taken before next_ moves on, since row() depends on it. The reversal stops at width_, which
    // keeps a BMP row's padding at its end.
    std::uint8_t* made = row();
    if (mirror_) std::reverse(made, made + width_);
    // The file is made once the first row is in: an interlaced decoder is turned away before.
    if (format_ == WriteFormat::Bmp) {
        if (!bmp_) bmp_.emplace(output_, width_, height_, palette_, existing_);
        ++next_;
        // The last band may be short: 600 rows in bands of 262 go out as 262, 262 and 76.
        if (static_cast<std::size_t>(next_ - bandTop_) == bandRows_ || next_ == height_)
            writeBand();
    } else {
        if (!png_) png_.emplace(output_, width_, height_, palette_, existing_, note_);
        png_->putRow({made, static_cast<std::size_t>(width_)});
        ++next_;
    }
    watch_.advance(static_cast<std::uint64_t>(width_));
}

void RowsToFile::putRow(std::int32_t y, std::span<const std::uint8_t> levels) {
    // Checked before row() is filled, so a refused row changes nothing in the buffer. isNext also
    // turns away a row past the last.
    if (!rangeTable_.empty() || !isNext(y)) throw RowsNotInOrder{};
    std::copy_n(levels.begin(), width_, row());
    next();
}

void RowsToFile::putRow(std::int32_t y, std::span<const std::uint16_t> levels) {
    if (rangeTable_.empty() || !isNext(y)) throw RowsNotInOrder{};
    std::uint8_t* out = row();
    for (std::int32_t x = 0; x < width_; ++x)
        out[x] = rangeTable_[levels[static_cast<std::size_t>(x)]];
    next();
}

void RowsToFile::putRow(std::int32_t y, std::span<const float> samples) {
    if (!floatSteps_ || !isNext(y)) throw RowsNotInOrder{};
    std::uint8_t* out = row();
    for (std::int32_t x = 0; x < width_; ++x)
        out[x] = rangeTable_[floatLevel(samples[static_cast<std::size_t>(x)], *floatSteps_)];
    next();
}

void RowsToFile::finish() { watch_.finish(); }

void RowsToFile::commit() {
    // At height 0 the row count matches though no writer was made, hence the second test.
    if (next_ != height_ || (!png_ && !bmp_))
        throw PictureError("the picture's rows ended before its last");
    if (png_) png_->commit();
    if (bmp_) bmp_->commit();
}

}  // namespace greyloom::cli
