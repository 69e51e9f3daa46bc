// The adapter against pictures made by Qt's writers and byte by byte: the gray rule on every
// format and pixel layout, orientation, first pages, and refusals of cut, corrupt and huge files.

#include "io/readers/picture_reader.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QBuffer>
#include <QImageReader>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "allocation_watch.hpp"
#include "file_test_support.hpp"
#include "fits_fixture.hpp"
#include "picture_fixtures.hpp"
#include "reading.hpp"

namespace greyloom {
namespace {

using testing_support::decodeGray;
using testing_support::readGray;

using fixtures::Bytes;
using testing_support::TempFolder;

// The levels of `picture` without the row padding, which must be zero.
std::vector<int> levelsOf(const GrayPicture& picture) {
    std::vector<int> levels;
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.row(y);
        for (int x = 0; x < picture.width; ++x) levels.push_back(row[x]);
        for (std::size_t x = static_cast<std::size_t>(picture.width); x < picture.stride(); ++x) {
            EXPECT_EQ(row[x], 0) << "padding of row " << y;
        }
    }
    return levels;
}

// The levels of `picture` at its own depth.
std::vector<int> levelsOf(const SourcePicture& picture) {
    if (!picture.isDeep()) return levelsOf(picture.gray);
    std::vector<int> levels;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            levels.push_back(static_cast<int>(picture.level(x, y)));
    return levels;
}

// The gray rule worked out from Qt's own view of each pixel, at 16 bits for deep pictures.
std::vector<int> expectedLevels(const QImage& image, bool deep = false) {
    std::vector<int> levels;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (deep) {
                const QRgba64 c = image.pixelColor(x, y).rgba64();
                levels.push_back((c.red() + c.green() + c.blue()) / 3);
            } else {
                const QRgb c = image.pixel(x, y);
                levels.push_back((qRed(c) + qGreen(c) + qBlue(c)) / 3);
            }
        }
    }
    return levels;
}

// What Qt's reader shows of `bytes`, orientation applied: the reference for lossy formats.
QImage decodedByQt(const Bytes& bytes) {
    QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

GrayPicture decode(const Bytes& bytes, const MemoryLimit& limit = defaultMemoryLimit()) {
    return decodeGray(bytes, limit);
}

struct Made {
    const char* name;
    std::function<Bytes()> bytes;
    std::function<std::vector<int>()> expected;
    int width, height;
};

TEST(PictureReader, EachLosslessFormatGivesTheGrayRuleAtItsDepth) {
    using namespace fixtures;
    const QImage colour = colourPattern(37, 23), alpha = colourPattern(37, 23, true);
    const QImage deep = deepPattern(19, 7), gray = grayPattern(37, 23);
    const QImage gray16 = grayPattern(37, 23, true), indexed = indexedPattern(37, 23);
    const QImage mono = indexed.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    std::vector<QRgb> gifColours;
    std::vector<std::uint8_t> gifIndices;
    for (int i = 0; i < 256; ++i) gifColours.push_back(qRgb(i, (i * 7) % 256, 255 - i));
    for (int i = 0; i < 300 * 5; ++i) gifIndices.push_back(static_cast<std::uint8_t>(i * 13));
    std::vector<std::uint16_t> samples16, samples8, wide(40000 * 2);
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint16_t>(i % 251);
    for (int i = 0; i < 11 * 5; ++i) {
        samples16.push_back(static_cast<std::uint16_t>(i * 1193 + 128));
        samples8.push_back(static_cast<std::uint16_t>(i * 4));
    }
    const auto fromSamples16 = [samples16] {
        std::vector<int> e;
        for (std::uint16_t s : samples16) e.push_back(s);
        return e;
    };
    const Made cases[] = {
        {"PNG, 8-bit colour", [&] { return encode(colour, "png"); },
         [&] { return expectedLevels(colour); }, 37, 23},
        {"PNG, alpha ignored", [&] { return encode(alpha, "png"); },
         [&] { return expectedLevels(alpha); }, 37, 23},
        {"PNG, palette", [&] { return encode(indexed, "png"); },
         [&] { return expectedLevels(indexed); }, 37, 23},
        {"PNG, gray keeps its levels", [&] { return encode(gray, "png"); },
         [&] { return expectedLevels(gray); }, 37, 23},
        {"PNG, 16-bit gray", [&] { return encode(gray16, "png"); },
         [&] { return expectedLevels(gray16, true); }, 37, 23},
        {"PNG, 16-bit colour", [&] { return encode(deep, "png"); },
         [&] { return expectedLevels(deep, true); }, 19, 7},
        {"TIFF, 8-bit colour", [&] { return encode(colour, "tiff"); },
         [&] { return expectedLevels(colour); }, 37, 23},
        {"TIFF, 16-bit colour", [&] { return encode(deep, "tiff"); },
         [&] { return expectedLevels(deep, true); }, 19, 7},
        {"TIFF, 16-bit gray by hand", [&] { return grayTiff(11, 5, 16, {samples16}); },
         fromSamples16, 11, 5},
        {"TIFF, 1-bit", [&] { return encode(mono, "tiff"); }, [&] { return expectedLevels(mono); },
         37, 23},
        {"GIF", [&] { return gif(300, 5, gifColours, gifIndices); },
         [&] {
             std::vector<int> e;
             for (std::uint8_t i : gifIndices) {
                 const QRgb c = gifColours[i];
                 e.push_back((qRed(c) + qGreen(c) + qBlue(c)) / 3);
             }
             return e;
         },
         300, 5},
        {"WebP, lossless", [&] { return encode(colour, "webp", 100); },
         [&] { return expectedLevels(colour); }, 37, 23},
        {"PPM", [&] { return encode(colour, "ppm"); }, [&] { return expectedLevels(colour); }, 37,
         23},
        {"PGM", [&] { return encode(gray, "pgm"); }, [&] { return expectedLevels(gray); }, 37, 23},
        {"PGM, 16-bit", [&] { return pgm(11, 5, 65535, samples16); }, fromSamples16, 11, 5},
        {"PGM, 8-bit by hand", [&] { return pgm(11, 5, 255, samples8); },
         [&] { return std::vector<int>(samples8.begin(), samples8.end()); }, 11, 5},
        {"PGM, wider than Qt's reader takes", [&] { return pgm(40000, 2, 255, wide); },
         [&] { return std::vector<int>(wide.begin(), wide.end()); }, 40000, 2},
        {"PGM, 4-bit samples", [&] { return pgm(11, 5, 15, std::vector<std::uint16_t>(55, 7)); },
         [] { return std::vector<int>(55, 119); }, 11, 5},
        {"PPM, 16-bit, plain text",
         [] {
             const std::string text = "P3 2 1 1000\n0 1 2  999 1000 998\n";
             return Bytes(text.begin(), text.end());
         },
         [] {
             return std::vector<int>{(0 + 1 + 2) / 3, (999 + 1000 + 998) / 3};
         },
         2, 1},
        {"PBM", [&] { return encode(mono, "pbm"); }, [&] { return expectedLevels(mono); }, 37, 23},
    };
    for (const Made& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const SourcePicture picture = readPicture(ByteSource(c.bytes()), ReadOptions{});
            EXPECT_EQ(picture.width(), c.width);
            EXPECT_EQ(picture.height(), c.height);
            EXPECT_EQ(levelsOf(picture), c.expected());
            if (!picture.isDeep()) {
                EXPECT_EQ(picture.gray.table, identityTable());
            }
            const PictureInfo info = readPictureInfo(ByteSource(c.bytes()));
            EXPECT_EQ(info.width, c.width);
            EXPECT_EQ(info.height, c.height);
        } catch (const PictureError& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(PictureReader, LossyFormatsGiveTheGrayRuleOfTheirDecodedColours) {
    using namespace fixtures;
    const QImage colour = colourPattern(37, 23), gray = grayPattern(37, 23);
    const Made cases[] = {
        {"JPEG, colour", [&] { return encode(colour, "jpeg", 80); }, nullptr, 37, 23},
        {"JPEG, gray", [&] { return encode(gray, "jpeg", 80); }, nullptr, 37, 23},
        {"WebP, lossy", [&] { return encode(colour, "webp", 50); }, nullptr, 37, 23},
    };
    for (const Made& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.bytes();
        const GrayPicture picture = decode(bytes);
        EXPECT_EQ(levelsOf(picture), expectedLevels(decodedByQt(bytes)));
    }
}

TEST(PictureReader, StoredOrientationStandsThePictureUpright) {
    const Bytes plain = fixtures::encode(fixtures::colourPattern(13, 6), "jpeg", 90);
    for (unsigned orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("EXIF orientation " + std::to_string(orientation));
        const Bytes bytes = fixtures::withExifOrientation(plain, orientation);
        const QImage upright = decodedByQt(bytes);
        const GrayPicture picture = decode(bytes);
        EXPECT_EQ(picture.width, orientation >= 5 ? 6 : 13);
        EXPECT_EQ(picture.width, upright.width());
        EXPECT_EQ(picture.height, upright.height());
        EXPECT_EQ(levelsOf(picture), expectedLevels(upright));
        EXPECT_EQ(readPictureInfo(ByteSource(bytes)).width, picture.width);
    }
}

// Large enough that the JPEG is decoded in bands.
TEST(PictureReader, LargeJpegInBandsEqualsTheWholeDecode) {
    const Bytes plain = fixtures::encode(fixtures::colourPattern(4200, 4100), "jpeg", 70);
    for (unsigned orientation : {1u, 6u}) {
        SCOPED_TRACE("EXIF orientation " + std::to_string(orientation));
        const Bytes bytes = fixtures::withExifOrientation(plain, orientation);
        EXPECT_EQ(levelsOf(decode(bytes)), expectedLevels(decodedByQt(bytes)));
    }
}

TEST(PictureReader, MultiPageTiffOpensItsFirstPage) {
    const std::vector<std::uint16_t> first{0, 10, 20, 30, 40, 50}, second(6, 200);
    const GrayPicture picture = decode(fixtures::grayTiff(3, 2, 8, {first, second}));
    EXPECT_EQ(levelsOf(picture), std::vector<int>(first.begin(), first.end()));
}

// Signed TIFF samples are values in their own units, the negative ones darkest; a file whose
// offset arrays list fewer strips than it has is refused, not filled in.
TEST(PictureReader, SignedTiffSamplesKeepTheirValuesAndShortStripArraysAreRefused) {
    using namespace fixtures;
    const std::vector<int> values{-32768, -1000, -1, 0, 1, 1000, 32767, 5};
    for (const int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        std::vector<int> v = values;
        if (bits == 8)
            for (int& x : v) x = std::clamp(x, -128, 127);
        ReadOptions options;
        const SourcePicture p = readPicture(ByteSource(stripTiff(4, 2, bits, 2, v, 1)), options);
        EXPECT_EQ(p.scale.depth, SampleDepth::Float);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(p.scale.valueOf(p.level(i % 4, i / 4)), v[static_cast<std::size_t>(i)]) << i;
    }
    const std::vector<int> ramp{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(levelsOf(decode(stripTiff(3, 4, 8, 1, ramp, 1))),
              std::vector<int>(ramp.begin(), ramp.end()));
    try {
        (void)decode(stripTiff(3, 4, 8, 1, ramp, 1, 2));
        ADD_FAILURE() << "opened";
    } catch (const PictureError& e) {
        EXPECT_NE(std::string(e.what()).find("4 strips"), std::string::npos) << e.what();
    }
}

TEST(PictureReader, CutOrCorruptFilesAreRefusedWithTheDecodersReason) {
    using namespace fixtures;
    const QImage colour = colourPattern(64, 48);
    std::vector<std::uint16_t> samples(64 * 48, 99);
    std::vector<QRgb> colours(256, qRgb(1, 2, 3));
    std::vector<std::uint8_t> indices(64 * 48, 7);
    struct Case {
        const char* name;
        Bytes whole;
        double kept;  // the share of the file left
    };
    Bytes corruptJpeg = encode(colour, "jpeg", 90);
    for (std::size_t i = corruptJpeg.size() / 2; i < corruptJpeg.size() - 2; ++i) {
        if (corruptJpeg[i] != 0xFF && corruptJpeg[i - 1] != 0xFF) corruptJpeg[i] = 0xFF;
    }
    const Case cases[] = {
        {"PNG", encode(colour, "png"), 0.6},
        {"JPEG", encode(colour, "jpeg", 90), 0.6},
        {"JPEG, corrupt data", corruptJpeg, 1.0},
        {"TIFF by Qt", encode(colour, "tiff"), 0.6},
        {"TIFF, directory first", grayTiff(64, 48, 8, {samples}), 0.6},
        {"GIF", gif(64, 48, colours, indices), 0.6},
        {"WebP", encode(colour, "webp", 80), 0.6},
        {"PPM", encode(colour, "ppm"), 0.6},
        {"PGM", pgm(64, 48, 255, samples), 0.6},
        {"PGM, 16-bit", pgm(64, 48, 65535, samples), 0.6},
        {"PBM", encode(colour.convertToFormat(QImage::Format_Mono), "pbm"), 0.6},
        {"PNG, header only", encode(colour, "png"), 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kept = static_cast<std::ptrdiff_t>(static_cast<double>(c.whole.size()) * c.kept);
        const Bytes cut(c.whole.begin(), c.whole.begin() + kept);
        try {
            (void)decode(cut);
            ADD_FAILURE() << "opened";
        } catch (const PictureError& e) {
            const std::string why = e.what();
            EXPECT_GT(why.size(), 20u) << why;
        }
    }
}

// Every refusal says its kind beside its words, also one made in the decoder program (FITS).
TEST(PictureReader, RefusalsSayTheirKind) {
    using namespace fixtures;
    const QImage colour = colourPattern(64, 48);
    const std::vector<std::uint16_t> samples(64 * 48, 99);
    const auto cut = [](const Bytes& whole, double kept) {
        return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(
                                                        static_cast<double>(whole.size()) * kept));
    };
    fits_fixture::Bytes fits;
    fits_fixture::appendHdu(fits, fits_fixture::imageCards(true, 16, {64, 48}),
                            fits_fixture::Bytes(64 * 48 * 2, 1));
    TempFolder dir;
    testing_support::writeFile(dir / "a.png", encode(colour, "png"));
    struct Case {
        const char* name;
        std::function<void()> read;
        ErrorKind kind;
    };
    const MemoryLimit small{1024, "--max-memory"};
    ReadOptions secondPage;
    secondPage.page = 1;
    const Case cases[] = {
        {"cut PGM", [&] { (void)decode(cut(pgm(64, 48, 255, samples), 0.6)); },
         ErrorKind::Truncated},
        {"cut 16-bit PGM", [&] { (void)decode(cut(pgm(64, 48, 65535, samples), 0.6)); },
         ErrorKind::Truncated},
        {"cut BMP", [&] { (void)decode(cut(encode(colour, "bmp"), 0.6)); }, ErrorKind::Truncated},
        {"cut TIFF", [&] { (void)decode(cut(grayTiff(64, 48, 8, {samples}), 0.6)); },
         ErrorKind::Truncated},
        {"cut FITS, in the decoder program", [&] { (void)decode(cut(fits, 0.6)); },
         ErrorKind::Truncated},
        {"no picture", [&] { (void)decode(Bytes(200, 'x')); }, ErrorKind::Unsupported},
        {"a page a PNG has not",
         [&] { (void)readPicture(ByteSource(encode(colour, "png")), secondPage); },
         ErrorKind::Unsupported},
        {"over the limit", [&] { (void)decode(encode(colour, "png"), small); },
         ErrorKind::TooLarge},
        {"a claim past memory", [&] { (void)decode(pngClaiming(100000, 100000)); },
         ErrorKind::TooLarge},
        {"missing", [&] { (void)readGray(dir / "missing.png"); }, ErrorKind::CannotRead},
        {"a folder", [&] { (void)readGray(dir.path()); }, ErrorKind::CannotRead},
        {"impossible PNM maximum", [&] { (void)decode(pgm(4, 4, 0, samples)); },
         ErrorKind::Corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.read();
            ADD_FAILURE() << "opened";
        } catch (const PictureError& e) {
            EXPECT_EQ(errorKindName(e.kind()), errorKindName(c.kind)) << "[" << e.what() << "]";
        }
    }
}

TEST(PictureReader, HugeClaimIsRefusedBeforeDecoding) {
    const Bytes bomb = fixtures::pngClaiming(100000, 100000);
    ASSERT_LT(bomb.size(), 100u);
    test::gLargestAllocation = 0;
    try {
        (void)decode(bomb);
        ADD_FAILURE() << "opened";
    } catch (const PictureError& e) {
        EXPECT_NE(std::string(e.what()).find("100000 x 100000"), std::string::npos) << e.what();
    }
    EXPECT_LT(test::gLargestAllocation, std::size_t{64} << 20);
    // The facts alone are still there to see.
    const PictureInfo info = readPictureInfo(ByteSource(fixtures::pngClaiming(300, 200)));
    EXPECT_EQ(info.format, PictureFormat::Png);
    EXPECT_EQ(info.width, 300);
    EXPECT_EQ(info.height, 200);
}

// Within the limit, but the data of not even one row: refused before the 144 MB of gray levels.
TEST(PictureReader, SizeWithoutPixelsIsRefusedBeforeThePictureIsMade) {
    const Bytes claim = fixtures::pngClaiming(12000, 12000);
    test::gLargestAllocation = 0;
    EXPECT_THROW((void)decodeGray(claim, MemoryLimit{std::uint64_t{1} << 30, {}}), PictureError);
    EXPECT_LT(test::gLargestAllocation, std::size_t{64} << 20);
}

// A whole file whose first frame's LZW data ends at once: Qt would show 4000 x 4000 pixels of
// background as a picture.
TEST(PictureReader, GifFrameWithTooLittleDataIsRefused) {
    const Bytes gif{'G',  'I', 'F',  '8',  '9',  'a',  0xA0, 0x0F, 0xA0, 0x0F,
                    0x80, 0,   0,                                            // 4000 x 4000
                    0,    0,   0,    0xFF, 0xFF, 0xFF,                       // 2 colours
                    0x2C, 0,   0,    0,    0,    0xA0, 0x0F, 0xA0, 0x0F, 0,  // the frame: all of it
                    2,    1,   0x2C, 0,  // code size 2; one byte: a clear code, an end code
                    0x3B};
    try {
        (void)decode(gif);
        ADD_FAILURE() << "opened";
    } catch (const PictureError& e) {
        EXPECT_NE(std::string(e.what()).find("16000000 pixels"), std::string::npos) << e.what();
    }
}

// 1024 x 768: 768 KB of gray levels, 2.25 MB for WebP's decoder, which makes the whole colour
// picture.
TEST(PictureReader, DecoderOverTheLimitNamesTheLimit) {
    const Bytes png = fixtures::encode(fixtures::colourPattern(1024, 768), "webp", 100);
    try {
        (void)decodeGray(png, MemoryLimit{std::uint64_t{2} << 20, "--max-memory"});
        ADD_FAILURE() << "opened";
    } catch (const PictureError& e) {
        EXPECT_NE(std::string(e.what()).find("limit of 2.0 MB (--max-memory)"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(decodeGray(png, MemoryLimit{std::uint64_t{4} << 20, "--max-memory"}).width, 1024);
}

TEST(PictureReader, ImpossiblePnmHeadersAreRefusedWithTheirFault) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"P5\n3 2\n0\n", "maximum sample value 0"},
        {"P2\n3 2\n70000\n", "maximum sample value 70000"},
        {"P6\n0 2\n255\n", "0 x 2 pixels"},
        {"P5\n1234567890 2\n255\n", "width is too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes bytes(c.text, c.text + std::strlen(c.text));
        for (const bool info : {false, true}) {
            try {
                if (info) {
                    (void)readPictureInfo(ByteSource(bytes));
                } else {
                    (void)decode(bytes);
                }
                ADD_FAILURE() << "opened";
            } catch (const PictureError& e) {
                EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            }
        }
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// In a child process: reads `file` with the address space cut to what is mapped plus 256 MB, and
// exits 0 when the reader refuses it for want of memory.
[[noreturn]] void readWithLittleAddressSpace(const std::filesystem::path& file) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    const rlim_t room =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(getpagesize()) + (rlim_t{256} << 20);
    const rlimit space{room, room};
    if (pages == 0 || setrlimit(RLIMIT_AS, &space) != 0) std::_Exit(5);
    int status = 4;
    try {
        (void)readGray(file, MemoryLimit{std::uint64_t{1} << 40, "--max-memory"});
    } catch (const PictureError& e) {
        status = std::string(e.what()).find("not enough memory") != std::string::npos ? 0 : 2;
    } catch (...) {
        status = 3;
    }
    // A death test run afresh made its own folder, whose destructor _Exit skips.
    std::error_code ec;
    std::filesystem::remove_all(file.parent_path(), ec);
    std::_Exit(status);
}
#endif

// A PNM whose picture fits the limit but not the memory there is: refused with a reason, as every
// reader refuses it, not a raw std::bad_alloc. The file is sparse, and the memory is taken away
// in a child process (address space of its own plus 256 MB), so the test costs neither.
TEST(PictureReader, PnmTooLargeForTheMemoryIsRefusedWithAReason) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator reports, rather than fails, an allocation "
                    "the address space cannot hold";
#else
    TempFolder dir;
    const std::filesystem::path file = dir / "huge.pgm";
    const std::string header = "P5\n40000 40000\n255\n";
    testing_support::writeFile(file, Bytes(header.begin(), header.end()));
    std::filesystem::resize_file(file, header.size() + std::uint64_t{40000} * 40000);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readWithLittleAddressSpace(file), testing::ExitedWithCode(0), "");
#endif
}

TEST(PictureReader, FormatComesFromTheContentNotTheName) {
    TempFolder dir;
    const QImage colour = fixtures::colourPattern(5, 4);
    const Bytes png = fixtures::encode(colour, "png");
    const Bytes bmp = fixtures::encode(colour, "bmp");
    testing_support::writeFile(dir / "png-named.bmp", png);
    testing_support::writeFile(dir / "bmp-named.png", bmp);
    testing_support::writeFile(dir / "no-extension", png);
    testing_support::writeFile(dir / "text.png", {'h', 'e', 'l', 'l', 'o'});
    for (const char* name : {"png-named.bmp", "bmp-named.png", "no-extension"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(levelsOf(readGray(dir / name)), expectedLevels(colour));
    }
    EXPECT_EQ(readPictureInfo(ByteSource(dir / "bmp-named.png")).format, PictureFormat::Bmp);
    EXPECT_EQ(readPictureInfo(ByteSource(dir / "png-named.bmp")).format, PictureFormat::Png);
    for (const char* name : {"text.png", "missing.png"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW((void)readGray(dir / name), PictureError);
    }
    try {
        (void)readGray(dir / "missing.png");
    } catch (const PictureError& e) {
        EXPECT_NE(std::string(e.what()).find("missing.png"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace greyloom
