#pragma once
// Passes over every level of a gray picture: counting them, and storing a table in them.

#include "files/gray_picture.hpp"
#include "mapping/histogram.hpp"

namespace greyloom {

// The histogram of the picture's pixels (not of its row padding), counted on all cores.
Histogram countLevels(const GrayPicture& picture);

// Replaces every pixel's level by the level its table entry shows and makes the table the
// identity: the picture then shows and writes what it showed before, from its pixels alone.
// The row padding stays as it was. Runs on all cores.
void bakeTable(GrayPicture& picture, const ColorTable& table);

}  // namespace greyloom
