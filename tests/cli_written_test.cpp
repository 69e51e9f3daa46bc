// What a written file holds: an 8-bit picture's own levels with the range in the table, and
// settings that give the same picture again, from the file itself and from its source.

#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "file_test_support.hpp"
#include "fits_fixture.hpp"
#include "mapping/display_range.hpp"
#include "mapping/transfer.hpp"
#include "picture_fixtures.hpp"

namespace greyloom {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using fixtures::pgm;

QImage loaded(const fs::path& file) {
    QImage image;
    EXPECT_TRUE(image.load(QString::fromStdString(file.string()))) << file;
    return image;
}

// What each pixel shows: its palette entry's colour.
std::vector<QRgb> shown(const fs::path& file) {
    const QImage image = loaded(file).convertToFormat(QImage::Format_RGB32);
    std::vector<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) colours.push_back(image.pixel(x, y));
    return colours;
}

std::vector<int> indices(const QImage& image) {
    std::vector<int> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) out.push_back(image.pixelIndex(x, y));
    return out;
}

// A 16 x 8 picture of every 8-bit level from 0 to 254 in steps of 2 (and 255).
Bytes eightBitPgm() {
    std::vector<std::uint16_t> v;
    for (int i = 0; i < 128; ++i) v.push_back(static_cast<std::uint16_t>(i == 127 ? 255 : 2 * i));
    return pgm(16, 8, 255, v);
}

Bytes sixteenBitPgm() {
    std::vector<std::uint16_t> v;
    for (int i = 0; i < 128; ++i) v.push_back(static_cast<std::uint16_t>(900 + i * i * 3));
    return pgm(16, 8, 65535, v);
}

// BITPIX -32: values with fractions, so that the levels are steps over the data.
Bytes floatFits() {
    using namespace fits_fixture;
    Bytes data;
    for (int i = 0; i < 128; ++i)
        putBig(data, static_cast<float>(-3.25 + 0.37 * i + 0.001 * i * i));
    Bytes out;
    appendHdu(out, imageCards(true, -32, {16, 8}), data);
    return out;
}

TEST(CliWritten, AnEightBitPictureKeepsItsLevelsWithTheRangeInTheTable) {
    TempFolder dir;
    writeFile(dir / "in.pgm", eightBitPgm());
    const QImage source = loaded(dir / "in.pgm");
    for (const char* name : {"out.png", "out.bmp"}) {
        SCOPED_TRACE(name);
        const CliRun run = runCli({"apply", "--range", "50:200", "--mode", "gaussian", "--b", "120",
                                   "--c", "90", dir / "in.pgm", dir / name});
        ASSERT_EQ(run.status, 0) << run.err;
        const QImage written = loaded(dir / name);
        ASSERT_EQ(written.format(), QImage::Format_Indexed8);
        // The pixels are the picture's levels, every one kept, those outside 50..200 too.
        std::vector<int> levels;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) levels.push_back(qGray(source.pixel(x, y)));
        EXPECT_EQ(indices(written), levels);
        // Entry s is the mapping of s's ranged level.
        const ColorTable mapping = computeMapping(Mode::Gaussian, 120, 90).table;
        const QList<QRgb> palette = written.colorTable();
        ASSERT_EQ(palette.size(), 256);
        for (int s = 0; s < 256; ++s) {
            const int expected = mapping[rangedLevel(s, {50, 200})].red;
            ASSERT_EQ(qRed(palette[s]), expected) << "entry " << s;
        }
    }
}

// Applying a written file's settings to the file itself shows what it shows; applying them to
// its source writes the same file again.
TEST(CliWritten, ItsSettingsGiveItAgainFromItselfAndFromItsSource) {
    const struct {
        const char* name;
        const char* file;
        Bytes bytes;
    } sources[] = {
        {"8-bit", "in.pgm", eightBitPgm()},
        {"16-bit", "in16.pgm", sixteenBitPgm()},
        {"float", "in.fits", floatFits()},
    };
    const std::vector<std::vector<std::string>> choices = {
        {"--mode", "gaussian", "--b", "120", "--c", "90"},
        {"--auto"},
        {"--auto", "--mode", "threshold-in"},
        {"--range", "data", "--mode", "cosine", "--colors", "viridis"},
        {"--stretch", "asinh:0.1", "--mode", "triangle"},
        {"--auto-stretch"},
        {"--stretch", "equalize", "--range", "data"},
    };
    for (const auto& source : sources) {
        for (const auto& choice : choices) {
            std::string said;
            for (const std::string& word : choice) said += word + " ";
            SCOPED_TRACE(std::string(source.name) + ", " + said);
            TempFolder dir;
            writeFile(dir / source.file, source.bytes);
            std::vector<std::string> args = {"apply"};
            args.insert(args.end(), choice.begin(), choice.end());
            args.insert(args.end(), {dir / source.file, dir / "w.png"});
            const CliRun made = runCli(args);
            ASSERT_EQ(made.status, 0) << made.err;

            const CliRun itself =
                runCli({"apply", "--settings", dir / "w.png", dir / "w.png", dir / "w2.png"});
            ASSERT_EQ(itself.status, 0) << itself.err;
            EXPECT_EQ(shown(dir / "w2.png"), shown(dir / "w.png"));

            const CliRun again =
                runCli({"apply", "--settings", dir / "w.png", dir / source.file, dir / "w3.png"});
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(readFile(dir / "w3.png"), readFile(dir / "w.png"));

            // info tells the settings for the source and, where its levels hold the range,
            // those for the file itself.
            const CliRun info = runCli({"info", dir / "w.png"});
            ASSERT_EQ(info.status, 0) << info.err;
            EXPECT_NE(info.out.find("\nsettings: --mode "), std::string::npos) << info.out;
            EXPECT_EQ(info.out.find("\nown settings: ") != std::string::npos,
                      std::string(source.name) != "8-bit")
                << info.out;
        }
    }
}

}  // namespace
}  // namespace greyloom

namespace greyloom {
namespace {

// A settings chunk whose CRC does not match is not trusted: info leaves it out with a word, and
// --settings refuses it.
TEST(CliWritten, DamagedSettingsAreIgnoredWithANotice) {
    TempFolder dir;
    writeFile(dir / "in.pgm", eightBitPgm());
    ASSERT_EQ(runCli({"apply", "--mode", "gaussian", dir / "in.pgm", dir / "w.png"}).status, 0);
    Bytes png = readFile(dir / "w.png");
    const std::string text(png.begin(), png.end());
    const std::size_t at = text.find("mode = gaussian");
    ASSERT_NE(at, std::string::npos);
    png[at + 7] = 'c';  // "caussian": a changed byte, the CRC as it was
    writeFile(dir / "damaged.png", png);
    const CliRun info = runCli({"info", dir / "damaged.png"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out.find("settings:"), std::string::npos) << info.out;
    EXPECT_NE(info.err.find("damaged"), std::string::npos) << info.err;
    const CliRun applied =
        runCli({"apply", "--settings", dir / "damaged.png", dir / "in.pgm", dir / "x.png"});
    EXPECT_EQ(applied.status, 1);
    EXPECT_NE(applied.err.find("damaged"), std::string::npos) << applied.err;
}

}  // namespace
}  // namespace greyloom
