// The memory limit on decoded pictures: sizes as users write them, the refusal's text, and the
// reader refusing a small file that describes a huge picture before it allocates the picture.

#include "picture/memory_limit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "allocation_watch.hpp"
#include "bmp_builder.hpp"
#include "file_test_support.hpp"
#include "io/bmp/bmp_reader.hpp"

namespace greyloom {
namespace {

using namespace testing_support;

constexpr std::uint64_t KB = 1024, MB = KB * KB, GB = MB * KB;

TEST(MemoryLimit, SizesParseWithBinarySuffixes) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> bytes;
    };
    const Case cases[] = {
        {"1", 1},
        {"1048576", MB},
        {"512K", 512 * KB},
        {"512k", 512 * KB},
        {"64M", 64 * MB},
        {"8G", 8 * GB},
        {"8GB", 8 * GB},
        {"8GiB", 8 * GB},
        {"8gib", 8 * GB},
        {"1T", 1024 * GB},
        {"100B", 100},
        {"16E", std::nullopt},  // 2^64: does not fit
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::nullopt},
        {"0", std::nullopt},
        {"0G", std::nullopt},
        {"", std::nullopt},
        {"G", std::nullopt},
        {"-1G", std::nullopt},
        {"1.5G", std::nullopt},
        {"8 G", std::nullopt},
        {"8X", std::nullopt},
        {"8GG", std::nullopt},
        {"8Gb2", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseByteSize(c.text), c.bytes);
    }
}

TEST(MemoryLimit, SizesReadWithOneDecimal) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {MB - 1, "1.0 MB"},  // 1023.999 KB rounds up to the next unit, not to "1024.0 KB"
        {65536ull * 65519, "4.0 GB"},
        {2 * GB, "2.0 GB"},
        {std::numeric_limits<std::uint64_t>::max(), "16.0 EB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(byteSizeText(c.bytes), c.text);
    }
}

TEST(MemoryLimit, PicturesAreMeasuredWithTheirRowPadding) {
    const MemoryLimit limit{12, "--max-memory"};
    EXPECT_NO_THROW(checkPictureFits(3, 3, limit));  // 3 rows of 4 bytes
    EXPECT_NO_THROW(checkPictureFits(4, 3, limit));
    EXPECT_THROW(checkPictureFits(5, 3, limit), PictureError);  // 3 rows of 8 bytes
    EXPECT_THROW(checkPictureFits(3, 4, limit), PictureError);
    // Sizes no machine has do not wrap around to small ones.
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    EXPECT_THROW(checkPictureFits(huge, 1, limit), PictureError);
    EXPECT_THROW(checkPictureFits(huge / 2, huge / 2, limit), PictureError);
}

TEST(MemoryLimit, TheDefaultIsHalfThePhysicalMemory) {
    ASSERT_GT(physicalMemoryBytes(), 0u);
    const MemoryLimit limit = defaultMemoryLimit();
    EXPECT_EQ(limit.bytes, physicalMemoryBytes() / 2);
    EXPECT_EQ(limit.setting, "--max-memory");
}

Bytes deltaFile(std::int32_t width, std::int32_t height, std::size_t codes) {
    return rle8DeltaBmp(width, height, codes).build();
}

TEST(MemoryLimit, AHugePictureFromASmallFileIsRefusedBeforeItIsAllocated) {
    // 4 MB of deltas for a picture of 65,536 x 65,519 pixels: 4.0 GB of gray levels.
    TempFolder dir;
    writeFile(dir / "deltas.bmp", deltaFile(65536, 65519, 1'048'000));
    ASSERT_LT(std::filesystem::file_size(dir / "deltas.bmp"), 4 * MB + 1);
    for (const std::uint64_t limit : {std::uint64_t{2 * GB}, std::uint64_t{65536ull * 65519 - 1}}) {
        SCOPED_TRACE(limit);
        test::gLargestAllocation = 0;
        try {
            readBmpAsGray(dir / "deltas.bmp", MemoryLimit{limit, "--max-memory"});
            ADD_FAILURE() << "decoded";
        } catch (const PictureError& e) {
            const std::string expected =
                "a picture of 65536 x 65519 pixels needs 4.0 GB; the limit is " +
                byteSizeText(limit) + " (--max-memory)";
            EXPECT_EQ(e.what(), expected);
        }
        // Nothing near the picture's size was asked for: only the reader's window.
        EXPECT_LT(test::gLargestAllocation, 1 * MB);
    }
}

TEST(MemoryLimit, TheSamePictureOpensWhenTheLimitAllowsIt) {
    // The same kind of file, small enough for a test machine: 8192 x 8191 pixels, 64 MB.
    const Bytes file = deltaFile(8192, 8191, 20'000);
    const std::uint64_t needed = 8192ull * 8191;
    const MemoryLimit exact{needed, "--max-memory"};
    const GrayPicture picture = decodeBmpAsGray(file, exact);
    ASSERT_EQ(picture.width, 8192);
    ASSERT_EQ(picture.height, 8191);
    EXPECT_EQ(picture.row(0)[0], 90);
    EXPECT_EQ(picture.row(8190)[8191], 90);

    const MemoryLimit tooSmall{needed - 1, "the memory limit"};
    try {
        decodeBmpAsGray(file, tooSmall);
        ADD_FAILURE() << "decoded";
    } catch (const PictureError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "a picture of 8192 x 8191 pixels needs 64.0 MB; the limit is 64.0 MB (the memory "
                  "limit)");
    }
}

}  // namespace
}  // namespace greyloom
