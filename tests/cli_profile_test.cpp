// The line profile: which pixels a line samples, and what greyloom-cli profile prints of them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "file_test_support.hpp"
#include "picture/profile.hpp"
#include "picture_fixtures.hpp"

namespace greyloom {
namespace {

struct Line {
    const char* what;
    int x0, y0, x1, y1;
    std::vector<std::pair<int, int>> pixels;
};

TEST(Profile, LinesSampleOnePointPerStepOfTheirLongerSide) {
    const Line lines[] = {
        {"horizontal", 2, 5, 6, 5, {{2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}}},
        {"vertical", 1, 3, 1, 0, {{1, 3}, {1, 2}, {1, 1}, {1, 0}}},
        {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        // Halves go up: y = 0.5 and 1.5 round to 1 and 2.
        {"shallow", 0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        // Reversed, halves still go up: y = 1.5 and 0.5 round to 2 and 1.
        {"reversed", 4, 2, 0, 0, {{4, 2}, {3, 2}, {2, 1}, {1, 1}, {0, 0}}},
        {"one pixel", 7, 7, 7, 7, {{7, 7}}},
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.what);
        const std::vector<ProfilePoint> points = profilePoints(line.x0, line.y0, line.x1, line.y1);
        ASSERT_EQ(points.size(), line.pixels.size());
        const double length = std::hypot(line.x1 - line.x0, line.y1 - line.y0);
        for (std::size_t k = 0; k < points.size(); ++k) {
            EXPECT_EQ(std::pair(points[k].x, points[k].y), line.pixels[k]) << k;
            const double expected =
                points.size() == 1 ? 0.0 : length * double(k) / double(points.size() - 1);
            EXPECT_DOUBLE_EQ(points[k].distance, expected);
        }
    }
}

// Each point's value, its level through the range and through the mapping; a line beyond the
// picture is refused with its size.
TEST(Profile, TheCommandLinePrintsEachPointThroughTheRangeAndTheMapping) {
    const testing_support::TempFolder dir;
    // 16-bit levels 100 x (x + 10 y) on 6 x 4 pixels.
    std::vector<std::uint16_t> levels;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            levels.push_back(static_cast<std::uint16_t>(100 * (x + 10 * y)));
    testing_support::writeFile(dir / "deep.pgm", fixtures::pgm(6, 4, 65535, levels));
    const testing_support::CliRun run =
        testing_support::runCli({"profile", "0,0:5,3", "--range", "0:3000", "--mode", "binary-in",
                                 "--b", "100", "--c", "200", (dir / "deep.pgm").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string expected = "distance,x,y,value,ranged,mapped\n";
    const std::vector<ProfilePoint> points = profilePoints(0, 0, 5, 3);
    for (const ProfilePoint& p : points) {
        const int value = 100 * (p.x + 10 * p.y);
        const int ranged = value >= 3000 ? 255 : (2 * 256 * value + 3001) / (2 * 3001);
        const int mapped = ranged >= 100 && ranged <= 200 ? 255 : 0;
        char distance[32];
        std::snprintf(distance, sizeof distance, "%.6g", p.distance);
        expected += std::string(distance) + "," + std::to_string(p.x) + "," + std::to_string(p.y) +
                    "," + std::to_string(value) + "," + std::to_string(ranged) + "," +
                    std::to_string(mapped) + "\n";
    }
    EXPECT_EQ(run.out, expected);
    const testing_support::CliRun beyond =
        testing_support::runCli({"profile", "0,0:6,3", (dir / "deep.pgm").string()});
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.err.find("(6 x 4)"), std::string::npos) << beyond.err;
    EXPECT_EQ(testing_support::runCli({"profile", "0,0", (dir / "deep.pgm").string()}).status, 2);
    const testing_support::CliRun json = testing_support::runCli(
        {"profile", "1,1:1,2", "--format", "json", (dir / "deep.pgm").string()});
    EXPECT_NE(json.out.find("\"points\""), std::string::npos);
    EXPECT_NE(json.out.find("\"value\": 1100.0"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace greyloom
