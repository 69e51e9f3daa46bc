#include "picture/picture_levels.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "picture/parallel.hpp"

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

Histogram countLevels(const GrayPicture& picture) {
    if (picture.empty()) return Histogram{};
    return countLevels(picture.levels, static_cast<std::size_t>(picture.width),
                       static_cast<std::size_t>(picture.height), picture.stride());
}

void bakeTable(GrayPicture& picture, const ColorTable& table) {
    std::array<std::uint8_t, 256> level{};
    for (std::size_t v = 0; v < level.size(); ++v) level[v] = shownLevel(table[v]);
    const auto width = static_cast<std::size_t>(picture.width);
    const auto height = static_cast<std::size_t>(picture.height);
    const std::size_t rowsPerPiece = std::max<std::size_t>(1, (std::size_t{1} << 20) / (width + 1));
    parallelFor(height, rowsPerPiece, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t r = begin; r < end; ++r) {
            std::uint8_t* row = picture.row(static_cast<std::int32_t>(r));
            for (std::size_t x = 0; x < width; ++x) row[x] = level[row[x]];
        }
    });
    picture.table = identityTable();
}

}  // namespace greyloom
