#pragma once
// What `histogram` prints: the counts of a picture's levels under a mapping.

#include <filesystem>
#include <string>

#include "cli/options.hpp"
#include "mapping/histogram.hpp"
#include "mapping/transfer.hpp"

namespace greyloom::cli {

// A "level,count,mapped" header, then one line per level.
std::string histogramCsv(const Histogram& counts, const ColorTable& table);

// One object: the mode and positions, the arrays counts, mapped and mapped_counts, and the
// figures of the input and of the output levels.
std::string histogramJson(const MappingChoice& choice, const Histogram& counts,
                          const ColorTable& table);

// The positions `--auto` gives `mode` for a picture with these counts.
MappingChoice autoChoice(Mode mode, const Histogram& counts);

// What --auto chose for `input`, as the options that give it again: "IN: --auto chose --mode
// gaussian --b 127 --c 109".
std::string autoReport(const std::filesystem::path& input, const MappingChoice& choice);

}  // namespace greyloom::cli
