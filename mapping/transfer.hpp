#pragma once
// The eight gray-level transfer functions: (mode, B, C) -> 256-entry table and the two readouts.

#include <cstdint>
#include <string>
#include <string_view>

#include "picture/color_table.hpp"

namespace greyloom {

enum class Mode : std::int8_t {
    BrightContrast = 0,
    BinaryIn = 1,
    BinaryOut = 2,
    ThresholdIn = 3,
    ThresholdOut = 4,
    Gaussian = 5,
    Cosine = 6,
    Triangle = 7,
};
inline constexpr int kModeCount = 8;

struct Mapping {
    ColorTable table{};      // reserved bytes stay 0
    std::string brightText;  // caption under the first slider (Label3)
    std::string secondText;  // caption under the second slider (Label4)
};

// Recomputes `out` in place for mode `op` and slider positions b and c. After the first call the
// strings keep their capacity, so a slider step allocates nothing.
void computeMapping(Mode op, std::int32_t b, std::int32_t c, std::string_view decimalSeparator,
                    Mapping& out);

inline Mapping computeMapping(Mode op, std::int32_t b, std::int32_t c,
                              std::string_view decimalSeparator = ".") {
    Mapping m;
    computeMapping(op, b, c, decimalSeparator, m);
    return m;
}

// What the second slider's readout shows at position c, unrounded: the gain (Bright/Contrast),
// sigma (Gaussian), the scale in degrees a level (Cosine), the slope (Triangle), or the bound
// itself (the band modes). The first slider's readout is its position in every mode.
long double secondReadout(Mode op, std::int32_t c);

// A value typed in the units a readout shows, as a slider position: the position in lo..hi
// whose readout lies nearest it (the lower one of two as near); `clamped` when the value lies
// beyond every readout of lo..hi.
struct TypedPosition {
    std::int32_t position = 0;
    bool clamped = false;
};
TypedPosition positionForReadout(Mode op, bool second, long double value, std::int32_t lo,
                                 std::int32_t hi);

}  // namespace greyloom
