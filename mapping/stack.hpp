#pragma once
// The histogram of a whole stack (a TIFF's pages, a FITS cube's planes, a DICOM file's frames):
// the counts of every page on one scale, so that Auto Range and the histogram can take the
// stack rather than the page shown.

#include <span>

#include "picture/source_picture.hpp"

namespace greyloom {

struct ScaledCounts {
    LevelCounts counts;  // scale.levelCount() entries
    SampleScale scale;
};

// Every page's counts on one scale: pages of 8-bit or 16-bit levels keep theirs; float pages,
// each on its own steps over its own data, go onto the steps over all their data (one level a
// value where every page's are whole numbers within 65,536 values). Empty for no pages.
ScaledCounts stackCounts(std::span<const ScaledCounts> pages);

// The counts moved onto another scale of the same kind (the page shown): each level to the
// level nearest its value there, those beyond the scale's ends to its ends.
LevelCounts countsOn(const ScaledCounts& counts, const SampleScale& scale);

}  // namespace greyloom
