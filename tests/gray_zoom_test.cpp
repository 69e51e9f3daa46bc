#include "view/gray_zoom.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "picture_support.hpp"
#include "view/gray_reductions.hpp"

namespace greyloom {
namespace {

using testing_support::checkerboard;
using testing_support::noisePicture;
using testing_support::pictureOf;

using Rows = std::vector<std::vector<int>>;

// The levels renderZoomed gives for all covered screen pixels, row by row.
Rows shown(const GrayPicture& p, const ScreenPlacement& placement, int deepest = 6) {
    const std::vector<GrayLevels> reductions = buildReductions(p, deepest);
    const ScreenRect area = coveredPixels(p.width, p.height, placement);
    const auto width = static_cast<std::size_t>(area.right - area.left);
    std::vector<std::uint8_t> out(width * static_cast<std::size_t>(area.bottom - area.top), 7);
    renderZoomed(p, reductions, placement, area, out.data(), width);
    Rows rows;
    for (std::size_t at = 0; at < out.size(); at += width)
        rows.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(at),
                          out.begin() + static_cast<std::ptrdiff_t>(at + width));
    return rows;
}

Rows rowsOf(const GrayPicture& p) {
    Rows rows;
    for (int y = 0; y < p.height; ++y) rows.emplace_back(p.row(y), p.row(y) + p.width);
    return rows;
}

// The exact mean of the picture over the area screen pixel (sx, sy) covers, computed from the
// picture itself with each pixel weighted by the part of it inside.
double exactMean(const GrayPicture& p, const ScreenPlacement& s, int sx, int sy) {
    const auto span = [&](int screen, int origin, int size) {
        const double a = std::max(0.0, (screen - origin) / s.zoom);
        const double b = std::min(double(size), (screen + 1 - origin) / s.zoom);
        return std::pair(a, b);
    };
    const auto [x0, x1] = span(sx, s.originX, p.width);
    const auto [y0, y1] = span(sy, s.originY, p.height);
    double sum = 0;
    for (int y = int(y0); y < std::min(p.height, int(std::ceil(y1))); ++y) {
        const double wy = std::min(y1, y + 1.0) - std::max(y0, double(y));
        for (int x = int(x0); x < std::min(p.width, int(std::ceil(x1))); ++x) {
            const double wx = std::min(x1, x + 1.0) - std::max(x0, double(x));
            sum += wx * wy * p.row(y)[x];
        }
    }
    return sum / ((x1 - x0) * (y1 - y0));
}

TEST(GrayZoom, CoveredPixelsAreThoseWhoseCentreLiesOnThePicture) {
    const struct Case {
        int width, height;
        ScreenPlacement placement;
        ScreenRect covered;
    } cases[] = {
        {400, 300, {1, -11, 9}, {-11, 9, 389, 309}},
        {10, 9, {0.25, 3, 0}, {3, 0, 5, 2}},  // 2.5 and 2.25 screen pixels: centres 0.5, 1.5
        {11, 1, {0.25, 0, 0}, {0, 0, 3, 1}},  // 2.75 wide; a quarter of a pixel high still shows
        {2, 3, {3, 5, 5}, {5, 5, 11, 14}},    // 3 x 3 squares
        {5000, 1, {1.0 / 64, 0, 0}, {0, 0, 78, 1}},
        {3, 3, {1.0 / 3, 0, 0}, {0, 0, 1, 1}},
        {0, 0, {1, 4, 4}, {4, 4, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << " x " << c.height << " at " << c.placement.zoom);
        EXPECT_EQ(coveredPixels(c.width, c.height, c.placement), c.covered);
    }
}

TEST(GrayZoom, ZoomedInEachPixelIsASquare) {
    const GrayPicture p = pictureOf(3, 2, [](int x, int y) { return 10 * (3 * y + x + 1); });
    EXPECT_EQ(shown(p, {1, 4, -2}), rowsOf(p));
    EXPECT_EQ(shown(p, {2, 1, 1}), (Rows{{10, 10, 20, 20, 30, 30},
                                         {10, 10, 20, 20, 30, 30},
                                         {40, 40, 50, 50, 60, 60},
                                         {40, 40, 50, 50, 60, 60}}));
    // At 150 % pixel centres 0.5, 1.5, 2.5 ... lie on picture x 0.33, 1, 1.67, 2.33, 3, 3.67.
    EXPECT_EQ(shown(p, {1.5, 0, 0}), (Rows{{10, 20, 20, 30}, {40, 50, 50, 60}, {40, 50, 50, 60}}));
    EXPECT_EQ(shown(p, {32, 0, 0}).size(), 64u);
}

TEST(GrayZoom, ZoomedOutEachPixelIsTheMeanOfWhatItCovers) {
    // Blocks of 4 x 4 pixels of one level: at 25 % each block is one screen pixel.
    const GrayPicture blocks =
        pictureOf(16, 8, [](int x, int y) { return 9 * (x / 4 + 4 * (y / 4)); });
    EXPECT_EQ(shown(blocks, {0.25, 0, 0}), (Rows{{0, 9, 18, 27}, {36, 45, 54, 63}}));
    // Stripes two pixels wide stay sharp at 50 %.
    const GrayPicture stripes = pictureOf(8, 2, [](int x, int) { return x / 2 % 2 ? 200 : 0; });
    EXPECT_EQ(shown(stripes, {0.5, 0, 0}), (Rows{{0, 200, 0, 200}}));
    // At 2/3 each screen pixel covers 1.5 pixels: [1.5, 3) is 0.5 of 0 and 1 of 240.
    const GrayPicture step = pictureOf(6, 3, [](int x, int) { return x >= 2 ? 240 : 0; });
    EXPECT_EQ(shown(step, {2.0 / 3, 0, 0}), (Rows{{0, 160, 240, 240}, {0, 160, 240, 240}}));
    // The picture's edge cuts the last screen pixel short: at 40 % of 5 pixels the second one
    // covers [2.5, 5), half of 0, all of 0 and all of 200.
    const GrayPicture edge = pictureOf(5, 1, [](int x, int) { return x == 4 ? 200 : 0; });
    EXPECT_EQ(shown(edge, {0.4, 0, 0}), (Rows{{0, 80}}));
}

TEST(GrayZoom, AOnePixelCheckerboardIsEvenGrayAtEveryZoomBelowHalf) {
    const GrayPicture board = checkerboard(512, 384);
    const ScreenPlacement placements[] = {{0.5, 0, 0},     {0.25, 0, 0}, {0.25, -3, 5},
                                          {1.0 / 3, 1, 2}, {0.3, 0, 0},  {0.1, 7, -1},
                                          {1.0 / 64, 0, 0}};
    for (const ScreenPlacement& s : placements) {
        SCOPED_TRACE(testing::Message() << s.zoom << " at " << s.originX << "," << s.originY);
        const Rows rows = shown(board, s);
        ASSERT_FALSE(rows.empty());
        for (const std::vector<int>& row : rows)
            for (int v : row) ASSERT_EQ(v, 128);
    }
}

// Whether every covered screen pixel is within `tolerance` of the exact area mean.
void expectAreaMeans(const GrayPicture& p, const ScreenPlacement& s, double tolerance,
                     int deepest = 6) {
    SCOPED_TRACE(testing::Message() << s.zoom << " at " << s.originX << "," << s.originY);
    const Rows rows = shown(p, s, deepest);
    const ScreenRect covered = coveredPixels(p.width, p.height, s);
    for (int sy = covered.top; sy < covered.bottom; ++sy) {
        for (int sx = covered.left; sx < covered.right; ++sx) {
            const int v = rows[std::size_t(sy - covered.top)][std::size_t(sx - covered.left)];
            ASSERT_NEAR(v, exactMean(p, s, sx, sy), tolerance) << sx << "," << sy;
        }
    }
}

TEST(GrayZoom, AtPowersOfTwoEachPixelIsItsBlocksMean) {
    // Each screen pixel is one pixel of a reduction: only roundings differ from the exact mean.
    const GrayPicture p = noisePicture(333, 250);
    const ScreenPlacement placements[] = {
        {0.5, 0, 0}, {0.5, -7, 3}, {0.25, 1, 1}, {0.125, 0, -2}, {1.0 / 64, 0, 0}};
    for (const ScreenPlacement& s : placements) expectAreaMeans(p, s, 1.0);
}

TEST(GrayZoom, BetweenPowersOfTwoPixelsFollowTheAreaMean) {
    // Between halvings a screen pixel takes parts of reduced pixels, which reach up to one of
    // them past its edge: close to the exact mean where the picture changes gently, whichever
    // reduction it comes from.
    const GrayPicture p = pictureOf(640, 480, [](int x, int y) {
        return int(std::lround(128 + 120 * std::sin(x / 200.0) * std::cos(y / 150.0)));
    });
    const double zooms[] = {0.9, 0.75, 0.37, 0.3, 0.16, 0.1};
    for (double zoom : zooms) {
        expectAreaMeans(p, {zoom, 3, -2}, 1.5);
        expectAreaMeans(p, {zoom, 0, 0}, 1.5, 1);  // from the first halving only
    }
}

TEST(GrayZoom, APartOfTheScreenIsWhatTheWholeShowsThere) {
    const GrayPicture p = noisePicture(300, 200);
    const std::vector<GrayLevels> reductions = buildReductions(p);
    for (double zoom : {3.0, 1.0, 0.7, 0.2}) {
        SCOPED_TRACE(zoom);
        const ScreenPlacement s{zoom, -13, 6};
        const Rows whole = shown(p, s);
        const ScreenRect covered = coveredPixels(p.width, p.height, s);
        const ScreenRect part{covered.left + 5, covered.top + 3, covered.left + 17,
                              covered.top + 11};
        std::vector<std::uint8_t> out(12 * 8 * 2);
        renderZoomed(p, reductions, s, part, out.data(), 24);  // rows 24 bytes apart
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x)
                ASSERT_EQ(out[std::size_t(y * 24 + x)],
                          whole[std::size_t(y + 3)][std::size_t(x + 5)]);
    }
}

}  // namespace
}  // namespace greyloom
