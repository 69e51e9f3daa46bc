#include "mapping/transfer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "mapping/int128.hpp"
#include "mapping/readout.hpp"

namespace greyloom {

namespace {

// The three constants, each the nearest double: r to 1/255, p to pi, q to 1/pi.
constexpr double kR = 1.0 / 255.0;
constexpr double kP = 3.141592653589793;
constexpr double kQ = 0.3183098861837907;

// Levels that come from exp or cos are first evaluated in double by a recurrence; only when
// that approximation lies this close to a whole level is the exact extended-precision formula
// evaluated instead. The recurrences stay within about 1e-8 of the true product (see the tests),
// so the truncated level is the same as the formula's everywhere.
constexpr double kMargin = 1e-6;

// A finite double x as mantissa * 2^exponent with an integer mantissa below 2^53.
struct Dyadic {
    std::int64_t mantissa = 0;
    int exponent = 0;
};

Dyadic decompose(double x) {
    int e = 0;
    const double f = std::frexp(x, &e);
    return {static_cast<std::int64_t>(std::ldexp(f, 53)), e - 53};
}

// trunc(n * 2^exponent) for a 128-bit n, toward zero and saturated to the 32-bit range: the exact
// truncation of a product of integers and doubles, which a 64-bit significand holds.
std::int32_t truncScaled(i128 n, int exponent) {
    constexpr i128 kLimit = std::numeric_limits<std::int32_t>::max();
    const bool negative = n < 0;
    u128 magnitude = negative ? static_cast<u128>(-n) : static_cast<u128>(n);
    if (exponent < 0) {
        magnitude = exponent <= -128 ? 0 : magnitude >> -exponent;
    } else if (magnitude != 0) {
        magnitude = exponent >= 64 ? u128{kLimit} + 1 : magnitude << exponent;
    }
    i128 value = magnitude > u128{kLimit} ? kLimit + 1 : static_cast<i128>(magnitude);
    if (negative) value = -value;
    if (value > kLimit) return std::numeric_limits<std::int32_t>::max();
    if (value < -kLimit) return -std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

// trunc(a * x) of the exact product.
std::int32_t truncProduct(std::int64_t a, Dyadic x) {
    return truncScaled(static_cast<i128>(a) * x.mantissa, x.exponent);
}

// trunc(a * x + b) of the exact value. Gains come from 32-bit slider positions, so a nonzero x
// lies between 2^-9 and 2^24 and the sum fits 128 bits at x's own scale.
std::int32_t truncProductPlus(std::int64_t a, Dyadic x, std::int64_t b) {
    if (x.mantissa == 0) return truncScaled(b, 0);
    const int shift = -x.exponent;
    const i128 n = static_cast<i128>(a) * x.mantissa + (static_cast<i128>(b) << shift);
    return truncScaled(n, x.exponent);
}

std::uint8_t clampLevel(std::int64_t t) {
    if (t > 255) return 255;
    if (t < 0) return 0;
    return static_cast<std::uint8_t>(t);
}

// The level a transcendental value gives, from its double approximation `y` where that is
// unambiguous, otherwise from `exact()`.
template <typename Exact>
std::int32_t settleLevel(double y, Exact exact) {
    if (!(y >= 0.0 && y < 512.0)) return exact();
    const auto whole = static_cast<std::int32_t>(y);  // y >= 0: truncation is the floor
    const double fraction = y - whole;
    const bool nearBelow = whole >= 1 && fraction < kMargin;
    const bool nearAbove = fraction > 1.0 - kMargin;
    if (nearBelow || nearAbove) return exact();
    return whole;
}

struct Quantities {
    double gain = 0;
    double gaussDivisor = 0;
    double cosineStep = 1.0;
    double slope = 1.0;
    std::int16_t lowEdge = 0;
    std::int16_t highEdge = 0;
};

Quantities deriveQuantities(std::int32_t b, std::int32_t c) {
    Quantities q;
    const long double cl = c;
    q.gain = static_cast<double>(cl * kR);
    q.gaussDivisor = static_cast<double>(((256.0L * q.gain) * 128.0L) * q.gain);
    if (c != 0) {
        q.cosineStep = static_cast<double>(static_cast<long double>(kP) / cl);
        q.slope = static_cast<double>(510.0L / cl);
    }
    const std::int64_t half = c / 2;
    q.lowEdge = static_cast<std::int16_t>(static_cast<std::int64_t>(b) - half);
    q.highEdge = static_cast<std::int16_t>(static_cast<std::int64_t>(b) + half);
    return q;
}

// The mapped level of each gray level, before it is spread over blue, green and red.
using Levels = std::array<std::uint8_t, 256>;

void setLevel(Levels& levels, int v, std::int64_t t) {
    levels[static_cast<std::size_t>(v)] = clampLevel(t);
}

void fillBrightContrast(Levels& levels, std::int32_t b, const Quantities& q) {
    const Dyadic gain = decompose(q.gain);
    if (gain.mantissa > 0) {
        // With Gain >= 0 and B whole, a negative sum clamps to 0 anyway, and otherwise
        // trunc(v * Gain + B) = B + floor(v * Gain): 64-bit integers suffice.
        const int shift = -gain.exponent;
        const auto g = static_cast<std::uint64_t>(gain.mantissa);
        std::uint64_t product = 0;  // v * mantissa, exact below 2^61
        for (int v = 0; v < 256; ++v, product += g) {
            setLevel(levels, v, static_cast<std::int64_t>(product >> shift) + b);
        }
        return;
    }
    for (int v = 0; v < 256; ++v) setLevel(levels, v, truncProductPlus(v, gain, b));
}

template <typename Inside>
void fillBand(Levels& levels, Inside inside, bool keepLevel) {
    for (int v = 0; v < 256; ++v) {
        const auto level = static_cast<std::uint8_t>(keepLevel ? v : 255);
        levels[static_cast<std::size_t>(v)] = inside(v) ? level : std::uint8_t{0};
    }
}

// 255 * exp(-(v - B)^2 / GaussDivisor), the quotient rounded to a double, the rest extended.
std::int32_t gaussExact(std::int64_t d, double divisor) {
    const double x = static_cast<double>(static_cast<long double>(-(d * d)) / divisor);
    return static_cast<std::int32_t>(255.0L * std::exp(static_cast<long double>(x)));
}

void fillGaussian(Levels& levels, std::int32_t b, const Quantities& q) {
    levels.fill(0);
    const std::int64_t center = b;
    // The farthest level from B decides how many distances need a value.
    const std::int64_t reach = std::max<std::int64_t>(center, 255 - center);
    auto put = [&](std::int64_t d, std::int32_t t) {
        for (const std::int64_t v : {center - d, center + d}) {
            if (v >= 0 && v <= 255) setLevel(levels, static_cast<int>(v), t);
        }
    };
    if (q.gaussDivisor == 0) {
        // A bell of zero width (only passed through while a mode is being chosen): its limit.
        put(0, 255);
        return;
    }
    if (center < 0 || center > 255) {
        // A centre off the ramp (never a slider position): level by level, exactly.
        for (int v = 0; v < 256; ++v) setLevel(levels, v, gaussExact(v - center, q.gaussDivisor));
        return;
    }
    put(0, 255);  // exp(0) is exactly 1
    // exp(-d^2/G) by e(d+1) = e(d) * exp(-(2d+1)/G), the ratio itself stepped by exp(-2/G).
    const double step = std::exp(-2.0 / q.gaussDivisor);
    double ratio = std::exp(-1.0 / q.gaussDivisor);
    double value = 1.0;
    for (std::int64_t d = 1; d <= reach; ++d) {
        value *= ratio;
        ratio *= step;
        const double y = 255.0 * value;
        if (y < 1.0 - kMargin) break;  // the bell only falls from here: the rest stay 0
        put(d, settleLevel(y, [&] { return gaussExact(d, q.gaussDivisor); }));
    }
}

// 255 * cos((v - B) * CosineStep), the product rounded to a double, the rest extended.
std::int32_t cosineExact(std::int64_t d, double cosineStep) {
    const double x = static_cast<double>(d) * cosineStep;
    return static_cast<std::int32_t>(255.0L * std::cos(static_cast<long double>(x)));
}

void fillCosine(Levels& levels, std::int32_t b, std::int32_t c, const Quantities& q) {
    levels.fill(0);
    const std::int64_t center = b;
    auto inside = [&](std::int64_t v) {
        return v >= 0 && v <= 255 && q.lowEdge < v && v < q.highEdge;
    };
    // The band [LowEdge+1, HighEdge-1] around B, walked outward by distance d; cos(d*step) by
    // rotating (cos, sin) through the step angle.
    if (center < 0 || center > 255) {
        for (int v = 0; v < 256; ++v) {
            if (inside(v)) setLevel(levels, v, cosineExact(v - center, q.cosineStep));
        }
        return;
    }
    // Levels at distance half or more from B are 0; below 256 the edges cannot wrap.
    const std::int64_t half = c / 2;
    std::int64_t reach = std::max<std::int64_t>(center, 255 - center);
    if (half <= 255) reach = std::min(reach, half - 1);
    auto place = [&](std::int64_t d, std::int32_t t) {
        if (inside(center - d)) setLevel(levels, static_cast<int>(center - d), t);
        if (inside(center + d)) setLevel(levels, static_cast<int>(center + d), t);
    };
    if (reach < 0) return;
    place(0, 255);  // cos(0) is exactly 1
    // Two lanes, odd and even distances, each rotated by twice the step: the two chains of
    // multiplications run side by side.
    const double c1 = std::cos(q.cosineStep);
    const double s1 = std::sin(q.cosineStep);
    const double c2 = c1 * c1 - s1 * s1;
    const double s2 = 2.0 * s1 * c1;
    double ca = c1;
    double sa = s1;
    double cb = c2;
    double sb = s2;
    for (std::int64_t d = 1; d <= reach; d += 2) {
        place(d, settleLevel(255.0 * ca, [&] { return cosineExact(d, q.cosineStep); }));
        if (d + 1 <= reach) {
            place(d + 1, settleLevel(255.0 * cb, [&] { return cosineExact(d + 1, q.cosineStep); }));
        }
        const double na = ca * c2 - sa * s2;
        sa = sa * c2 + ca * s2;
        ca = na;
        const double nb = cb * c2 - sb * s2;
        sb = sb * c2 + cb * s2;
        cb = nb;
    }
}

void fillTriangle(Levels& levels, std::int32_t b, const Quantities& q) {
    const Dyadic slope = decompose(q.slope);
    // Inside the tent the distance a to an edge is below 2^10 for every slider position, so
    // a * mantissa fits 64 bits; wrapped 16-bit edges (never a slider position) take 128.
    const bool small = slope.mantissa > 0 && slope.exponent < 0 && q.highEdge - q.lowEdge < 1024;
    const int shift = -slope.exponent;
    const auto m = static_cast<std::uint64_t>(slope.mantissa);
    for (int v = 0; v < 256; ++v) {
        std::int64_t a = 0;
        if (q.lowEdge < v && v <= b) {
            a = v - q.lowEdge;
        } else if (b < v && v < q.highEdge) {
            a = q.highEdge - v;
        }
        if (a == 0) {
            levels[static_cast<std::size_t>(v)] = 0;
        } else if (small) {
            setLevel(levels, v,
                     static_cast<std::int64_t>((static_cast<std::uint64_t>(a) * m) >> shift));
        } else {
            setLevel(levels, v, truncProduct(a, slope));
        }
    }
}

void appendInteger(std::string& out, std::int64_t value) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

}  // namespace

void computeMapping(Mode op, std::int32_t b, std::int32_t c, std::string_view decimalSeparator,
                    Mapping& out) {
    const Quantities q = deriveQuantities(b, c);
    Levels table;
    switch (op) {
        case Mode::BrightContrast:
            fillBrightContrast(table, b, q);
            break;
        case Mode::BinaryIn:
            fillBand(
                table, [&](int v) { return b < v && v < c; }, false);
            break;
        case Mode::BinaryOut:
            fillBand(
                table, [&](int v) { return v > c || v < b; }, false);
            break;
        case Mode::ThresholdIn:
            fillBand(
                table, [&](int v) { return b < v && v < c; }, true);
            break;
        case Mode::ThresholdOut:
            fillBand(
                table, [&](int v) { return v > c || v < b; }, true);
            break;
        case Mode::Gaussian:
            fillGaussian(table, b, q);
            break;
        case Mode::Cosine:
            fillCosine(table, b, c, q);
            break;
        case Mode::Triangle:
            fillTriangle(table, b, q);
            break;
    }
    // Blue, green and red get the level, the reserved byte stays 0: one 32-bit word per entry.
    static_assert(sizeof(ColorTable) == 256 * sizeof(std::uint32_t));
    std::array<std::uint32_t, 256> words;
    for (std::size_t v = 0; v < 256; ++v) words[v] = std::uint32_t{table[v]} * 0x010101u;
    std::memcpy(static_cast<void*>(out.table.data()), words.data(), sizeof words);

    out.brightText.clear();
    appendInteger(out.brightText, b);

    out.secondText.clear();
    switch (op) {
        case Mode::BrightContrast:
            appendFixed(out.secondText, q.gain, 3, decimalSeparator);
            break;
        case Mode::Gaussian:
            appendFixed(out.secondText, static_cast<long double>(q.gain) * 128.0L, 1,
                        decimalSeparator);
            break;
        case Mode::Cosine:
            appendFixed(
                out.secondText,
                (static_cast<long double>(q.cosineStep) * 180.0L) * static_cast<long double>(kQ), 3,
                decimalSeparator);
            break;
        case Mode::Triangle:
            appendFixed(out.secondText, q.slope, 3, decimalSeparator);
            break;
        default:
            appendInteger(out.secondText, c);
            break;
    }
}

}  // namespace greyloom
