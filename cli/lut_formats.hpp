#pragma once
// The forms in which `lut` hands out a mapping.

#include <cstdint>
#include <string>
#include <vector>

#include "mapping/transfer.hpp"

namespace greyloom::cli {

// Three lines: the 256 mapped levels (level 0 first) separated by spaces, then the two readouts.
std::string lutText(const Mapping& mapping);

// A "level,mapped" header, then one line per level.
std::string lutCsv(const ColorTable& table);

// The common 768-byte binary lookup table: 256 red, then 256 green, then 256 blue bytes.
std::vector<std::uint8_t> lutImageJ(const ColorTable& table);

}  // namespace greyloom::cli
