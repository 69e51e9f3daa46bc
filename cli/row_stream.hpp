#pragma once
// A picture read straight into an indexed PNG or an 8-bit BMP, row by row, never held whole: for
// a picture whose table is known before its pixels are read (no Auto, and for a deeper picture a
// range given in numbers; a float picture's steps from a first reading). The file is the one
// reading the picture whole and writing it gives.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "io/readers/gray_sink.hpp"
#include "io/writers/bmp_writer.hpp"
#include "io/writers/picture_writer.hpp"
#include "io/writers/png_writer.hpp"
#include "picture/read_watch.hpp"

namespace greyloom::cli {

// Thrown by the sink when the decoder hands rows over out of order, more than once or a few
// pixels at a time (interlaced): nothing is written, and the picture is read whole instead.
struct RowsNotInOrder {};

class RowsToFile final : public GraySink {
  public:
    // `format`: Png or Bmp (a BMP's rows go to their places, the bottom row last: not for a file
    // written straight). `rangeTable`: a deeper picture's levels to the 8-bit ones written;
    // empty for 8 bits. `floatSteps`: a float picture's, from a first reading that found its
    // span. `note`: a PNG's settings.
    RowsToFile(const std::filesystem::path& output, WriteFormat format, const ColorTable& palette,
               Existing existing, std::string_view note, std::span<const std::uint8_t> rangeTable,
               const ReadOptions& options, std::optional<SampleScale> floatSteps = std::nullopt);
    // Holds rows for the writer's pieces or a band only: a picture of any size is written.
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
    bool isNext(std::int32_t y) const { return y == next_ && next_ < height_; }
    // The row being made (the next, once isNext), in the BMP's band or the PNG's one.
    std::uint8_t* row();
    // Writes it out where its band or the PNG's pieces are ready.
    void next();
    void writeBand();

    std::filesystem::path output_;
    WriteFormat format_;
    ColorTable palette_;
    Existing existing_;
    std::string note_;
    std::span<const std::uint8_t> rangeTable_;
    std::optional<SampleScale> floatSteps_;
    ReadWatch watch_;
    std::optional<PngRowWriter> png_;
    std::optional<BmpRowWriter> bmp_;
    // A PNG's one row, or a BMP's band of rows from bandTop_ down, each of the stride's bytes
    // with zero padding.
    std::vector<std::uint8_t> rows_;
    std::size_t stride_ = 0, bandRows_ = 1;
    std::int32_t width_ = 0, height_ = 0, next_ = 0, bandTop_ = 0;
    bool mirror_ = false;
};

}  // namespace greyloom::cli
