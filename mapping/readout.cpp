#include "mapping/readout.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mapping/int128.hpp"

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
    constexpr int kDigits = 40;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*Le", kDigits - 1, value);
    char digits[kDigits];
    digits[0] = buf[0];
    std::memcpy(digits + 1, buf + 2, kDigits - 1);
    const int e = std::atoi(buf + kDigits + 2) + 1;  // value = 0.digits * 10^e
    const int kept = decimals < kPrecision - e ? decimals : kPrecision - e;
    const int significant = e + kept;

    // The rounded value as an integer n (its digits, most significant first) times 10^-kept.
    char n[kDigits + 2];
    int len = 0;
    if (significant <= 0) {
        n[len++] = significant == 0 && digits[0] >= '5' ? '1' : '0';
    } else {
        n[len++] = '0';  // room for a carry
        for (int i = 0; i < significant; ++i) n[len++] = digits[i];
        if (digits[significant] >= '5') {
            int i = len - 1;
            while (n[i] == '9') n[i--] = '0';
            ++n[i];
        }
    }
    int first = 0;
    while (first < len - 1 && n[first] == '0') ++first;
    const bool zero = first == len - 1 && n[first] == '0';
    if (negative && !zero) out.push_back('-');

    const int fractionDigits = kept > 0 ? kept : 0;
    const int intDigits = len - first - fractionDigits;
    if (intDigits <= 0) {
        out.push_back('0');
    } else {
        out.append(n + first, static_cast<std::size_t>(intDigits));
        if (kept < 0) out.append(static_cast<std::size_t>(-kept), '0');
    }
    if (decimals == 0) return;
    out.append(separator);
    if (intDigits < 0) out.append(static_cast<std::size_t>(-intDigits), '0');
    const int shown = intDigits < 0 ? len - first : fractionDigits;
    out.append(n + len - shown, static_cast<std::size_t>(shown));
    out.append(static_cast<std::size_t>(decimals - fractionDigits), '0');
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
