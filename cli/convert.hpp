#pragma once
// The one apply pipeline, for a single file and for each file of a batch: check the target,
// read, choose the positions with --auto, map, write.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "io/readers/gray_sink.hpp"
#include "io/tables/settings_file.hpp"
#include "io/writers/picture_writer.hpp"
#include "mapping/display_range.hpp"
#include "mapping/stack.hpp"
#include "picture/gray_picture.hpp"
#include "picture/picture_levels.hpp"
#include "picture/read_options.hpp"
#include "picture/source_picture.hpp"

namespace greyloom::cli {

// All of standard input, which cannot be read twice or in windows: a pipe has no offsets. A
// stream that does not start as a picture is cut at its first bytes.
std::vector<std::uint8_t> readStandardInput(const MemoryLimit& limit);

// The picture in `input` ("-": standard input) at its own depth.
SourcePicture readInputPicture(const std::filesystem::path& input, const ReadOptions& options);

// The counts of the levels of the picture in `input` ("-": standard input), counted as it is
// read: the picture is never held.
SourceCounts countInputLevels(const std::filesystem::path& input, const ReadOptions& options);

// The counts of every page of the picture in `input` on one scale (--range auto-stack,
// histogram --all-pages), counted as each page is read. Throws PictureError for standard input,
// which cannot be read once per page.
ScaledCounts stackCountsOf(const std::filesystem::path& input, const ReadOptions& options);

// What `options` ask for a picture with these counts, its range resolved into its units: --auto's
// choice (`tell` gets the line that reports it), else --range or the default range with the
// given positions.
// `picture`, where given, is what a range chosen from the pixels (zscale) is chosen from.
Settings chooseSettings(const std::filesystem::path& input, const Options& options,
                        const SampleScale& scale, std::span<const std::uint64_t> counts,
                        const std::function<void(const std::string&)>& tell,
                        const SourcePicture* picture = nullptr);

// Reads what --lut, --settings and --colors name into `options.settings`; false, with the
// reason printed, when one cannot be read.
bool loadTables(Options& options);

// The picture written of the source: an 8-bit one keeps its levels, a deeper one is stored as its
// ranged levels (through tables.rangeTable), the source given up on the way.
GrayPicture writtenPicture(SourcePicture source, const Tables& tables);

// The mapping as the picture's table, or, baked, the mapped levels in the pixels and the
// identity as the table: the picture that reopening the first form gives.
void applyMapping(GrayPicture& picture, const ColorTable& table, bool bake);

struct Conversion {
    std::filesystem::path input;   // "-": standard input
    std::filesystem::path output;  // "/dev/stdout" for standard output
    std::uint64_t page = 0;        // the input's page, from 0
    WriteFormat format = WriteFormat::Bmp;
    // Keep a regular file of the output's name (no --overwrite): refused before the read, and
    // if one appears meanwhile, the new file does not replace it.
    bool keepExisting = true;
    // Called once the target has been checked, just before the read (a batch waits there for
    // its memory budget).
    std::function<void()> beforeRead;
    // When it turns true, the picture is not read on, or not written: the result is Stopped.
    const std::atomic<bool>* stop = nullptr;
    // Gets the line that reports what --auto chose.
    std::function<void(const std::string&)> tellAuto;
    // Gets the settings the picture was converted with.
    std::function<void(const Settings&)> used;
};

enum class Converted { Written, Stopped };

// Why a file a command writes beside its pictures (--save-settings, lut -o) cannot be written,
// told before anything is read: it names one of `inputs` or `outputs` (never replaced, even
// with --overwrite), or it exists and `overwrite` is not given. Empty when it may be written.
std::string sideOutputRefusal(const std::filesystem::path& file, bool overwrite,
                              std::span<const std::filesystem::path> inputs,
                              std::span<const std::filesystem::path> outputs);

// Converts one picture as `options` ask; throws what the reader or the writer throws. What can
// be known about the target is checked before the input is read, which can take long and much
// memory, and again before the write, since another program may have made the file meanwhile.
Converted convertFile(const Conversion& conversion, const Options& options);

}  // namespace greyloom::cli
