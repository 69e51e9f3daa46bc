/*
 * Checks the 256-entry tables and the two readout texts that computeMapping gives for a mode, a
 * brightness B and a contrast C. Hand-picked cases come first, with their tables passed through
 * levels() to become plain integers. The exactness tests then sweep B and C and recompute each
 * level, proving the linear modes' truncations in 128-bit integer arithmetic. They need a long
 * double with a 64-bit significand, since results there differ from plain double at whole-level
 * boundaries. The last tests cover reuse of one Mapping without allocation and the way back from a
 * typed readout to a slider position.
 */
#include "mapping/transfer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "allocation_watch.hpp"
#include "mapping/int128.hpp"
#include "mapping/presets.hpp"

namespace greyloom {
namespace {

// Reduces a table to one number per level. That loses nothing only while the three channels are
// equal and the reserved byte is 0, so both are checked here for each table that passes through.
std::vector<int> levels(const Mapping& m) {
    std::vector<int> out;
    for (const ColorEntry& e : m.table) {
        EXPECT_EQ(e.blue, e.green);
        EXPECT_EQ(e.blue, e.red);
        EXPECT_EQ(e.reserved, 0);
        out.push_back(e.blue);
    }
    return out;
}

std::vector<int> constant(int level) { return std::vector<int>(256, level); }

std::vector<int> identity() {
    std::vector<int> out(256);
    for (int v = 0; v < 256; ++v) out[static_cast<std::size_t>(v)] = v;
    return out;
}

TEST(Transfer, WholeTablesOfTheEdgeCases) {
    // ThresholdIn with bounds 0 and 255 keeps 0 < v < 255. Level 0 was black already, so the
    // visible change from the identity is 255 turning to 0.
    std::vector<int> band = identity();
    band.front() = 0;
    band.back() = 0;
    // With B = C = 100 each level but 100 is either below B or above C, which leaves a single
    // black entry.
    std::vector<int> onlyB = constant(255);
    onlyB[100] = 0;
    struct Case {
        const char* what;
        Mode mode;
        int b, c;
        std::vector<int> table;
        const char* label4;
    };
    // The last column is the second readout in the mode's own unit: the gain C / 255 for
    // bright/contrast, so C = 1 shows 0.004, the bound C for the band modes, and the slope 510 / C
    // for the triangle.
    const Case cases[] = {
        {"bright/contrast preset is the identity", Mode::BrightContrast, 0, 255, identity(),
         "1.000"},
        {"contrast 0 leaves B, clamped", Mode::BrightContrast, 100, 0, constant(100), "0.000"},
        {"contrast 0 and B <= 0 is black", Mode::BrightContrast, -5, 0, constant(0), "0.000"},
        {"255 * Gain falls just short of 1", Mode::BrightContrast, 0, 1, constant(0), "0.004"},
        {"B -255 is black", Mode::BrightContrast, -255, 255, constant(0), "1.000"},
        {"B 255 is white", Mode::BrightContrast, 255, 255, constant(255), "1.000"},
        {"binary in, B >= C", Mode::BinaryIn, 200, 200, constant(0), "200"},
        {"binary out, B > C", Mode::BinaryOut, 201, 200, constant(255), "200"},
        {"binary out, B = C", Mode::BinaryOut, 100, 100, onlyB, "100"},
        {"threshold in preset drops the bounds", Mode::ThresholdIn, 0, 255, band, "255"},
        {"triangle preset is the identity", Mode::Triangle, 255, 510, identity(), "1.000"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Mapping m = computeMapping(k.mode, k.b, k.c);
        EXPECT_EQ(levels(m), k.table);
        EXPECT_EQ(m.brightText, std::to_string(k.b));
        EXPECT_EQ(m.secondText, k.label4);
    }
}

// All four band modes leave out the bounds themselves when B <= C. When B > C nothing is inside,
// and every level is outside, because a level not above C is then below B. The steps of 15 and 17
// both land on 0 and 255, so the ends of the scale and B = C are covered too.
TEST(Transfer, BandModesCompareStrictlyAndInclusively) {
    for (int b = 0; b <= 255; b += 15) {
        for (int c = 0; c <= 255; c += 17) {
            const auto in = levels(computeMapping(Mode::BinaryIn, b, c));
            const auto out = levels(computeMapping(Mode::BinaryOut, b, c));
            const auto tin = levels(computeMapping(Mode::ThresholdIn, b, c));
            const auto tout = levels(computeMapping(Mode::ThresholdOut, b, c));
            for (int v = 0; v < 256; ++v) {
                const auto i = static_cast<std::size_t>(v);
                const bool inside = b < v && v < c;
                const bool outside = v > c || v < b;
                ASSERT_EQ(in[i], inside ? 255 : 0) << b << ' ' << c << ' ' << v;
                ASSERT_EQ(out[i], outside ? 255 : 0) << b << ' ' << c << ' ' << v;
                ASSERT_EQ(tin[i], inside ? v : 0) << b << ' ' << c << ' ' << v;
                ASSERT_EQ(tout[i], outside ? v : 0) << b << ' ' << c << ' ' << v;
            }
        }
    }
}

// With C = 1 the bell is so narrow that only the direct neighbours of B stay above black: the
// divisor is 32768 / 65025 = 0.504, so one level away gives 255 * exp(-1 / 0.504) = 35.05, cut to
// 35, and two levels away gives 0.09, cut to 0. The neighbours are set only where they exist, as B
// = 0 and B = 255 have one each.
TEST(Transfer, GaussianBell) {
    for (int b : {0, 77, 255}) {
        SCOPED_TRACE(b);
        const Mapping narrow = computeMapping(Mode::Gaussian, b, 1);
        std::vector<int> expected = constant(0);
        expected[static_cast<std::size_t>(b)] = 255;
        if (b > 0) expected[static_cast<std::size_t>(b - 1)] = 35;
        if (b < 255) expected[static_cast<std::size_t>(b + 1)] = 35;
        EXPECT_EQ(levels(narrow), expected);
        EXPECT_EQ(narrow.secondText, "0.5");
        for (int c : {2, 100, 255, 510}) {
            EXPECT_EQ(levels(computeMapping(Mode::Gaussian, b, c))[static_cast<std::size_t>(b)],
                      255);
        }
    }
    EXPECT_EQ(computeMapping(Mode::Gaussian, 255, 255).secondText, "128.0");
    EXPECT_EQ(computeMapping(Mode::Gaussian, 255, 510).secondText, "256.0");
}

TEST(Transfer, GaussianWithContrastZeroCompletes) {
    // Passed through while "Gaussian" is being chosen; any table will do, but no failure.
    for (int b : {0, 128, 255}) {
        // A contrast of 0 makes the gain and so the formula's divisor 0, with 0 / 0 at v = B. Only
        // the readout is therefore pinned.
        const Mapping m = computeMapping(Mode::Gaussian, b, 0);
        EXPECT_EQ(m.secondText, "0.0");
    }
}

TEST(Transfer, CosineHalfWave) {
    const auto preset = levels(computeMapping(Mode::Cosine, 255, 510));
    EXPECT_EQ(preset.front(), 0);
    EXPECT_EQ(preset.back(), 255);
    for (std::size_t v = 1; v < 256; ++v) EXPECT_LE(preset[v - 1], preset[v]) << v;

    // C = 20 gives a half width of 10 with both ends excluded, so 119 to 137 are lit. At 119 the
    // angle is 9 * 180 / 20 = 81 degrees, which still gives level 39.
    const auto narrow = levels(computeMapping(Mode::Cosine, 128, 20));
    EXPECT_EQ(narrow[128], 255);
    for (int v : {0, 117, 118, 138, 139, 255})
        EXPECT_EQ(narrow[static_cast<std::size_t>(v)], 0) << v;
    for (int v = 119; v <= 137; ++v) EXPECT_GT(narrow[static_cast<std::size_t>(v)], 0) << v;

    struct Readout {
        int c;
        const char* text;
    };
    // The readout is degrees per level, 180 / C. At C = 192 the exact quotient 0.9375 is expected
    // as 0.937, although 2.8125 at C = 64 goes up to 2.813, so a readout rounded from the exact
    // quotient would not match these texts.
    for (const Readout& r : {Readout{510, "0.353"}, Readout{64, "2.813"}, Readout{192, "0.937"},
                             Readout{320, "0.563"}, Readout{2, "90.000"}, Readout{7, "25.710"}}) {
        EXPECT_EQ(computeMapping(Mode::Cosine, 255, r.c).secondText, r.text) << r.c;
    }
}

TEST(Transfer, TriangleTent) {
    const auto c9 = levels(computeMapping(Mode::Triangle, 255, 9));
    // Half of 9 is 4, so the tent's foot is at 251 and the slope is 510 / 9 = 56.67. The third
    // step would be exactly 170, but the slope stored as a double lies just below the quotient,
    // and truncation gives 169.
    EXPECT_EQ((std::vector<int>{c9.begin() + 250, c9.end()}),
              (std::vector<int>{0, 0, 56, 113, 169, 226}));
    // The peak is C / 2 in whole steps times the slope, so it need not reach 255. C = 18 gives 9 *
    // 28.33, just short of 255; C = 3 gives 1 * 170; C = 4 gives 2 * 127.5 = 255 exactly.
    EXPECT_EQ(levels(computeMapping(Mode::Triangle, 100, 18))[100], 254);
    EXPECT_EQ(levels(computeMapping(Mode::Triangle, 100, 3))[100], 170);
    EXPECT_EQ(levels(computeMapping(Mode::Triangle, 100, 4))[100], 255);
    EXPECT_EQ(computeMapping(Mode::Triangle, 255, 48).secondText, "10.630");
    EXPECT_EQ(computeMapping(Mode::Triangle, 255, 7).secondText, "72.860");
}

TEST(Transfer, DecimalSeparatorIsTheCallers) {
    // The separator goes into the second readout only; brightness is a whole number and has none.
    EXPECT_EQ(computeMapping(Mode::BrightContrast, -3, 128, ",").secondText, "0,502");
    EXPECT_EQ(computeMapping(Mode::BrightContrast, -3, 128, ",").brightText, "-3");
    EXPECT_EQ(computeMapping(Mode::Gaussian, 3, 100, ",").secondText, "50,2");
}

// --- Cross-checks against independent formulations --------------------------------------

// r, p, q as the program's doubles.
const double kR = 1.0 / 255.0;
const double kP = 3.141592653589793;

struct Exact {
    i128 mantissa;
    int shift;  // value = mantissa / 2^shift
};

// Splits a finite double into an integer over a power of two without rounding: frexp leaves a
// fraction of at most 53 bits, so scaling it by 2^53 gives a whole number. For 1.0 it returns 2^52
// with shift 52. The shifts made from it need magnitudes below 2^53, which the gains and slopes
// here meet.
Exact exactOf(double x) {
    int e = 0;
    const double f = std::frexp(x, &e);
    return {static_cast<i128>(std::ldexp(f, 53)), 53 - e};
}

// Checks trunc(value) == t for value = num / 2^shift exactly: t <= value < t + 1 when value >= 0,
// t - 1 < value <= t when it is negative.
bool isTruncation(i128 num, int shift, long long t) {
    // 64 bits would not do: for C = 1 the shift is 60, and a brightness of 255 moved up by that
    // takes 68 bits.
    const i128 lo = static_cast<i128>(t) << shift;
    const i128 one = i128{1} << shift;
    if (num >= 0) return lo <= num && num < lo + one;
    return lo - one < num && num <= lo;
}

int clampLevel(long long t) { return t > 255 ? 255 : (t < 0 ? 0 : static_cast<int>(t)); }

TEST(TransferExactness, BrightContrastIsTheExactTruncationEverywhere) {
    // Every B and C the sliders allow: the level is trunc(v * Gain + B) of the exact rational
    // value, and the 80-bit evaluation (products exact in a 64-bit significand) agrees with it.
    long long belowDouble = 0;
    for (int c = 0; c <= 510; ++c) {
        // The gain is rounded to a double once, here, and the exact check takes that double as its
        // starting point, not the fraction C / 255.
        const double gain = static_cast<double>(static_cast<long double>(c) * kR);
        const Exact g = exactOf(gain);
        for (int b = -255; b <= 255; ++b) {
            const auto table = levels(computeMapping(Mode::BrightContrast, b, c));
            for (int v = 0; v < 256; ++v) {
                // An 8-bit level times a 53-bit gain needs at most 61 bits, so the product is
                // exact. Adding B may still round, which is why the truncation is checked against
                // the integers below.
                const long double extended = static_cast<long double>(v) * gain + b;
                const auto t80 = static_cast<long long>(extended);
                // With C = 0 the gain is 0 and the value is B itself, so there is no rounding to
                // check.
                if (c != 0) {
                    const i128 num =
                        static_cast<i128>(v) * g.mantissa + (static_cast<i128>(b) << g.shift);
                    ASSERT_TRUE(isTruncation(num, g.shift, t80)) << b << ' ' << c << ' ' << v;
                }
                ASSERT_EQ(table[static_cast<std::size_t>(v)], clampLevel(t80))
                    << b << ' ' << c << ' ' << v;
                // For v = 255, C = 1 and B = 0 the true product is a hair under 1: the table has
                // 0, while double arithmetic rounds the product to 1.0 and gives 1.
                const int inDouble = clampLevel(static_cast<long long>(v * gain + b));
                if (table[static_cast<std::size_t>(v)] < inDouble) ++belowDouble;
            }
        }
    }
    // Double evaluation rounds some of these products up to a whole level; the table keeps the
    // 80-bit level below it.
    EXPECT_GT(belowDouble, 0);
}

TEST(TransferExactness, TriangleIsTheExactTruncationEverywhere) {
    for (int c = 2; c <= 510; ++c) {
        const double slope = static_cast<double>(510.0L / c);
        const Exact s = exactOf(slope);
        const int half = c / 2;
        for (int b = 0; b <= 255; ++b) {
            const auto table = levels(computeMapping(Mode::Triangle, b, c));
            const int low = b - half;
            const int high = b + half;
            for (int v = 0; v < 256; ++v) {
                long long t = 0;
                // Steps up from the nearer foot of the tent. The comparisons with the feet are
                // strict, so a step inside is at least 1 and 0 can stand for outside.
                int a = 0;
                if (low < v && v <= b) {
                    a = v - low;
                } else if (b < v && v < high) {
                    a = high - v;
                }
                if (a != 0) {
                    t = static_cast<long long>(static_cast<long double>(a) * slope);
                    ASSERT_TRUE(isTruncation(static_cast<i128>(a) * s.mantissa, s.shift, t))
                        << b << ' ' << c << ' ' << v;
                }
                ASSERT_EQ(table[static_cast<std::size_t>(v)], clampLevel(t))
                    << b << ' ' << c << ' ' << v;
            }
        }
    }
}

TEST(TransferExactness, GaussianAndCosineMatchTheExtendedFormulaEverywhere) {
    // The level-by-level formula: quotient or product rounded to a double, exp or cos and the
    // factor 255 in extended precision, then truncation.
    for (int c = 1; c <= 510; ++c) {
        const double gain = static_cast<double>(static_cast<long double>(c) * kR);
        // This is 2 * sigma^2 with sigma = 128 * gain. The product is formed in extended precision
        // and rounded to a double once; rounding at other points could move a level across a
        // truncation boundary.
        const double divisor = static_cast<double>(((256.0L * gain) * 128.0L) * gain);
        const double step = static_cast<double>(static_cast<long double>(kP) / c);
        const int half = c / 2;
        for (int b = 0; b <= 255; ++b) {
            const auto gauss = levels(computeMapping(Mode::Gaussian, b, c));
            const auto cosine = levels(computeMapping(Mode::Cosine, b, c));
            for (int v = 0; v < 256; ++v) {
                const long long d = v - b;
                const double x = static_cast<double>(static_cast<long double>(-(d * d)) / divisor);
                const auto g =
                    static_cast<long long>(255.0L * std::exp(static_cast<long double>(x)));
                ASSERT_EQ(gauss[static_cast<std::size_t>(v)], clampLevel(g))
                    << b << ' ' << c << ' ' << v;
                long long t = 0;
                // The strict bounds keep the angle under a quarter turn, so the cosine stays
                // positive. For C = 1 the half width is 0 and the whole table is expected black,
                // even at B.
                if (b - half < v && v < b + half && c >= 2) {
                    const double y = static_cast<double>(static_cast<long double>(d) * step);
                    t = static_cast<long long>(255.0L * std::cos(static_cast<long double>(y)));
                }
                ASSERT_EQ(cosine[static_cast<std::size_t>(v)], clampLevel(t))
                    << b << ' ' << c << ' ' << v;
            }
        }
    }
}

// --- Allocation-free updates -----------------------------------------------------------

TEST(Transfer, RepeatedUpdatesDoNotAllocate) {
    // The first pass runs each mode once on the same Mapping, so whatever storage it needs is in
    // place before the count is taken. The second pass must then leave the count unchanged, which
    // also means nothing inside that loop may allocate.
    Mapping m;
    for (int op = 0; op < kModeCount; ++op)
        computeMapping(static_cast<Mode>(op), -255, 510, ".", m);
    const std::size_t before = test::gAllocationCount;
    for (int op = 0; op < kModeCount; ++op) {
        const ModePreset& p = presetFor(static_cast<Mode>(op));
        // Where a preset sets no contrast minimum, the sweep starts at 0.
        for (int c = p.contrastMin.value_or(0); c <= p.contrastMax; c += 37) {
            computeMapping(static_cast<Mode>(op), p.brightPosition, c, ".", m);
        }
    }
    EXPECT_EQ(test::gAllocationCount, before);
}

}  // namespace
}  // namespace greyloom

namespace greyloom {
namespace {

// A value typed as a readout shows it goes to the position whose readout is nearest, in every
// mode's units, and says when it lies beyond the slider.
TEST(TypedReadout, EachModesUnitsGoToTheNearestPosition) {
    // `second` picks the second readout over Brightness, and lo and hi are the slider's ends. For
    // example 64.25 as sigma is 64.25 * 255 / 128 = 127.998, so position 128, while a slope of
    // 1000 asks for C = 0.51, which is held at 2 and reported as clamped.
    const struct {
        Mode mode;
        bool second;
        long double value;
        std::int32_t lo, hi, position;
        bool clamped;
    } cases[] = {
        {Mode::BrightContrast, true, 0.502L, 0, 255, 128, false},  // the gain, C / 255
        {Mode::BrightContrast, true, 2.5L, 0, 255, 255, true},
        {Mode::BrightContrast, true, -5.0L, 0, 255, 0, true},
        {Mode::BrightContrast, false, -12.4L, -255, 255, -12, false},  // Brightness as shown
        {Mode::BinaryIn, true, 200.0L, 0, 255, 200, false},            // the bound
        {Mode::Gaussian, true, 64.25L, 1, 510, 128, false},            // sigma, 128 C / 255
        {Mode::Cosine, true, 1.0L, 2, 510, 180, false},                // degrees a level, 180 / C
        {Mode::Triangle, true, 2.0L, 2, 510, 255, false},              // the slope, 510 / C
        {Mode::Triangle, true, 1000.0L, 2, 510, 2, true},              // steeper than any
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<double>(c.value));
        const TypedPosition p = positionForReadout(c.mode, c.second, c.value, c.lo, c.hi);
        EXPECT_EQ(p.position, c.position);
        EXPECT_EQ(p.clamped, c.clamped);
    }
    // The readout's own text of a position gives that position back.
    for (std::int32_t position = 2; position <= 510; position += 37) {
        // The text is already rounded to four significant digits, so the way back must absorb
        // that: position 39 shows 13.080, and 510 / 13.08 = 38.99 leads to 39 again.
        const long double shown =
            std::stold(computeMapping(Mode::Triangle, 0, position).secondText);
        EXPECT_EQ(positionForReadout(Mode::Triangle, true, shown, 2, 510).position, position);
    }
}

}  // namespace
}  // namespace greyloom
