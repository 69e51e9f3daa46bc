// The reader built with a 1 KiB read window (tests/CMakeLists.txt): every file of more than a
// kilobyte is then read in several windows, with rows converted in pieces and RLE streams
// refilled mid-code, and must give exactly what reading the same bytes from memory gives.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bmp_builder.hpp"
#include "file_test_support.hpp"
#include "io/bmp/bmp_reader.hpp"
#include "io/files/byte_source.hpp"

namespace greyloom {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

static_assert(ByteSource::kFileWindowBytes == 1024, "this test needs the small read window");

// What reading gives: the picture, or the reason it was refused.
struct Outcome {
    std::string error;
    GrayPicture picture;
};

template <typename Read>
Outcome outcomeOf(Read&& read) {
    Outcome o;
    try {
        o.picture = read();
    } catch (const PictureError& e) {
        o.error = e.what();
    }
    return o;
}

// Returns the reason the file was refused, or "" when it decoded.
std::string expectSameFromFileAndMemory(const fs::path& file) {
    const Bytes bytes = readFile(file);
    const Outcome fromFile = outcomeOf([&] { return readBmpAsGray(file); });
    const Outcome fromMemory = outcomeOf([&] { return decodeBmpAsGray(bytes); });
    EXPECT_EQ(fromFile.error.empty(), fromMemory.error.empty())
        << "file: " << fromFile.error << "; memory: " << fromMemory.error;
    EXPECT_EQ(fromFile.picture.width, fromMemory.picture.width);
    EXPECT_EQ(fromFile.picture.height, fromMemory.picture.height);
    EXPECT_TRUE(fromFile.picture.levels == fromMemory.picture.levels);
    return fromMemory.error;
}

TEST(ReadWindow, EveryCorpusFileReadsAlikeFromAFileAndFromMemory) {
    const fs::path suite = GREYLOOM_BMPSUITE_DIR;
    if (!fs::is_directory(suite)) GTEST_SKIP() << "the BMP Suite is not at " << suite;
    std::size_t larger = 0;
    for (const char* folder : {"g", "q", "b"}) {
        for (const auto& entry : fs::directory_iterator(suite / folder)) {
            if (entry.path().extension() != ".bmp") continue;
            SCOPED_TRACE(entry.path().string());
            if (entry.file_size() > 4 * ByteSource::kFileWindowBytes) ++larger;
            (void)expectSameFromFileAndMemory(entry.path());
        }
    }
    EXPECT_GT(larger, 50u) << "too few files take several windows";
}

// An RLE8 picture whose codes straddle every window boundary: literals of 255 indices and runs,
// rows ended by end-of-line codes, so that a 2-byte code or a literal's bytes are cut by a
// refill at every offset.
Bytes longRle8(std::uint32_t width, std::uint32_t height) {
    Bytes stream;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint32_t x = 0;
        while (x < width) {
            const std::uint32_t n = std::min<std::uint32_t>(width - x, 3 + (x * 7 + y) % 253);
            if ((x + y) % 3 == 0 && n >= 3) {
                stream.push_back(0);
                stream.push_back(static_cast<std::uint8_t>(n));
                for (std::uint32_t k = 0; k < n; ++k) {
                    stream.push_back(static_cast<std::uint8_t>((x + k + y) % 4));
                }
                if (n % 2 != 0) stream.push_back(0);
            } else {
                stream.push_back(static_cast<std::uint8_t>(n));
                stream.push_back(static_cast<std::uint8_t>(y % 4));
            }
            x += n;
        }
        stream.insert(stream.end(), {0, 0});
    }
    stream.insert(stream.end(), {0, 1});
    Bmp bmp;
    bmp.width = static_cast<std::int32_t>(width);
    bmp.height = static_cast<std::int32_t>(height);
    bmp.bits = 8;
    bmp.compression = 1;  // RLE8
    bmp.resolution = 0;
    bmp.colorsUsed = 4;
    bmp.palette = {{0, 0, 0}, {90, 90, 90}, {170, 170, 170}, {255, 255, 255}};
    bmp.pixels = std::move(stream);
    return bmp.build();
}

// A 24-bit picture whose rows are several windows long, so each row is converted in pieces.
Bytes wideRgb(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t stride = (width * 3 + 3) & ~3u;
    Bmp bmp;
    bmp.width = static_cast<std::int32_t>(width);
    bmp.height = static_cast<std::int32_t>(height);
    bmp.resolution = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t k = 0; k < stride; ++k) {
            bmp.pixels.push_back(k < width * 3 ? static_cast<std::uint8_t>(k * 13 + y * 7) : 0);
        }
    }
    return bmp.build();
}

TEST(ReadWindow, PicturesLongerThanTheWindowReadAlike) {
    TempFolder dir;
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"rle8.bmp", longRle8(1000, 40)},
        {"rle8-narrow.bmp", longRle8(37, 300)},
        {"wide.bmp", wideRgb(1111, 5)},
        {"narrow.bmp", wideRgb(3, 900)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.file.size(), 4 * ByteSource::kFileWindowBytes);
        writeFile(dir / c.name, c.file);
        EXPECT_EQ(expectSameFromFileAndMemory(dir / c.name), "");
        // And cut short at every few hundred bytes: refused alike, or decoded alike.
        for (std::size_t cut = 60; cut < c.file.size(); cut += 397) {
            SCOPED_TRACE(cut);
            writeFile(dir / "cut.bmp",
                      Bytes(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(cut)));
            (void)expectSameFromFileAndMemory(dir / "cut.bmp");
        }
    }
}

}  // namespace
}  // namespace greyloom
