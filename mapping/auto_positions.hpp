#pragma once
// Slider positions chosen from a picture's histogram, one rule per kind of mode.

#include <cstdint>
#include <optional>
#include <span>

#include "mapping/display_range.hpp"
#include "mapping/histogram.hpp"
#include "mapping/transfer.hpp"

namespace greyloom {

struct SliderPositions {
    std::int32_t b = 0;
    std::int32_t c = 0;
    friend bool operator==(const SliderPositions&, const SliderPositions&) = default;
};

// The ranges the two sliders allow at the moment; a position outside them cannot be set.
struct SliderRanges {
    std::int32_t brightMin = 0;
    std::int32_t brightMax = 255;
    std::int32_t contrastMin = 0;
    std::int32_t contrastMax = 255;
    friend bool operator==(const SliderRanges&, const SliderRanges&) = default;
};

// The ranges a mode's preset gives the sliders; in mode 0 the second slider's minimum is 0.
SliderRanges presetRanges(Mode op);

// Otsu's threshold: the level t that splits the levels into 0..t and t+1..255 with the largest
// variance between the two classes. Where a run of thresholds ties (empty levels between the
// classes), the middle of the run. A picture of one level has no dark class: t is that level
// less one (0 for level 0). 0 for an empty histogram.
std::uint8_t otsuThreshold(const Histogram& counts);

// The positions Auto gives mode `op` for a picture whose (ranged) levels have these counts,
// within `ranges`:
// - Bright/Contrast: the neutral preset (the display range stretches, see autoSettings);
// - the band modes: Otsu's t, so that the brighter class is the one kept or shown white
//   (Binary In and Threshold In: t, 255; Binary Out and Threshold Out: 0, t);
// - Gaussian, Cosine and Triangle: the centre on the histogram's main peak, and the width from
//   the peak's central half (the narrowest window about it that holds half the pixels), so that
//   the picture's main tone is shown bright and spread, and the rest in grays (the preset width
//   when the picture is on one level).
// Ties go to the positions nearest the mode's preset. An empty histogram gives the preset.
SliderPositions autoPositions(Mode op, const Histogram& counts, const SliderRanges& ranges);

struct AutoSettings {
    DisplayRange range;
    SliderPositions positions;
};
// Auto over a source picture's level counts, then autoPositions over the ranged levels. The band
// modes keep `current`, the range in force: at the 0.35 % and 99.65 % points the brightest
// pixels would sit at 255, which their exclusive bounds never keep. The other modes take the
// range at those points (`fallback` when they are one level).
AutoSettings autoSettings(Mode op, std::span<const std::uint64_t> counts,
                          const DisplayRange& current, const DisplayRange& fallback,
                          const SliderRanges& ranges,
                          std::optional<double> saturation = std::nullopt);

// Whether Auto keeps the range in force for mode `op` (the band modes).
bool autoKeepsRange(Mode op);

}  // namespace greyloom
