#pragma once
// What `histogram` prints: the counts of a picture's levels under a mapping.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "cli/options.hpp"
#include "mapping/collection.hpp"
#include "mapping/display_range.hpp"
#include "mapping/histogram.hpp"
#include "mapping/transfer.hpp"

namespace greyloom::cli {

// A "level,count,mapped" header, then one line per level.
std::string histogramCsv(const Histogram& counts, const ColorTable& table);

// For a picture deeper than 8 bits (or one of several): a "level,from,to,count,mapped" header
// (with `header`), then one line per ranged level with the lowest and highest source value (in
// the file's units) that `range` takes to it among the type's levels, empty when none does.
// `counts` are the ranged levels' counts. With `file`, each line starts with it as a column of
// its own ("file,level,from,...").
std::string deepHistogramCsv(const SampleScale& scale, std::span<const std::uint8_t> rangeTable,
                             const Histogram& counts, const ColorTable& table,
                             const std::string& file = {}, bool header = true);

// One object: the file (when given), the mode and positions, the depth and the range (in the
// file's units), the arrays counts (of the ranged levels), mapped and mapped_counts, and the
// figures of the input and of the output levels.
nlohmann::ordered_json histogramJson(const Settings& choice, const SampleScale& scale,
                                     const DisplayRange& range, const Histogram& counts,
                                     const ColorTable& table, const std::string& file = {});

// The counts and the span of a histogram object; throws std::invalid_argument when it is none
// (or holds a picture's "error").
SpanHistogram spanHistogramOf(const nlohmann::ordered_json& histogram);

// The histogram objects summed into one, as merge-histograms and histogram --merge print it:
// the first's mode, positions, depth and span, the counts summed (and the mapped counts and
// figures made of them), and "files", the number of pictures counted. Throws
// std::invalid_argument when they do not share their bins and mapping, or one is no histogram.
nlohmann::ordered_json mergedHistogramJson(std::span<const nlohmann::ordered_json> histograms);

// The object as histogram --format json writes it: a key a line (no line break at the end).
std::string histogramText(const nlohmann::ordered_json& histogram);

// What --auto-stretch chose for `input`: "IN: --auto-stretch chose --range 812:14977 --stretch
// mtf:0.051234" (the midtones to 6 decimals).
std::string autoStretchReport(const std::filesystem::path& input, const std::string& range,
                              const Stretch& stretch);

// What --auto chose for `input`, as the options that give it again: "IN: --auto chose --range
// 100:110 --mode gaussian --b 127 --c 109".
std::string autoReport(const std::filesystem::path& input, const std::string& range,
                       const Settings& choice);

}  // namespace greyloom::cli
