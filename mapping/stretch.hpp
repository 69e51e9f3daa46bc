#pragma once
// Stretches on the display range: how the source levels between Low and High spread over the
// 256 gray levels. They live in the range table (65,536 entries for a deep picture), before the
// 256-level step, so faint levels are lifted before any of them merge; a change costs one table.
//
// With u = (s - Low) / (High - Low + 1), level s goes to min(255, floor(256 f(u) + 0.5)) (0 at
// Low and below, 255 at High and above), f one of:
//   linear      f(u) = u (the range's own rule, exactly)
//   gamma:G     f(u) = u^G, G > 0 (G < 1 lifts the faint levels); sqrt is gamma:0.5
//   log:A       f(u) = ln(A u + 1) / ln(A + 1), A > 0 (default 1000)
//   asinh:A     f(u) = asinh(u / A) / asinh(1 / A), A > 0 (default 0.1; more linear as A grows)
//   mtf:M       the midtones transfer function (M - 1) u / ((2M - 1) u - M), 0 < M < 1 (0.5 is
//               linear, smaller lifts)
//   equalize    from the histogram of the levels in Low..High, as ImageJ's Equalize builds it
//   sigmoid     DICOM's SIGMOID VOI function with its window at the range (C = (Low + High) / 2,
//               W = High - Low): every level s, within the range or not, goes to
//               floor(255 / (1 + exp(-4 (s - C) / W)) + 0.5)

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mapping/display_range.hpp"

namespace greyloom {

struct Stretch {
    enum class Kind : std::uint8_t { Linear, Gamma, Log, Asinh, Mtf, Equalize, Sigmoid };
    Kind kind = Kind::Linear;
    double parameter = 0;  // G, A or M; 0 for linear and equalize
    friend bool operator==(const Stretch&, const Stretch&) = default;
};

// The stretches by name, in the order the window offers them.
struct StretchFacts {
    Stretch::Kind kind;
    std::string_view name;    // "gamma"
    std::string_view label;   // "Gamma"
    double defaultParameter;  // 0: none
    double lowest, highest;   // the domain, exclusive where the rule needs it
    std::string_view domain;  // "G > 0"
};
std::span<const StretchFacts> stretchKinds();
const StretchFacts& factsOf(Stretch::Kind kind);

// "linear", "gamma:2.2", "sqrt", "log", "log:100", "asinh", "asinh:0.05", "mtf:0.25",
// "equalize". Nothing for other text; `why` gets the reason (the domain for a parameter beyond
// it).
std::optional<Stretch> parseStretch(std::string_view text, std::string* why = nullptr);
// As parseStretch takes it back: "asinh:0.1", "linear".
std::string stretchText(const Stretch& stretch);

// f(u) for u in [0, 1) (equalize has none: linear here).
double stretchCurve(const Stretch& stretch, double u);

// Entry s: the stretched ranged level of source level s, for the table's size (256 or 65,536
// levels). `counts` are the source levels' counts, which equalize builds from (and ignores
// otherwise); linear gives fillRangeTable's table exactly.
void fillStretchedTable(const DisplayRange& range, const Stretch& stretch,
                        std::span<const std::uint64_t> counts, std::span<std::uint8_t> table);

// Auto Stretch: High the data maximum; Low the larger of the data minimum and median - 2.8 MADN
// (MADN = 1.4826 x the median absolute deviation, medians as the smallest level whose cumulative
// count reaches half), rounded; then the mtf that puts the median at a quarter of white. A flat
// picture keeps linear over its data.
struct AutoStretch {
    DisplayRange range;
    Stretch stretch;
};
AutoStretch autoStretch(std::span<const std::uint64_t> counts);

}  // namespace greyloom
