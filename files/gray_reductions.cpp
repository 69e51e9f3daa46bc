#include "files/gray_reductions.hpp"

#include <algorithm>

#include "mapping/parallel.hpp"

namespace greyloom {

namespace {

// A piece of a halving worth a thread: about 64 K output pixels.
constexpr std::size_t kPixelsPerPiece = std::size_t{1} << 16;

constexpr std::int32_t halfUp(std::int32_t n) { return n / 2 + n % 2; }

// sum / count rounded to nearest, halves to even.
constexpr std::uint8_t roundedMean(unsigned sum, unsigned count) {
    const unsigned q = sum / count;
    const unsigned twiceRest = 2 * (sum % count);
    return static_cast<std::uint8_t>(q + (twiceRest > count || (twiceRest == count && q % 2)));
}

// The same for the common 2 x 2 block, without a division.
constexpr std::uint8_t mean4(unsigned sum) {
    return static_cast<std::uint8_t>((sum + 1 + ((sum >> 2) & 1)) >> 2);
}

// Output row y of a halving: rows top and bottom (null past an odd height) of the input, the
// weights of the input's full and last pixels along each axis.
void halveRow(const std::uint8_t* top, const std::uint8_t* bottom, std::int32_t width,
              const Coverage& cover, unsigned bottomWeight, std::uint8_t* out) {
    const auto outWidth = static_cast<std::size_t>(halfUp(width));
    // Columns 2x and 2x + 1 of full pixels, both rows full: the plain mean of four. The last
    // output column, and a bottom row standing for a cut-short one, weigh what they cover.
    std::size_t plain = 0;
    if (bottom && bottomWeight == cover.full) {
        plain = static_cast<std::size_t>(width / 2);
        if (width % 2 == 0 && cover.lastColumn != cover.full) --plain;
        for (std::size_t x = 0; x < plain; ++x)
            out[x] =
                mean4(unsigned{top[2 * x]} + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1]);
    }
    for (std::size_t x = plain; x < outWidth; ++x) {
        unsigned sum = 0;
        unsigned count = 0;
        for (std::size_t c = 2 * x; c < std::min(2 * x + 2, static_cast<std::size_t>(width)); ++c) {
            const unsigned columnWeight =
                c + 1 == static_cast<std::size_t>(width) ? cover.lastColumn : cover.full;
            sum += columnWeight * cover.full * top[c];
            count += columnWeight * cover.full;
            if (bottom) {
                sum += columnWeight * bottomWeight * bottom[c];
                count += columnWeight * bottomWeight;
            }
        }
        out[x] = roundedMean(sum, count);
    }
}

}  // namespace

GrayLevels halve(const std::uint8_t* source, std::size_t stride, std::int32_t width,
                 std::int32_t height, const Coverage& cover) {
    GrayLevels half;
    if (width <= 0 || height <= 0) return half;
    half.width = halfUp(width);
    half.height = halfUp(height);
    const auto outWidth = static_cast<std::size_t>(half.width);
    half.data = std::make_unique_for_overwrite<std::uint8_t[]>(half.size());
    std::uint8_t* out = half.data.get();
    const auto rows = static_cast<std::size_t>(half.height);
    const auto inRows = static_cast<std::size_t>(height);
    parallelFor(rows, std::max<std::size_t>(1, kPixelsPerPiece / outWidth),
                [&](std::size_t begin, std::size_t end, std::size_t) {
                    for (std::size_t y = begin; y < end; ++y) {
                        const std::uint8_t* top = source + 2 * y * stride;
                        const bool pair = 2 * y + 1 < inRows;
                        const unsigned bottomWeight =
                            2 * y + 2 == inRows ? cover.lastRow : cover.full;
                        halveRow(top, pair ? top + stride : nullptr, width, cover, bottomWeight,
                                 out + y * outWidth);
                    }
                });
    return half;
}

std::vector<GrayLevels> buildReductions(const GrayPicture& picture, int deepest) {
    std::vector<GrayLevels> reductions;
    if (picture.empty() || deepest <= 0) return reductions;
    reductions.reserve(static_cast<std::size_t>(deepest));
    const auto budget = static_cast<double>(picture.levels.size()) * kReductionShare;
    double used = 0;
    const std::uint8_t* source = picture.levels.data();
    std::size_t stride = picture.stride();
    std::int32_t width = picture.width;
    std::int32_t height = picture.height;
    Coverage cover;
    while (static_cast<int>(reductions.size()) < deepest && (width > 1 || height > 1)) {
        used += static_cast<double>(halfUp(width)) * static_cast<double>(halfUp(height));
        if (used > budget) break;
        reductions.push_back(halve(source, stride, width, height, cover));
        // A last pixel left alone keeps its cover; one paired with a full one adds to it.
        cover =
            Coverage{2 * cover.full, width % 2 ? cover.lastColumn : cover.full + cover.lastColumn,
                     height % 2 ? cover.lastRow : cover.full + cover.lastRow};
        const GrayLevels& last = reductions.back();
        source = last.data.get();
        stride = static_cast<std::size_t>(last.width);
        width = last.width;
        height = last.height;
    }
    return reductions;
}

}  // namespace greyloom
