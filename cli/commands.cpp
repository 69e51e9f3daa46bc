#include "cli/commands.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli/histogram_output.hpp"
#include "files/atomic_file.hpp"
#include "files/bmp_writer.hpp"
#include "files/lut_formats.hpp"
#include "files/picture_levels.hpp"
#include "mapping/transfer.hpp"

namespace greyloom::cli {
namespace {

// The reason, led by the file's name unless it names the file already ("cannot open NAME: ...").
std::string named(const std::filesystem::path& file, std::string_view reason) {
    const std::string name = file.string();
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

}  // namespace

std::string currentFailure(const std::filesystem::path& input) {
    try {
        throw;
    } catch (const PictureError& e) {
        return named(input, e.what());
    } catch (const WriteError& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return input.string() + ": not enough memory";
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
    if (!options.output) {
        const std::vector<std::uint8_t> bytes = lutBytes(mapping, options.format);
        if (printOut({reinterpret_cast<const char*>(bytes.data()), bytes.size()})) return kExitOk;
        printError(std::string("cannot write standard output: ") + std::strerror(errno));
        return kExitFileError;
    }
    return guarded(*options.output, [&] {
        writeLutFile(*options.output, mapping, options.format);
        return kExitOk;
    });
}

int runApply(const Options& options) {
    if (options.outDir) return runBatch(options);
    const std::filesystem::path& input = options.files.at(0);
    const std::filesystem::path& output = options.files.at(1);
    return guarded(input, [&] {
        MappingChoice m = options.mapping;
        // Without --auto the table comes first: it cannot fail, and the picture is then read
        // and written at once.
        Mapping mapping = computeMapping(m.mode, m.b, m.c, ".");
        GrayPicture picture = readBmpAsGray(input, options.memory);
        if (options.autoPositions) {
            m = autoChoice(m.mode, countLevels(picture));
            printError(autoReport(input, m));
            computeMapping(m.mode, m.b, m.c, ".", mapping);
        }
        applyMapping(picture, mapping.table, options.bake);
        writeGrayBmp(output, picture);
        return kExitOk;
    });
}

int runHistogram(const Options& options) {
    const std::filesystem::path& input = options.files.at(0);
    return guarded(input, [&] {
        const Histogram counts = countLevels(readBmpAsGray(input, options.memory));
        MappingChoice m = options.mapping;
        if (options.autoPositions) {
            m = autoChoice(m.mode, counts);
            printError(autoReport(input, m));
        }
        const Mapping mapping = computeMapping(m.mode, m.b, m.c, ".");
        const std::string text = options.histogramFormat == HistogramFormat::Json
                                     ? histogramJson(m, counts, mapping.table)
                                     : histogramCsv(counts, mapping.table);
        if (printOut(text)) return kExitOk;
        printError(std::string("cannot write standard output: ") + std::strerror(errno));
        return kExitFileError;
    });
}

std::string infoText(const BmpInfo& info) {
    std::string text;
    const auto line = [&text](std::string_view key, const std::string& value) {
        text += key;
        text += ": ";
        text += value;
        text += '\n';
    };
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
        const std::string text = infoText(readBmpInfo(input));
        if (printOut(text)) return kExitOk;
        printError(std::string("cannot write standard output: ") + std::strerror(errno));
        return kExitFileError;
    });
}

}  // namespace greyloom::cli
