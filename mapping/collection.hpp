#pragma once
// One mapping for a whole collection: the histograms of many pictures merged, and Auto chosen
// from the merged counts. Each histogram is the 256 ranged levels over a span every picture
// shares (an 8-bit picture's 0..255, or one span given in the file's units, linear), as
// histogram --format json writes it; merging is then a sum, which any map-reduce can run.

#include <cstdint>
#include <span>
#include <string>

#include "mapping/histogram.hpp"
#include "mapping/settings.hpp"
#include "mapping/transfer.hpp"

namespace greyloom {

struct SpanHistogram {
    std::string depth = "8-bit";  // "8-bit", "16-bit", "32-bit float"
    double low = 0;               // the span, in the file's units
    double high = 255;
    Histogram counts{};
    friend bool operator==(const SpanHistogram&, const SpanHistogram&) = default;
};

// The sum of the counts. Throws std::invalid_argument saying what differs when the histograms do
// not share their bins (another depth or span), or when there are none.
SpanHistogram mergeHistograms(std::span<const SpanHistogram> histograms);

// The value in the file's units where bin `bin` of the span starts (`last` false) or ends (`last`
// true): for whole-number spans, the lowest or highest whole value the range's rule takes to the
// bin, so that a range chosen on the bins of an 8-bit or 16-bit span is a range of levels; for
// others, the bin's edge on a straight line.
double binValue(const SpanHistogram& histogram, std::uint8_t bin, bool last);

// What --auto chooses in mode `op` from these counts, as for one picture holding every pixel they
// count: the range (in the file's units, to within a bin of a deeper span; exact for 8-bit
// pictures) and the positions, linear.
Settings autoFromHistogram(const SpanHistogram& histogram, Mode op);

}  // namespace greyloom
