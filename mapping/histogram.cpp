#include "mapping/histogram.hpp"

#include <cmath>

#include "mapping/int128.hpp"

namespace greyloom {

void mapHistogram(const Histogram& in, const ColorTable& table, Histogram& out) {
    out.fill(0);
    for (std::size_t v = 0; v < 256; ++v) out[shownLevel(table[v])] += in[v];
}

LevelFigures figuresOf(const Histogram& counts) {
    LevelFigures f;
    u128 sum = 0;
    u128 sumOfSquares = 0;
    for (std::size_t v = 0; v < 256; ++v) {
        f.pixels += counts[v];
        sum += u128{counts[v]} * v;
        sumOfSquares += u128{counts[v]} * (v * v);
    }
    if (f.pixels == 0) return f;
    const auto n = static_cast<long double>(f.pixels);
    f.mean = static_cast<double>(static_cast<long double>(sum) / n);
    // n * sum(v^2) - sum(v)^2 is n^2 times the variance, exact in 128 bits for any picture that
    // fits in memory (n below 2^48).
    const u128 spread = u128{f.pixels} * sumOfSquares - sum * sum;
    f.standardDeviation = static_cast<double>(std::sqrt(static_cast<long double>(spread)) / n);
    f.median = lowestLevelReaching(counts, 1, 2);
    f.shareAtZero = static_cast<double>(static_cast<long double>(counts[0]) / n);
    f.shareAt255 = static_cast<double>(static_cast<long double>(counts[255]) / n);
    return f;
}

std::uint8_t lowestLevelReaching(const Histogram& counts, std::uint64_t numerator,
                                 std::uint64_t denominator) {
    u128 total = 0;
    for (std::uint64_t c : counts) total += c;
    const u128 goal = total * numerator;
    u128 seen = 0;
    for (std::size_t v = 0; v < 256; ++v) {
        seen += counts[v];
        if (seen != 0 && seen * denominator >= goal) return static_cast<std::uint8_t>(v);
    }
    return 0;
}

std::uint8_t highestLevelReaching(const Histogram& counts, std::uint64_t numerator,
                                  std::uint64_t denominator) {
    u128 total = 0;
    for (std::uint64_t c : counts) total += c;
    const u128 goal = total * numerator;
    u128 seen = 0;
    for (std::size_t v = 256; v-- > 0;) {
        seen += counts[v];
        if (seen != 0 && seen * denominator >= goal) return static_cast<std::uint8_t>(v);
    }
    return 255;
}

}  // namespace greyloom
