#include "mapping/line_profile.hpp"

#include <array>
#include <cstdio>

namespace greyloom {

std::vector<ProfileRow> lineProfile(const SourcePicture& picture,
                                    std::span<const std::uint8_t> rangeTable,
                                    const ColorTable& mapping, std::int32_t x0, std::int32_t y0,
                                    std::int32_t x1, std::int32_t y1) {
    std::vector<ProfileRow> rows;
    for (const ProfilePoint& p : profilePoints(x0, y0, x1, y1)) {
        ProfileRow row;
        row.point = p;
        row.level = picture.level(p.x, p.y);
        row.value = picture.scale.valueOf(row.level);
        row.ranged = row.level < rangeTable.size() ? rangeTable[row.level] : 0;
        row.mapped = shownLevel(mapping[row.ranged]);
        rows.push_back(row);
    }
    return rows;
}

std::string profileRefusal(std::int32_t width, std::int32_t height, std::int32_t x0,
                           std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    const auto inside = [&](std::int32_t x, std::int32_t y) {
        return x >= 0 && y >= 0 && x < width && y < height;
    };
    if (inside(x0, y0) && inside(x1, y1)) return {};
    std::string why = "the line ";
    why += std::to_string(x0) + "," + std::to_string(y0) + ":" + std::to_string(x1) + "," +
           std::to_string(y1);
    why += " runs beyond the picture, whose pixels are 0.." + std::to_string(width - 1) +
           " across and 0.." + std::to_string(height - 1) + " down (" + std::to_string(width) +
           " x " + std::to_string(height) + ")";
    return why;
}

std::string profileCsv(std::span<const ProfileRow> rows, const SampleScale& scale) {
    std::string text = "distance,x,y,value,ranged,mapped\n";
    for (const ProfileRow& r : rows) {
        std::array<char, 32> distance{};
        std::snprintf(distance.data(), distance.size(), "%.6g", r.point.distance);
        text += distance.data();
        text += ',';
        text += std::to_string(r.point.x);
        text += ',';
        text += std::to_string(r.point.y);
        text += ',';
        text += scale.valueText(r.level);
        text += ',';
        text += std::to_string(r.ranged);
        text += ',';
        text += std::to_string(r.mapped);
        text += '\n';
    }
    return text;
}

}  // namespace greyloom
