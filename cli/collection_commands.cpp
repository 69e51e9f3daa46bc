// merge-histograms and auto: one mapping for a collection, chosen from the summed counts of its
// pictures' histograms.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/convert.hpp"
#include "cli/histogram_output.hpp"
#include "cli/output.hpp"
#include "io/tables/settings_file.hpp"
#include "mapping/collection.hpp"
#include "picture/display_name.hpp"

namespace greyloom::cli {
namespace {

// The histogram objects of a file: one, or an array of them (histogram of several INPUTs). Read
// within the memory limit: the file is untrusted.
std::vector<nlohmann::ordered_json> histogramsIn(const std::filesystem::path& file,
                                                 const MemoryLimit& limit) {
    std::ifstream opened;
    if (!isStandard(file)) {
        opened.open(file, std::ios::binary);
        if (!opened)
            throw std::runtime_error("cannot read it: " + std::string(std::strerror(errno)));
    }
    std::istream& in = isStandard(file) ? std::cin : opened;
    std::string text;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > limit.bytes)
            throw std::runtime_error("it is larger than the limit of " + limitText(limit));
    }
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        throw std::runtime_error("not JSON: give what histogram --format json writes");
    std::vector<nlohmann::ordered_json> out;
    if (parsed.is_array()) {
        out.assign(std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
        if (out.empty()) throw std::runtime_error("an empty array holds no histogram");
    } else {
        out.push_back(std::move(parsed));
    }
    return out;
}

}  // namespace

int runMergeHistograms(const Options& options) {
    std::vector<nlohmann::ordered_json> all;
    for (const std::filesystem::path& file : options.files) {
        try {
            std::vector<nlohmann::ordered_json> some = histogramsIn(file, options.memory);
            for (const nlohmann::ordered_json& h : some) spanHistogramOf(h);  // names the file
            all.insert(all.end(), std::make_move_iterator(some.begin()),
                       std::make_move_iterator(some.end()));
        } catch (const std::exception& e) {
            printError(displayName(file) + ": " + e.what());
            return kExitFileError;
        }
    }
    try {
        if (!printOut(histogramText(mergedHistogramJson(all)) + "\n"))
            return standardOutputFailed();
    } catch (const std::invalid_argument& e) {
        printError(std::string("no merged histogram: ") + e.what());
        return kExitFileError;
    }
    return kExitOk;
}

int runAuto(const Options& options) {
    const std::filesystem::path& file = *options.histogramFile;
    if (options.saveSettings) {
        const std::vector<std::filesystem::path> inputs{file};
        const std::string refusal =
            sideOutputRefusal(*options.saveSettings, options.overwrite, inputs, {});
        if (!refusal.empty()) {
            printError("--save-settings " + refusal);
            return kExitFileError;
        }
    }
    Settings chosen;
    try {
        const std::vector<nlohmann::ordered_json> all = histogramsIn(file, options.memory);
        const nlohmann::ordered_json merged =
            all.size() == 1 ? all.front() : mergedHistogramJson(all);
        chosen = autoFromHistogram(spanHistogramOf(merged), options.settings.mode);
    } catch (const std::exception& e) {
        printError(displayName(file) + ": " + e.what());
        return kExitFileError;
    }
    if (options.saveSettings) {
        try {
            writeSettingsFile(*options.saveSettings, chosen,
                              options.overwrite ? Existing::Replace : Existing::Keep);
        } catch (const std::exception& e) {
            printError(e.what());
            return kExitFileError;
        }
    }
    return printOut(settingsOptions(chosen) + "\n") ? kExitOk : standardOutputFailed();
}

}  // namespace greyloom::cli
