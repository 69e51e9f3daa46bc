#pragma once
// Fixed-format readout with four significant digits, as shown under the sliders.

#include <string>
#include <string_view>

namespace greyloom {

// Rounds `value` to min(4, E + decimals) significant digits (E: integer digits; 0 for 0.1..1,
// -k when k zeros follow the point), half away from zero, then writes the integer part, the
// separator and exactly `decimals` digits. Appends to `out` and allocates nothing once `out`
// has room.
void appendFixed(std::string& out, long double value, int decimals, std::string_view separator);

inline std::string formatFixed(long double value, int decimals, std::string_view separator = ".") {
    std::string s;
    appendFixed(s, value, decimals, separator);
    return s;
}

}  // namespace greyloom
