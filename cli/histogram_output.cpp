#include "cli/histogram_output.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "cli/output.hpp"
#include "mapping/auto_positions.hpp"
#include "mapping/presets.hpp"
#include "picture/display_name.hpp"

namespace greyloom::cli {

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

std::string deepHistogramCsv(const SampleScale& scale, std::span<const std::uint8_t> rangeTable,
                             const Histogram& counts, const ColorTable& table,
                             const std::string& file, bool header) {
    constexpr std::int64_t kNone = -1;
    std::array<std::int64_t, 256> from{}, to{};
    from.fill(kNone);
    to.fill(kNone);
    const std::int64_t top = scale.depth == SampleDepth::Float ? 65535 : scale.fullMax;
    for (std::int64_t s = 0; s <= top && static_cast<std::size_t>(s) < rangeTable.size(); ++s) {
        const std::uint8_t level = rangeTable[static_cast<std::size_t>(s)];
        if (from[level] == kNone) from[level] = s;
        to[level] = s;
    }
    // A name is one CSV field: quoted, its quotes doubled.
    std::string prefix;
    if (!file.empty()) {
        prefix = "\"";
        for (const char ch : file) prefix += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        prefix += "\",";
    }
    std::string text;
    if (header)
        text = file.empty() ? "level,from,to,count,mapped\n" : "file,level,from,to,count,mapped\n";
    for (std::size_t v = 0; v < 256; ++v) {
        text += prefix;
        text += std::to_string(v) + ',';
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
