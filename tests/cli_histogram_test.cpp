// Runs the real greyloom-cli's histogram command and its --auto choice, in histogram and apply.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "file_test_support.hpp"
#include "io/writers/bmp_writer.hpp"
#include "mapping/color_maps.hpp"
#include "mapping/transfer.hpp"
#include "picture_support.hpp"

namespace greyloom {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// An 8-bit BMP holding `levels` as one row per `width` pixels, through the identity table.
void writeLevels(const fs::path& file, std::int32_t width, const std::vector<int>& levels) {
    // The list must fill whole rows: 14 levels at width 7 give 2 rows, while the integer division
    // would silently drop a last, partly filled row.
    const auto height = static_cast<std::int32_t>(levels.size()) / width;
    writeGrayBmp(file, pictureOf(width, height, [&](int x, int y) {
                     return levels[static_cast<std::size_t>(y * width + x)];
                 }));
}

// std::getline takes the newline as an end mark, so text closed by a newline yields no empty last
// element. The CSV checks rely on this when they expect a header and 256 rows to give 257
// elements.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Builds the label for SCOPED_TRACE, so that a failure inside a loop shows which command line
// caused it. The quotes keep arguments with spaces apart.
std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += "'" + a + "' ";
    return s;
}

// The red levels of the table a written 8-bit file holds (the reader would fold them into the
// pixels).
std::vector<int> tableOf(const fs::path& file) {
    // The 256 table entries start after the 14-byte file header and the 40-byte info header, at
    // byte 54. Each takes four bytes in the order blue, green, red, reserved, hence the + 2.
    const Bytes bytes = readFile(file);
    std::vector<int> levels;
    // The second condition ends the loop at the end of a short file. The list then has fewer than
    // 256 levels and fails the comparison with a full table, and nothing is read out of bounds.
    for (std::size_t v = 0; v < 256 && 54 + 4 * v + 2 < bytes.size(); ++v) {
        levels.push_back(bytes[54 + 4 * v + 2]);
    }
    return levels;
}

// The pixels of a written 8-bit BMP (bottom row stored first, rows padded to 4), top row first.
std::vector<int> pixelsOf(const fs::path& file, int width, int height) {
    const Bytes bytes = readFile(file);
    // Rounds the row up to a multiple of 4: 3 pixels take 4 bytes, 7 take 8.
    const int stride = (width + 3) / 4 * 4;
    std::vector<int> levels;
    // Counts the stored rows backwards to undo the bottom-up order. Pixels begin after the headers
    // and the 1024-byte table, at byte 1078, and at() throws if the file ends too early.
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x)
            levels.push_back(bytes.at(static_cast<std::size_t>(54 + 1024 + y * stride + x)));
    return levels;
}

// The expected side of the comparisons: asks the mapping library directly, without the command
// line or a file, and takes the red channel as the file overload does.
std::vector<int> tableOf(Mode mode, int b, int c) {
    std::vector<int> levels;
    for (const ColorEntry& e : computeMapping(mode, b, c).table) levels.push_back(e.red);
    return levels;
}

// Runs one picture through several modes. The count column must stay the same in each case while
// the mapped column follows the mode's own table.
TEST(CliHistogram, CsvCountsEveryLevelBesideItsMappedLevel) {
    TempFolder dir;
    // 7 wide, so every row carries a byte of padding that must not be counted.
    writeLevels(dir / "in.bmp", 7, {0, 0, 0, 20, 100, 100, 255, 0, 0, 0, 20, 100, 100, 255});
    struct Case {
        std::vector<std::string> options;
        Mode mode;
        int b, c;
    };
    // The first and last cases leave out --b and --c, and so pin the defaults: 0 and 255 for
    // Bright/Contrast, 255 and 255 for Gaussian.
    const Case cases[] = {
        {{}, Mode::BrightContrast, 0, 255},
        {{"--mode", "binary-in", "--b", "10", "--c", "150"}, Mode::BinaryIn, 10, 150},
        {{"--mode", "triangle", "--b", "90", "--c", "31"}, Mode::Triangle, 90, 31},
        {{"--mode", "gaussian"}, Mode::Gaussian, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.options));
        std::vector<std::string> args{"histogram"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir / "in.bmp");
        const CliRun run = runCli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::vector<std::string> out = lines(run.out);
        // One header and one row per level, empty levels included. This has to stop the test on
        // failure, because the loop below indexes all 257 lines.
        ASSERT_EQ(out.size(), 257u);
        EXPECT_EQ(out[0], "level,count,mapped");
        const std::vector<int> table = tableOf(c.mode, c.b, c.c);
        for (int v = 0; v < 256; ++v) {
            // Counts over both rows: level 0 three times in each gives 6, 20 once gives 2, 100
            // twice gives 4, 255 once gives 2, together the 14 pixels. One zero padding byte
            // counted per row would turn the 6 into 8.
            const int count = v == 0 ? 6 : v == 20 ? 2 : v == 100 ? 4 : v == 255 ? 2 : 0;
            // The row of level v sits at v + 1 because the header takes index 0.
            EXPECT_EQ(out[static_cast<std::size_t>(v) + 1],
                      std::to_string(v) + "," + std::to_string(count) + "," +
                          std::to_string(table[static_cast<std::size_t>(v)]));
        }
    }
}

// Two black and two white pixels keep the figures easy to check by hand, and the mode turns them
// all white, so the input and output figures differ in each value but the pixel count.
TEST(CliHistogram, JsonHoldsTheArraysAndTheFiguresOfBothSides) {
    TempFolder dir;
    writeLevels(dir / "in.bmp", 2, {0, 255, 0, 255});
    const CliRun run = runCli({"histogram", "--mode", "binary-out", "--b", "10", "--c", "100",
                               "--format", "json", dir / "in.bmp"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The opening bracket is written when the text is still empty and a comma before each later
    // value, so the list needs at least one value to come out well formed. Here it gets 256.
    const auto list = [](const std::vector<int>& values) {
        std::string text;
        for (const int value : values) {
            text += text.empty() ? '[' : ',';
            text += std::to_string(value);
        }
        return text + ']';
    };
    // Counts for a picture that uses at most the two end levels; the 254 between them stay 0.
    const auto array = [&list](int at0, int at255) {
        std::vector<int> values(256, 0);
        values.front() = at0;
        values.back() = at255;
        return list(values);
    };
    // Levels 0 and 255 both lie outside 10..100: everything becomes white.
    const std::string mapped = list(tableOf(Mode::BinaryOut, 10, 100));
    // The whole document is compared line by line, so key order, indentation and number format
    // (255, not 255.0) are fixed too. The deviation divides by the pixel count: each pixel lies
    // 127.5 from the mean, giving 127.5. The median of 0, 0, 255, 255 is the lower middle value,
    // 0.
    const std::vector<std::string> expected{
        "{",
        "  \"mode\": \"binary-out\",",
        "  \"b\": 10,",
        "  \"c\": 100,",
        "  \"depth\": \"8-bit\",",
        "  \"range\": [0, 255],",
        "  \"counts\": " + array(2, 2) + ",",
        "  \"mapped\": " + mapped + ",",
        "  \"mapped_counts\": " + array(0, 4) + ",",
        "  \"input\": {\"pixels\": 4, \"mean\": 127.5, \"standard_deviation\": 127.5, "
        "\"median\": 0, \"share_at_0\": 0.5, \"share_at_255\": 0.5},",
        "  \"output\": {\"pixels\": 4, \"mean\": 255, \"standard_deviation\": 0, "
        "\"median\": 255, \"share_at_0\": 0, \"share_at_255\": 1}",
        "}",
    };
    EXPECT_EQ(lines(run.out), expected);
}

TEST(CliHistogram, AutoChoosesTheRangeAndThePositionsOfEachFile) {
    TempFolder dir;
    // The band modes keep the range in force; Otsu splits the levels in the middle of the empty
    // run between the two classes (51..199, 11..89).
    writeLevels(dir / "a.bmp", 2, {50, 50, 50, 200});
    // A second picture with another split, so that a choice carried over from one file to the next
    // would show in the batch run below.
    writeLevels(dir / "b.bmp", 3, {10, 90, 90, 10, 10, 90});
    const std::string a = (dir / "a.bmp").string(), b = (dir / "b.bmp").string();

    const CliRun applied = runCli({"apply", "--auto", "--mode", "binary-in", a, dir / "a-out.bmp"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    // The message is compared whole, with the path just as it was passed. The split becomes b for
    // an "in" mode, with c at 255; the "out" modes below take it as c, with b at 0.
    EXPECT_EQ(applied.err, "greyloom-cli: " + a +
                               ": --auto chose --range 0:255 --mode binary-in --b 124 --c 255\n");
    // The mapping goes into the file's table while the pixels keep their original levels, so both
    // have to be checked to see that it was applied once.
    EXPECT_EQ(tableOf(dir / "a-out.bmp"), tableOf(Mode::BinaryIn, 124, 255));
    EXPECT_EQ(pixelsOf(dir / "a-out.bmp", 2, 2), (std::vector<int>{50, 50, 50, 200}));

    const CliRun counted = runCli({"histogram", "--auto", "--mode", "threshold-out", b});
    ASSERT_EQ(counted.status, 0) << counted.err;
    EXPECT_EQ(counted.err, "greyloom-cli: " + b +
                               ": --auto chose --range 0:255 --mode threshold-out --b 0 --c 49\n");
    const std::vector<std::string> out = lines(counted.out);
    // Guards the two lookups below, where the extra 1 skips the header.
    ASSERT_EQ(out.size(), 257u);
    EXPECT_EQ(out[1 + 10], "10,3,0");   // the darker class is dropped
    EXPECT_EQ(out[1 + 90], "90,3,90");  // the brighter one is kept

    // Bright/Contrast still stretches to the 0.35 % points: into the table, the levels kept.
    const CliRun stretched = runCli({"apply", "--auto", a, dir / "a-bc.bmp"});
    ASSERT_EQ(stretched.status, 0) << stretched.err;
    // With four pixels, 0.35 % is far less than one pixel, so the two points fall on the darkest
    // and the brightest level, 50 and 200.
    EXPECT_NE(stretched.err.find("--range 50:200"), std::string::npos) << stretched.err;
    EXPECT_EQ(pixelsOf(dir / "a-bc.bmp", 2, 2), (std::vector<int>{50, 50, 50, 200}));
    // The stored pixels are still the original levels, so the table is indexed by them: the ends
    // of the chosen range, 50 and 200, must reach full black and full white.
    const std::vector<int> table = tableOf(dir / "a-bc.bmp");
    EXPECT_EQ(table[50], 0);
    EXPECT_EQ(table[200], 255);

    fs::create_directory(dir / "out");
    const CliRun batch =
        runCli({"apply", "--auto", "--mode", "binary-out", "--out-dir", dir / "out", a, b});
    ASSERT_EQ(batch.status, 0) << batch.err;
    // Looked up through a set, so the test does not depend on which file's message comes first.
    const std::vector<std::string> notes = lines(batch.err);
    const std::set<std::string> seen(notes.begin(), notes.end());
    EXPECT_TRUE(seen.count("greyloom-cli: " + a +
                           ": --auto chose --range 0:255 --mode binary-out --b 0 --c 124"))
        << batch.err;
    EXPECT_TRUE(seen.count("greyloom-cli: " + b +
                           ": --auto chose --range 0:255 --mode binary-out --b 0 --c 49"))
        << batch.err;
    // Each output takes its input's name inside the folder and holds the table chosen for that
    // picture alone: the split at 124 for a, at 49 for b.
    EXPECT_EQ(tableOf(dir / "out" / "a.bmp"), tableOf(Mode::BinaryOut, 0, 124));
    EXPECT_EQ(tableOf(dir / "out" / "b.bmp"), tableOf(Mode::BinaryOut, 0, 49));
}

// Several files: each named, one table or one array, and a file that fails is told while the
// others go on.
TEST(CliHistogram, SeveralFilesAreEachNamedAndOneFailureLeavesTheOthers) {
    TempFolder dir;
    writeLevels(dir / "a.bmp", 2, {0, 255, 0, 255});
    writeLevels(dir / "b.bmp", 1, {7});
    // The missing file is passed between the two good ones, so that results for b prove the run
    // went on after the failure.
    const std::string a = dir / "a.bmp", b = dir / "b.bmp", missing = dir / "missing.bmp";

    const CliRun csv = runCli({"histogram", a, missing, b});
    // One failed file is enough for status 1, even though the other two gave their tables.
    EXPECT_EQ(csv.status, 1);
    const std::vector<std::string> rows = lines(csv.out);
    // The missing file adds no rows, and the stop on failure protects the fixed indices below.
    ASSERT_EQ(rows.size(), 1u + 2 * 256);  // one header for both files
    EXPECT_EQ(rows[0], "file,level,from,to,count,mapped");
    EXPECT_EQ(rows[1], "\"" + a + "\",0,0,0,2,0");
    EXPECT_EQ(rows[256], "\"" + a + "\",255,255,255,2,255");
    // The rows of a take indices 1 to 256, so b starts at 257 and its level 7 is at 264. For these
    // 8-bit files, from and to repeat the level.
    EXPECT_EQ(rows[257 + 7], "\"" + b + "\",7,7,7,1,7");
    EXPECT_NE(csv.err.find(missing), std::string::npos) << csv.err;

    const CliRun json = runCli({"histogram", "--format", "json", a, missing, b});
    EXPECT_EQ(json.status, 1);
    // With several files the objects stand in an array and begin with the file's name. The failed
    // file keeps an object of its own, with an error in place of the figures.
    ASSERT_TRUE(json.out.starts_with("[\n{\n  \"file\": \"" + a + "\",\n  \"mode\": ")) << json.out;
    EXPECT_NE(json.out.find("{\n  \"file\": \"" + missing + "\",\n  \"error\": \""),
              std::string::npos);
    EXPECT_NE(json.out.find("{\n  \"file\": \"" + b + "\",\n  \"mode\": "), std::string::npos);
    EXPECT_TRUE(json.out.ends_with("}\n]\n"));

    // Alone, a file is told as ever: no name, no array.
    EXPECT_EQ(runCli({"histogram", "--format", "json", a}).out.rfind("{\n  \"mode\": ", 0), 0u);
}

// A stretch lifts the faint levels in the range table itself, and JSON says which; Auto Stretch
// reports its choice as options that give it again.
TEST(CliHistogram, StretchesShapeTheRangeAndAreReported) {
    TempFolder dir;
    writeLevels(dir / "in.bmp", 4, {0, 16, 64, 255});
    const CliRun json =
        runCli({"histogram", "--format", "json", "--stretch", "sqrt", dir / "in.bmp"});
    ASSERT_EQ(json.status, 0) << json.err;
    // The name sqrt is reported in its general form, a gamma of 0.5.
    EXPECT_NE(json.out.find("\n  \"stretch\": \"gamma:0.5\",\n"), std::string::npos) << json.out;
    // Level 16 of 0..255 under a square root: floor(256 sqrt(16 / 256) + 0.5) = 64.
    const CliRun csv = runCli({"histogram", "--stretch", "sqrt", dir / "in.bmp"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // By the same formula the pixel that was 64 moves on to floor(256 sqrt(64 / 256) + 0.5) = 128,
    // so the single pixel counted at 64 is the former 16.
    EXPECT_NE(csv.out.find("\n64,1,64\n"), std::string::npos);
    const CliRun chosen = runCli({"apply", "--auto-stretch", dir / "in.bmp", dir / "out.png"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    // Matches up to the decimal point, which shows a parameter below 1 without tying the test to
    // the digits computed for this picture.
    EXPECT_NE(chosen.err.find(": --auto-stretch chose --range 0:255 --stretch mtf:0."),
              std::string::npos)
        << chosen.err;
    struct Case {
        std::vector<std::string> args;
        const char* mentions;
    };
    // Two malformed stretches, then two pairs of options that cannot go together. All are usage
    // errors with status 2, and the message must name the offending part or the rule it breaks.
    const Case refused[] = {
        {{"apply", "--stretch", "mtf:2", dir / "in.bmp", dir / "x.png"}, "0 < M < 1"},
        {{"apply", "--stretch", "cubic", dir / "in.bmp", dir / "x.png"}, "names no stretch"},
        {{"apply", "--auto-stretch", "--range", "data", dir / "in.bmp", dir / "x.png"}, "--range"},
        {{"histogram", "--auto-stretch", "--auto", dir / "in.bmp"}, "--auto"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(joined(c.args));
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
    }
}

// Status 2 means the command line itself is wrong, status 1 that a file could not be used. Both
// kinds must leave standard output empty and give a single line of error.
TEST(CliHistogram, UsageErrorsExitTwoAndFileErrorsOne) {
    TempFolder dir;
    writeLevels(dir / "in.bmp", 1, {7});
    const Bytes good = readFile(dir / "in.bmp");
    // Cut 6 bytes into the colour table: the 54 bytes of headers are whole, but most of the table
    // and all the pixels are gone.
    writeFile(dir / "truncated.bmp", Bytes(good.begin(), good.begin() + 60));
    const std::string in = dir / "in.bmp";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string mentions;
    };
    // The --auto cases clash with a position given by hand, which Auto would choose itself, or
    // with lut, which has no picture to choose from. File errors must mention the path, also when
    // --auto has to read the picture first.
    const Case cases[] = {
        {{"histogram"}, 2, "INPUT"},
        {{"histogram", "-", "-"}, 2, "standard input"},
        {{"histogram", "--format", "imagej", in}, 2, "csv or json"},
        {{"histogram", "--auto", "--c", "3", in}, 2, "--auto"},
        {{"apply", "--auto", "--b", "3", in, dir / "o.bmp"}, 2, "--auto"},
        {{"lut", "--auto"}, 2, "--auto"},
        {{"histogram", "-o", "x", in}, 2, "-o"},
        {{"histogram", "--mode", "gaussian", "--c", "0", in}, 2, "1 to 510"},
        {{"histogram", dir / "missing.bmp"}, 1, dir / "missing.bmp"},
        {{"histogram", dir / "truncated.bmp"}, 1, dir / "truncated.bmp"},
        {{"histogram", "--auto", dir / "truncated.bmp"}, 1, dir / "truncated.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.status, c.status);
        // Holds for file errors too: a CSV header must not be printed before the file is known to
        // be readable.
        EXPECT_EQ(run.out, "");
        // The first newline has to be the last character. An empty message would also pass, since
        // npos equals 0 - 1 in size_t, but the prefix check below fails on it.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
        // rfind from position 0 can match only at the start, so this tests a prefix.
        EXPECT_EQ(run.err.rfind("greyloom-cli: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace greyloom

namespace greyloom {
namespace {

// A table made elsewhere, used as it is: lut's own two file forms give back the mode's table, in
// the single and the batch form; anything else is refused with what was expected.
TEST(CliLut, ApplyTakesATableMadeElsewhere) {
    TempFolder dir;
    writeLevels(dir / "in.bmp", 3, {0, 100, 255, 7, 128, 200});
    for (const char* form : {"imagej", "csv"}) {
        SCOPED_TRACE(form);
        const fs::path table = dir / (std::string("tent.") + form);
        // The table is written by one command and read by the next, so a failure here has to end
        // the test.
        ASSERT_EQ(runCli({"lut", "--mode", "triangle", "--b", "90", "--c", "300", "--format", form,
                          "-o", table})
                      .status,
                  0);
        const fs::path out = dir / (std::string("out-") + form + ".bmp");
        const CliRun run = runCli({"apply", "--lut", table, dir / "in.bmp", out});
        ASSERT_EQ(run.status, 0) << run.err;
        // Compared with the computed table, not with the other form's output, so that an error
        // common to both forms would show as well.
        EXPECT_EQ(tableOf(out), tableOf(Mode::Triangle, 90, 300));
        EXPECT_EQ(pixelsOf(out, 3, 2), (std::vector<int>{0, 100, 255, 7, 128, 200}));
    }
    fs::create_directory(dir / "batch");
    const CliRun batch =
        runCli({"apply", "--lut", dir / "tent.csv", "--out-dir", dir / "batch", dir / "in.bmp"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(tableOf(dir / "batch" / "in.bmp"), tableOf(Mode::Triangle, 90, 300));

    // An inverting table, level v to 255 - v. One refused case below is cut from it, and the whole
    // of it is accepted at the end.
    std::string csv = "level,mapped\n";
    for (int v = 0; v < 256; ++v) csv += std::to_string(v) + "," + std::to_string(255 - v) + "\n";
    // Each entry breaks one rule: one byte less than a 768-byte table, the last level missing, a
    // level skipped, a value above 255, and words where numbers belong. In the second, the last
    // "255," starts the final row, so cutting there leaves levels 0 to 254.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } refused[] = {
        {"short.lut", std::string(767, '\0'), "767 bytes that are not text"},
        {"missing.csv", csv.substr(0, csv.rfind("255,")), "255 levels of 256"},
        {"order.csv", "0,1\n2,2\n", "gives level 2 where level 1 belongs"},
        {"range.csv", "0,256\n", "line 1"},
        {"words.csv", "level,mapped\nzero,one\n", "line 2"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        writeFile(dir / r.name, Bytes(r.bytes.begin(), r.bytes.end()));
        const CliRun run = runCli({"apply", "--lut", dir / r.name, dir / "in.bmp", dir / "x.bmp"});
        EXPECT_EQ(run.status, 1);
        // The reason says what is wrong with this file, with a line number or level where there is
        // one; the check after it looks for the accepted form. A refusal must also leave no output
        // file.
        EXPECT_NE(run.err.find(r.reason), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("expected 768 bytes"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "x.bmp"));
    }
    // The inverted CSV with its header is a table too.
    writeFile(dir / "inverse.csv", Bytes(csv.begin(), csv.end()));
    ASSERT_EQ(
        runCli({"apply", "--lut", dir / "inverse.csv", dir / "in.bmp", dir / "inv.bmp"}).status, 0);
    EXPECT_EQ(tableOf(dir / "inv.bmp")[0], 255);
    EXPECT_EQ(tableOf(dir / "inv.bmp")[255], 0);
    // The table already is the mapping, so a mode beside it is a usage error with status 2, unlike
    // the unusable files above with status 1.
    EXPECT_EQ(runCli({"apply", "--lut", dir / "inverse.csv", "--mode", "2", dir / "in.bmp",
                      dir / "y.bmp"})
                  .status,
              2);
}

}  // namespace
}  // namespace greyloom

namespace greyloom {
namespace {

// Settings travel: --save-settings records what made a picture, the PNG carries it, and
// --settings gives the same table and range back, checked against its checksum.
TEST(CliSettings, TheSameTableAgainFromAFileOrFromThePng) {
    TempFolder dir;
    writeLevels(dir / "a.bmp", 3, {10, 100, 250, 7, 128, 200});
    // Settings made with picture a are applied to this different picture, to show that the mapping
    // travels and not anything taken from the pixels.
    writeLevels(dir / "b.bmp", 2, {0, 64, 128, 255});
    const CliRun made =
        runCli({"apply", "--mode", "gaussian", "--b", "100", "--c", "80", "--range", "5:250",
                "--save-settings", dir / "s.txt", dir / "a.bmp", dir / "a.png"});
    ASSERT_EQ(made.status, 0) << made.err;
    const CliRun info = runCli({"info", dir / "a.png"});
    // The PNG gives its settings as command-line options, in the form in which they could be typed
    // again.
    EXPECT_NE(info.out.find("\nsettings: --mode gaussian --b 100 --c 80 --range 5:250\n"),
              std::string::npos)
        << info.out;
    const CliRun fromFile =
        runCli({"apply", "--settings", dir / "s.txt", dir / "b.bmp", dir / "b1.bmp"});
    const CliRun fromPng =
        runCli({"apply", "--settings", dir / "a.png", dir / "b.bmp", dir / "b2.bmp"});
    const CliRun direct = runCli({"apply", "--mode", "gaussian", "--b", "100", "--c", "80",
                                  "--range", "5:250", dir / "b.bmp", dir / "b3.bmp"});
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    ASSERT_EQ(fromPng.status, 0) << fromPng.err;
    ASSERT_EQ(direct.status, 0) << direct.err;
    // Whole files are compared with the run that had the options typed out, so headers, table and
    // pixels must all agree for both sources of settings.
    EXPECT_EQ(readFile(dir / "b1.bmp"), readFile(dir / "b3.bmp"));
    EXPECT_EQ(readFile(dir / "b2.bmp"), readFile(dir / "b3.bmp"));

    // A table another version made: kept as stored, with a word; a changed table: refused.
    std::string text;
    for (const std::uint8_t byte : readFile(dir / "s.txt")) text += static_cast<char>(byte);
    std::string other = text;
    // Changes b but leaves the stored table and its checksum alone. The table no longer is what b
    // = 101 computes, yet it is intact, so it wins: b4.bmp gets the table of b3.bmp. The added
    // text also checks that a comment may end a line.
    other.replace(other.find("b = 100"), 7, "b = 101   # comments may follow a value");
    writeFile(dir / "other.txt", Bytes(other.begin(), other.end()));
    const CliRun kept =
        runCli({"apply", "--settings", dir / "other.txt", dir / "b.bmp", dir / "b4.bmp"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(kept.err.find("the stored table is used"), std::string::npos) << kept.err;
    EXPECT_EQ(tableOf(dir / "b4.bmp"), tableOf(dir / "b3.bmp"));
    std::string changed = text;
    // The 8 skips "table = " itself and lands on the first character of the value.
    const std::size_t table = changed.find("table = ") + 8;
    // Puts in a different digit whatever was there, so the value still reads as a table and it is
    // the checksum that catches the change.
    changed[table] = changed[table] == '0' ? '1' : '0';
    writeFile(dir / "changed.txt", Bytes(changed.begin(), changed.end()));
    const CliRun refused =
        runCli({"apply", "--settings", dir / "changed.txt", dir / "b.bmp", dir / "b5.bmp"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("checksum"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "b5.bmp"));
    // --settings gives the mapping: a mode beside it is a usage error.
    EXPECT_EQ(
        runCli({"apply", "--settings", dir / "s.txt", "--mode", "1", dir / "b.bmp", dir / "b6.bmp"})
            .status,
        2);
    // With --auto, what Auto chose is recorded.
    const CliRun automatic = runCli({"apply", "--auto", "--mode", "binary-in", "--save-settings",
                                     dir / "auto.txt", dir / "a.bmp", dir / "auto.bmp"});
    ASSERT_EQ(automatic.status, 0) << automatic.err;
    std::string autoText;
    for (const std::uint8_t byte : readFile(dir / "auto.txt")) autoText += static_cast<char>(byte);
    EXPECT_NE(autoText.find("mode = binary-in\n"), std::string::npos) << autoText;
    // The band modes keep the range in force, so the full 0:255 is recorded with the mode.
    EXPECT_NE(autoText.find("range = 0:255\n"), std::string::npos) << autoText;
}

}  // namespace
}  // namespace greyloom

namespace greyloom {
namespace {

// The palette of a written file, red, green, blue per entry: a BMP's table or a PNG's PLTE.
std::vector<int> paletteOf(const fs::path& file) {
    const Bytes bytes = readFile(file);
    std::vector<int> rgb;
    // A BMP starts with the letters BM; a file without them is searched for a PNG palette.
    if (bytes.size() > 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        for (std::size_t v = 0; v < 256; ++v) {
            const std::size_t at = 54 + 4 * v;
            // BMP entries are stored blue first; reading them backwards gives the same red, green,
            // blue order as PLTE.
            rgb.insert(rgb.end(), {bytes.at(at + 2), bytes.at(at + 1), bytes.at(at)});
        }
        return rgb;
    }
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find("PLTE");
    // No palette gives an empty list, which fails the comparison with a full one.
    if (at == std::string::npos) return rgb;
    // The four bytes before a PNG chunk's name hold its length, highest byte first. The lower two
    // are enough, as a palette has at most 768 bytes: 3 and 0 give 3 * 256 + 0. The colours follow
    // right after the four letters of the name.
    const std::size_t length = std::size_t{bytes.at(at - 2)} << 8 | bytes.at(at - 1);
    for (std::size_t i = 0; i < length; ++i) rgb.push_back(bytes.at(at + 4 + i));
    return rgb;
}

// Lays a computed table out in the same red, green, blue order, so it can be compared with the
// palette of a file.
std::vector<int> paletteOf(const ColorTable& table) {
    std::vector<int> rgb;
    for (const ColorEntry& e : table) rgb.insert(rgb.end(), {e.red, e.green, e.blue});
    return rgb;
}

// --colors: the mapped levels through a colour table, as the file's palette; the pixels are
// as without it, and the settings carry the colours.
TEST(CliColors, TheMappedLevelsGoThroughTheColoursIntoThePalette) {
    TempFolder dir;
    writeLevels(dir / "a.bmp", 3, {10, 100, 250, 7, 128, 200});
    const ColorTable mapping = computeMapping(Mode::Gaussian, 100, 80).table;
    const ColorTable viridis = *builtInColors("viridis");
    for (const char* out : {"a.png", "a-out.bmp"}) {
        SCOPED_TRACE(out);
        const CliRun run = runCli({"apply", "--mode", "gaussian", "--b", "100", "--c", "80",
                                   "--colors", "viridis", dir / "a.bmp", dir / out});
        ASSERT_EQ(run.status, 0) << run.err;
        // The expected palette joins both steps: a level goes through the mapping first, and the
        // result picks the colour. PNG and BMP must hold the same one.
        EXPECT_EQ(paletteOf(dir / out), paletteOf(colored(mapping, viridis)));
    }
    EXPECT_EQ(pixelsOf(dir / "a-out.bmp", 3, 2), (std::vector<int>{10, 100, 250, 7, 128, 200}));
    const CliRun info = runCli({"info", dir / "a.png"});
    EXPECT_NE(info.out.find("--c 80 --range 0:255 --colors viridis\n"), std::string::npos)
        << info.out;
    // The PNG's settings give the same palette to another picture; --colors has the last word.
    writeLevels(dir / "b.bmp", 2, {0, 64, 128, 255});
    ASSERT_EQ(runCli({"apply", "--settings", dir / "a.png", dir / "b.bmp", dir / "b.png"}).status,
              0);
    // Two different pictures with one palette: the colours came from the settings in a.png, since
    // this run did not name them.
    EXPECT_EQ(paletteOf(dir / "b.png"), paletteOf(dir / "a.png"));
    ASSERT_EQ(runCli({"apply", "--settings", dir / "a.png", "--colors", "gray", dir / "b.bmp",
                      dir / "b-gray.png"})
                  .status,
              0);
    // Gray replaces the stored viridis but leaves the stored mapping in place, so the palette is
    // the plain Gaussian table.
    EXPECT_EQ(paletteOf(dir / "b-gray.png"), paletteOf(mapping));

    // Baked: the mapped levels as the pixels, the colours as the palette.
    const ColorTable fire = *builtInColors("fire");
    const ColorTable binary = computeMapping(Mode::BinaryIn, 50, 150).table;
    const CliRun baked = runCli({"apply", "--mode", "binary-in", "--b", "50", "--c", "150",
                                 "--bake", "--colors", "fire", dir / "a.bmp", dir / "baked.bmp"});
    ASSERT_EQ(baked.status, 0) << baked.err;
    // Inside 50..150 becomes 255 and the rest 0: of 10, 100, 250, 7, 128, 200 only 100 and 128 lie
    // inside.
    EXPECT_EQ(pixelsOf(dir / "baked.bmp", 3, 2), (std::vector<int>{0, 255, 0, 0, 255, 0}));
    // The mapping is already in the pixels, so the palette is the colour table alone; with the
    // mapping in it as well, the levels would be mapped twice.
    EXPECT_EQ(paletteOf(dir / "baked.bmp"), paletteOf(fire));
    EXPECT_EQ(binary[100].red, 255);

    // A 768-byte file of three planes; another size or an unknown name: refused, nothing written.
    Bytes planes(768);
    // The file holds 256 reds, then 256 greens, then 256 blues. Rising red, constant green and
    // falling blue make a mix-up of planes visible.
    for (std::size_t v = 0; v < 256; ++v) {
        planes[v] = static_cast<std::uint8_t>(v);
        planes[256 + v] = 9;
        planes[512 + v] = static_cast<std::uint8_t>(255 - v);
    }
    writeFile(dir / "slices.lut", planes);
    ASSERT_EQ(
        runCli({"apply", "--colors", dir / "slices.lut", dir / "a.bmp", dir / "s.bmp"}).status, 0);
    // Three values per entry put level 100 at 300. No mode is given, so the level reaches the
    // colours unchanged: red 100, green 9, blue 255 - 100 = 155.
    EXPECT_EQ(paletteOf(dir / "s.bmp")[3 * 100], 100);
    EXPECT_EQ(paletteOf(dir / "s.bmp")[3 * 100 + 1], 9);
    EXPECT_EQ(paletteOf(dir / "s.bmp")[3 * 100 + 2], 155);
    writeFile(dir / "short.lut", Bytes(767, 1));
    // The same option takes a file or a name, so each kind has its own message: the size found and
    // the size expected, or the list of names that exist.
    const struct {
        fs::path colors;
        const char* reason;
    } refused[] = {
        {dir / "short.lut", "767 bytes; expected 768 bytes"},
        {"jet", "no colour table of that name (gray, inverted, fire"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.colors.string());
        const CliRun run = runCli({"apply", "--colors", r.colors, dir / "a.bmp", dir / "x.png"});
        // An unknown colour name counts as a table that cannot be loaded, status 1, whereas an
        // unknown --stretch name is a usage error with status 2.
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(r.reason), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "x.png"));
    }
}

}  // namespace
}  // namespace greyloom
