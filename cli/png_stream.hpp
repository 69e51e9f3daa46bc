#pragma once
// A picture read straight into an indexed PNG, row by row, never held whole: for a picture whose
// table is known before its pixels are read (no Auto, and for a deeper picture a range given in
// numbers; a float picture's steps from a first reading). The file is the one reading the
// picture whole and writing it gives.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "io/readers/gray_sink.hpp"
#include "io/writers/png_writer.hpp"
#include "picture/read_watch.hpp"

namespace greyloom::cli {

// Thrown by the sink when the decoder hands rows over out of order, more than once or a few
// pixels at a time (interlaced): nothing is written, and the picture is read whole instead.
struct RowsNotInOrder {};

class RowsToPng final : public GraySink {
  public:
    // `rangeTable`: a deeper picture's levels to the 8-bit ones written; empty for 8 bits.
    // `floatSteps`: a float picture's, from a first reading that found its span.
    RowsToPng(const std::filesystem::path& output, const ColorTable& palette, Existing existing,
              std::string_view note, std::span<const std::uint8_t> rangeTable,
              const ReadOptions& options, std::optional<SampleScale> floatSteps = std::nullopt);
    // Holds rows for the writer's pieces only: a picture of any size is written.
    void checkFits(const StoredFacts&, const MemoryLimit&) const override {}
    std::uint64_t heldBytes(const StoredFacts&) const override { return 0; }
    void start(const StoredFacts& facts) override;
    void putRow(std::int32_t y, std::span<const std::uint8_t> levels) override;
    void putRow(std::int32_t y, std::span<const std::uint16_t> levels) override;
    void putRow(std::int32_t y, std::span<const float> samples) override;
    void putPixels(std::int32_t, std::int32_t, std::int32_t,
                   std::span<const std::uint8_t>) override {
        throw RowsNotInOrder{};
    }
    void putPixels(std::int32_t, std::int32_t, std::int32_t,
                   std::span<const std::uint16_t>) override {
        throw RowsNotInOrder{};
    }
    void finish() override;
    // Every row written: the file replaces the target.
    void commit();

  private:
    void next(std::int32_t y);

    std::filesystem::path output_;
    ColorTable palette_;
    Existing existing_;
    std::string note_;
    std::span<const std::uint8_t> rangeTable_;
    std::optional<SampleScale> floatSteps_;
    ReadWatch watch_;
    std::optional<PngRowWriter> writer_;
    std::vector<std::uint8_t> row_;
    std::int32_t width_ = 0, height_ = 0, next_ = 0;
    bool mirror_ = false;
};

}  // namespace greyloom::cli
