/*
 * Counts the pixels at each gray level, maps those counts through a color table, and derives
 * figures and share limits from them, each checked against a slower or hand-worked answer.
 * Pictures come from makePicture, whose marked padding bytes would show up in a wrong count, while
 * histogramOf builds counts directly without a picture. The reference for counting is bruteCount,
 * which the mapping test also applies to a picture whose pixels went through the table. Counting
 * runs under different thread limits, and the fixture resets that limit after each of its tests.
 */
#include "mapping/histogram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "allocation_watch.hpp"
#include "mapping/transfer.hpp"
#include "picture/parallel.hpp"
#include "picture/picture_levels.hpp"

namespace greyloom {
namespace {

constexpr std::uint8_t kPadding = 0xAB;  // a level the padding holds, so counting it shows

// A picture of `width` x `height` with the level level(x, y) at each pixel and kPadding in
// every byte past the width (stride: the next multiple of 4, or the width itself).
GrayPicture makePicture(std::int32_t width, std::int32_t height,
                        const std::function<int(int, int)>& level) {
    GrayPicture p;
    p.width = width;
    p.height = height;
    // The stride follows from the width, so the dimensions must be set first. A picture 5 wide has
    // rows of 8 bytes, and the last 3 keep kPadding.
    p.levels.assign(p.stride() * static_cast<std::size_t>(height), kPadding);
    for (int y = 0; y < height; ++y) {
        // Pixels are filled row by row, left to right, which makes a level function that carries
        // state, such as one drawing from lcg, repeatable. The cast keeps the low 8 bits of
        // whatever it returns.
        for (int x = 0; x < width; ++x) p.row(y)[x] = static_cast<std::uint8_t>(level(x, y));
    }
    return p;
}

// Counting by brute force: one pixel after another.
Histogram bruteCount(const GrayPicture& p) {
    Histogram h{};
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) ++h[p.row(y)[x]];
    }
    return h;
}

// Advances the state modulo 2^32 and returns its top 8 bits, a level from 0 to 255. The low bits
// would be poor noise: with an odd factor and an odd increment the lowest one merely alternates.
std::uint32_t lcg(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

class HistogramCounting : public ::testing::Test {
  protected:
    // Runs even when a test stops at a failed assertion, so a limit set in one test does not carry
    // over into the next.
    void TearDown() override { setThreadLimit(0); }
};

TEST_F(HistogramCounting, MatchesBruteForceOnKnownDistributions) {
    // The noise cases hold this by reference and keep advancing it, so the noise differs between
    // the two thread limits. That is harmless because each count is compared with bruteCount of
    // the same picture.
    std::uint32_t seed = 7;
    struct Case {
        const char* what;
        std::int32_t width, height;
        std::function<int(int, int)> level;
    };
    const Case cases[] = {
        {"all one level, padded rows", 7, 5, [](int, int) { return 137; }},
        {"all level 0, padded rows", 5, 3, [](int, int) { return 0; }},
        {"two levels in a checkerboard", 9, 4, [](int x, int y) { return (x + y) % 2 ? 10 : 240; }},
        {"every level once, square", 16, 16, [](int x, int y) { return 16 * y + x; }},
        {"every level once, one row", 256, 1, [](int x, int) { return x; }},
        {"every level once, one column", 1, 256, [](int, int y) { return y; }},
        {"a ramp of odd width", 257, 3, [](int x, int) { return x % 256; }},
        {"a ramp narrower than a word", 3, 11, [](int x, int y) { return x + 3 * y; }},
        {"noise over several pieces, padded", 4099, 1100,
         [&seed](int, int) { return static_cast<int>(lcg(seed)); }},
        {"noise over several pieces, no padding", 4096, 1100,
         [&seed](int, int) { return static_cast<int>(lcg(seed)); }},
    };
    for (unsigned threads : {1u, 4u}) {
        setThreadLimit(threads);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            const GrayPicture p = makePicture(c.width, c.height, c.level);
            const Histogram counted = countLevels(p);
            EXPECT_EQ(counted, bruteCount(p));
            // A check that does not rely on bruteCount: the 7 x 5 case must total 35, where
            // counting its padding too would give 40.
            std::uint64_t total = 0;
            for (std::uint64_t n : counted) total += n;
            EXPECT_EQ(total,
                      static_cast<std::uint64_t>(c.width) * static_cast<std::uint64_t>(c.height));
        }
    }
}

TEST_F(HistogramCounting, EmptyPicturesCountNothingAndBadGeometryIsRefused) {
    EXPECT_EQ(countLevels(GrayPicture{}), Histogram{});
    const std::vector<std::uint8_t> bytes(10, 1);
    // A zero width or height is an empty picture, not an error, even though five rows at stride 4
    // would run past the ten bytes.
    EXPECT_EQ(countLevels(bytes, 0, 5, 4), Histogram{});
    EXPECT_EQ(countLevels(bytes, 4, 0, 4), Histogram{});
    // A stride below the width.
    EXPECT_THROW(countLevels(bytes, 4, 2, 3), std::invalid_argument);
    // Three rows of 4 at stride 4 need 12 bytes.
    EXPECT_THROW(countLevels(bytes, 4, 3, 4), std::invalid_argument);
    // A single row of 11 needs one byte more than there is.
    EXPECT_THROW(countLevels(bytes, 11, 1, 11), std::invalid_argument);
    // The last row needs only its width, not a whole stride.
    Histogram two{};
    // Two rows of 4 at stride 6 end at byte 6 + 4 = 10, an exact fit. The two bytes between the
    // rows also hold level 1, so counting them would give 10 instead of 8.
    two[1] = 4 + 4;
    EXPECT_EQ(countLevels(bytes, 4, 2, 6), two);
}

// Levels not listed stay at zero, and a level listed twice keeps its last count. Levels must lie
// in 0 to 255, as they index the histogram directly.
Histogram histogramOf(std::initializer_list<std::pair<int, std::uint64_t>> bins) {
    Histogram h{};
    for (const auto& [level, count] : bins) h[static_cast<std::size_t>(level)] = count;
    return h;
}

TEST(HistogramMapping, MappedCountsAreThePixelsCountedThroughTheTable) {
    std::uint32_t seed = 99;
    const GrayPicture p = makePicture(37, 29, [&seed](int, int) { return lcg(seed); });
    const Histogram in = countLevels(p);
    struct Case {
        Mode mode;
        int b, c;
    };
    const Case cases[] = {
        {Mode::BrightContrast, 0, 255},   {Mode::BrightContrast, -40, 180},
        {Mode::BrightContrast, 255, 255}, {Mode::BinaryIn, 100, 200},
        {Mode::ThresholdOut, 50, 90},     {Mode::Gaussian, 128, 60},
        {Mode::Cosine, 30, 100},          {Mode::Triangle, 200, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + " " + std::to_string(c.b) + " " +
                     std::to_string(c.c));
        const Mapping m = computeMapping(c.mode, c.b, c.c);
        // The table is applied to a copy. Counting first and mapping the counts must equal mapping
        // the pixels first and counting them, also where several levels land on one.
        GrayPicture baked = p;
        bakeTable(baked, m.table);
        Histogram mapped{};
        mapHistogram(in, m.table, mapped);
        EXPECT_EQ(mapped, bruteCount(baked));
    }
}

TEST(HistogramMapping, ATableThatIsNotGrayMapsByTheLevelItShows) {
    ColorTable table = identityTable();
    table[10] = ColorEntry{30, 60, 90, 0};  // shows (30 + 60 + 90) / 3 = 60
    Histogram mapped{};
    // Level 60 still maps to itself, so the 5 pixels from level 10 join the 1 already there and
    // make 6.
    mapHistogram(histogramOf({{10, 5}, {60, 1}}), table, mapped);
    EXPECT_EQ(mapped, histogramOf({{60, 6}}));
}

TEST(HistogramFigures, HandComputedDistributions) {
    Histogram everyLevelOnce{};
    everyLevelOnce.fill(1);
    struct Case {
        const char* what;
        Histogram counts;
        LevelFigures expected;
    };
    // An empty histogram gives zeros throughout instead of dividing by zero. For three quarters
    // white the mean is 255 * 3 / 4 = 191.25 and the spread 255 * sqrt(1/4 * 3/4). In the last
    // case the mean is (6 + 18 + 200) / 5 = 44.8, and the running count goes 2, 4, 5, first
    // reaching half of 5 at level 9.
    const Case cases[] = {
        {"no pixels", Histogram{}, {0, 0, 0, 0, 0, 0}},
        {"one level", histogramOf({{37, 5}}), {5, 37, 0, 37, 0, 0}},
        {"half black, half white", histogramOf({{0, 2}, {255, 2}}), {4, 127.5, 127.5, 0, 0.5, 0.5}},
        {"three quarters white",
         histogramOf({{0, 1}, {255, 3}}),
         {4, 191.25, std::sqrt(3.0) / 4 * 255, 255, 0.25, 0.75}},
        {"every level once",
         everyLevelOnce,
         {256, 127.5, std::sqrt((256.0 * 256.0 - 1) / 12), 127, 1.0 / 256, 1.0 / 256}},
        {"median on the level where half is reached",
         histogramOf({{3, 2}, {9, 2}, {200, 1}}),
         {5, 44.8, std::sqrt((9 + 9 + 81 + 81 + 40000) / 5.0 - 44.8 * 44.8), 9, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LevelFigures f = figuresOf(c.counts);
        EXPECT_EQ(f.pixels, c.expected.pixels);
        EXPECT_DOUBLE_EQ(f.mean, c.expected.mean);
        EXPECT_NEAR(f.standardDeviation, c.expected.standardDeviation, 1e-9);
        EXPECT_EQ(f.median, c.expected.median);
        EXPECT_DOUBLE_EQ(f.shareAtZero, c.expected.shareAtZero);
        EXPECT_DOUBLE_EQ(f.shareAt255, c.expected.shareAt255);
    }
}

TEST(HistogramFigures, HugeCountsStayExact) {
    // Counts far beyond any picture in memory: a sum of squares that a double cannot hold
    // exactly still gives the exact spread.
    const std::uint64_t big = std::uint64_t{1} << 40;
    // The mean square is 10100.5 and the squared mean 10100.25, leaving a variance of just 0.25.
    // Multiplying the pixel count by the sum of squares would need far more than 64 bits. Half of
    // the pixels are reached at level 100, hence that median.
    const LevelFigures f = figuresOf(histogramOf({{100, big}, {101, big}}));
    EXPECT_EQ(f.pixels, 2 * big);
    EXPECT_DOUBLE_EQ(f.mean, 100.5);
    EXPECT_DOUBLE_EQ(f.standardDeviation, 0.5);
    EXPECT_EQ(f.median, 100);
}

TEST(HistogramFigures, AgreeWithBruteForceOverThePixels) {
    std::uint32_t seed = 3;
    // Three overlapping bands by column, starting at 0, 60 and 120 and each 64 levels wide, so
    // levels stay at or below 183 and the cast in makePicture changes none.
    const GrayPicture p = makePicture(
        53, 41, [&seed](int x, int) { return static_cast<int>(lcg(seed) % 64) + (x % 3) * 60; });
    long double sum = 0;
    std::vector<int> all;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) all.push_back(p.row(y)[x]);
    }
    for (int v : all) sum += v;
    // The reference takes a second pass over the deviations from the mean, in long double, so its
    // own rounding stays well below the 1e-9 allowed.
    const long double mean = sum / all.size();
    long double squares = 0;
    for (int v : all) squares += (v - mean) * (v - mean);
    std::vector<int> sorted = all;
    std::sort(sorted.begin(), sorted.end());

    const LevelFigures f = figuresOf(countLevels(p));
    EXPECT_NEAR(f.mean, static_cast<double>(mean), 1e-9);
    EXPECT_NEAR(f.standardDeviation, static_cast<double>(std::sqrt(squares / all.size())), 1e-9);
    // The lower median: element (n - 1) / 2 of the sorted levels.
    EXPECT_EQ(f.median, sorted[(sorted.size() - 1) / 2]);
}

TEST(HistogramFigures, MappingAndFiguresAllocateNothing) {
    Histogram in{};
    in.fill(3);
    const Mapping m = computeMapping(Mode::Gaussian, 100, 80);
    Histogram out{};
    // Read after computeMapping, so that whatever it allocates is not charged to the two calls
    // being watched.
    const std::size_t before = test::gAllocationCount;
    mapHistogram(in, m.table, out);
    const LevelFigures figures = figuresOf(out);
    EXPECT_EQ(test::gAllocationCount, before);
    // Mapping moves pixels between levels but loses none: 256 levels of 3 pixels remain 768.
    EXPECT_EQ(figures.pixels, 768u);
}

TEST(HistogramShares, LevelsWhereAShareIsReachedFromEitherEnd) {
    Histogram everyLevelOnce{};
    everyLevelOnce.fill(1);
    const Histogram outliers = histogramOf({{0, 3}, {50, 500}, {150, 500}, {255, 3}});
    struct Case {
        const char* what;
        Histogram counts;
        std::uint64_t numerator, denominator;
        int lowest, highest;
    };
    // A quarter of 256 is 64 pixels, reached by levels 0 to 63 from below and 255 down to 192 from
    // above. For the outliers 0.35 % of 1006 is 3.521, so 3 pixels fall short and the search moves
    // on to 50 and 150, while 4 of 1008 exceed 3.528. A share above half can put the lowest level
    // above the highest, as 255 and 0 show, and an empty histogram yields the full range.
    const Case cases[] = {
        {"a quarter of every level once", everyLevelOnce, 1, 4, 63, 192},
        {"the smallest share is the first level", everyLevelOnce, 35, 10000, 0, 255},
        {"all of them", everyLevelOnce, 1, 1, 255, 0},
        {"three pixels are less than 0.35 % of 1006", outliers, 35, 10000, 50, 150},
        {"four pixels are more", histogramOf({{0, 4}, {50, 1000}, {255, 4}}), 35, 10000, 0, 255},
        {"nothing at all is the first pixel", outliers, 0, 1, 0, 255},
        {"no pixels", Histogram{}, 1, 2, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lowestLevelReaching(c.counts, c.numerator, c.denominator), c.lowest);
        EXPECT_EQ(highestLevelReaching(c.counts, c.numerator, c.denominator), c.highest);
    }
}

}  // namespace
}  // namespace greyloom
