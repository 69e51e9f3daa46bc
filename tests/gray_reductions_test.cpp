#include "view/gray_reductions.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "picture/parallel.hpp"
#include "picture_support.hpp"

namespace greyloom {
namespace {

using testing_support::checkerboard;
using testing_support::noisePicture;
using testing_support::pictureOf;

// The mean of the pixels of `p` in [x0, x0 + 2) x [y0, y0 + 2) that exist, rounded to nearest
// with halves to even, in exact integer arithmetic.
int blockMean(const GrayPicture& p, int x0, int y0) {
    int sum = 0;
    int count = 0;
    for (int y = y0; y < std::min(y0 + 2, p.height); ++y)
        for (int x = x0; x < std::min(x0 + 2, p.width); ++x) sum += p.row(y)[x], ++count;
    const int floor = sum / count;
    const int twiceRest = 2 * (sum % count);
    if (twiceRest > count || (twiceRest == count && floor % 2 == 1)) return floor + 1;
    return floor;
}

TEST(GrayReductions, HalvingRoundsHalvesToEven) {
    const struct Case {
        int a, b, c, d, mean;
    } cases[] = {
        {0, 0, 0, 0, 0},       {0, 0, 0, 1, 0},           {0, 0, 1, 1, 0},  // 0.5 to even 0
        {0, 1, 1, 1, 1},       {1, 1, 2, 2, 2},                             // 1.5 to even 2
        {1, 2, 2, 2, 2},       {0, 255, 255, 0, 128},                       // 127.5 to 128
        {0, 254, 254, 0, 127}, {255, 255, 255, 255, 255}, {254, 255, 255, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.c << " " << c.d);
        const GrayPicture p = pictureOf(2, 2, [&](int x, int y) {
            const int v[2][2] = {{c.a, c.b}, {c.c, c.d}};
            return v[y][x];
        });
        const GrayLevels half = halve(LevelRows{p.levels.data(), p.stride(), 2, 2});
        ASSERT_EQ(half.width, 1);
        ASSERT_EQ(half.height, 1);
        EXPECT_EQ(half.levels()[0], c.mean);
    }
}

TEST(GrayReductions, HalvingAveragesWhatExistsAtOddEdges) {
    // Every shape up to 9 x 9, including 1-wide and 1-high ones.
    for (int h = 1; h <= 9; ++h) {
        for (int w = 1; w <= 9; ++w) {
            SCOPED_TRACE(testing::Message() << w << " x " << h);
            const GrayPicture p = noisePicture(w, h, static_cast<unsigned>(w * 10 + h));
            const GrayLevels half = halve(LevelRows{p.levels.data(), p.stride(), w, h});
            ASSERT_EQ(half.width, (w + 1) / 2);
            ASSERT_EQ(half.height, (h + 1) / 2);
            for (int y = 0; y < half.height; ++y)
                for (int x = 0; x < half.width; ++x)
                    ASSERT_EQ(half.row(y)[x], blockMean(p, 2 * x, 2 * y)) << x << "," << y;
        }
    }
}

TEST(GrayReductions, BandsOfALargePictureMatchTheWholeHalving) {
    const GrayPicture p = noisePicture(2001, 1003);
    const std::size_t rows = 502;
    ASSERT_GT(pieceCount(rows, 65536 / 1001), 1u);  // really split across threads
    const GrayLevels half = halve(p.rows());
    for (int y = 0; y < half.height; ++y)
        for (int x = 0; x < half.width; ++x)
            ASSERT_EQ(half.row(y)[x], blockMean(p, 2 * x, 2 * y)) << x << "," << y;
}

// Reduction k pixel (x, y) stands for the picture's pixels in the 2^k square at (x, y) 2^k, cut
// by the edge. Each halving rounds once, by at most half a level, so reduction k lies within
// k / 2 of the exact mean, at the cut-short edges as well as inside.
void expectBlockMeans(const GrayPicture& p, const std::vector<GrayLevels>& r) {
    for (std::size_t k = 1; k <= r.size(); ++k) {
        SCOPED_TRACE(k);
        const GrayLevels& level = r[k - 1];
        const int side = 1 << k;
        ASSERT_EQ(level.width, (p.width + side - 1) / side);
        ASSERT_EQ(level.height, (p.height + side - 1) / side);
        for (int y = 0; y < level.height; ++y) {
            for (int x = 0; x < level.width; ++x) {
                double sum = 0;
                int count = 0;
                for (int py = y * side; py < std::min(p.height, (y + 1) * side); ++py)
                    for (int px = x * side; px < std::min(p.width, (x + 1) * side); ++px)
                        sum += p.row(py)[px], ++count;
                ASSERT_NEAR(level.row(y)[x], sum / count, 0.5 * double(k)) << x << "," << y;
            }
        }
    }
}

TEST(GrayReductions, EachPixelIsTheMeanOfThePicturePixelsUnderIt) {
    const GrayPicture p = noisePicture(181, 77);
    const std::vector<GrayLevels> r = buildReductions(p, 4);
    ASSERT_EQ(r.size(), 4u);
    expectBlockMeans(p, r);
}

TEST(GrayReductions, ALargePictureIsReducedInBandsOnEveryCore) {
    // 1003 rows are 16 bands of 64, the last one short, split across the threads.
    const GrayPicture p = noisePicture(2001, 1003);
    ASSERT_GT(pieceCount(16, 2), 1u);
    const std::vector<GrayLevels> r = buildReductions(p);
    ASSERT_EQ(r.size(), 6u);
    expectBlockMeans(p, r);
}

TEST(GrayReductions, HowManyAndHowLarge) {
    const struct Case {
        int width, height, deepest;
        std::size_t count;
    } cases[] = {
        {1000, 1000, 6, 6},  // down to 1/64
        {1000, 1000, 3, 3},
        {1000, 1000, 0, 0},
        {6001, 4001, 6, 6},
        {40, 40, 6, 6},
        {16, 16, 8, 4},  // 8 x 8, 4 x 4, 2 x 2, 1 x 1: nothing smaller to make
        {1, 1, 6, 0},
        {0, 0, 6, 0},
        {64, 1, 6, 0},    // halving one row only halves its
                          // bytes: past the share at once
        {4, 4096, 6, 2},  // 1 wide, each further halving keeps half: the share ends them
        {3, 5000, 6, 2},
        {5, 3, 6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " to " << c.deepest);
        const GrayPicture p = pictureOf(c.width, c.height, [](int x, int y) { return x ^ y; });
        const std::vector<GrayLevels> r = buildReductions(p, c.deepest);
        EXPECT_EQ(r.size(), c.count);
        std::size_t bytes = 0;
        for (const GrayLevels& level : r) bytes += level.size();
        EXPECT_LE(static_cast<double>(bytes),
                  kReductionShare * static_cast<double>(p.levels.size()));
    }
}

TEST(GrayReductions, FinePatternsBecomeTheirMean) {
    // A one-pixel checkerboard is mid-gray from the first halving on.
    const std::vector<GrayLevels> r = buildReductions(checkerboard(64, 48), 3);
    ASSERT_EQ(r.size(), 3u);
    for (const GrayLevels& level : r)
        for (std::uint8_t v : level.levels()) ASSERT_EQ(v, 128);
}

TEST(GrayReductions, RepeatedHalvingsDoNotDriftFromTheMean) {
    // Rounding every half up would raise the last level's mean by about an eighth of a level per
    // halving; halves to even keep it at the picture's own.
    const GrayPicture p = noisePicture(1024, 1024);
    double pictureSum = 0;
    for (int y = 0; y < p.height; ++y)
        pictureSum = std::accumulate(p.row(y), p.row(y) + p.width, pictureSum);
    const std::vector<GrayLevels> r = buildReductions(p, 6);
    ASSERT_EQ(r.size(), 6u);
    const GrayLevels& last = r.back();
    const double lastMean = std::accumulate(last.levels().begin(), last.levels().end(), 0.0) /
                            static_cast<double>(last.size());
    EXPECT_NEAR(lastMean, pictureSum / (1024.0 * 1024.0), 0.1);
}

}  // namespace
}  // namespace greyloom
