#include "mapping/readout.hpp"

#include "mapping/int128.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace greyloom {

namespace {



constexpr int kPrecision = 4;
constexpr int kMaxExactDecimals = 18;  // 10^18 * a 64-bit significand still fits 128 bits

constexpr std::uint64_t pow10(int k) {
    std::uint64_t p = 1;
    for (int i = 0; i < k; ++i) p *= 10;
    return p;
}

void appendDigits(std::string& out, std::uint64_t value, int minWidth) {
    char buf[24];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = n; i < minWidth; ++i) out.push_back('0');
    while (n > 0) out.push_back(buf[--n]);
}

// Writes `rounded` (the value times 10^kept) as integer part, separator, `decimals` digits.
void appendScaled(std::string& out, bool negative, std::uint64_t rounded, int kept, int decimals,
                  std::string_view separator) {
    if (negative && rounded != 0) out.push_back('-');
    const std::uint64_t scale = pow10(kept);
    appendDigits(out, rounded / scale, 1);
    if (decimals == 0) return;
    out.append(separator);
    if (kept > 0) appendDigits(out, rounded % scale, kept);
    out.append(static_cast<std::size_t>(decimals - kept), '0');
}

// The value is m * 2^-s exactly (m < 2^64, s >= 0). Counts its integer digits: 0 for 0.1..1,
// -k when k zeros follow the point.
int integerDigits(std::uint64_t m, int s) {
    const u128 one = u128{1} << s;
    if (u128{m} >= one) {
        int e = 0;
        for (u128 v = u128{m} >> s; v != 0; v /= 10) ++e;
        return e;
    }
    int e = 0;
    for (u128 v = m; v * 10 < one && e > -kMaxExactDecimals; v *= 10) --e;
    return e;
}

// Decimal digits of the exact value, for magnitudes the integer path does not cover.
void appendFixedFromDigits(std::string& out, bool negative, long double value, int decimals,
                           std::string_view separator) {
    // 40 significant digits settle the first dropped digit for every value this program shows.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.39Le", value);
    int exponent = 0;
    std::sscanf(buf + 42, "%d", &exponent);
    const int e = exponent + 1;
    const int kept = decimals < kPrecision - e ? decimals : kPrecision - e;
    const int significant = e + kept;
    std::string digits;
    digits.push_back(buf[0]);
    digits.append(buf + 2, 39);
    std::string integral;
    std::string fraction;
    if (significant <= 0) {
        const bool up = significant == 0 && digits[0] >= '5';
        integral = "0";
        fraction.assign(static_cast<std::size_t>(kept > 0 ? kept : 0), '0');
        if (up && kept > 0) fraction.back() = '1';
        // A carry into the integer part with no decimals kept.
        if (up && kept <= 0) integral = "1" + std::string(static_cast<std::size_t>(-kept), '0');
    } else {
        std::string kept_digits = digits.substr(0, static_cast<std::size_t>(significant));
        if (digits[static_cast<std::size_t>(significant)] >= '5') {
            int i = significant - 1;
            while (i >= 0 && kept_digits[static_cast<std::size_t>(i)] == '9') {
                kept_digits[static_cast<std::size_t>(i--)] = '0';
            }
            if (i < 0) {
                kept_digits.insert(kept_digits.begin(), '1');
            } else {
                ++kept_digits[static_cast<std::size_t>(i)];
            }
        }
        const int intLen = static_cast<int>(kept_digits.size()) - (kept > 0 ? kept : 0);
        if (kept >= 0) {
            integral = intLen > 0 ? kept_digits.substr(0, static_cast<std::size_t>(intLen)) : "0";
            fraction = kept_digits.substr(static_cast<std::size_t>(intLen > 0 ? intLen : 0));
            fraction.insert(0, static_cast<std::size_t>(kept - static_cast<int>(fraction.size())), '0');
        } else {
            integral = kept_digits + std::string(static_cast<std::size_t>(-kept), '0');
        }
    }
    const bool zero = integral.find_first_not_of('0') == std::string::npos &&
                      fraction.find_first_not_of('0') == std::string::npos;
    if (negative && !zero) out.push_back('-');
    out.append(integral);
    if (decimals == 0) return;
    out.append(separator);
    out.append(fraction);
    out.append(static_cast<std::size_t>(decimals - static_cast<int>(fraction.size())), '0');
}

}  // namespace

void appendFixed(std::string& out, long double value, int decimals, std::string_view separator) {
    if (decimals < 0) decimals = 0;
    if (std::isnan(value)) {
        out.append("NAN");
        return;
    }
    const bool negative = std::signbit(value);
    const long double magnitude = std::fabs(value);
    if (std::isinf(magnitude)) {
        out.append(negative ? "-INF" : "INF");
        return;
    }
    if (magnitude == 0) {
        appendScaled(out, false, 0, 0, decimals, separator);
        return;
    }

    // Exact path: magnitude = m * 2^-s with a 64-bit integer m, and m * 10^18 fits 128 bits.
    // Covers every value from about 10^-19 to below 10^4, which is all the readouts show.
    int exponent2 = 0;
    const long double fraction = std::frexp(magnitude, &exponent2);
    const auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
    const int s = 64 - exponent2;
    if (magnitude < 10000.0L && s <= 127 && decimals <= kMaxExactDecimals) {
        const int e = integerDigits(m, s);
        const int kept = decimals < kPrecision - e ? decimals : kPrecision - e;
        if (kept >= 0 && kept <= kMaxExactDecimals) {
            const u128 scaled = u128{m} * pow10(kept);
            auto rounded = static_cast<std::uint64_t>(scaled >> s);
            // The first dropped digit is 5 or more exactly when the dropped part is >= 1/2.
            if (s > 0 && ((scaled >> (s - 1)) & 1u) != 0) ++rounded;
            appendScaled(out, negative, rounded, kept, decimals, separator);
            return;
        }
    }
    appendFixedFromDigits(out, negative, magnitude, decimals, separator);
}

}  // namespace greyloom
