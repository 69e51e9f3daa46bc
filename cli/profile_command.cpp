// profile: the levels along a line of a picture, as the window's profile shows them.

#include <nlohmann/json.hpp>
#include <string>

#include "cli/commands.hpp"
#include "cli/convert.hpp"
#include "cli/output.hpp"
#include "mapping/line_profile.hpp"
#include "mapping/presets.hpp"

namespace greyloom::cli {

// Each path through the try block returns, so the last return is reached only after a failure has
// been printed. A failed write to standard output has its own exit code and does not pass through
// the handler.
int runProfile(const Options& options) {
    const std::filesystem::path& input = options.files.at(0);
    try {
        ReadOptions read;
        read.limit = options.memory;
        read.page = options.page;
        read.storedLevels = options.settingsFile.has_value();
        const SourcePicture picture = readInputPicture(input, read);
        const auto [x0, y0, x1, y1] = options.line;
        // An empty refusal means the line is accepted. Checking before the levels are counted
        // spares a pass over the picture and keeps a refused line from reaching lineProfile.
        const std::string refusal =
            profileRefusal(picture.width(), picture.height(), x0, y0, x1, y1);
        if (!refusal.empty()) throw PictureError(refusal);
        // Counted over the whole picture, not the line, so the range and mapping do not shift with
        // the line chosen.
        const LevelCounts counts = countSourceLevels(picture);
        const Settings settings =
            chooseSettings(input, options, picture.scale, counts, {}, &picture);
        const Tables tables = tablesOf(settings, picture.scale, counts);
        const std::vector<ProfileRow> rows =
            lineProfile(picture, tables.rangeTable, tables.mapping, x0, y0, x1, y1);
        const SampleScale& scale = picture.scale;
        std::string text;
        if (options.histogramFormat == HistogramFormat::Json) {
            nlohmann::ordered_json points = nlohmann::ordered_json::array();
            for (const ProfileRow& r : rows) {
                // A braced list of pairs that each begin with a string becomes a JSON object; the
                // plain numbers given to "line" below become an array.
                points.push_back({{"distance", r.point.distance},
                                  {"x", r.point.x},
                                  {"y", r.point.y},
                                  {"value", r.value},
                                  {"ranged", r.ranged},
                                  {"mapped", r.mapped}});
            }
            // ordered_json keeps the order of insertion, so the order of these assignments is the
            // order of the keys in the output.
            nlohmann::ordered_json out = nlohmann::ordered_json::object();
            out["line"] = {x0, y0, x1, y1};
            out["mode"] = presetFor(settings.mode).name;
            out["b"] = settings.b;
            out["c"] = settings.c;
            out["depth"] = scale.depthName();
            out["range"] = {scale.valueOf(tables.range.low), scale.valueOf(tables.range.high)};
            out["points"] = points;
            text = out.dump(2) + "\n";
        } else {
            text = profileCsv(rows, scale);
        }
        // The text is complete before it is printed, so an exception while building it leaves no
        // half profile behind.
        if (!printOut(text)) return standardOutputFailed();
        return kExitOk;
    } catch (...) {
        printError(currentFailure(input));
    }
    return kExitFileError;
}

}  // namespace greyloom::cli
