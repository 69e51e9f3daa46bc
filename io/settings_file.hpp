#pragma once
// Settings as a small text file: everything that makes a table (the mode by name, both
// positions, the display range) and the table itself with a checksum, so that the same table
// can be had again exactly, by this version or another. The indexed PNG carries the same text
// in a tEXt chunk with the keyword "Greyloom".
//
//   # Greyloom settings
//   version = 1
//   mode = gaussian
//   b = 100
//   c = 80
//   range = 1000:11200
//   levels = ranged from 16-bit (a written picture's: its levels already hold the range)
//   source = plate01.tif        (a written picture's: the file it was made from, its size
//   source bytes = 5242880       and its modification time, so that a batch can tell whether
//   source modified = 2027-01-03T01:50:46.123456789Z   an output is that file's)
//   colors = viridis            (the colour table, gray when absent)
//   table = 000000...ffffff     (the 256 mapped levels, two hex digits each)
//   checksum = 3f2a09c1         (CRC-32 of the 256 levels)
//
// A colour table loaded from a file is stored whole after its name, as `palette = ` and the
// 256 entries' red, green and blue in hex.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "io/atomic_file.hpp"
#include "mapping/display_range.hpp"
#include "mapping/transfer.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {

// The file a written picture was made from: its name (without its folder), size and
// modification time, as a batch compares them.
struct SourceFile {
    std::string name;
    std::uint64_t bytes = 0;
    std::string modified;  // UTC, to the nanosecond: "2027-01-03T01:50:46.123456789Z"
    friend bool operator==(const SourceFile&, const SourceFile&) = default;
};
// The facts of the file `path` names now; nothing when it cannot be looked at.
std::optional<SourceFile> sourceFileOf(const std::filesystem::path& path);
// "plate01.tif (5242880 bytes, modified 2027-01-03T01:50:46.123456789Z)".
std::string sourceFileText(const SourceFile& source);

struct SettingsRecord {
    Mode mode = Mode::BrightContrast;
    std::int32_t b = 0;
    std::int32_t c = 255;
    // In the file's units; nothing: the picture's default range.
    std::optional<RangeChoice> range;
    ColorTable table{};
    // The colour table the mapped levels are shown and written through: a built-in one by its
    // name, or one from a file (the file's name, the table stored with it).
    std::string colorsName = "gray";
    ColorTable colors = identityTable();
    // Set in the record a written picture carries when its levels are its deeper source's
    // through the range (an 8-bit file cannot hold more): the source's depth ("16-bit"). Applied
    // to an 8-bit picture, such as that file itself, the range is already in the levels.
    std::string rangedFrom;
    // Set in the record a written picture carries: the file it was made from.
    std::optional<SourceFile> source;
    // The stored table is not the one this version computes from the mode and positions (a
    // file made by another version): the stored one is used.
    bool tableFromElsewhere = false;
};

// The record as the file's text.
std::string settingsText(const SettingsRecord& record);
// Reads the text; throws PictureError saying which line is wrong or that the table does not
// match its checksum.
SettingsRecord parseSettings(std::string_view text);
// A PNG's settings chunk whose CRC does not match its bytes: ignored, with a word.
class DamagedSettings : public PictureError {
  public:
    DamagedSettings()
        : PictureError("its Greyloom settings are damaged (their CRC does not match): ignored") {}
};

// A settings file, or a PNG written by Greyloom (its "Greyloom" tEXt chunk, which Greyloom writes
// in the file's first bytes). Throws PictureError (DamagedSettings for a damaged chunk).
SettingsRecord readSettingsFile(const std::filesystem::path& path);
// The text of the "Greyloom" tEXt chunk among the PNG chunks `bytes` hold whole; nothing when
// there is none or they are no PNG. A chunk whose CRC does not match its bytes is ignored, and
// `damaged`, when given, says so.
std::optional<std::string> pngSettingsText(std::span<const std::uint8_t> bytes,
                                           bool* damaged = nullptr);
// Writes the record's text to `path` atomically, replacing a file there only when asked; throws
// WriteError (FileExists for a file kept).
void writeSettingsFile(const std::filesystem::path& path, const SettingsRecord& record,
                       Existing existing = Existing::Replace);
// The options that give the record again: "--mode gaussian --b 100 --c 80 --range 0:255".
std::string settingsOptions(const SettingsRecord& record);
// Whether a recorded range applies to a picture of that scale: not to an 8-bit one when the
// levels it came with already hold it (`rangedFrom` set, as SettingsRecord::rangedFrom).
bool rangeApplies(std::string_view rangedFrom, const SampleScale& scale);

}  // namespace greyloom
