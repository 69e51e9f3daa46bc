#include "cli/histogram_output.hpp"

#include <array>
#include <charconv>
#include <cstddef>

#include "mapping/auto_positions.hpp"
#include "mapping/presets.hpp"
#include "picture/display_name.hpp"

namespace greyloom::cli {

namespace {

// The shortest text that reads back as the same double.
void appendNumber(std::string& out, double value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, ec == std::errc{} ? end : buffer);
}

template <typename Get>
void appendArray(std::string& out, std::string_view key, Get get) {
    out += "  \"";
    out += key;
    out += "\": [";
    for (std::size_t v = 0; v < 256; ++v) {
        if (v > 0) out += ',';
        out += std::to_string(get(v));
    }
    out += "],\n";
}

void appendFigures(std::string& out, std::string_view key, const LevelFigures& f, bool last) {
    out += "  \"";
    out += key;
    out += "\": {\"pixels\": " + std::to_string(f.pixels) + ", \"mean\": ";
    appendNumber(out, f.mean);
    out += ", \"standard_deviation\": ";
    appendNumber(out, f.standardDeviation);
    out += ", \"median\": " + std::to_string(f.median) + ", \"share_at_0\": ";
    appendNumber(out, f.shareAtZero);
    out += ", \"share_at_255\": ";
    appendNumber(out, f.shareAt255);
    out += last ? "}\n" : "},\n";
}

}  // namespace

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

std::string deepHistogramCsv(const SampleScale& scale, const DisplayRange& range,
                             const Histogram& counts, const ColorTable& table) {
    constexpr std::int64_t kNone = -1;
    std::array<std::int64_t, 256> from{}, to{};
    from.fill(kNone);
    to.fill(kNone);
    const std::int64_t top = scale.depth == SampleDepth::Float ? 65535 : scale.fullMax;
    for (std::int64_t s = 0; s <= top; ++s) {
        const std::uint8_t level = rangedLevel(s, range);
        if (from[level] == kNone) from[level] = s;
        to[level] = s;
    }
    std::string text = "level,from,to,count,mapped\n";
    for (std::size_t v = 0; v < 256; ++v) {
        text += std::to_string(v) + ',';
        if (from[v] != kNone)
            text += scale.valueText(from[v]) + ',' + scale.valueText(to[v]);
        else
            text += ',';
        text += ',' + std::to_string(counts[v]) + ',' + std::to_string(shownLevel(table[v])) + '\n';
    }
    return text;
}

std::string histogramJson(const Settings& choice, const SampleScale& scale,
                          const DisplayRange& range, const Histogram& counts,
                          const ColorTable& table) {
    Histogram mappedCounts{};
    mapHistogram(counts, table, mappedCounts);
    std::string out = "{\n  \"mode\": \"";
    out += presetFor(choice.mode).name;
    out += "\",\n  \"b\": " + std::to_string(choice.b) + ",\n  \"c\": " + std::to_string(choice.c) +
           ",\n  \"depth\": \"" + scale.depthName() + "\",\n  \"range\": [";
    appendNumber(out, scale.valueOf(range.low));
    out += ", ";
    appendNumber(out, scale.valueOf(range.high));
    out += "],\n";
    appendArray(out, "counts", [&](std::size_t v) { return counts[v]; });
    appendArray(out, "mapped", [&](std::size_t v) { return shownLevel(table[v]); });
    appendArray(out, "mapped_counts", [&](std::size_t v) { return mappedCounts[v]; });
    appendFigures(out, "input", figuresOf(counts), false);
    appendFigures(out, "output", figuresOf(mappedCounts), true);
    out += "}\n";
    return out;
}

std::string autoReport(const std::filesystem::path& input, const std::string& range,
                       const Settings& choice) {
    const std::string name = input.native() == "-" ? "standard input" : displayName(input);
    return name + ": --auto chose --range " + range + " " + positionOptions(choice);
}

}  // namespace greyloom::cli
