#pragma once
// The commands of greyloom-cli. Each returns the exit status: 0 done, 1 a file could not
// be read or written (the reason is on standard error).

#include <string>

#include "cli/options.hpp"
#include "cli/output.hpp"
#include "io/gray_sink.hpp"
#include "io/picture_reader.hpp"

namespace greyloom::cli {

int runLut(const Options& options);
int runApply(const Options& options);  // one file, or the batch of batch.hpp with --out-dir
int runInfo(const Options& options);
int runHistogram(const Options& options);
// The help asked for; says why when standard output cannot take it.
int printHelp(const Options& options);

// One "key: value" line per fact of the header (a BMP's stored fields, or for the other formats
// the format and the upright size), then the depth and, with `levels`, the lowest and highest
// level (and for float pictures the count of NaN and infinite samples).
// `settings`, when not empty, is a last line: the options that make the picture again.
std::string infoText(const PictureInfo& info, const SourceCounts* levels,
                     const std::string& settings);
// The same facts as one JSON object (info --format json).
std::string infoJson(const PictureInfo& info, const SourceCounts* levels,
                     const std::string& settings);

}  // namespace greyloom::cli
