#include "io/writers/bmp_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "bmp_builder.hpp"
#include "file_test_support.hpp"
#include "io/bmp/bmp_reader.hpp"

namespace greyloom {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

GrayPicture makePicture(std::int32_t width, std::int32_t height) {
    GrayPicture p;
    p.width = width;
    p.height = height;
    p.levels.assign(p.stride() * static_cast<std::size_t>(height), 0);
    for (std::int32_t r = 0; r < height; ++r) {
        for (std::int32_t x = 0; x < width; ++x) {
            p.row(r)[x] = static_cast<std::uint8_t>(r * 37 + x * 11 + 5);
        }
    }
    return p;
}

TEST(BmpWriter, ExactBytesOfASmallPicture) {
    GrayPicture p;
    p.width = 3;
    p.height = 2;
    p.levels = {10, 20, 30, 0,   // top row, padded to 4
                40, 50, 60, 0};  // bottom row
    // Distinct channels show their order; the writer stores the table as it is given.
    for (std::size_t i = 0; i < 256; ++i) {
        p.table[i] = ColorEntry{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i ^ 0x5a),
                                static_cast<std::uint8_t>(255 - i), 0};
    }
    TempFolder dir;
    writeGrayBmp(dir / "small.bmp", p);

    const Bytes expected = gray8Bmp({{10, 20, 30}, {40, 50, 60}}, p.table).build();
    EXPECT_EQ(readFile(dir / "small.bmp"), expected);
}

TEST(BmpWriter, FileSizeFollowsTheFourByteStride) {
    struct Case {
        std::int32_t width, height;
        std::uint32_t fileSize;
    };
    const Case cases[] = {{1, 1, 1082}, {2, 1, 1082}, {4, 1, 1082},
                          {5, 1, 1086}, {3, 3, 1090}, {8, 2, 1094}};
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const GrayPicture p = makePicture(c.width, c.height);
        writeGrayBmp(dir / "out.bmp", p);
        const Bytes bytes = readFile(dir / "out.bmp");
        ASSERT_EQ(bytes.size(), c.fileSize);
        EXPECT_EQ(get32(bytes, 2), c.fileSize);
        EXPECT_EQ(get32(bytes, 34), c.fileSize - 1078);
        // Each row: its pixels, then zeros up to the stride.
        const std::size_t stride = p.stride();
        for (std::int32_t r = 0; r < c.height; ++r) {
            const std::size_t at = 1078 + static_cast<std::size_t>(c.height - 1 - r) * stride;
            for (std::size_t x = 0; x < stride; ++x) {
                const std::uint8_t want =
                    x < static_cast<std::size_t>(c.width) ? p.row(r)[x] : std::uint8_t{0};
                ASSERT_EQ(bytes[at + x], want) << "row " << r << " byte " << x;
            }
        }
    }
}

TEST(BmpWriter, RowsStayBottomFirstAcrossLargeWrites) {
    // Taller than one batch of rows handed to the kernel.
    const GrayPicture p = makePicture(5, 2503);
    TempFolder dir;
    writeGrayBmp(dir / "tall.bmp", p);
    const Bytes bytes = readFile(dir / "tall.bmp");
    ASSERT_EQ(bytes.size(), 1078 + 8 * 2503u);
    const Bytes expectedPixels = [&] {
        Bytes b;
        for (std::int32_t r = p.height - 1; r >= 0; --r) b.insert(b.end(), p.row(r), p.row(r) + 8);
        return b;
    }();
    EXPECT_TRUE(std::equal(expectedPixels.begin(), expectedPixels.end(), bytes.begin() + 1078));
}

TEST(BmpWriter, ReadingBackGivesTheShownLevels) {
    GrayPicture p = makePicture(7, 5);
    TempFolder dir;
    writeGrayBmp(dir / "identity.bmp", p);
    const GrayPicture same = readBmpAsGray(dir / "identity.bmp");
    EXPECT_EQ(same.width, 7);
    EXPECT_EQ(same.height, 5);
    EXPECT_EQ(same.levels, p.levels);

    // With a mapping as the table, reopening makes the mapping permanent.
    for (std::size_t i = 0; i < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(i < 128 ? 0 : 255);
        p.table[i] = ColorEntry{level, level, level, 0};
    }
    writeGrayBmp(dir / "mapped.bmp", p);
    const GrayPicture mapped = readBmpAsGray(dir / "mapped.bmp");
    for (std::int32_t r = 0; r < p.height; ++r) {
        for (std::int32_t x = 0; x < p.width; ++x) {
            ASSERT_EQ(mapped.row(r)[x], p.table[p.row(r)[x]].red) << r << "," << x;
        }
    }
}

TEST(BmpWriter, PicturesWithoutAValidFileAreRefused) {
    GrayPicture tooLarge;  // 70000 x 70000 needs more than the 32-bit size fields hold
    tooLarge.width = 70000;
    tooLarge.height = 70000;
    GrayPicture incomplete = makePicture(4, 4);
    incomplete.levels.resize(12);
    struct Case {
        const char* name;
        GrayPicture picture;
        const char* reason;
    };
    const Case cases[] = {
        {"0 x 0", GrayPicture{}, "empty"},
        {"0 x 5", makePicture(0, 5), "empty"},
        {"5 x 0", makePicture(5, 0), "empty"},
        {"too large", tooLarge, "4294967295"},
        {"pixel data short", incomplete, "incomplete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        writeFile(dir / "kept.bmp", Bytes{'o', 'l', 'd'});
        for (const char* name : {"new.bmp", "kept.bmp"}) {
            try {
                writeGrayBmp(dir / name, c.picture);
                ADD_FAILURE() << "no error for " << name;
            } catch (const WriteError& e) {
                EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"kept.bmp"});
        EXPECT_EQ(readFile(dir / "kept.bmp"), (Bytes{'o', 'l', 'd'}));
    }
}

TEST(BmpWriter, FailedWriteLeavesTheFolderAsItWas) {
    struct Case {
        const char* name;
        std::function<fs::path(const TempFolder&)> prepare;  // returns the target
        bool diskFull = false;
    };
    const Bytes old{'o', 'l', 'd', ' ', 'p', 'i', 'c'};
    const Case cases[] = {
        {"read-only file",
         [&](const TempFolder& dir) {
             writeFile(dir / "out.bmp", old);
             ::chmod((dir / "out.bmp").c_str(), 0444);
             return dir / "out.bmp";
         }},
        {"missing folder", [](const TempFolder& dir) { return dir / "missing" / "out.bmp"; }},
        {"target is a folder",
         [&](const TempFolder& dir) {
             fs::create_directory(dir / "out.bmp");
             writeFile(dir / "out.bmp" / "inside", old);
             return dir / "out.bmp";
         }},
        {"disk full while writing",
         [&](const TempFolder& dir) {
             writeFile(dir / "out.bmp", old);
             return dir / "out.bmp";
         },
         true},
    };
    const GrayPicture picture = makePicture(100, 100);  // 11078 bytes, past the limit below
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path target = c.prepare(dir);
        const std::set<std::string> before = entries(dir.path());
        std::string message;
        {
            std::optional<FileSizeLimit> limit;
            if (c.diskFull) limit.emplace(4096);
            try {
                writeGrayBmp(target, picture);
            } catch (const WriteError& e) {
                message = e.what();
            }
        }
        ASSERT_FALSE(message.empty()) << "no error";
        EXPECT_NE(message.find(target.string()), std::string::npos) << message;
        EXPECT_EQ(entries(dir.path()), before) << "a temporary file was left behind";
        if (fs::is_regular_file(target)) {
            EXPECT_EQ(readFile(target), old);
        } else if (fs::is_directory(target)) {
            EXPECT_EQ(readFile(target / "inside"), old);
        }
    }
}

}  // namespace
}  // namespace greyloom
