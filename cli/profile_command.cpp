// profile: the levels along a line of a picture, as the window's profile plot shows them.

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "cli/commands.hpp"
#include "cli/convert.hpp"
#include "cli/histogram_output.hpp"
#include "cli/output.hpp"
#include "mapping/presets.hpp"
#include "picture/display_name.hpp"
#include "picture/profile.hpp"

namespace greyloom::cli {
namespace {

std::string distanceText(double d) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.6g", d);
    return text.data();
}

}  // namespace

int runProfile(const Options& options) {
    const std::filesystem::path& input = options.files.at(0);
    try {
        ReadOptions read;
        read.limit = options.memory;
        read.page = options.page;
        read.storedLevels = options.settingsFile.has_value();
        const SourcePicture picture = readInputPicture(input, read);
        const auto [x0, y0, x1, y1] = options.line;
        const std::int32_t w = picture.width(), h = picture.height();
        for (const auto& [x, y] : {std::pair{x0, y0}, std::pair{x1, y1}}) {
            if (x < 0 || y < 0 || x >= w || y >= h) {
                throw PictureError("the line " + std::to_string(x0) + "," + std::to_string(y0) +
                                   ":" + std::to_string(x1) + "," + std::to_string(y1) +
                                   " runs beyond the picture, whose pixels are 0.." +
                                   std::to_string(w - 1) + " across and 0.." +
                                   std::to_string(h - 1) + " down (" + std::to_string(w) + " x " +
                                   std::to_string(h) + ")");
            }
        }
        const LevelCounts counts = countSourceLevels(picture);
        const Settings settings =
            chooseSettings(input, options, picture.scale, counts, {}, &picture);
        const Tables tables = tablesOf(settings, picture.scale, counts);
        const SampleScale& scale = picture.scale;
        std::string text;
        nlohmann::ordered_json points = nlohmann::ordered_json::array();
        const bool json = options.histogramFormat == HistogramFormat::Json;
        if (!json) text = "distance,x,y,value,ranged,mapped\n";
        for (const ProfilePoint& p : profilePoints(x0, y0, x1, y1)) {
            const std::uint32_t level = picture.level(p.x, p.y);
            const unsigned ranged = tables.rangeTable[level];
            const unsigned mapped = shownLevel(tables.mapping[ranged]);
            if (json) {
                points.push_back({{"distance", p.distance},
                                  {"x", p.x},
                                  {"y", p.y},
                                  {"value", scale.valueOf(level)},
                                  {"ranged", ranged},
                                  {"mapped", mapped}});
            } else {
                text += distanceText(p.distance) + "," + std::to_string(p.x) + "," +
                        std::to_string(p.y) + "," + scale.valueText(level) + "," +
                        std::to_string(ranged) + "," + std::to_string(mapped) + "\n";
            }
        }
        if (json) {
            nlohmann::ordered_json out = nlohmann::ordered_json::object();
            out["line"] = {x0, y0, x1, y1};
            out["mode"] = presetFor(settings.mode).name;
            out["b"] = settings.b;
            out["c"] = settings.c;
            out["depth"] = scale.depthName();
            out["range"] = {scale.valueOf(tables.range.low), scale.valueOf(tables.range.high)};
            out["points"] = points;
            text = out.dump(2) + "\n";
        }
        if (!printOut(text)) return standardOutputFailed();
        return kExitOk;
    } catch (...) {
        printError(currentFailure(input));
    }
    return kExitFileError;
}

}  // namespace greyloom::cli
