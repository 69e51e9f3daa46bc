/*
 * Turns each decoded row into 8-bit levels in one row buffer and passes it to a PNG writer.
 * start() has to run first, since it sizes that buffer; the putRow overload that suits the
 * picture's depth then fills it, and next() mirrors and writes it. next_ counts the rows written,
 * which lets next() refuse a row out of turn and commit() tell a complete picture from one cut
 * short.
 */
#include "cli/png_stream.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "picture/picture_error.hpp"

namespace greyloom::cli {

// The range table is kept as a span, not copied, so the caller's table must outlive this object.
RowsToPng::RowsToPng(const std::filesystem::path& output, const ColorTable& palette,
                     Existing existing, std::string_view note,
                     std::span<const std::uint8_t> rangeTable, const ReadOptions& options,
                     std::optional<SampleScale> floatSteps)
    : output_(output),
      palette_(palette),
      existing_(existing),
      note_(note),
      rangeTable_(rangeTable),
      floatSteps_(std::move(floatSteps)),
      watch_(options) {}

void RowsToPng::start(const StoredFacts& facts) {
    // Rows that stand upright as stored, or mirrored, go out as they come; any other
    // orientation needs the whole picture.
    const Orientation o = facts.orientation;
    // The tables must match the depth: none for 8 bits, a range table for deeper levels, and steps
    // as well for float. A deeper picture with an empty table gives true != false here and is
    // refused.
    if (o.flip || o.rotate90 || (facts.depth == SampleDepth::Float) != floatSteps_.has_value() ||
        (facts.depth != SampleDepth::Eight) != !rangeTable_.empty())
        throw RowsNotInOrder{};
    width_ = facts.width;
    height_ = facts.height;
    mirror_ = o.mirror;
    row_.resize(static_cast<std::size_t>(width_));
    watch_.addTotal(static_cast<std::uint64_t>(facts.width) *
                    static_cast<std::uint64_t>(facts.height));
    watch_.advance(0);
}

void RowsToPng::next(std::int32_t y) {
    if (y != next_) throw RowsNotInOrder{};
    if (mirror_) std::reverse(row_.begin(), row_.end());
    // The file is made once the first row is in: an interlaced decoder is turned away before.
    if (!writer_) writer_.emplace(output_, width_, height_, palette_, existing_, note_);
    writer_->putRow(row_);
    ++next_;
    watch_.advance(static_cast<std::uint64_t>(width_));
}

void RowsToPng::putRow(std::int32_t y, std::span<const std::uint8_t> levels) {
    if (!rangeTable_.empty()) throw RowsNotInOrder{};
    std::copy_n(levels.begin(), row_.size(), row_.begin());
    next(y);
}

void RowsToPng::putRow(std::int32_t y, std::span<const std::uint16_t> levels) {
    if (rangeTable_.empty()) throw RowsNotInOrder{};
    for (std::size_t x = 0; x < row_.size(); ++x) row_[x] = rangeTable_[levels[x]];
    next(y);
}

void RowsToPng::putRow(std::int32_t y, std::span<const float> samples) {
    if (!floatSteps_) throw RowsNotInOrder{};
    for (std::size_t x = 0; x < row_.size(); ++x)
        row_[x] = rangeTable_[floatLevel(samples[x], *floatSteps_)];
    next(y);
}

void RowsToPng::finish() { watch_.finish(); }

// A picture of height 0 has next_ == height_ with no writer made, so the writer is tested as well.
void RowsToPng::commit() {
    if (!writer_ || next_ != height_)
        throw PictureError("the picture's rows ended before its last");
    writer_->commit();
}

}  // namespace greyloom::cli
