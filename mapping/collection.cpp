#include "mapping/collection.hpp"

#include <cmath>
#include <stdexcept>

#include "mapping/auto_positions.hpp"
#include "mapping/display_range.hpp"

namespace greyloom {
namespace {

std::string spanText(const SpanHistogram& h) {
    const auto number = [](double v) {
        std::string text = std::to_string(v);
        text.erase(text.find_last_not_of('0') + 1);
        if (!text.empty() && text.back() == '.') text.pop_back();
        return text;
    };
    std::string text = h.depth;
    text += " over ";
    text += number(h.low);
    text += ':';
    text += number(h.high);
    return text;
}

bool whole(double v) { return std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15; }

}  // namespace

SpanHistogram mergeHistograms(std::span<const SpanHistogram> histograms) {
    if (histograms.empty()) throw std::invalid_argument("no histograms to merge");
    SpanHistogram merged = histograms.front();
    for (const SpanHistogram& h : histograms.subspan(1)) {
        if (h.depth != merged.depth || h.low != merged.low || h.high != merged.high) {
            throw std::invalid_argument(
                "the histograms do not share their bins (" + spanText(merged) + " and " +
                spanText(h) + "): count every picture over one span (histogram --span LOW:HIGH)");
        }
        for (std::size_t v = 0; v < merged.counts.size(); ++v) merged.counts[v] += h.counts[v];
    }
    return merged;
}

double binValue(const SpanHistogram& h, std::uint8_t bin, bool last) {
    if (whole(h.low) && whole(h.high) && h.high - h.low < 1e9) {
        const DisplayRange span{static_cast<std::int64_t>(h.low),
                                static_cast<std::int64_t>(h.high)};
        if (!last && bin == 0) return h.low;
        if (last && bin == 255) return h.high;
        // The rule rises by at most one bin a value: step to the first value past the bin.
        const std::int64_t n = span.high - span.low + 1;
        std::int64_t s = span.low + (static_cast<std::int64_t>(bin) * n) / 256;
        while (s > span.low && rangedLevel(s, span) >= bin) --s;
        while (rangedLevel(s, span) < bin) ++s;
        if (!last) return static_cast<double>(s);
        while (s < span.high && rangedLevel(s + 1, span) <= bin) ++s;
        return static_cast<double>(s);
    }
    const double width = (h.high - h.low) / 256.0;
    return h.low + width * (last ? bin + 1 : bin);
}

Settings autoFromHistogram(const SpanHistogram& histogram, Mode op) {
    // The bins stand for levels: the span is the range the pictures were counted at.
    const DisplayRange bins{0, 255};
    const AutoSettings chosen = autoSettings(op, histogram.counts, bins, bins, presetRanges(op));
    Settings settings;
    settings.mode = op;
    settings.b = chosen.positions.b;
    settings.c = chosen.positions.c;
    RangeChoice range;
    range.low = binValue(histogram, static_cast<std::uint8_t>(chosen.range.low), false);
    range.high = binValue(histogram, static_cast<std::uint8_t>(chosen.range.high), true);
    settings.range = range;
    return settings;
}

}  // namespace greyloom
