#pragma once
// The commands of greyloom-cli. Each returns the exit status: 0 done, 1 a file could not
// be read or written (the reason is on standard error).

#include <nlohmann/json.hpp>
#include <string>

#include "cli/options.hpp"
#include "cli/output.hpp"
#include "io/readers/gray_sink.hpp"
#include "io/readers/picture_reader.hpp"

namespace greyloom::cli {

int runLut(const Options& options);
int runApply(const Options& options);  // one file, or the batch of batch.hpp with --out-dir
int runInfo(const Options& options);
int runHistogram(const Options& options);
// merge-histograms: the JSON histograms summed; auto --histogram: Auto from their counts.
int runMergeHistograms(const Options& options);
int runAuto(const Options& options);
// profile: the levels along a line.
int runProfile(const Options& options);
// The help asked for; says why when standard output cannot take it.
int printHelp(const Options& options);

// One "key: value" line per fact of the header (a BMP's stored fields, or for the other formats
// the format and the upright size), then the depth and, with `levels`, the lowest and highest
// level (and for float pictures the count of NaN and infinite samples).
// The settings a PNG Greyloom wrote carries, as options: those that make it again from its
// source and, where its levels already hold the source's range, those that give it from itself.
struct RecordedSettings {
    std::string settings;
    std::string own;
};
// `recorded`, where not empty, gives the last lines; `file`, where not empty, the first
// ("file: NAME").
std::string infoText(const PictureInfo& info, const SourceCounts* levels,
                     const RecordedSettings& recorded, const std::string& file = {});
// The same facts as one JSON object (info --format json), with its "file" first when given.
nlohmann::ordered_json infoJson(const PictureInfo& info, const SourceCounts* levels,
                                const RecordedSettings& recorded, const std::string& file = {});

}  // namespace greyloom::cli
