#include "cli/commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/batch.hpp"
#include "cli/convert.hpp"
#include "cli/histogram_output.hpp"
#include "cli/output.hpp"
#include "io/atomic_file.hpp"
#include "io/lut_formats.hpp"
#include "io/picture_formats.hpp"
#include "io/settings_file.hpp"
#include "mapping/transfer.hpp"
#include "picture/picture_levels.hpp"

namespace greyloom::cli {
namespace {

// Written through its name, so that a pipe, a terminal or a redirected file all work as the
// target of any other write.
const std::filesystem::path kStandardOutput = "/dev/stdout";

// Runs `work` and turns the core's errors into a message and exit status 1. `input` names the
// file whose reading may fail.
template <typename Work>
int guarded(const std::filesystem::path& input, Work&& work) {
    try {
        return work();
    } catch (...) {
        printError(currentFailure(input));
    }
    return kExitFileError;
}

// Pictures and binary tables are not for a terminal, which would show them as noise and may
// take some of their bytes as commands.
bool refusedForTerminal(const std::filesystem::path& output) {
    const bool stdoutNamed = isStandard(output) || output == kStandardOutput;
    if (!stdoutNamed || ::isatty(STDOUT_FILENO) != 1) return false;
    printError(
        "standard output is a terminal: binary data are not written there; redirect it "
        "to a file or a pipe");
    return true;
}

// A file written beside the pictures replaces one there only with --overwrite.
Existing existingFor(const Options& options) {
    return options.overwrite ? Existing::Replace : Existing::Keep;
}

ReadOptions readOptions(const Options& options) {
    ReadOptions read;
    read.limit = options.memory;
    read.page = options.page;
    read.storedLevels = options.settingsFile.has_value();
    return read;
}

}  // namespace

int printHelp(const Options& options) {
    return printOut(helpText(options.helpTopic)) ? kExitOk : standardOutputFailed();
}

int runLut(const Options& options) {
    const Settings& m = options.settings;
    const Mapping mapping = computeMapping(m.mode, m.b, m.c, ".");
    if (options.format == LutFormat::ImageJ && refusedForTerminal(*options.output))
        return kExitFileError;
    if (!options.output || isStandard(*options.output)) {
        const std::vector<std::uint8_t> bytes = lutBytes(mapping, options.format);
        return printOut({reinterpret_cast<const char*>(bytes.data()), bytes.size()})
                   ? kExitOk
                   : standardOutputFailed();
    }
    if (const std::string refusal = sideOutputRefusal(*options.output, options.overwrite, {}, {});
        !refusal.empty()) {
        printError(refusal);
        return kExitFileError;
    }
    return guarded(*options.output, [&] {
        writeLutFile(*options.output, mapping, options.format, existingFor(options));
        return kExitOk;
    });
}

int runApply(const Options& options) {
    if (options.outDir) return runBatch(options);
    Conversion conversion;
    conversion.input = options.files.at(0);
    conversion.output = isStandard(options.files.at(1)) ? kStandardOutput : options.files.at(1);
    if (refusedForTerminal(options.files.at(1))) return kExitFileError;
    conversion.keepExisting = !options.overwrite;
    // The name says the format, or --format does; a pipe or a device takes the BMP as ever.
    // (A folder too: the write refuses it with its own reason.)
    std::error_code ec;
    const bool special =
        writtenStraight(conversion.output) || std::filesystem::is_directory(conversion.output, ec);
    if (options.writeFormat) {
        conversion.format = *options.writeFormat;
    } else if (const std::optional<WriteFormat> named = formatOfName(conversion.output)) {
        conversion.format = *named;
    } else if (isStandard(options.files.at(1)) || special) {
        conversion.format = WriteFormat::Bmp;
    } else {
        printError(nameOf(conversion.output) +
                   ": names no format greyloom-cli writes; end it in .bmp or .png, or give "
                   "--format bmp|png");
        return kExitUsage;
    }
    if (!isStandard(conversion.input) && !special &&
        resolved(conversion.input) == resolved(conversion.output) && !options.overwrite) {
        printError(nameOf(conversion.output) +
                   " is the input itself (--overwrite replaces it with the result)");
        return kExitFileError;
    }
    // The settings file is an output too: checked before the picture is read, and again with
    // the pages' names once they are written.
    std::vector<std::filesystem::path> outputs{conversion.output};
    const auto settingsRefused = [&] {
        if (!options.saveSettings) return false;
        const std::string refusal = sideOutputRefusal(*options.saveSettings, options.overwrite,
                                                      std::span(options.files).first(1), outputs);
        if (!refusal.empty()) printError(refusal);
        return !refusal.empty();
    };
    if (settingsRefused()) return kExitFileError;
    conversion.tellAuto = printError;
    conversion.page = options.page;
    std::optional<Settings> used;
    conversion.used = [&](const Settings& record) {
        if (!used) used = record;  // the first page's, with --all-pages
    };
    const int status = guarded(conversion.input, [&] {
        if (!options.allPages) {
            convertFile(conversion, options);
            return kExitOk;
        }
        // Every page to its own file, numbered from 1 beside the output's name.
        if (isStandard(conversion.input) || isStandard(options.files.at(1)))
            throw PictureError("--all-pages reads a file and writes files, not standard streams");
        const std::uint64_t pages = readPictureInfo(conversion.input).pages;
        const std::filesystem::path output = conversion.output;
        for (std::uint64_t page = 0; page < pages; ++page) {
            conversion.page = page;
            conversion.output = pagedName(output, page);
            outputs.push_back(conversion.output);
            convertFile(conversion, options);
        }
        return kExitOk;
    });
    if (status != kExitOk || !options.saveSettings || !used) return status;
    if (settingsRefused()) return kExitFileError;
    return guarded(*options.saveSettings, [&] {
        writeSettingsFile(*options.saveSettings, *used, existingFor(options));
        return kExitOk;
    });
}

int runHistogram(const Options& options) {
    const std::filesystem::path& input = options.files.at(0);
    return guarded(input, [&] {
        const SourceCounts source = countInputLevels(input, readOptions(options));
        const Settings settings =
            chooseSettings(input, options, source.scale, source.counts, printError);
        const Tables tables = tablesOf(settings, source.scale, source.counts);
        const Histogram counts = rangedCounts(source.counts, tables.rangeTable);
        std::string text;
        if (options.histogramFormat == HistogramFormat::Json) {
            text = histogramJson(settings, source.scale, tables.range, counts, tables.mapping);
        } else if (source.scale.deep()) {
            text = deepHistogramCsv(source.scale, tables.range, counts, tables.mapping);
        } else {
            text = histogramCsv(counts, tables.mapping);
        }
        return printOut(text) ? kExitOk : standardOutputFailed();
    });
}

namespace {

struct Fact {
    std::string key;
    std::string value;
    bool number;
    std::string json = {};  // the value in JSON when it is not the text's
};

std::vector<Fact> headerFacts(const PictureInfo& picture) {
    if (!picture.bmp) {
        return {{"format", std::string(greyloom::factsOf(picture.format).name), false},
                {"width", std::to_string(picture.width), true},
                {"height", std::to_string(picture.height), true},
                {"orientation", picture.orientation, false}};
    }
    const BmpInfo& info = *picture.bmp;
    return {{"header size", std::to_string(info.headerSize), true},
            {"width", std::to_string(info.width), true},
            {"height", std::to_string(info.height), true},
            {"bits per pixel", std::to_string(info.bitsPerPixel), true},
            {"compression", info.compressionName, false},
            {"palette size", std::to_string(info.paletteSize), true},
            {"pixel offset", std::to_string(info.pixelOffset), true}};
}

// A JSON string: the facts hold no control characters but for what a file name could bring.
std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The header's facts, then the depth and, once counted, the levels the pixels hold.
std::vector<Fact> factsOf(const PictureInfo& picture, const SourceCounts* levels,
                          const RecordedSettings& recorded) {
    std::vector<Fact> facts = headerFacts(picture);
    SampleScale header;
    header.depth = picture.depth;
    const SampleScale& scale = levels != nullptr ? levels->scale : header;
    facts.push_back({"depth", scale.depthName(), false});
    // The formats that can hold several pages say how many this file has.
    if (factsOf(picture.format).pages)
        facts.push_back({"pages", std::to_string(picture.pages), true});
    if (levels == nullptr) return facts;
    const DisplayRange data = dataRange(levels->counts);
    const std::string low = scale.valueText(data.low), high = scale.valueText(data.high);
    facts.push_back({"levels", low + ".." + high, false, "[" + low + ", " + high + "]"});
    if (scale.depth == SampleDepth::Float)
        facts.push_back({"non-finite", std::to_string(scale.nonFinite), true});
    if (!recorded.settings.empty()) facts.push_back({"settings", recorded.settings, false});
    if (!recorded.own.empty()) facts.push_back({"own settings", recorded.own, false});
    return facts;
}

}  // namespace

std::string infoText(const PictureInfo& picture, const SourceCounts* levels,
                     const RecordedSettings& recorded) {
    std::string text;
    for (const Fact& f : factsOf(picture, levels, recorded)) text += f.key + ": " + f.value + "\n";
    return text;
}

std::string infoJson(const PictureInfo& picture, const SourceCounts* levels,
                     const RecordedSettings& recorded) {
    // One object, its keys the text's with underscores; the format always there.
    std::string text = "{";
    std::vector<Fact> facts = factsOf(picture, levels, recorded);
    if (picture.bmp) facts.insert(facts.begin(), {"format", "BMP", false});
    for (std::size_t i = 0; i < facts.size(); ++i) {
        std::string key = facts[i].key;
        std::replace(key.begin(), key.end(), ' ', '_');
        std::replace(key.begin(), key.end(), '-', '_');
        text += (i == 0 ? "\"" : ", \"") + key + "\": ";
        text += !facts[i].json.empty() ? facts[i].json
                : facts[i].number      ? facts[i].value
                                       : jsonString(facts[i].value);
    }
    return text + "}\n";
}

int runInfo(const Options& options) {
    const std::filesystem::path& input = options.files.at(0);
    return guarded(input, [&] {
        std::vector<std::uint8_t> bytes;
        if (isStandard(input)) bytes = readStandardInput(options.memory);
        const PictureInfo info =
            isStandard(input) ? decodePictureInfo(bytes) : readPictureInfo(input);
        SourceCounts levels;
        try {
            levels = isStandard(input) ? countPictureLevels(bytes, readOptions(options))
                                       : countPictureLevels(input, readOptions(options));
        } catch (const PictureError&) {
            // The header's facts are still told; the pixels' fault follows as the error.
            const std::string told =
                options.infoJson ? infoJson(info, nullptr, {}) : infoText(info, nullptr, {});
            if (!printOut(told)) return standardOutputFailed();
            throw;
        }
        // A PNG Greyloom wrote says how it was made, as the options that make it again.
        RecordedSettings recorded;
        if (info.format == PictureFormat::Png) {
            try {
                bool damaged = false;
                const std::optional<std::string> note =
                    isStandard(input) ? pngSettingsText(bytes, &damaged) : std::nullopt;
                if (damaged) throw DamagedSettings();
                Settings record = note ? parseSettings(*note) : readSettingsFile(input);
                recorded.settings = settingsOptions(record);
                // Its levels are its source's through the range: on itself, the range is in them.
                if (!rangeApplies(record, levels.scale)) {
                    record.range.reset();
                    recorded.own = settingsOptions(record) + " (its levels are its " +
                                   record.rangedFrom + " source's through the range)";
                }
            } catch (const DamagedSettings& e) {
                printError(nameOf(input) + ": " + e.what());
            } catch (const std::exception&) {
                // No settings, or none to trust: no line.
            }
        }
        const std::string text = options.infoJson ? infoJson(info, &levels, recorded)
                                                  : infoText(info, &levels, recorded);
        return printOut(text) ? kExitOk : standardOutputFailed();
    });
}

}  // namespace greyloom::cli
