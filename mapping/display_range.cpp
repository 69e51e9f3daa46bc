#include "mapping/display_range.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "mapping/int128.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {

std::uint8_t rangedLevel(std::int64_t s, const DisplayRange& range) {
    if (s <= range.low) return 0;
    if (s >= range.high) return 255;
    // n >= 2 here; (s - low) < n, so 2 x 256 x (s - low) + n stays far inside 64 bits for any
    // range of levels a picture can have.
    const std::int64_t n = range.high - range.low + 1;
    const std::int64_t level = (2 * 256 * (s - range.low) + n) / (2 * n);
    return static_cast<std::uint8_t>(std::min<std::int64_t>(level, 255));
}

void fillRangeTable(const DisplayRange& range, std::span<std::uint8_t> table) {
    for (std::size_t s = 0; s < table.size(); ++s)
        table[s] = rangedLevel(static_cast<std::int64_t>(s), range);
}

bool isIdentity(const DisplayRange& range) { return range == DisplayRange{0, 255}; }

ColorTable throughRange(const DisplayRange& range, const ColorTable& mapping) {
    ColorTable table{};
    for (std::size_t s = 0; s < table.size(); ++s)
        table[s] = mapping[rangedLevel(static_cast<std::int64_t>(s), range)];
    return table;
}

ColorTable throughTable(std::span<const std::uint8_t> rangeTable, const ColorTable& mapping) {
    ColorTable table{};
    for (std::size_t s = 0; s < table.size() && s < rangeTable.size(); ++s)
        table[s] = mapping[rangeTable[s]];
    return table;
}

Histogram rangedCounts(std::span<const std::uint64_t> counts, const DisplayRange& range) {
    std::vector<std::uint8_t> table(counts.size());
    fillRangeTable(range, table);
    return rangedCounts(counts, table);
}

Histogram rangedCounts(std::span<const std::uint64_t> counts,
                       std::span<const std::uint8_t> rangeTable) {
    Histogram out{};
    for (std::size_t s = 0; s < counts.size() && s < rangeTable.size(); ++s)
        out[rangeTable[s]] += counts[s];
    return out;
}

DisplayRange dataRange(std::span<const std::uint64_t> counts) {
    const auto first = std::find_if(counts.begin(), counts.end(), [](auto c) { return c != 0; });
    if (first == counts.end()) return {0, 0};
    const auto last = std::find_if(counts.rbegin(), counts.rend(), [](auto c) { return c != 0; });
    return {first - counts.begin(), static_cast<std::int64_t>(counts.rend() - last) - 1};
}

DisplayRange fullRange(const SampleScale& scale, std::span<const std::uint64_t> counts) {
    if (scale.depth == SampleDepth::Float) return dataRange(counts);
    return {0, scale.fullMax};
}

DisplayRange autoRange(std::span<const std::uint64_t> counts, std::optional<double> saturation) {
    std::uint64_t total = 0;
    for (const std::uint64_t c : counts) total += c;
    if (total == 0) return {0, 0};
    // Exact: cumulative / total > low / scale and cumulative / total >= high / scale, with the
    // shares in parts per 10^10 (the classic points are 0.35 % and 99.65 %).
    constexpr std::uint64_t kScale = 10'000'000'000ULL;
    std::uint64_t low = 35'000'000, high = kScale - 35'000'000;
    if (saturation) {
        low = static_cast<std::uint64_t>(std::llround(*saturation / 200.0 * double(kScale)));
        high = kScale - low;
    }
    const auto share = [](std::uint64_t part) { return static_cast<u128>(part) * kScale; };
    const auto lowMark = static_cast<u128>(total) * low;
    const auto highMark = static_cast<u128>(total) * high;
    DisplayRange range{-1, -1};
    std::uint64_t cumulative = 0;
    for (std::size_t s = 0; s < counts.size(); ++s) {
        cumulative += counts[s];
        if (range.low < 0 && share(cumulative) > lowMark) range.low = static_cast<std::int64_t>(s);
        if (share(cumulative) >= highMark) {
            range.high = static_cast<std::int64_t>(s);
            break;
        }
    }
    return range;
}

std::string saturationRefusal(double percent) {
    if (percent >= 0 && percent < 100) return {};
    return "saturation must be a percentage from 0 to less than 100";
}

DisplayRange defaultRange(const SampleScale& scale, std::span<const std::uint64_t> counts) {
    if (scale.hasWindow) {
        const std::int64_t a = scale.levelOf(scale.windowLow), b = scale.levelOf(scale.windowHigh);
        return {std::min(a, b), std::max(a, b)};
    }
    if (scale.autoRangeFirst) {
        const DisplayRange points = autoRange(counts);
        if (points.low < points.high) return points;  // a flat picture keeps its data's
    }
    if (!scale.deep()) return {0, 255};
    return dataRange(counts);
}

namespace {

std::optional<double> number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<RangeChoice> parseRangeChoice(std::string_view text) {
    if (text == "auto") return RangeChoice{RangeChoice::Kind::Auto};
    if (text == "auto-stack") return RangeChoice{RangeChoice::Kind::AutoStack};
    if (text == "full") return RangeChoice{RangeChoice::Kind::Full};
    if (text == "data") return RangeChoice{RangeChoice::Kind::Data};
    if (text == "zscale") return RangeChoice{RangeChoice::Kind::Zscale};
    if (text.starts_with("zscale:")) {
        const auto contrast = number(text.substr(7));
        if (!contrast || !(*contrast > 0)) return std::nullopt;
        RangeChoice choice{RangeChoice::Kind::Zscale};
        choice.contrast = *contrast;
        return choice;
    }
    // A colon splits; a leading minus belongs to the number ("-0.5:2").
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto low = number(text.substr(0, colon));
    const auto high = number(text.substr(colon + 1));
    if (!low || !high || *low > *high) return std::nullopt;
    return RangeChoice{RangeChoice::Kind::Values, *low, *high};
}

DisplayRange resolveRange(const RangeChoice& choice, const SampleScale& scale,
                          std::span<const std::uint64_t> counts) {
    switch (choice.kind) {
        case RangeChoice::Kind::Auto:
            return autoRange(counts);
        case RangeChoice::Kind::Full:
            return fullRange(scale, counts);
        case RangeChoice::Kind::Data:
            return dataRange(counts);
        case RangeChoice::Kind::Zscale:
            // Resolved where the pixels are (rangeOf with the picture); never without them.
            throw PictureError("zscale needs the picture's pixels");
        case RangeChoice::Kind::AutoStack:
            // Resolved where every page is read; a single page's counts stand for its stack.
            return autoRange(counts);
        case RangeChoice::Kind::Values:
            break;
    }
    // A descending scale (an inverted picture) turns the values' order round.
    const std::int64_t a = scale.levelOf(choice.low), b = scale.levelOf(choice.high);
    return {std::min(a, b), std::max(a, b)};
}

RangeChoice valuesOf(const DisplayRange& range, const SampleScale& scale) {
    const double a = scale.valueOf(range.low), b = scale.valueOf(range.high);
    return {RangeChoice::Kind::Values, std::min(a, b), std::max(a, b)};
}

std::string rangeText(const DisplayRange& range, const SampleScale& scale) {
    const bool descending = scale.valueOf(range.low) > scale.valueOf(range.high);
    const std::int64_t first = descending ? range.high : range.low;
    const std::int64_t last = descending ? range.low : range.high;
    return scale.valueText(first) + ":" + scale.valueText(last);
}

GrayPicture grayAtDefaultRange(SourcePicture source) {
    if (!source.isDeep()) return std::move(source.gray);
    const LevelCounts counts = countSourceLevels(source);
    std::vector<std::uint8_t> table(counts.size());
    fillRangeTable(defaultRange(source.scale, counts), table);
    return grayThrough(source, table);
}

}  // namespace greyloom
