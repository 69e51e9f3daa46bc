// FITS through cfitsio and pages of several-page files, on files written here by a few lines
// that follow the FITS standard (80-character cards in 2880-byte blocks, big-endian data) and
// by libtiff: every level against an independent computation, and cut or hostile files refused.

#include <fitsio.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "file_test_support.hpp"
#include "fits_fixture.hpp"
#include "io/readers/picture_reader.hpp"
#include "library_fixtures.hpp"
#include "mapping/display_range.hpp"
#include "picture/gray_rule.hpp"
#include "reading.hpp"

namespace greyloom {
namespace {

using testing_support::expectRefusedSoon;
using testing_support::readSource;
using testing_support::sourceLevels;

using testing_support::decodeGray;
using testing_support::readGray;

using Bytes = std::vector<std::uint8_t>;
using namespace fits_fixture;
using namespace testing_support;

// Unsigned 16-bit data as FITS stores them: signed, with BZERO 32768. Row 1 is the bottom.
TEST(FitsReader, UnsignedSixteenBitsKeepTheirLevelsTheRightWayUp) {
    const int w = 3, h = 2;
    const std::vector<int> stored = {0, 1000, 65535, 7, 32768, 40000};  // bottom row first
    std::vector<std::string> cards = imageCards(true, 16, {w, h});
    cards.push_back(card("BZERO", "32768"));
    cards.push_back(card("BSCALE", "1"));
    Bytes data;
    for (const int v : stored) putBig<std::int16_t>(data, static_cast<std::int16_t>(v - 32768));
    Bytes file;
    appendHdu(file, cards, data);
    const SourcePicture p = readSource(file);
    EXPECT_EQ(p.scale.depth, SampleDepth::Sixteen);
    EXPECT_EQ(sourceLevels(p), (std::vector<int>{7, 32768, 40000, 0, 1000, 65535}));
    // Astronomers' default: the 0.35 %..99.65 % points, not the data's ends.
    EXPECT_TRUE(p.scale.autoRangeFirst);
    const PictureInfo info = readPictureInfo(ByteSource(file));
    EXPECT_EQ(info.format, PictureFormat::Fits);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.pages, 1U);
}

// Float data, and scaled integers with a BLANK value: physical units, missing samples counted.
TEST(FitsReader, FloatAndScaledDataReadInTheirUnitsWithMissingSamplesCounted) {
    {
        Bytes data;
        const std::vector<float> values = {-2.5F, 0.0F, std::numeric_limits<float>::quiet_NaN(),
                                           7.5F};
        for (const float v : values) putBig<float>(data, v);
        Bytes file;
        appendHdu(file, imageCards(true, -32, {2, 2}), data);
        const SourcePicture p = readSource(file);
        EXPECT_EQ(p.scale.depth, SampleDepth::Float);
        EXPECT_EQ(p.scale.nonFinite, 1U);
        // Top row is the second stored: NaN (as the minimum), 7.5; then -2.5, 0.
        EXPECT_DOUBLE_EQ(p.scale.valueOf(p.level(1, 0)), 7.5);
        EXPECT_DOUBLE_EQ(p.scale.valueOf(p.level(0, 1)), -2.5);
        EXPECT_NEAR(p.scale.valueOf(p.level(1, 1)), 0.0, p.scale.step);
        EXPECT_EQ(p.level(0, 0), 0U);
    }
    {
        std::vector<std::string> cards = imageCards(true, 16, {3, 1});
        cards.push_back(card("BSCALE", "0.5"));
        cards.push_back(card("BZERO", "-10"));
        cards.push_back(card("BLANK", "-32768"));
        Bytes data;
        for (const int v : {-32768, 20, 100})
            putBig<std::int16_t>(data, static_cast<std::int16_t>(v));
        Bytes file;
        appendHdu(file, cards, data);
        const SourcePicture p = readSource(file);
        EXPECT_EQ(p.scale.depth, SampleDepth::Float);
        EXPECT_EQ(p.scale.nonFinite, 1U);
        EXPECT_DOUBLE_EQ(p.scale.valueOf(p.level(1, 0)), 0.0);   // 20 x 0.5 - 10
        EXPECT_DOUBLE_EQ(p.scale.valueOf(p.level(2, 0)), 40.0);  // 100 x 0.5 - 10
    }
}

// A cube's planes are pages; an empty primary HDU gives way to the first image extension.
TEST(FitsReader, CubePlanesArePagesAndAnEmptyPrimaryGivesWayToTheExtension) {
    Bytes data;
    for (int plane = 0; plane < 3; ++plane)
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(plane * 50 + i));
    Bytes file;
    appendHdu(file, imageCards(true, 8, {}), {});
    appendHdu(file, imageCards(false, 8, {2, 2, 3}), data);
    EXPECT_EQ(readPictureInfo(ByteSource(file)).pages, 3U);
    for (std::uint64_t page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        const SourcePicture p = readSource(file, page);
        EXPECT_EQ(p.scale.depth, SampleDepth::Eight);
        const int b = static_cast<int>(page) * 50;
        EXPECT_EQ(sourceLevels(p), (std::vector<int>{b + 2, b + 3, b, b + 1}));
    }
    EXPECT_THROW(readSource(file, 3), PictureError);
}

// Cut, corrupt and hostile files: refused with a reason, at once, without the claimed memory.
TEST(FitsReader, CutCorruptAndHostileFilesAreRefused) {
    Bytes data;
    for (int i = 0; i < 64 * 64; ++i) putBig<float>(data, static_cast<float>(i));
    Bytes whole;
    appendHdu(whole, imageCards(true, -32, {64, 64}), data);
    Bytes cut(whole.begin(), whole.begin() + 2880 + 5000);
    Bytes huge;
    appendHdu(huge, imageCards(true, 16, {60000, 60000, 40}), {});
    Bytes noImage;
    appendHdu(noImage, imageCards(true, 8, {}), {});
    Bytes garbage(whole.begin(), whole.begin() + 2880);
    std::memcpy(garbage.data() + 80, "BITPIX  = 'what'", 16);
    // Legal headers of more axes than are read: cfitsio crashes on one of 104.
    const auto axes = [](int n) {
        Bytes file;
        appendHdu(file, imageCards(true, 8, std::vector<int>(static_cast<std::size_t>(n), 1)),
                  Bytes(1, 7));
        return file;
    };
    Bytes extension;
    appendHdu(extension, imageCards(true, 8, {}), {});
    appendHdu(extension, imageCards(false, 8, std::vector<int>(12, 1)), Bytes(1, 7));
    const struct {
        const char* name;
        const Bytes& bytes;
        const char* reason;
    } cases[] = {
        {"cut in the data", cut, "truncated"},
        {"claims 288 GB", huge, "truncated"},
        {"no image", noImage, "no image"},
        {"corrupt header", garbage, "FITS"},
        {"104 axes", axes(104), "104 axes; at most 9"},
        {"10 axes", axes(10), "10 axes"},
        {"an extension of 12 axes", extension, "12 axes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefusedSoon(c.bytes, c.reason);
    }
    // The CLI says it with the file's name.
    TempFolder dir;
    testing_support::writeFile(dir / "cut.fits", cut);
    const CliRun run = runCli({"apply", dir / "cut.fits", dir / "out.png"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cut.fits"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
    // info tells the header's facts, then the pixels' fault.
    const CliRun info = runCli({"info", dir / "cut.fits"});
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.out.find("format: FITS\nwidth: 64\n"), std::string::npos) << info.out;
    EXPECT_NE(info.err.find("truncated"), std::string::npos) << info.err;
}

// A tile-compressed image (written by cfitsio itself) reads to the levels it holds, its rows
// handed over from either end; one damaged past its first rows is refused with the row, and a
// read that is cancelled stops its decoder at once.
TEST(FitsReader, TileCompressedImagesReadAndACancelStopsTheDecoder) {
    TempFolder dir;
    const std::string name = (dir / "tiled.fits").string() + "[compress GZIP 50,20]";
    fitsfile* f = nullptr;
    int status = 0;
    long axes[2] = {100, 400};
    std::vector<short> stored(100 * 400);
    for (std::size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<short>(i * 37 % 3000 - 500);
    fits_create_file(&f, name.c_str(), &status);
    fits_create_img(f, SHORT_IMG, 2, axes, &status);
    fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(stored.size()), stored.data(), &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
    const Bytes file = testing_support::readFile(dir / "tiled.fits");
    const SourcePicture p = readSource(file);
    ASSERT_EQ(p.width(), 100);
    ASSERT_EQ(p.height(), 400);
    for (const int i : {0, 1, 777, 39999}) {
        // Row 1 is the bottom one.
        const int x = i % 100, y = 399 - i / 100;
        EXPECT_EQ(p.scale.valueOf(p.level(x, y)), stored[static_cast<std::size_t>(i)]) << i;
    }
    // Asked for rows in order, the helper sends the top row first: the same picture.
    ReadOptions inOrder;
    inOrder.rowsInOrder = true;
    const SourcePicture upright = readPicture(ByteSource(file), inOrder);
    EXPECT_EQ(upright.deep.levels, p.deep.levels);
    // Garbage in the last tiles' compressed data: the rows before them have been handed over.
    Bytes damaged = file;
    for (std::size_t k = damaged.size() * 3 / 4; k < damaged.size() * 3 / 4 + 64; ++k)
        damaged[k] = static_cast<std::uint8_t>(k * 101);
    try {
        (void)readPicture(ByteSource(damaged), ReadOptions{});
        ADD_FAILURE() << "the damaged file was read";
    } catch (const PictureError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot be read at row"), std::string::npos)
            << e.what();
    }
    std::atomic<bool> cancel{true};
    ReadOptions options;
    options.cancel = &cancel;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(readPicture(ByteSource(file), options), ReadCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// A 3-page 16-bit TIFF: each page read on its own, exactly; the CLI's --page and --all-pages.
TEST(Pages, TiffPagesReadOneByOneAndTheCommandLineNamesThem) {
    TempFolder dir;
    const std::filesystem::path path = dir / "stack.tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (int page = 0; page < 3; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        for (int y = 0; y < 2; ++y) {
            std::uint16_t row[4];
            for (int x = 0; x < 4; ++x)
                row[x] = static_cast<std::uint16_t>(page * 10000 + y * 4 + x);
            TIFFWriteScanline(t, row, static_cast<std::uint32_t>(y), 0);
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    EXPECT_EQ(readPictureInfo(ByteSource(path)).pages, 3U);
    for (std::uint64_t page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        ReadOptions options;
        options.page = page;
        const SourcePicture p = readPicture(ByteSource(path), options);
        std::vector<int> expected;
        for (int i = 0; i < 8; ++i) expected.push_back(static_cast<int>(page) * 10000 + i);
        EXPECT_EQ(sourceLevels(p), expected);
        EXPECT_EQ(countPictureLevels(ByteSource(path), options).counts, countSourceLevels(p));
    }
    const CliRun info = runCli({"info", "--page", "3", path});
    EXPECT_NE(info.out.find("\npages: 3\nlevels: 20000..20007\n"), std::string::npos) << info.out;
    const CliRun beyond = runCli({"info", "--page", "4", path});
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.err.find("has 3 pages; page 4 was asked for"), std::string::npos)
        << beyond.err;
    const CliRun all = runCli({"apply", "--all-pages", "--range", "full", path, dir / "out.png"});
    ASSERT_EQ(all.status, 0) << all.err;
    for (const char* name : {"out-0001.png", "out-0002.png", "out-0003.png"})
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
    const GrayPicture third = readGray(dir / "out-0003.png");
    EXPECT_EQ(third.row(0)[0], rangedLevel(20000, {0, 65535}));
    // A picture of one page has no page 2; --page and --all-pages do not go together.
    EXPECT_EQ(runCli({"apply", "--page", "2", dir / "out-0001.png", dir / "x.png"}).status, 1);
    EXPECT_EQ(runCli({"apply", "--page", "2", "--all-pages", path, dir / "x.png"}).status, 2);
}

// An animated GIF's frames are pages, each the screen as the animation leaves it by then:
// frames drawn over the last (their transparent pixels keep what is below, the first frame's
// show their colour), disposed of to the background or to what was there before.
TEST(Pages, GifFramesComposeAsAnAnimationShowsThem) {
    struct Frame {
        int left, top, width, height, disposal;
        Bytes indices;
    };
    // Black (the background), white, 90 and a colour of level 60, which is transparent.
    const std::vector<GifColorType> colours = {
        {0, 0, 0}, {255, 255, 255}, {90, 90, 90}, {30, 60, 90}};
    const std::vector<Frame> frames = {
        {0, 0, 4, 2, DISPOSE_DO_NOT, {3, 1, 1, 1, 1, 1, 1, 1}},
        {1, 0, 2, 1, DISPOSE_BACKGROUND, {2, 3}},
        {3, 1, 1, 1, DISPOSE_PREVIOUS, {2}},
        {0, 1, 1, 1, DISPOSE_DO_NOT, {2}},
    };
    Bytes gif;
    int error = 0;
    GifFileType* out = EGifOpen(&gif, libfixtures::gifWrite, &error);
    ColorMapObject* map = GifMakeMapObject(4, colours.data());
    EGifSetGifVersion(out, true);
    EGifPutScreenDesc(out, 4, 2, 8, 0, map);
    for (const Frame& f : frames) {
        GraphicsControlBlock control{f.disposal, false, 10, 3};
        GifByteType block[4];
        EGifGCBToExtension(&control, block);
        EGifPutExtension(out, GRAPHICS_EXT_FUNC_CODE, 4, block);
        EGifPutImageDesc(out, f.left, f.top, f.width, f.height, false, nullptr);
        Bytes indices = f.indices;
        for (int y = 0; y < f.height; ++y) EGifPutLine(out, indices.data() + y * f.width, f.width);
    }
    EGifCloseFile(out, &error);
    GifFreeMapObject(map);

    EXPECT_EQ(readPictureInfo(ByteSource(gif)).pages, 4U);
    const int gray = grayOf(30, 60, 90);
    const std::vector<std::vector<int>> expected = {
        {gray, 255, 255, 255, 255, 255, 255, 255},
        {gray, 90, 255, 255, 255, 255, 255, 255},  // its second pixel transparent
        {gray, 0, 0, 255, 255, 255, 255, 90},      // the second frame's area cleared
        {gray, 0, 0, 255, 90, 255, 255, 255},      // the third frame's pixel restored
    };
    for (std::uint64_t page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(sourceLevels(readSource(gif, page)), expected[page]);
    }
    try {
        readSource(gif, 4);
        ADD_FAILURE() << "frame 5 accepted";
    } catch (const PictureError& e) {
        EXPECT_NE(std::string(e.what()).find("has 4 frames; frame 5"), std::string::npos)
            << e.what();
    }
    // A cut last frame: the others still read, the cut one is refused.
    const Bytes cut(gif.begin(), gif.end() - 6);
    EXPECT_EQ(sourceLevels(readSource(cut, 2)), expected[2]);
    EXPECT_THROW(readSource(cut, 3), PictureError);
}

// An animation tells how long each frame shows, as its file says (GIF's hundredths of a second):
// what the window plays it at.
TEST(Pages, AnimationsTellEachFramesDelay) {
    const libfixtures::Bytes gif = libfixtures::gifAnimation(4, 3, {5, 20, 0});
    ByteSource source(gif);
    const PictureInfo info = readPictureInfo(source);
    EXPECT_EQ(info.pages, 3U);
    EXPECT_EQ(info.delays, (std::vector<std::uint32_t>{50, 200, 0}));
    const libfixtures::Bytes still = libfixtures::gifAnimation(4, 3, {7});
    ByteSource one(still);
    EXPECT_EQ(readPictureInfo(one).delays, (std::vector<std::uint32_t>{70}));
}

}  // namespace
}  // namespace greyloom
