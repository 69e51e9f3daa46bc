// A picture written to a PNG (or, when large, a BMP) as it is read, never held, where its table
// is known before its pixels: its indices and palette must be those of the BMP the same
// conversion writes from the whole picture, for every format, its settings must make it again,
// and where rows cannot come in order the whole reading takes over. (That the PNG's bytes are
// writeGrayPng's for the same rows is png_writer_test's.)

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "dicom_fixture.hpp"
#include "file_test_support.hpp"
#include "fits_fixture.hpp"
#include "library_fixtures.hpp"
#include "picture_fixtures.hpp"

namespace greyloom {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::CliRun;
using testing_support::runCli;
using testing_support::TempFolder;
namespace lib = libfixtures;

// Rows of big-endian 16-bit gray samples, or of 8-bit ones.
std::vector<Bytes> grayRows(int width, int height, int bits) {
    std::vector<Bytes> rows;
    for (int y = 0; y < height; ++y) {
        Bytes row;
        for (int x = 0; x < width; ++x) {
            const unsigned v =
                static_cast<unsigned>(x * 977 + y * 131) % (bits == 16 ? 65536 : 256);
            if (bits == 16) row.push_back(static_cast<std::uint8_t>(v >> 8));
            row.push_back(static_cast<std::uint8_t>(v));
        }
        rows.push_back(row);
    }
    return rows;
}

// The PNG and the BMP hold the same indices into the same palette.
void expectSameIndices(const std::filesystem::path& png, const std::filesystem::path& bmp) {
    const QImage streamed(QString::fromStdString(png.string()));
    const QImage whole(QString::fromStdString(bmp.string()));
    ASSERT_EQ(streamed.format(), QImage::Format_Indexed8);
    ASSERT_EQ(whole.format(), QImage::Format_Indexed8);
    ASSERT_EQ(streamed.size(), whole.size());
    EXPECT_EQ(streamed.colorTable(), whole.colorTable());
    int differ = 0;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x)
            differ += streamed.pixelIndex(x, y) != whole.pixelIndex(x, y);
    EXPECT_EQ(differ, 0);
}

TEST(RowStream, EveryFormatStreamsToTheFileTheWholePictureGives) {
    TempFolder dir;
    const QImage colour = fixtures::colourPattern(301, 203);
    Bytes rgb;
    for (int i = 0; i < 300 * 200; ++i)
        for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<std::uint8_t>(i * (c + 3) % 251));
    std::vector<std::uint16_t> deepSamples;
    for (int i = 0; i < 40 * 30; ++i) deepSamples.push_back(static_cast<std::uint16_t>(i * 53));
    std::vector<QRgb> gifColours;
    std::vector<std::uint8_t> gifIndices;
    for (int i = 0; i < 256; ++i) gifColours.push_back(qRgb(i, 255 - i, (i * 5) % 256));
    for (int i = 0; i < 8 * 5; ++i) gifIndices.push_back(static_cast<std::uint8_t>(i * 7));
    // Unsigned 12-bit samples without a rescale, at a window of their own.
    dicom_fixture::Form ct;
    ct.columns = 6;
    ct.rows = 4;
    std::vector<std::uint32_t> stored;
    for (std::uint32_t i = 0; i < 24; ++i) stored.push_back(i * 173 % 4096);
    ct.pixels = dicom_fixture::samples(stored, 16);
    ct.centre = "2000";
    ct.width = "3000";
    // Unsigned 16-bit FITS, the bottom row first: a small file, read once and held.
    Bytes fits;
    {
        std::vector<std::string> cards = fits_fixture::imageCards(true, 16, {50, 40});
        cards.push_back(fits_fixture::card("BZERO", "32768"));
        Bytes data;
        for (int i = 0; i < 50 * 40; ++i)
            fits_fixture::putBig<std::int16_t>(data, static_cast<std::int16_t>(i * 29 - 32768));
        fits_fixture::appendHdu(fits, cards, data);
    }
    const struct {
        const char* name;
        Bytes file;
        std::vector<std::string> options;
    } cases[] = {
        {"8-bit PNG", lib::png(257, 190, {}, grayRows(257, 190, 8)), {}},
        {"16-bit PNG, a range in numbers",
         lib::png(120, 90, {16}, grayRows(120, 90, 16)),
         {"--range", "1000:50000", "--stretch", "asinh:0.1"}},
        {"interlaced PNG (read whole)",
         lib::png(64, 48, {8, PNG_COLOR_TYPE_GRAY, true}, grayRows(64, 48, 8)),
         {}},
        {"JPEG", fixtures::encode(colour, "jpeg", 85), {"--mode", "gaussian"}},
        {"JPEG with restart intervals", lib::jpeg(300, 200, 3, rgb, 85, false, {}, 1), {}},
        {"JPEG turned by EXIF (read whole)",
         fixtures::withExifOrientation(fixtures::encode(colour, "jpeg", 85), 6),
         {}},
        {"TIFF", fixtures::encode(colour, "tiff"), {"--colors", "viridis"}},
        {"16-bit TIFF, the type's range",
         fixtures::grayTiff(40, 30, 16, {deepSamples}),
         {"--range", "full"}},
        {"GIF", fixtures::gif(8, 5, gifColours, gifIndices), {}},
        {"WebP", fixtures::encode(colour, "webp", 100), {}},
        {"PPM", fixtures::encode(colour, "ppm"), {}},
        {"16-bit PGM, a range in numbers",
         fixtures::pgm(40, 30, 65535, deepSamples),
         {"--range", "500:60000"}},
        {"DICOM at its own window", dicom_fixture::file(ct), {}},
        {"small 16-bit FITS, a range in numbers (read whole)", fits, {"--range", "100:50000"}},
        {"16-bit PGM at its data (read whole)", fixtures::pgm(40, 30, 65535, deepSamples), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::writeFile(dir / "in", c.file);
        const auto run = [&](const std::string& output, std::vector<std::string> extra = {}) {
            std::vector<std::string> args{"apply", "--overwrite"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), extra.begin(), extra.end());
            args.insert(args.end(), {(dir / "in").string(), (dir / output).string()});
            return runCli(args);
        };
        const CliRun png = run("out.png");
        ASSERT_EQ(png.status, 0) << png.err;
        const CliRun bmp = run("out.bmp");  // a BMP is written from the whole picture
        ASSERT_EQ(bmp.status, 0) << bmp.err;
        expectSameIndices(dir / "out.png", dir / "out.bmp");
        // Its settings make it again, to the byte.
        const CliRun again =
            runCli({"apply", "--overwrite", "--settings", (dir / "out.png").string(),
                    (dir / "in").string(), (dir / "again.png").string()});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(testing_support::readFile(dir / "again.png") ==
                    testing_support::readFile(dir / "out.png"));
    }
}

// Never held, a picture larger than the memory limit is written to a PNG; read whole (to
// standard output) it is refused.
TEST(RowStream, APictureLargerThanTheLimitStreams) {
    TempFolder dir;
    // 4000 x 3000 8-bit gray: 12 MB of levels, a file of a few kilobytes.
    testing_support::writeFile(dir / "big.png",
                               lib::png(4000, 3000, {}, std::vector<Bytes>(3000, Bytes(4000, 7))));
    const CliRun streamed =
        runCli({"apply", "--max-memory", "8M", dir / "big.png", dir / "out.png"});
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    const QImage written(QString::fromStdString((dir / "out.png").string()));
    ASSERT_EQ(written.size(), QSize(4000, 3000));
    EXPECT_EQ(written.pixelIndex(3999, 2999), 7);
    // To a BMP it streams too, its rows going to their places from the top down.
    const CliRun bmp = runCli({"apply", "--max-memory", "8M", dir / "big.png", dir / "out.bmp"});
    ASSERT_EQ(bmp.status, 0) << bmp.err;
    const QImage bottomFirst(QString::fromStdString((dir / "out.bmp").string()));
    ASSERT_EQ(bottomFirst.size(), QSize(4000, 3000));
    EXPECT_EQ(bottomFirst.pixelIndex(0, 0), 7);
    // To standard output it is held whole: refused.
    const CliRun held = runCli({"apply", "--max-memory", "8M", dir / "big.png", "-"});
    EXPECT_EQ(held.status, 1);
    EXPECT_NE(held.err.find("the limit is 8.0 MB (--max-memory)"), std::string::npos) << held.err;
}

// A table that needs the levels' counts (the data's range, Auto) comes from a first reading
// that counts them, where holding the picture would take more than the limit allows: the file
// the whole picture gives without the limit.
TEST(RowStream, ATableFromTheCountsTakesTwoReadingsWhereThePictureWouldNotFit) {
    TempFolder dir;
    // 1000 x 1000 16-bit: 2 MB of levels and 1 MB of the 8-bit ones written.
    testing_support::writeFile(dir / "deep.png",
                               lib::png(1000, 1000, {16}, grayRows(1000, 1000, 16)));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--auto", "--mode", "gaussian"},
          std::vector<std::string>{"--stretch", "equalize"}}) {
        SCOPED_TRACE(options.empty() ? std::string("the data's range") : options.front());
        const auto run = [&](const std::vector<std::string>& limit, const std::string& output) {
            std::vector<std::string> args{"apply", "--overwrite"};
            args.insert(args.end(), limit.begin(), limit.end());
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), {(dir / "deep.png").string(),
                                     output == "-" ? output : (dir / output).string()});
            return runCli(args);
        };
        const CliRun limited = run({"--max-memory", "1500K"}, "limited.png");
        ASSERT_EQ(limited.status, 0) << limited.err;
        ASSERT_EQ(run({}, "free.png").status, 0);
        EXPECT_TRUE(testing_support::readFile(dir / "limited.png") ==
                    testing_support::readFile(dir / "free.png"));
        // Held (to standard output), it does not fit.
        EXPECT_EQ(run({"--max-memory", "1500K"}, "-").status, 1);
    }
}

// FITS pictures (the helper hands their rows over as it reads them, the bottom row first) and
// float ones (a first reading finds their span) stream too, at a limit their whole reading does
// not fit: to a PNG of the indices and palette, and to a BMP of the bytes, of the BMP the
// unlimited conversion writes from the whole picture. `histogram` counts them the same at that
// limit.
TEST(RowStream, FitsAndFloatPicturesStreamWhereTheirWholeReadingWouldNotFit) {
    TempFolder dir;
    // Files of at least 8 MiB: a smaller FITS file is read once and held.
    const auto fitsFile = [](int bitpix, int side, std::vector<std::string> extra) {
        std::vector<std::string> cards = fits_fixture::imageCards(true, bitpix, {side, side});
        cards.insert(cards.end(), extra.begin(), extra.end());
        Bytes data;
        for (int i = 0; i < side * side; ++i) {
            const int x = i % side, y = i / side;
            if (bitpix == 16)
                fits_fixture::putBig<std::int16_t>(
                    data, static_cast<std::int16_t>((x * 7 + y * 13) % 60000 - 30000));
            else
                fits_fixture::putBig<float>(data,
                                            i == 12345 ? NAN : static_cast<float>(x - 2 * y) / 8);
        }
        Bytes file;
        fits_fixture::appendHdu(file, cards, data);
        return file;
    };
    Bytes floats;
    for (int i = 0; i < 700 * 500; ++i) {
        const float v = static_cast<float>(i % 977) * 0.25f - 40;
        floats.insert(floats.end(), reinterpret_cast<const std::uint8_t*>(&v),
                      reinterpret_cast<const std::uint8_t*>(&v) + 4);
    }
    const Bytes floatTiff = lib::tiff(dir / "scratch.tif", 700, 500,
                                      {.bits = 32, .sampleFormat = SAMPLEFORMAT_IEEEFP}, floats);
    const Bytes unsignedFits = fitsFile(16, 2048, {fits_fixture::card("BZERO", "32768")});
    const Bytes floatFits = fitsFile(-32, 1450, {});
    const struct {
        const char* name;
        const Bytes& file;
        std::vector<std::string> options;
        const char* limit;
    } cases[] = {
        {"16-bit FITS, a range in numbers", unsignedFits, {"--range", "-20000:25000"}, "8M"},
        {"16-bit FITS at its opening points (two readings)", unsignedFits, {}, "8M"},
        {"float FITS, a range in numbers (two readings)", floatFits, {"--range", "-100:50"}, "8M"},
        {"float FITS at its opening points (three readings)",
         floatFits,
         {"--mode", "gaussian", "--auto"},
         "8M"},
        {"float TIFF at its data (three readings)", floatTiff, {}, "1M"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::writeFile(dir / "in", c.file);
        const auto run = [&](const std::string& output, std::vector<std::string> extra) {
            std::vector<std::string> args{"apply", "--overwrite"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), extra.begin(), extra.end());
            args.insert(args.end(), {(dir / "in").string(), (dir / output).string()});
            return runCli(args);
        };
        const CliRun png = run("out.png", {"--max-memory", c.limit});
        ASSERT_EQ(png.status, 0) << png.err;
        const CliRun bmp = run("out.bmp", {});
        ASSERT_EQ(bmp.status, 0) << bmp.err;
        // To a BMP at the limit it streams too, into the same file.
        const CliRun streamedBmp = run("limited.bmp", {"--max-memory", c.limit});
        ASSERT_EQ(streamedBmp.status, 0) << streamedBmp.err;
        EXPECT_TRUE(testing_support::readFile(dir / "limited.bmp") ==
                    testing_support::readFile(dir / "out.bmp"));
        // Held (to standard output), it does not fit.
        std::vector<std::string> held{"apply", "--max-memory", c.limit};
        held.insert(held.end(), c.options.begin(), c.options.end());
        held.insert(held.end(), {(dir / "in").string(), "-"});
        EXPECT_EQ(runCli(held).status, 1);
        expectSameIndices(dir / "out.png", dir / "out.bmp");
        const CliRun counted =
            runCli({"histogram", "--max-memory", c.limit, (dir / "in").string()});
        ASSERT_EQ(counted.status, 0) << counted.err;
        EXPECT_EQ(counted.out, runCli({"histogram", (dir / "in").string()}).out);
    }
}

}  // namespace
}  // namespace greyloom
