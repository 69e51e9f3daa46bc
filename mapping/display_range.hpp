#pragma once
// The display range: which source levels map onto the 256 gray levels the transfer functions,
// the ramp, the histogram figures and the written file work on. Low and below go to 0, High and
// above to 255, the levels between spread evenly; an 8-bit picture's default 0..255 leaves every
// level as it is.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "picture/color_table.hpp"
#include "picture/picture_levels.hpp"
#include "picture/source_picture.hpp"

namespace greyloom {

// In source levels (a float source's 16-bit steps); either may lie beyond the type's levels.
// low <= high.
struct DisplayRange {
    std::int64_t low = 0;
    std::int64_t high = 255;
    friend bool operator==(const DisplayRange&, const DisplayRange&) = default;
};

// 0 for s <= low; otherwise 255 for s >= high; otherwise
// round((s - low) x 256 / (high - low + 1)), halves up, at most 255.
std::uint8_t rangedLevel(std::int64_t s, const DisplayRange& range);

// Entry s is rangedLevel(s, range), for the table's size (256 or 65,536 levels).
void fillRangeTable(const DisplayRange& range, std::span<std::uint8_t> table);

// Whether the range leaves an 8-bit picture's levels as they are.
bool isIdentity(const DisplayRange& range);

// The table an 8-bit picture is written with, so that its file keeps its own levels and shows
// them as the screen does: entry s is `mapping`'s entry for the ranged level of s.
ColorTable throughRange(const DisplayRange& range, const ColorTable& mapping);

// The same through a range table already made (256 entries: an 8-bit picture's), stretched or
// not.
ColorTable throughTable(std::span<const std::uint8_t> rangeTable, const ColorTable& mapping);

// The counts of the ranged levels: O(levels), no pass over the pixels. The second form takes a
// table fillRangeTable made already.
Histogram rangedCounts(std::span<const std::uint64_t> counts, const DisplayRange& range);
Histogram rangedCounts(std::span<const std::uint64_t> counts,
                       std::span<const std::uint8_t> rangeTable);

// The lowest and highest level with a pixel; 0..0 for no pixels.
DisplayRange dataRange(std::span<const std::uint64_t> counts);
// The type's range: 0..255, 0..65535 or 0..the PGM's maximum; a float file's data range.
DisplayRange fullRange(const SampleScale& scale, std::span<const std::uint64_t> counts);
// Low is the smallest level whose cumulative count exceeds 0.35 % of the pixels, High the
// smallest whose cumulative count reaches 99.65 %; 0..0 for no pixels.
// With a saturation of P percent (0 <= P < 100), P / 2 % of the pixels are left out at each end
// instead: Low the smallest level whose cumulative count exceeds P / 2 %, High the smallest whose
// cumulative count reaches 100 - P / 2 %, as ImageJ's Enhance Contrast saturates.
DisplayRange autoRange(std::span<const std::uint64_t> counts,
                       std::optional<double> saturation = std::nullopt);
// "saturation must be a percentage from 0 to less than 100" for anything else, or empty.
std::string saturationRefusal(double percent);
// What a picture opens with: 0..255 for 8-bit, the data range for deeper ones.
DisplayRange defaultRange(const SampleScale& scale, std::span<const std::uint64_t> counts);

// The picture as it first shows: its levels through the default range (an 8-bit picture's as
// they are), the source given up on the way.
GrayPicture grayAtDefaultRange(SourcePicture source);

// A range as typed: "LOW:HIGH" in the file's units, or "auto", "auto-stack", "full", "data",
// "zscale" or "zscale:CONTRAST" (CONTRAST > 0; zscale needs the picture's pixels, not only its
// counts; auto-stack the counts of every page of the file, resolved where its pages are read).
struct RangeChoice {
    enum class Kind : std::uint8_t {
        Values,
        Auto,
        Full,
        Data,
        Zscale,
        AutoStack
    } kind = Kind::Values;
    double low = 0;
    double high = 0;
    double contrast = 0.25;  // zscale's
    friend bool operator==(const RangeChoice&, const RangeChoice&) = default;
};
// What a range may be, as a refusal names it.
inline constexpr std::string_view kRangeChoices =
    "LOW:HIGH (numbers in the file's units, LOW at most HIGH), auto, auto-stack, full, data or "
    "zscale[:CONTRAST] (CONTRAST > 0)";
// Nothing for any other text, or LOW above HIGH.
std::optional<RangeChoice> parseRangeChoice(std::string_view text);
DisplayRange resolveRange(const RangeChoice& choice, const SampleScale& scale,
                          std::span<const std::uint64_t> counts);

// The range as values in the file's units, the lower first (as --range takes it back).
RangeChoice valuesOf(const DisplayRange& range, const SampleScale& scale);

// "1000:11200" in the file's units, as --range takes it back.
std::string rangeText(const DisplayRange& range, const SampleScale& scale);

}  // namespace greyloom
