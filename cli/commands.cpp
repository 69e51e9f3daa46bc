#include "cli/commands.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/histogram_output.hpp"
#include "io/atomic_file.hpp"
#include "io/lut_formats.hpp"
#include "io/picture_formats.hpp"
#include "io/picture_reader.hpp"
#include "io/picture_writer.hpp"
#include "mapping/transfer.hpp"
#include "picture/display_name.hpp"
#include "picture/picture_levels.hpp"

namespace greyloom::cli {
namespace {

constexpr std::string_view kStandardStream = "-";
// Written through its name, so that a pipe, a terminal or a redirected file all work as the
// target of any other write.
const std::filesystem::path kStandardOutput = "/dev/stdout";

bool isStandard(const std::filesystem::path& file) { return file.native() == kStandardStream; }

// How messages name a file: quoted if it holds control characters; "-" is standard input.
std::string nameOf(const std::filesystem::path& file) {
    return isStandard(file) ? "standard input" : displayName(file);
}

// The reason, led by the file's name unless it names the file already ("cannot open NAME: ...").
std::string named(const std::filesystem::path& file, std::string_view reason) {
    const std::string name = nameOf(file);
    if (reason.find(" " + name + ": ") != std::string_view::npos) return std::string(reason);
    return name + ": " + std::string(reason);
}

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

// All of standard input, which cannot be read twice or in windows: a pipe has no offsets. A
// stream that does not start as a picture is cut at its first bytes, which the reader refuses:
// an endless one would otherwise fill memory up to the limit first.
std::vector<std::uint8_t> readStandardInput(const MemoryLimit& limit) {
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    for (;;) {
        if (bytes.size() >= kSniffBytes && !sniffFormat({bytes.data(), kSniffBytes})) {
            return bytes;
        }
        if (bytes.size() > limit.bytes) {
            throw PictureError("the input is larger than the limit of " + limitText(limit));
        }
        const std::size_t have = bytes.size();
        bytes.resize(have + kChunk);
        const ssize_t n = ::read(STDIN_FILENO, bytes.data() + have, kChunk);
        if (n < 0) {
            bytes.resize(have);
            if (errno == EINTR) continue;
            throw PictureError(std::string("cannot read: ") + std::strerror(errno));
        }
        bytes.resize(have + static_cast<std::size_t>(n));
        if (n == 0) return bytes;
    }
}

GrayPicture readPicture(const std::filesystem::path& input, const MemoryLimit& limit) {
    if (!isStandard(input)) return readPictureAsGray(input, limit);
    const std::vector<std::uint8_t> bytes = readStandardInput(limit);
    return decodePictureAsGray(bytes, limit);
}

int standardOutputFailed() {
    printError(std::string("cannot write standard output: ") + std::strerror(errno));
    return kExitFileError;
}

}  // namespace

int printHelp(const Options& options) {
    return printOut(helpText(options.helpTopic)) ? kExitOk : standardOutputFailed();
}

std::string currentFailure(const std::filesystem::path& input) {
    try {
        throw;
    } catch (const PictureError& e) {
        return named(input, e.what());
    } catch (const WriteError& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return nameOf(input) + ": not enough memory";
    } catch (const std::exception& e) {
        return named(input, e.what());
    } catch (...) {
        return named(input, "unexpected error");
    }
}

void printError(std::string_view message) {
    std::string line = "greyloom-cli: ";
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool printOut(std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

void applyMapping(GrayPicture& picture, const ColorTable& table, bool bake) {
    if (!bake) {
        picture.table = table;
        return;
    }
    bakeTable(picture, table);
}

int runLut(const Options& options) {
    const MappingChoice& m = options.mapping;
    const Mapping mapping = computeMapping(m.mode, m.b, m.c, ".");
    if (!options.output || isStandard(*options.output)) {
        const std::vector<std::uint8_t> bytes = lutBytes(mapping, options.format);
        return printOut({reinterpret_cast<const char*>(bytes.data()), bytes.size()})
                   ? kExitOk
                   : standardOutputFailed();
    }
    return guarded(*options.output, [&] {
        writeLutFile(*options.output, mapping, options.format);
        return kExitOk;
    });
}

int runApply(const Options& options) {
    if (options.outDir) return runBatch(options);
    const std::filesystem::path& input = options.files.at(0);
    const std::filesystem::path& output =
        isStandard(options.files.at(1)) ? kStandardOutput : options.files.at(1);
    return guarded(input, [&] {
        // What can be known about the target is checked before the input is read, which can
        // take long and much memory; the write checks again.
        checkWritable(output);
        MappingChoice m = options.mapping;
        // Without --auto the table comes first: it cannot fail, and the picture is then read
        // and written at once.
        Mapping mapping = computeMapping(m.mode, m.b, m.c, ".");
        GrayPicture picture = readPicture(input, options.memory);
        if (options.autoPositions) {
            m = autoChoice(m.mode, countLevels(picture));
            printError(autoReport(input, m));
            computeMapping(m.mode, m.b, m.c, ".", mapping);
        }
        applyMapping(picture, mapping.table, options.bake);
        writePicture(output, picture);
        return kExitOk;
    });
}

int runHistogram(const Options& options) {
    const std::filesystem::path& input = options.files.at(0);
    return guarded(input, [&] {
        const Histogram counts = countLevels(readPicture(input, options.memory));
        MappingChoice m = options.mapping;
        if (options.autoPositions) {
            m = autoChoice(m.mode, counts);
            printError(autoReport(input, m));
        }
        const Mapping mapping = computeMapping(m.mode, m.b, m.c, ".");
        const std::string text = options.histogramFormat == HistogramFormat::Json
                                     ? histogramJson(m, counts, mapping.table)
                                     : histogramCsv(counts, mapping.table);
        return printOut(text) ? kExitOk : standardOutputFailed();
    });
}

std::string infoText(const PictureInfo& picture) {
    std::string text;
    const auto line = [&text](std::string_view key, const std::string& value) {
        text += key;
        text += ": ";
        text += value;
        text += '\n';
    };
    if (!picture.bmp) {
        line("format", std::string(factsOf(picture.format).name));
        line("width", std::to_string(picture.width));
        line("height", std::to_string(picture.height));
        line("orientation", picture.orientation);
        return text;
    }
    const BmpInfo& info = *picture.bmp;
    line("header size", std::to_string(info.headerSize));
    line("width", std::to_string(info.width));
    line("height", std::to_string(info.height));
    line("bits per pixel", std::to_string(info.bitsPerPixel));
    line("compression", info.compressionName);
    line("palette size", std::to_string(info.paletteSize));
    line("pixel offset", std::to_string(info.pixelOffset));
    return text;
}

int runInfo(const Options& options) {
    const std::filesystem::path& input = options.files.at(0);
    return guarded(input, [&] {
        const std::string text =
            infoText(isStandard(input) ? decodePictureInfo(readStandardInput(options.memory))
                                       : readPictureInfo(input));
        return printOut(text) ? kExitOk : standardOutputFailed();
    });
}

}  // namespace greyloom::cli
