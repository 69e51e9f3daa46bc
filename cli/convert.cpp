#include "cli/convert.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

#include "cli/histogram_output.hpp"
#include "cli/output.hpp"
#include "cli/row_stream.hpp"
#include "io/files/atomic_file.hpp"
#include "io/files/byte_source.hpp"
#include "io/readers/ct_presets.hpp"
#include "io/readers/picture_formats.hpp"
#include "io/readers/picture_reader.hpp"
#include "io/tables/lut_formats.hpp"
#include "io/tables/preset_files.hpp"
#include "io/writers/bmp_stream.hpp"
#include "io/writers/picture_writer.hpp"
#include "mapping/auto_positions.hpp"
#include "mapping/color_maps.hpp"
#include "picture/display_name.hpp"

namespace greyloom::cli {
namespace {

// Shared by the check before the read and by the handlers of both writes, so the message is the
// same whenever the file turned up.
[[noreturn]] void refuseExisting(const Conversion& c) {
    throw FileExists(displayName(c.output) + " exists (--overwrite replaces it)");
}

void checkTarget(const Conversion& c) {
    // Pipes, terminals and devices are written straight through and replace nothing.
    if (c.keepExisting && !writtenStraight(c.output) && nameTaken(c.output)) refuseExisting(c);
    checkWritable(c.output);
}

Existing existingOf(const Conversion& c) {
    return c.keepExisting ? Existing::Keep : Existing::Replace;
}

// Relaxed order is enough because the flag announces no other data; seeing it late only moves the
// stop to the next check.
bool stopped(const Conversion& c) {
    return c.stop != nullptr && c.stop->load(std::memory_order_relaxed);
}

}  // namespace

std::vector<std::uint8_t> readStandardInput(const MemoryLimit& limit) {
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    for (;;) {
        // An endless stream that is no picture would otherwise fill memory up to the limit.
        if (bytes.size() >= kSniffBytes && !sniffFormat({bytes.data(), kSniffBytes})) {
            return bytes;
        }
        if (bytes.size() > limit.bytes) {
            throw PictureError("the input is larger than the limit of " + limitText(limit),
                               ErrorKind::TooLarge);
        }
        // At most one byte past the limit is ever read, and the buffer never grows past it (a
        // vector's own growth doubles). Past the first megabyte the whole limit is reserved at
        // once: address space only, whose pages the data touch as they come, so that no
        // growth copies what has been read beside itself.
        const std::size_t have = bytes.size();
        const auto room = static_cast<std::size_t>(
            std::min<std::uint64_t>(kChunk, limit.bytes + 1 - std::uint64_t{have}));
        if (bytes.capacity() < have + room) {
            const std::uint64_t most = limit.bytes + 1;
            const auto doubled = static_cast<std::size_t>(std::min<std::uint64_t>(
                most, std::max<std::uint64_t>(2 * std::uint64_t{bytes.capacity()}, have + room)));
            try {
                bytes.reserve(have < (std::size_t{1} << 20) ? doubled
                                                            : static_cast<std::size_t>(most));
            } catch (const std::bad_alloc&) {
                bytes.reserve(doubled);
            }
        }
        bytes.resize(have + room);
        const ssize_t n = ::read(STDIN_FILENO, bytes.data() + have, room);
        if (n < 0) {
            bytes.resize(have);
            if (errno == EINTR) continue;
            throw PictureError(std::string("cannot read: ") + std::strerror(errno),
                               ErrorKind::CannotRead);
        }
        bytes.resize(have + static_cast<std::size_t>(n));
        if (n == 0) return bytes;
    }
}

SourcePicture readInputPicture(const std::filesystem::path& input, const ReadOptions& options) {
    if (!isStandard(input)) return readPicture(ByteSource(input), options);
    const std::vector<std::uint8_t> bytes = readStandardInput(options.limit);
    return readPicture(ByteSource(bytes), options);
}

SourceCounts countInputLevels(const std::filesystem::path& input, const ReadOptions& options) {
    if (!isStandard(input)) return countPictureLevels(ByteSource(input), options);
    const std::vector<std::uint8_t> bytes = readStandardInput(options.limit);
    return countPictureLevels(ByteSource(bytes), options);
}

ScaledCounts stackCountsOf(const std::filesystem::path& input, const ReadOptions& options) {
    if (isStandard(input)) {
        throw PictureError(
            "the stack's pages are read one by one from a file, not from standard "
            "input");
    }
    const std::uint64_t pages = readPictureInfo(ByteSource(input)).pages;
    std::vector<ScaledCounts> each;
    for (std::uint64_t page = 0; page < pages; ++page) {
        ReadOptions one = options;
        one.page = page;
        SourceCounts counted = countPictureLevels(ByteSource(input), one);
        each.push_back({std::move(counted.counts), counted.scale});
    }
    return stackCounts(each);
}

namespace {

// --window N|NAME: the file's own window by its number or its name, or for a CT in
// Hounsfield units one of the CT presets by its name.
FileWindow fileWindow(const std::filesystem::path& input, const std::string& asked) {
    if (isStandard(input))
        throw PictureError("--window reads the file's windows from a file, not standard input");
    const PictureInfo info = readPictureInfo(ByteSource(input));
    const std::vector<FileWindow>& windows = info.windows;
    const bool number =
        std::all_of(asked.begin(), asked.end(), [](char c) { return c >= '0' && c <= '9'; });
    const auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const bool match =
            number ? asked == std::to_string(i + 1) : lower(windows[i].name) == lower(asked);
        if (match) return windows[i];
    }
    if (info.hounsfield && !number) {
        for (const FileWindow& preset : ctPresets())
            if (lower(preset.name) == lower(asked)) return preset;
    }
    std::string list;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (i > 0) list += ", ";
        list += std::to_string(i + 1);
        if (!windows[i].name.empty()) {
            list += " \"";
            list += windows[i].name;
            list += '"';
        }
    }
    std::string why = "it has no window ";
    if (number) {
        why += asked;
    } else {
        why += '"';
        why += asked;
        why += '"';
    }
    why += windows.empty() ? std::string(" (it has none)") : " (its windows: " + list + ")";
    if (info.hounsfield) {
        why += "; the CT presets:";
        for (const FileWindow& preset : ctPresets()) why += " \"" + preset.name + "\"";
    }
    throw PictureError(why);
}

// --range auto-stack, in the file's units: found once for each file, however many of its pages
// a batch converts on however many threads.
RangeChoice stackRange(const std::filesystem::path& input, const Options& options) {
    static std::mutex guard;
    static std::map<std::filesystem::path, RangeChoice> found;
    const std::filesystem::path key = isStandard(input) ? input : resolved(input);
    {
        const std::lock_guard lock(guard);
        if (const auto it = found.find(key); it != found.end()) return it->second;
    }
    ReadOptions read;
    read.limit = options.memory;
    const ScaledCounts stack = stackCountsOf(input, read);
    const RangeChoice range = valuesOf(autoRange(stack.counts), stack.scale);
    const std::lock_guard lock(guard);
    found.emplace(key, range);
    return range;
}

}  // namespace

Settings chooseSettings(const std::filesystem::path& input, const Options& options,
                        const SampleScale& scale, std::span<const std::uint64_t> counts,
                        const std::function<void(const std::string&)>& tell,
                        const SourcePicture* picture) {
    Settings asked = options.settings;
    if (options.window) {
        const FileWindow window = fileWindow(input, *options.window);
        asked.range = RangeChoice{RangeChoice::Kind::Values, window.low, window.high};
        if (asked.stretch.kind == Stretch::Kind::Linear) asked.stretch = windowStretch(window);
    }
    if (asked.range && asked.range->kind == RangeChoice::Kind::AutoStack)
        asked.range = stackRange(input, options);
    const bool autoRanged =
        options.autoPositions || (asked.range && asked.range->kind == RangeChoice::Kind::Auto);
    if (asked.range && asked.range->kind == RangeChoice::Kind::Auto && options.saturation)
        asked.range = valuesOf(autoRange(counts, options.saturation), scale);
    // What Auto counted, told in the settings the file carries.
    const bool byAuto = autoRanged || options.autoStretch || needsPixels(asked);
    if (byAuto && (options.roi || options.saturation)) {
        std::string note = "Auto counted";
        if (options.roi) {
            const PictureRegion& r = *options.roi;
            note += " the region " + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
                    std::to_string(r.width) + "," + std::to_string(r.height);
        }
        if (options.saturation && autoRanged) {
            std::array<char, 32> p{};
            std::snprintf(p.data(), p.size(), "%g", *options.saturation);
            note += std::string(" with a saturation of ") + p.data() + " %";
        }
        asked.autoNote = note;
    }
    if (options.autoStretch) {
        const AutoStretch chosen = autoStretch(counts);
        Settings settings = resolvedFor(asked, chosen.range, scale);
        settings.stretch = chosen.stretch;
        if (tell) tell(autoStretchReport(input, rangeText(chosen.range, scale), chosen.stretch));
        return settings;
    }
    const DisplayRange current = rangeOf(asked, scale, counts, picture);
    if (!options.autoPositions) return resolvedFor(asked, current, scale);
    const AutoSettings chosen =
        autoSettings(asked.mode, counts, current, defaultRange(scale, counts),
                     presetRanges(asked.mode), options.saturation);
    Settings settings = resolvedFor(asked, chosen.range, scale);
    settings.b = chosen.positions.b;
    settings.c = chosen.positions.c;
    if (tell) tell(autoReport(input, rangeText(chosen.range, scale), settings));
    return settings;
}

namespace {

// --colors: a built-in table by name, else a lookup-table file.
bool loadColors(Options& options) {
    const std::filesystem::path file(*options.colors);
    try {
        const std::optional<NamedColors> colors = colorsNamed(*options.colors);
        if (!colors) {
            printError("--colors " + displayName(file) + ": " + unknownColorsText());
            return false;
        }
        options.settings.colors = colors->table;
        options.settings.colorsName = colors->name;
        return true;
    } catch (const std::exception& e) {
        printError(displayName(file) + ": " + e.what());
    }
    return false;
}

}  // namespace

bool loadTables(Options& options) {
    // --settings NAME: a preset of the user's own, where no file of that name is.
    if (options.settingsFile) {
        const std::string name = options.settingsFile->string();
        std::error_code ec;
        if (!std::filesystem::exists(*options.settingsFile, ec) &&
            presetNameRefusal(name).empty() && !defaultPresetFolder().empty()) {
            const std::filesystem::path preset = presetFile(defaultPresetFolder(), name);
            if (std::filesystem::is_regular_file(preset, ec)) options.settingsFile = preset;
        }
    }
    const std::filesystem::path* file = options.settingsFile ? &*options.settingsFile
                                        : options.lut        ? &*options.lut
                                                             : nullptr;
    if (file != nullptr) {
        try {
            if (options.lut) {
                options.settings.table = readLutFile(*options.lut);
                options.settings.tableName = displayName(*options.lut);
            } else {
                options.settings = readSettingsFile(*options.settingsFile);
                if (options.settings.table) {
                    printError(displayName(*file) +
                               ": its table is not the one this version makes of its mode and "
                               "positions (another version made it); the stored table is used");
                }
            }
        } catch (const std::exception& e) {
            printError(displayName(*file) + ": " + e.what());
            return false;
        }
    }
    // Given with --settings, --colors has the last word on the colours.
    return !options.colors || loadColors(options);
}

GrayPicture writtenPicture(SourcePicture source, const Tables& tables) {
    if (!source.isDeep()) return std::move(source.gray);
    return grayThrough(source, tables.rangeTable);
}

void applyMapping(GrayPicture& picture, const ColorTable& table, bool bake) {
    if (!bake) {
        picture.table = table;
        return;
    }
    bakeTable(picture, table);
}

// The format the file's first bytes tell; nothing for an empty file or one of no format read.
std::optional<PictureFormat> formatOfStart(ByteSource& source) {
    const auto head = static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), kSniffBytes));
    if (head == 0) return std::nullopt;
    return sniffFormat({source.at(0, head), head});
}

// A BMP to a BMP with the table as it is: band by band, the picture never held.
bool convertedStreaming(const Conversion& c, const Options& options, const ReadOptions& read,
                        ByteSource& source) {
    if (options.autoPositions || options.autoStretch || options.settings.range ||
        options.settings.stretch != Stretch{} || options.bake || c.page > 0 ||
        c.format != WriteFormat::Bmp)
        return false;
    if (formatOfStart(source) != PictureFormat::Bmp) return false;
    checkTarget(c);
    // Once the file is being written it is finished, as a batch stopped meanwhile expects.
    ReadOptions whole = read;
    whole.cancel = nullptr;
    const Settings& settings = options.settings;
    if (!convertBmpStreaming(source, c.output, colored(mappingOf(settings), settings.colors), whole,
                             existingOf(c)))
        return false;
    if (c.used && recordable(settings)) c.used(resolvedFor(settings, {0, 255}, SampleScale{}));
    return true;
}

// The settings a PNG carries: those that made it (a --lut table has no mode: nothing to record),
// saying when its levels hold the range, and the file it was made from.
std::string pngNote(const Conversion& c, const Settings& settings, const SampleScale& scale) {
    if (!recordable(settings)) return {};
    Settings carried = settings;
    if (scale.deep()) carried.rangedFrom = scale.depthName();
    if (!isStandard(c.input)) carried.source = sourceFileOf(c.input);
    return settingsText(carried);
}

// Whether the range (and its stretch) follows from the settings and the header alone: a range
// given in numbers or the type's, a file's own window, an 8-bit picture's levels as they are;
// not Auto, zscale, the data's ends, FITS's opening points or Equalize, which count the pixels.
bool rangeKnownBeforePixels(const Options& options, const SampleScale& scale) {
    if (options.autoPositions || options.autoStretch ||
        options.settings.stretch.kind == Stretch::Kind::Equalize)
        return false;
    if (options.window) return true;
    if (const std::optional<RangeChoice>& range = options.settings.range) {
        return range->kind == RangeChoice::Kind::Values || range->kind == RangeChoice::Kind::Full;
    }
    return !scale.deep() || (scale.hasWindow && !scale.autoRangeFirst);
}

// A picture whose table needs its levels' counts (Auto, the data's range, Equalize) is counted
// in a first reading and written in a second, never held, when holding it would take more than
// this or than the limit allows: a 100-megapixel 16-bit PNG then takes a tenth more time and a
// quarter of the memory.
constexpr std::uint64_t kTwoReadingsBytes = std::uint64_t{64} << 20;
// A FITS file smaller than this is read once and held: its header alone takes a run of the
// helper program (some 5 ms), more than holding such a picture costs.
constexpr std::uint64_t kSmallFitsBytes = std::uint64_t{8} << 20;

// A picture to a PNG with its table known before its pixels are read, or from a first reading
// that counts them (a float picture's first finding its span): row by row, never held, into the
// file the whole picture would give; to a BMP likewise where holding it would take more than
// kTwoReadingsBytes or than the limit allows (a smaller one is held: a JPEG's restart intervals
// are then decoded on every core, not in turn). False, with nothing written, where that cannot
// be (one stood upright by turning or flipping, a BMP, rows that do not come in order,
// zscale or a region, which need the picture, a small picture, which is read once and held, a
// BMP written straight to a pipe, which cannot take its rows bottom first): the picture is then
// read whole.
bool convertedStreamingRows(const Conversion& c, const Options& options, ReadOptions read,
                            ByteSource& source) {
    const WriteFormat format = c.format == WriteFormat::FromName
                                   ? formatOfName(c.output).value_or(WriteFormat::Bmp)
                                   : c.format;
    const bool bmp = format == WriteFormat::Bmp;
    if (options.bake || isStandard(c.output) || (bmp && writtenStraight(c.output))) return false;
    // A BMP's reader decodes bands of its own, never rows for a sink. A FITS header is read by a
    // run of the helper program: a small FITS file, held at little cost, is read once.
    const std::optional<PictureFormat> sniffed = formatOfStart(source);
    const bool fits = sniffed == PictureFormat::Fits;
    if (sniffed == PictureFormat::Bmp || (fits && source.size() < kSmallFitsBytes)) return false;
    StoredFacts facts;
    try {
        facts = readStoredFacts(source);
    } catch (const PictureError&) {
        return false;  // the whole reading says what is wrong
    }
    // Rows stood upright by turning or flipping need the whole picture; a FITS picture's, stored
    // bottom row first, come top row first when asked.
    if (facts.orientation.rotate90 || (facts.orientation.flip && !fits)) return false;
    SampleScale scale = scaleOf(facts);
    const auto width = static_cast<std::uint64_t>(facts.width);
    const auto height = static_cast<std::uint64_t>(facts.height);
    std::uint64_t held = sourcePictureBytes(width, height, facts.depth);
    if (scale.deep()) held += grayPictureBytes(width, height);
    const bool small = held < kTwoReadingsBytes && held <= read.limit.bytes;
    if (bmp && small) return false;
    // Refused before a row is read, as a held picture is.
    if (bmp) checkBmpSize(facts);
    // A float picture's levels stand on the steps of its span, and a table from counts needs
    // them: a first reading finds them, worth it for a picture too large to hold, and no use
    // to zscale or a region, which need the picture.
    const bool floats = facts.depth == SampleDepth::Float;
    const bool counted = !rangeKnownBeforePixels(options, scale);
    if ((floats || counted) && (small || options.roi || needsPixels(options.settings)))
        return false;
    checkTarget(c);
    std::optional<SampleScale> floatSteps;
    std::vector<std::uint64_t> counts;
    if (counted) {
        SourceCounts first = countPictureLevels(source, read);
        counts = std::move(first.counts);
        if (floats) scale = first.scale;
    } else if (floats) {
        scale = readFloatScale(source, read);
    }
    if (floats) floatSteps = scale;
    const Settings settings = chooseSettings(c.input, options, scale, counts, c.tellAuto, nullptr);
    const Tables tables = tablesOf(settings, scale, counts);
    const std::string note = pngNote(c, settings, scale);
    read.rowsInOrder = true;
    // Once the file is being written it is finished, as a batch stopped meanwhile expects.
    read.cancel = nullptr;
    try {
        RowsToFile rows(c.output, format, colored(tables.written, tables.colors), existingOf(c),
                        note,
                        scale.deep() ? std::span<const std::uint8_t>(tables.rangeTable)
                                     : std::span<const std::uint8_t>(),
                        read, floatSteps);
        if (!decodePicture(source, read, rows)) return false;
        rows.commit();
    } catch (const RowsNotInOrder&) {
        return false;
    }
    if (recordable(settings) && c.used) c.used(settings);
    return true;
}

std::string sideOutputRefusal(const std::filesystem::path& file, bool overwrite,
                              std::span<const std::filesystem::path> inputs,
                              std::span<const std::filesystem::path> outputs) {
    if (writtenStraight(file)) return {};
    const std::filesystem::path target = resolved(file);
    for (const std::filesystem::path& input : inputs) {
        if (!isStandard(input) && resolved(input) == target)
            return nameOf(file) + " is an input: a settings file or table never replaces one";
    }
    for (const std::filesystem::path& output : outputs) {
        if (!isStandard(output) && resolved(output) == target)
            return nameOf(file) + " is the picture's output too: give another name";
    }
    if (!overwrite && nameTaken(file)) return nameOf(file) + " exists (--overwrite replaces it)";
    try {
        checkWritable(file);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

Converted convertFile(const Conversion& c, const Options& options) {
    checkTarget(c);
    if (c.beforeRead) c.beforeRead();
    if (stopped(c)) return Converted::Stopped;
    ReadOptions read;
    read.limit = options.memory;
    read.page = c.page;
    read.storedLevels = options.settingsFile.has_value();
    read.cancel = c.stop;  // a file not yet being written is dropped at once
    // A file is opened once, whichever way it is then read.
    std::optional<ByteSource> file;
    if (!isStandard(c.input)) file.emplace(c.input);
    try {
        if (file && (convertedStreaming(c, options, read, *file) ||
                     convertedStreamingRows(c, options, read, *file)))
            return Converted::Written;
    } catch (const FileExists&) {
        refuseExisting(c);  // made meanwhile by another program: kept
    } catch (const ReadCancelled&) {
        return Converted::Stopped;  // in a first reading, before anything was written
    }
    SourcePicture source;
    try {
        source = file ? readPicture(*file, read) : readInputPicture(c.input, read);
    } catch (const ReadCancelled&) {
        return Converted::Stopped;
    }
    if (stopped(c)) return Converted::Stopped;
    // 8-bit pictures at their default range need no counts: their levels are written as read.
    const bool counted = source.isDeep() || options.settings.range || options.autoPositions ||
                         options.autoStretch || options.settings.stretch != Stretch{};
    const LevelCounts counts = counted ? countSourceLevels(source) : LevelCounts{};
    const SampleScale scale = source.scale;
    // --roi: what Auto counts and zscale samples; the table still reaches every pixel.
    std::optional<SourcePicture> region;
    LevelCounts regionCounts;
    if (options.roi) {
        const std::string refusal = regionRefusal(source.width(), source.height(), *options.roi);
        if (!refusal.empty()) throw PictureError(refusal);
        regionCounts = countSourceLevels(source, *options.roi);
        // zscale samples the region's own grid: it needs the region as a picture.
        if (needsPixels(options.settings)) region = croppedTo(source, *options.roi);
    }
    const Settings settings =
        options.roi ? chooseSettings(c.input, options, scale, regionCounts, c.tellAuto,
                                     region ? &*region : nullptr)
                    : chooseSettings(c.input, options, scale, counts, c.tellAuto, &source);
    const Tables tables = tablesOf(settings, scale, counts);
    GrayPicture picture = writtenPicture(std::move(source), tables);
    applyMapping(picture, tables.written, options.bake);
    checkTarget(c);
    try {
        const std::string note = pngNote(c, settings, scale);
        // The colours come last: the palette is the mapped level's colour.
        writePicture(c.output, picture, colored(picture.table, tables.colors), c.format,
                     existingOf(c), note);
        if (recordable(settings) && c.used) c.used(settings);
    } catch (const FileExists&) {
        refuseExisting(c);
    }
    return Converted::Written;
}

}  // namespace greyloom::cli
