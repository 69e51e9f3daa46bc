/*
 * Turns the counts of a picture's 256 levels into CSV or JSON, and words the lines that report
 * what an automatic choice settled on. The JSON goes both ways: histogramJson builds an object,
 * spanHistogramOf checks one and reads it back, mergedHistogramJson joins several into one of the
 * same form, and histogramText lays an object out as text. Keys keep the order they were added in,
 * so a merged histogram reads like its first input. Nothing is kept between calls, and a JSON
 * histogram that cannot be used is refused with std::invalid_argument.
 */
#include "cli/histogram_output.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "cli/output.hpp"
#include "mapping/auto_positions.hpp"
#include "mapping/presets.hpp"
#include "picture/display_name.hpp"

namespace greyloom::cli {

// One row for each of the 256 levels, those with a count of 0 included. The count belongs to the
// level before mapping; "mapped" is what the table shows for it.
std::string histogramCsv(const Histogram& counts, const ColorTable& table) {
    std::string text = "level,count,mapped\n";
    for (std::size_t v = 0; v < 256; ++v) {
        text += std::to_string(v);
        text += ',';
        text += std::to_string(counts[v]);
        text += ',';
        text += std::to_string(shownLevel(table[v]));
        text += '\n';
    }
    return text;
}

// Inverts the range table to tell which stored steps land on each level. If steps 100 to 103 hold
// level 1, its row starts "1," and gives the values of 100 and 103 as from and to.
std::string deepHistogramCsv(const SampleScale& scale, std::span<const std::uint8_t> rangeTable,
                             const Histogram& counts, const ColorTable& table,
                             const std::string& file, bool header) {
    // Steps start at 0, so -1 can mark a level that no step reaches.
    constexpr std::int64_t kNone = -1;
    std::array<std::int64_t, 256> from{}, to{};
    from.fill(kNone);
    to.fill(kNone);
    // A float picture's steps run from 0 to 65535, an integer one's to its full maximum. The loop
    // also stops at the table's end, so a shorter table is never read past it.
    const std::int64_t top = scale.depth == SampleDepth::Float ? 65535 : scale.fullMax;
    for (std::int64_t s = 0; s <= top && static_cast<std::size_t>(s) < rangeTable.size(); ++s) {
        const std::uint8_t level = rangeTable[static_cast<std::size_t>(s)];
        // Steps come in rising order: the first one seen stays as the start, and each later one
        // moves the end.
        if (from[level] == kNone) from[level] = s;
        to[level] = s;
    }
    // A name is one CSV field: quoted, its quotes doubled.
    std::string prefix;
    if (!file.empty()) {
        prefix = "\"";
        // The name a"b becomes "a""b" in the row.
        for (const char ch : file) prefix += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        prefix += "\",";
    }
    std::string text;
    if (header)
        text = file.empty() ? "level,from,to,count,mapped\n" : "file,level,from,to,count,mapped\n";
    for (std::size_t v = 0; v < 256; ++v) {
        text += prefix;
        text += std::to_string(v) + ',';
        // A level without steps keeps both fields, empty, so the columns still line up: level 7
        // with no pixels starts "7,,,0,".
        if (from[v] != kNone)
            text += scale.valueText(from[v]) + ',' + scale.valueText(to[v]);
        else
            text += ',';
        text += ',' + std::to_string(counts[v]) + ',' + std::to_string(shownLevel(table[v])) + '\n';
    }
    return text;
}

namespace {

// A value in the file's units: whole numbers for integer files.
nlohmann::ordered_json valueOf(const SampleScale& scale, std::int64_t level) {
    if (scale.depth != SampleDepth::Float) return level;
    return scale.valueOf(level);
}

nlohmann::ordered_json figuresJson(const LevelFigures& f) {
    return {{"pixels", f.pixels},
            {"mean", f.mean},
            {"standard_deviation", f.standardDeviation},
            {"median", f.median},
            {"share_at_0", f.shareAtZero},
            {"share_at_255", f.shareAt255}};
}

}  // namespace

// The counts are stored before and after mapping, with figures for both. "file" and "stretch" are
// left out when there is nothing to say, so a reader must allow for their absence.
nlohmann::ordered_json histogramJson(const Settings& choice, const SampleScale& scale,
                                     const DisplayRange& range, const Histogram& counts,
                                     const ColorTable& table, const std::string& file) {
    Histogram mappedCounts{};
    mapHistogram(counts, table, mappedCounts);
    std::vector<unsigned> mapped(256);
    for (std::size_t v = 0; v < 256; ++v) mapped[v] = shownLevel(table[v]);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (!file.empty()) out["file"] = file;
    out["mode"] = presetFor(choice.mode).name;
    out["b"] = choice.b;
    out["c"] = choice.c;
    out["depth"] = scale.depthName();
    // Two numbers in braces become a JSON array; the pairs in figuresJson, each led by a string,
    // become an object.
    out["range"] = {valueOf(scale, range.low), valueOf(scale, range.high)};
    // Linear is the range's own rule: said only when there is another.
    if (choice.stretch.kind != Stretch::Kind::Linear) out["stretch"] = stretchText(choice.stretch);
    out["counts"] = counts;
    out["mapped"] = mapped;
    out["mapped_counts"] = mappedCounts;
    out["input"] = figuresJson(figuresOf(counts));
    out["output"] = figuresJson(figuresOf(mappedCounts));
    return out;
}

SpanHistogram spanHistogramOf(const nlohmann::ordered_json& histogram) {
    if (!histogram.is_object()) throw std::invalid_argument("a histogram is a JSON object");
    // Looked at first, so that an entry for a failed picture is reported with its own error and
    // not as one with missing keys.
    if (histogram.contains("error")) {
        throw std::invalid_argument("it holds a picture that could not be counted (" +
                                    histogram.value("file", std::string("?")) + ": " +
                                    histogram["error"].dump() + ")");
    }
    SpanHistogram h;
    // A missing key or a wrong type throws inside the JSON library. Those errors and the two short
    // ones thrown here all end in the one message below, so their own texts are not seen.
    try {
        h.depth = histogram.at("depth").get<std::string>();
        const auto& range = histogram.at("range");
        if (!range.is_array() || range.size() != 2) throw std::invalid_argument("range");
        h.low = range[0].get<double>();
        h.high = range[1].get<double>();
        const auto& counts = histogram.at("counts");
        if (!counts.is_array() || counts.size() != 256) throw std::invalid_argument("counts");
        for (std::size_t v = 0; v < 256; ++v) h.counts[v] = counts[v].get<std::uint64_t>();
    } catch (const std::exception&) {
        throw std::invalid_argument(
            "not a histogram (histogram --format json): it needs \"depth\", \"range\" "
            "[LOW, HIGH] and 256 \"counts\"");
    }
    if (h.depth != "8-bit" && h.depth != "16-bit" && h.depth != "32-bit float")
        throw std::invalid_argument("not a histogram: its depth is " +
                                    jsonValue(histogram["depth"]));
    // Negated so that a NaN end, which compares false, is refused too. Equal ends pass.
    if (!(h.low <= h.high))
        throw std::invalid_argument("not a histogram: its range runs backwards");
    return h;
}

// Needs at least one histogram, since the first supplies the mapping and the keys of the result.
nlohmann::ordered_json mergedHistogramJson(std::span<const nlohmann::ordered_json> histograms) {
    std::vector<SpanHistogram> spans;
    std::uint64_t files = 0;
    for (const nlohmann::ordered_json& h : histograms) {
        spans.push_back(spanHistogramOf(h));
        // A histogram already merged counts as the files it stands for: one of 3 files and a plain
        // one give 4.
        files += h.value("files", std::uint64_t{1});
        for (const char* key : {"mode", "b", "c", "stretch", "mapped"}) {
            // A key that is absent compares as null, so a histogram with a "stretch" and one
            // without are refused as different.
            if (h.value(key, nlohmann::ordered_json()) !=
                histograms.front().value(key, nlohmann::ordered_json())) {
                throw std::invalid_argument(
                    std::string("the histograms were counted with different mappings (their \"") +
                    key + "\" differs): count them with one");
            }
        }
    }
    const SpanHistogram merged = mergeHistograms(spans);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    Histogram mappedCounts{};
    const nlohmann::ordered_json& first = histograms.front();
    const auto& mapped = first.at("mapped");
    for (std::size_t v = 0; v < 256; ++v) {
        const auto level = mapped.at(v).get<std::size_t>();
        // The level indexes mappedCounts next, so it must be checked before use.
        if (level > 255) throw std::invalid_argument("not a histogram: a mapped level is past 255");
        // Levels that share a mapped level add up: if 10 and 11 both map to 20, with 5 and 7
        // pixels, 20 gets 12.
        mappedCounts[level] += merged.counts[v];
    }
    for (auto it = first.begin(); it != first.end(); ++it) {
        // The result stands for several pictures, so the first one's name is dropped and the total
        // of files is added at the end.
        if (it.key() == "file" || it.key() == "files") continue;
        if (it.key() == "counts") {
            out["counts"] = merged.counts;
        } else if (it.key() == "mapped_counts") {
            out["mapped_counts"] = mappedCounts;
        } else if (it.key() == "input") {
            // Worked out anew from the merged counts, because medians and deviations of the parts
            // cannot be added.
            out["input"] = figuresJson(figuresOf(merged.counts));
        } else if (it.key() == "output") {
            out["output"] = figuresJson(figuresOf(mappedCounts));
        } else {
            out[it.key()] = it.value();
        }
    }
    out["files"] = files;
    return out;
}

// One key to a line, indented by two spaces, with no newline after the closing brace: the caller
// adds it where needed.
std::string histogramText(const nlohmann::ordered_json& histogram) {
    std::string text = "{\n";
    for (auto it = histogram.begin(); it != histogram.end(); ++it) {
        if (it != histogram.begin()) text += ",\n";
        // The 256-entry arrays without spaces, as they have always been written.
        text += "  " + jsonValue(it.key()) + ": " + jsonValue(it.value(), it.value().size() == 256);
    }
    return text + "\n}";
}

std::string autoStretchReport(const std::filesystem::path& input, const std::string& range,
                              const Stretch& stretch) {
    const std::string name = input.native() == "-" ? "standard input" : displayName(input);
    std::array<char, 32> m{};
    std::snprintf(m.data(), m.size(), "%.6f", stretch.parameter);
    // An Mtf parameter is written with six decimals, so 0.25 reads "mtf:0.250000"; other stretches
    // use their usual text.
    const std::string chosen =
        stretch.kind == Stretch::Kind::Mtf ? "mtf:" + std::string(m.data()) : stretchText(stretch);
    return name + ": --auto-stretch chose --range " + range + " --stretch " + chosen;
}

std::string autoReport(const std::filesystem::path& input, const std::string& range,
                       const Settings& choice) {
    const std::string name = input.native() == "-" ? "standard input" : displayName(input);
    return name + ": --auto chose --range " + range + " " + positionOptions(choice);
}

}  // namespace greyloom::cli
