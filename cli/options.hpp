#pragma once
// The command line of greyloom-cli: what each command accepts, checked before any file is touched.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "io/tables/lut_formats.hpp"
#include "io/writers/picture_writer.hpp"
#include "mapping/settings.hpp"
#include "picture/memory_limit.hpp"

namespace greyloom::cli {

// A command line that cannot be run; what() is one line that names the allowed values.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Command { Help, Version, Lut, Apply, Info, Histogram, MergeHistograms, Auto, Profile };
using greyloom::LutFormat;
enum class HistogramFormat { Csv, Json };

struct Options {
    Command command = Command::Help;
    std::optional<Command> helpTopic;  // help: COMMAND --help
    // lut, apply, histogram: the mode, positions, range and colours asked for; once --lut,
    // --settings and --colors have been read (loadTables), what they give too
    Settings settings;
    LutFormat format = LutFormat::Text;                      // lut
    HistogramFormat histogramFormat = HistogramFormat::Csv;  // histogram
    bool infoJson = false;                                   // info --format json
    bool autoPositions = false;  // apply, histogram: B and C from each picture's histogram
    bool autoStretch = false;    // apply, histogram: the range and a midtones stretch likewise
    // apply --lut FILE: the mapping from a lookup table or CSV made elsewhere, used as it is
    std::optional<std::filesystem::path> lut;
    // apply, histogram --settings FILE: the mode, positions, range and table of a settings file
    // (or of a PNG Greyloom wrote); apply --save-settings FILE: where to record what was used
    std::optional<std::filesystem::path> settingsFile;
    std::optional<std::filesystem::path> saveSettings;
    // apply --colors NAME|FILE: a built-in colour table's name, else a 768-byte lookup table
    std::optional<std::string> colors;
    std::optional<std::filesystem::path> output;  // lut: -o FILE; "-" is standard output
    bool bake = false;                            // apply
    bool quiet = false;                           // apply, histogram: only failures are told
    // apply, info, histogram --page N: the page of a file of several (a TIFF's, a FITS cube's),
    // from 0 here; apply --all-pages: every page, each to its own file (NAME-0001.png ...)
    std::uint64_t page = 0;
    bool allPages = false;
    MemoryLimit memory = defaultMemoryLimit();  // apply, info: --max-memory SIZE
    unsigned jobs = 0;                          // apply: -j N; 0 = the machine's threads
    // apply over several files: --out-dir DIR FILE..., each written under its own name in DIR
    std::optional<std::filesystem::path> outDir;
    std::optional<std::string> extension;  // --ext: replaces each name's extension ("bmp")
    bool overwrite = false;                // --overwrite: replace outputs that exist
    bool skipExisting = false;             // --skip-existing: leave outputs that exist, skipped
    bool keepFolders = false;  // --keep-folders: each output at its input's relative folder
    // --files-from LIST ("-": standard input): more inputs, a line each, or NUL-separated with
    // --null
    std::optional<std::filesystem::path> filesFrom;
    bool nullSeparated = false;
    // apply --format bmp|png: the format written, whatever the output's name says
    std::optional<WriteFormat> writeFormat;
    // apply: INPUT OUTPUT or FILE...; info, histogram: INPUT. "-" is standard input (INPUT) or
    // output (OUTPUT).
    std::vector<std::filesystem::path> files;
    // histogram --merge: one histogram of every input, summed
    bool mergeHistograms = false;
    // auto --histogram FILE: the counts Auto chooses from
    std::optional<std::filesystem::path> histogramFile;
    // profile X0,Y0:X1,Y1 FILE: the line's ends, in the picture as shown
    std::array<std::int32_t, 4> line{};
    // apply, histogram --roi X,Y,W,H: what Auto and histogram count; --saturation P
    std::optional<PictureRegion> roi;
    std::optional<double> saturation;
    // --window N|NAME: the range of one of the file's own windows
    std::optional<std::string> window;
};

// `args` are the arguments after the program's name. Throws UsageError.
Options parseOptions(std::span<const std::string_view> args);

// A whole decimal number that fits 32 bits: no sign but '-', no spaces, no trailing characters.
std::optional<std::int32_t> parseInteger(std::string_view text);

// The mode with b and c checked against its slider ranges; unset values take the mode's preset.
Settings chooseMapping(std::string_view modeText, std::optional<std::string_view> bText,
                       std::optional<std::string_view> cText);

// The help of every command, or of `command` alone.
std::string helpText(std::optional<Command> command = std::nullopt);

}  // namespace greyloom::cli
