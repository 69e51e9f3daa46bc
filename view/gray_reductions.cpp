#include "view/gray_reductions.hpp"

#include <algorithm>

#include "picture/parallel.hpp"

namespace greyloom {

namespace {

// A piece of a halving worth a thread: about 64 K output pixels.
constexpr std::size_t kPixelsPerPiece = std::size_t{1} << 16;

constexpr std::int32_t halfUp(std::int32_t n) { return n / 2 + n % 2; }

// sum / count rounded to nearest, halves to even. 32 bits hold the sums of 16-bit levels too:
// the weights of the sixth halving come to 4 x 1024.
template <class Level>
constexpr Level roundedMean(unsigned sum, unsigned count) {
    const unsigned q = sum / count;
    const unsigned twiceRest = 2 * (sum % count);
    return static_cast<Level>(q + (twiceRest > count || (twiceRest == count && q % 2)));
}

// The same for the common 2 x 2 block, without a division.
template <class Level>
constexpr Level mean4(unsigned sum) {
    return static_cast<Level>((sum + 1 + ((sum >> 2) & 1)) >> 2);
}

// Output row y of a halving: rows top and bottom (null past an odd height) of the input, the
// weights of the input's full and last pixels along each axis.
template <class Level>
void halveRow(const Level* top, const Level* bottom, std::int32_t width, const Coverage& cover,
              unsigned bottomWeight, Level* out) {
    const auto outWidth = static_cast<std::size_t>(halfUp(width));
    // Columns 2x and 2x + 1 of full pixels, both rows full: the plain mean of four. The last
    // output column, and a bottom row standing for a cut-short one, weigh what they cover.
    std::size_t plain = 0;
    if (bottom && bottomWeight == cover.full) {
        plain = static_cast<std::size_t>(width / 2);
        if (width % 2 == 0 && cover.lastColumn != cover.full) --plain;
        for (std::size_t x = 0; x < plain; ++x)
            out[x] = mean4<Level>(unsigned{top[2 * x]} + top[2 * x + 1] + bottom[2 * x] +
                                  bottom[2 * x + 1]);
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
        out[x] = roundedMean<Level>(sum, count);
    }
}

// A level of detail as a source of a halving.
template <class Level>
struct Source {
    BasicLevelRows<Level> rows;
    Coverage cover;
};

// Rows [begin, end) of the halving of `in` into `out`.
template <class Level>
void halveRows(const Source<Level>& in, BasicGrayLevels<Level>& out, std::size_t begin,
               std::size_t end) {
    const auto inRows = static_cast<std::size_t>(in.rows.height);
    const auto outWidth = static_cast<std::size_t>(out.width);
    for (std::size_t y = begin; y < end; ++y) {
        const Level* top = in.rows.data + 2 * y * in.rows.stride;
        const bool pair = 2 * y + 1 < inRows;
        const unsigned bottomWeight = 2 * y + 2 == inRows ? in.cover.lastRow : in.cover.full;
        halveRow(top, pair ? top + in.rows.stride : nullptr, in.rows.width, in.cover, bottomWeight,
                 out.data.get() + y * outWidth);
    }
}

template <class Level>
BasicGrayLevels<Level> halfOf(const Source<Level>& in) {
    BasicGrayLevels<Level> half;
    half.width = halfUp(in.rows.width);
    half.height = halfUp(in.rows.height);
    // Written by the threads of the halving, each touching its own pages first.
    half.data = std::make_unique_for_overwrite<Level[]>(half.size());
    return half;
}

// The next level's source: a last pixel left alone keeps its cover, one paired with a full one
// adds to it.
template <class Level>
Source<Level> sourceOf(const BasicGrayLevels<Level>& level, const Source<Level>& above) {
    const Coverage& c = above.cover;
    return Source<Level>{
        level.rows(),
        Coverage{2 * c.full, above.rows.width % 2 ? c.lastColumn : c.full + c.lastColumn,
                 above.rows.height % 2 ? c.lastRow : c.full + c.lastRow}};
}

}  // namespace

template <class Level>
BasicGrayLevels<Level> halve(const BasicLevelRows<Level>& source, const Coverage& cover) {
    if (source.width <= 0 || source.height <= 0) return {};
    const Source<Level> in{source, cover};
    BasicGrayLevels<Level> half = halfOf(in);
    const auto rows = static_cast<std::size_t>(half.height);
    parallelFor(
        rows, std::max<std::size_t>(1, kPixelsPerPiece / static_cast<std::size_t>(half.width)),
        [&](std::size_t begin, std::size_t end, std::size_t) { halveRows(in, half, begin, end); });
    return half;
}

std::vector<GrayLevels> buildReductions(const GrayPicture& picture, int deepest) {
    return buildReductions(picture.rows(), deepest);
}

template <class Level>
std::vector<BasicGrayLevels<Level>> buildReductions(const BasicLevelRows<Level>& picture,
                                                    int deepest) {
    std::vector<BasicGrayLevels<Level>> reductions;
    if (picture.width <= 0 || picture.height <= 0 || deepest <= 0) return reductions;
    // The levels' sizes first, to allocate them all.
    std::vector<Source<Level>> sources{Source<Level>{picture, {}}};
    const auto budget =
        static_cast<double>(picture.stride) * static_cast<double>(picture.height) * kReductionShare;
    double used = 0;
    while (static_cast<int>(reductions.size()) < deepest &&
           (sources.back().rows.width > 1 || sources.back().rows.height > 1)) {
        const Source<Level>& above = sources.back();
        used += static_cast<double>(halfUp(above.rows.width)) *
                static_cast<double>(halfUp(above.rows.height));
        if (used > budget) break;
        reductions.push_back(halfOf(above));
        sources.push_back(sourceOf(reductions.back(), above));
    }
    if (reductions.empty()) return reductions;

    // One pass in bands of 2^n picture rows, n the number of reductions: a band's rows of every
    // reduction come from the band's rows of the one above alone, so each thread halves its band
    // all the way down while the rows it has just made are still in its cache, and the picture is
    // read from memory once.
    const std::size_t levels = reductions.size();
    const std::size_t bandRows = std::size_t{1} << levels;
    const auto pictureRows = static_cast<std::size_t>(picture.height);
    const std::size_t bands = (pictureRows + bandRows - 1) / bandRows;
    const std::size_t bandPixels = bandRows * static_cast<std::size_t>(picture.width);
    parallelFor(bands, std::max<std::size_t>(1, 4 * kPixelsPerPiece / bandPixels),
                [&](std::size_t begin, std::size_t end, std::size_t) {
                    for (std::size_t band = begin; band < end; ++band) {
                        std::size_t rows = bandRows;
                        for (std::size_t k = 0; k < levels; ++k) {
                            rows /= 2;
                            const auto height = static_cast<std::size_t>(reductions[k].height);
                            halveRows(sources[k], reductions[k], std::min(band * rows, height),
                                      std::min((band + 1) * rows, height));
                        }
                    }
                });
    return reductions;
}

template GrayLevels halve(const LevelRows&, const Coverage&);
template DeepLevels halve(const DeepRows&, const Coverage&);
template std::vector<GrayLevels> buildReductions(const LevelRows&, int);
template std::vector<DeepLevels> buildReductions(const DeepRows&, int);

}  // namespace greyloom
