#include "mapping/readout.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace greyloom {

namespace {

constexpr int kPrecision = 4;

// A finite, nonzero magnitude with its sign, from its leading decimal digits.
void appendFromDigits(std::string& out, bool negative, long double value, int decimals,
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
        out.push_back('0');
        if (decimals > 0) out.append(separator).append(static_cast<std::size_t>(decimals), '0');
        return;
    }
    appendFromDigits(out, negative, magnitude, decimals, separator);
}

}  // namespace greyloom
