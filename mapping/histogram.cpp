#include "mapping/histogram.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "mapping/int128.hpp"
#include "mapping/parallel.hpp"

namespace greyloom {

namespace {

// Counting one level after another into one table stalls on runs of equal levels (each
// increment waits for the one before); four tables of 32-bit counts, fed in turn, keep four
// increments in flight and stay within the first-level cache.
class LevelCounter {
  public:
    void count(const std::uint8_t* p, std::size_t n) {
        for (; n > kMaxRun; p += kMaxRun, n -= kMaxRun) countRun(p, kMaxRun);
        countRun(p, n);
    }

    Histogram total() {
        flush();
        return sum_;
    }

  private:
    // Runs of at most this many levels keep the pending total below 2^32.
    static constexpr std::size_t kMaxRun = std::size_t{1} << 31;

    void countRun(const std::uint8_t* p, std::size_t n) {
        if (pending_ + n > std::numeric_limits<std::uint32_t>::max()) flush();
        pending_ += n;
        const std::uint8_t* const end = p + n;
        for (; end - p >= 8; p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, sizeof w);
            ++part_[0][w & 0xff];
            ++part_[1][(w >> 8) & 0xff];
            ++part_[2][(w >> 16) & 0xff];
            ++part_[3][(w >> 24) & 0xff];
            ++part_[0][(w >> 32) & 0xff];
            ++part_[1][(w >> 40) & 0xff];
            ++part_[2][(w >> 48) & 0xff];
            ++part_[3][w >> 56];
        }
        for (; p != end; ++p) ++part_[0][*p];
    }

    // Adds the 32-bit counts to the total and starts them again from zero.
    void flush() {
        for (std::size_t v = 0; v < 256; ++v) {
            sum_[v] += std::uint64_t{part_[0][v]} + part_[1][v] + part_[2][v] + part_[3][v];
        }
        part_ = {};
        pending_ = 0;
    }

    std::array<std::array<std::uint32_t, 256>, 4> part_{};
    std::size_t pending_ = 0;  // levels counted since the last flush
    Histogram sum_{};
};

// Below this many levels a piece is not worth a thread of its own.
constexpr std::size_t kLevelsPerPiece = std::size_t{1} << 20;

}  // namespace

Histogram countLevels(std::span<const std::uint8_t> levels, std::size_t width, std::size_t height,
                      std::size_t stride) {
    if (width == 0 || height == 0) return Histogram{};
    if (stride < width || levels.size() < width || height - 1 > (levels.size() - width) / stride) {
        throw std::invalid_argument("countLevels: the rows do not fit the levels given");
    }
    // Rows without padding between them are one run, however narrow they are.
    const bool contiguous = stride == width;
    const std::size_t items = contiguous ? width * height : height;
    const std::size_t itemLength = contiguous ? 1 : width;
    const std::size_t minPerPiece = std::max<std::size_t>(1, kLevelsPerPiece / itemLength);

    std::vector<Histogram> partial(pieceCount(items, minPerPiece));
    runPieces(items, partial.size(), [&](std::size_t begin, std::size_t end, std::size_t piece) {
        LevelCounter counter;
        if (contiguous) {
            counter.count(levels.data() + begin, end - begin);
        } else {
            for (std::size_t r = begin; r < end; ++r) {
                counter.count(levels.data() + r * stride, width);
            }
        }
        partial[piece] = counter.total();
    });
    Histogram sum{};
    for (const Histogram& h : partial) {
        for (std::size_t v = 0; v < 256; ++v) sum[v] += h[v];
    }
    return sum;
}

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
