#pragma once
// The forms in which a mapping is handed out: as text, as CSV and as the common 768-byte
// lookup-table file; the command line and the window's Export write them through writeLutFile.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/files/atomic_file.hpp"
#include "mapping/transfer.hpp"

namespace greyloom {

enum class LutFormat { Text, Csv, ImageJ };

// Three lines: the 256 mapped levels (level 0 first) separated by spaces, then the two readouts.
std::string lutText(const Mapping& mapping);

// A "level,mapped" header, then one line per level.
std::string lutCsv(const ColorTable& table);

// The common 768-byte binary lookup table: 256 red, then 256 green, then 256 blue bytes.
std::vector<std::uint8_t> lutImageJ(const ColorTable& table);

// The bytes of `mapping` in `format`.
std::vector<std::uint8_t> lutBytes(const Mapping& mapping, LutFormat format);

// A table made elsewhere, as a mapping: a 768-byte lookup table (the red plane gives each
// level's mapped level, as a gray table has it in all three) or a CSV of 256 "level,mapped"
// lines, levels 0 to 255 in order, with or without the "level,mapped" header. Anything else is
// refused with PictureError saying what was expected. The table is gray.
ColorTable parseLutTable(std::span<const std::uint8_t> bytes);
// The same from a file (at most 64 KB read); the caller names the file in a refusal.
ColorTable readLutFile(const std::filesystem::path& path);

// A colour table made elsewhere, in any of ImageJ's forms: a 768-byte lookup table (its three
// planes), an 800-byte NIH Image table (an "ICOL" header of 32 bytes, then the planes), or a
// text table of 256 rows of "r g b" or "index r g b" (spaces, tabs or commas between, an
// optional header line). Anything else is refused with PictureError saying what was expected.
ColorTable parseColorsLut(std::span<const std::uint8_t> bytes);
// The same from a file (at most 64 KB read).
ColorTable readColorsFile(const std::filesystem::path& path);

// The colour table `nameOrFile` names, with the name it is shown under: a built-in one by its
// name, else one read from that file (shown under the file's name). Nothing when it is neither;
// PictureError for a file that is no colour table.
struct NamedColors {
    ColorTable table;
    std::string name;
};
std::optional<NamedColors> colorsNamed(const std::string& nameOrFile);
// Why nothing was found: "no colour table of that name (gray, inverted, ...) and no such file".
std::string unknownColorsText();

// Replaces `path` atomically with lutBytes(mapping, format); throws WriteError.
void writeLutFile(const std::filesystem::path& path, const Mapping& mapping, LutFormat format,
                  Existing existing = Existing::Replace);

}  // namespace greyloom
