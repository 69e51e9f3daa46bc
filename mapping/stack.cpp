#include "mapping/stack.hpp"

#include <algorithm>
#include <cmath>

#include "mapping/display_range.hpp"

namespace greyloom {

LevelCounts countsOn(const ScaledCounts& from, const SampleScale& scale) {
    LevelCounts out(scale.levelCount());
    const auto top = static_cast<std::int64_t>(out.size()) - 1;
    for (std::size_t l = 0; l < from.counts.size(); ++l) {
        if (from.counts[l] == 0) continue;
        const std::int64_t level = scale.levelOf(from.scale.valueOf(static_cast<std::int64_t>(l)));
        out[static_cast<std::size_t>(std::clamp<std::int64_t>(level, 0, top))] += from.counts[l];
    }
    return out;
}

ScaledCounts stackCounts(std::span<const ScaledCounts> pages) {
    if (pages.empty()) return {};
    ScaledCounts stack{LevelCounts(pages.front().scale.levelCount()), pages.front().scale};
    stack.scale.nonFinite = 0;
    if (stack.scale.depth == SampleDepth::Float) {
        // The steps over every page's data.
        double lowest = INFINITY, highest = -INFINITY;
        bool whole = true;
        for (const ScaledCounts& p : pages) {
            const DisplayRange d = dataRange(p.counts);
            lowest = std::min(lowest, p.scale.valueOf(d.low));
            highest = std::max(highest, p.scale.valueOf(d.high));
            whole = whole && p.scale.step == 1 && p.scale.minimum == std::floor(p.scale.minimum);
        }
        stack.scale.minimum = lowest;
        stack.scale.step = whole && highest - lowest <= 65535 ? 1
                           : highest > lowest                 ? (highest - lowest) / 65535
                                                              : 1;
    }
    for (const ScaledCounts& p : pages) {
        const LevelCounts moved = countsOn(p, stack.scale);
        for (std::size_t l = 0; l < moved.size(); ++l) stack.counts[l] += moved[l];
        stack.scale.nonFinite += p.scale.nonFinite;
    }
    return stack;
}

}  // namespace greyloom
