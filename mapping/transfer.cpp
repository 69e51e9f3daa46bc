#include "mapping/transfer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "mapping/readout.hpp"

namespace greyloom {

namespace {

// The three constants, each the nearest double: r to 1/255, p to pi, q to 1/pi.
constexpr double kR = 1.0 / 255.0;
constexpr double kP = 3.141592653589793;
constexpr double kQ = 0.3183098861837907;

// The derived quantities, each computed in long double and stored as a double.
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

// trunc(t), clamped to 0..255.
std::uint8_t clampLevel(long double t) {
    if (t >= 256.0L) return 255;
    if (t <= -1.0L) return 0;
    const auto whole = static_cast<std::int32_t>(t);  // truncation toward zero
    return static_cast<std::uint8_t>(whole < 0 ? 0 : whole);
}

// The mapped level of gray level v. At every slider position the product of a stored double and
// a level or a level difference (below 2^10) is exact in long double's 64-bit significand; the
// sums and the quotient are rounded to it, and the arguments of exp and cos are stored as doubles.
std::uint8_t levelOf(Mode op, std::int32_t b, std::int32_t c, const Quantities& q, int v) {
    const std::int64_t d = std::int64_t{v} - b;
    switch (op) {
        case Mode::BrightContrast:
            return clampLevel(static_cast<long double>(v) * q.gain + b);
        case Mode::BinaryIn:
            return b < v && v < c ? 255 : 0;
        case Mode::BinaryOut:
            return v > c || v < b ? 255 : 0;
        case Mode::ThresholdIn:
            return static_cast<std::uint8_t>(b < v && v < c ? v : 0);
        case Mode::ThresholdOut:
            return static_cast<std::uint8_t>(v > c || v < b ? v : 0);
        case Mode::Gaussian: {
            // A bell of zero width (only passed through while a mode is being chosen): its limit.
            if (q.gaussDivisor == 0) return d == 0 ? 255 : 0;
            const auto x = static_cast<double>(static_cast<long double>(-(d * d)) / q.gaussDivisor);
            return clampLevel(255.0L * std::exp(static_cast<long double>(x)));
        }
        case Mode::Cosine: {
            if (!(q.lowEdge < v && v < q.highEdge)) return 0;
            const auto x = static_cast<double>(static_cast<long double>(d) * q.cosineStep);
            return clampLevel(255.0L * std::cos(static_cast<long double>(x)));
        }
        case Mode::Triangle:
            if (q.lowEdge < v && v <= b)
                return clampLevel((v - q.lowEdge) * static_cast<long double>(q.slope));
            if (b < v && v < q.highEdge)
                return clampLevel((q.highEdge - v) * static_cast<long double>(q.slope));
            return 0;
    }
    return 0;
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
    for (int v = 0; v < 256; ++v) {
        const std::uint8_t level = levelOf(op, b, c, q, v);
        out.table[static_cast<std::size_t>(v)] = ColorEntry{level, level, level, 0};
    }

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

long double secondReadout(Mode op, std::int32_t c) {
    const Quantities q = deriveQuantities(0, c);
    switch (op) {
        case Mode::BrightContrast:
            return q.gain;
        case Mode::Gaussian:
            return static_cast<long double>(q.gain) * 128.0L;
        case Mode::Cosine:
            return (static_cast<long double>(q.cosineStep) * 180.0L) * static_cast<long double>(kQ);
        case Mode::Triangle:
            return q.slope;
        default:
            return c;
    }
}

TypedPosition positionForReadout(Mode op, bool second, long double value, std::int32_t lo,
                                 std::int32_t hi) {
    const auto readout = [&](std::int32_t p) {
        return second ? secondReadout(op, p) : static_cast<long double>(p);
    };
    TypedPosition best{lo, false};
    long double nearest = std::fabs(readout(lo) - value);
    long double least = readout(lo), most = least;
    for (std::int32_t p = lo + 1; p <= hi; ++p) {
        const long double r = readout(p);
        least = std::min(least, r);
        most = std::max(most, r);
        if (std::fabs(r - value) < nearest) {
            nearest = std::fabs(r - value);
            best.position = p;
        }
    }
    // Beyond the readouts by more than their last digit's rounding.
    const long double slack = 1e-9L * std::max(1.0L, std::fabs(value));
    best.clamped = value < least - slack || value > most + slack;
    return best;
}

}  // namespace greyloom
