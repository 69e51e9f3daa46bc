// The BMP reader on several threads: whatever the number of bands, a picture decodes to the same
// levels and a fault is reported with the same text as on one thread; progress and cancel work
// on every path.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_test_support.hpp"
#include "io/bmp/bmp_reader.hpp"
#include "picture/parallel.hpp"

namespace greyloom {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

const fs::path kSuite = GREYLOOM_BMPSUITE_DIR;

// The thread limit for one scope; the default again afterwards.
class Threads {
  public:
    explicit Threads(unsigned n) { setThreadLimit(n); }
    ~Threads() { setThreadLimit(0); }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;
};

// What a read gives: the picture, or the fault's text.
struct Outcome {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> levels;
    std::string fault;
};

void expectSame(const Outcome& one, const Outcome& many) {
    EXPECT_EQ(many.fault, one.fault);
    EXPECT_EQ(many.width, one.width);
    EXPECT_EQ(many.height, one.height);
    EXPECT_TRUE(many.levels == one.levels) << "the levels differ";
}

template <typename Read>
Outcome outcomeOf(Read&& read) {
    Outcome o;
    try {
        const GrayPicture p = read();
        o.width = p.width;
        o.height = p.height;
        o.levels = p.levels;
    } catch (const PictureError& e) {
        o.fault = e.what();
    }
    return o;
}

// One thread, as the reader is used by default; and many threads with every picture, however
// small, cut into bands of a row or more.
Outcome readFile(const fs::path& file, bool bands) {
    const Threads threads(bands ? 7 : 1);
    ReadOptions options;
    if (bands) options.parallelPixels = 1;
    return outcomeOf([&] { return readBmpAsGray(file, options); });
}

Outcome decodeBytes(const Bytes& bytes, bool bands) {
    const Threads threads(bands ? 7 : 1);
    ReadOptions options;
    if (bands) options.parallelPixels = 1;
    return outcomeOf([&] { return decodeBmpAsGray(bytes, options); });
}

TEST(BmpBands, EveryCorpusFileReadsTheSameOnManyThreads) {
    if (!fs::exists(kSuite / "INDEX.tsv")) GTEST_SKIP() << "the BMP Suite is not at " << kSuite;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kSuite)) {
        if (entry.path().extension() != ".bmp") continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        const Outcome one = readFile(entry.path(), false);
        expectSame(one, readFile(entry.path(), true));
        expectSame(one, decodeBytes(testing_support::readFile(entry.path()), true));
    }
    EXPECT_GT(files, 50);
}

// A BMP with a 40-byte header (52 with the masks of 16 and 32 bits) of any uncompressed form,
// whose pixel bytes are noise.
Bytes noiseBmp(std::uint32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t seed) {
    const bool masks = bits == 16 || bits == 32;
    const std::uint32_t palette = bits <= 8 ? 1u << bits : 0;
    const std::uint32_t stride = (width * bits + 31) / 32 * 4;
    const std::uint32_t rows = static_cast<std::uint32_t>(height < 0 ? -height : height);
    const std::uint32_t offset = 14 + 40 + (masks ? 12 : 0) + 4 * palette;
    Bytes b{'B', 'M'};
    put32(b, offset + stride * rows);
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, width);
    put32(b, static_cast<std::uint32_t>(height));
    put16(b, 1);
    put16(b, bits);
    put32(b, masks ? 3 : 0);
    for (int i = 0; i < 5; ++i) put32(b, 0);
    if (bits == 16) {  // 5-6-5
        put32(b, 0xF800);
        put32(b, 0x07E0);
        put32(b, 0x001F);
    } else if (bits == 32) {  // 10-10-10, scaled channels
        put32(b, 0x3FF00000);
        put32(b, 0x000FFC00);
        put32(b, 0x000003FF);
    }
    std::uint32_t state = seed * 2654435761u + 1;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<std::uint8_t>(state >> 11);
    };
    for (std::uint32_t i = 0; i < palette; ++i) {
        for (int c = 0; c < 4; ++c) b.push_back(next());
    }
    for (std::uint64_t i = 0; i < std::uint64_t{stride} * rows; ++i) b.push_back(next());
    return b;
}

TEST(BmpBands, OddSizesReadTheSameOnManyThreads) {
    struct Size {
        std::uint32_t width;
        std::int32_t height;
    };
    // Heights that 7 bands do not divide, top-down ones, and rows longer than a read window.
    const Size sizes[] = {{1, 1}, {3, 2}, {13, 7}, {1001, 61}, {37, -23}, {90001, 5}};
    const std::uint16_t forms[] = {1, 2, 4, 8, 16, 24, 32};
    TempFolder dir;
    std::uint32_t seed = 0;
    for (const Size& size : sizes) {
        for (const std::uint16_t bits : forms) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", " +
                         std::to_string(bits) + " bits");
            const Bytes bytes = noiseBmp(size.width, size.height, bits, ++seed);
            writeFile(dir / "p.bmp", bytes);
            const Outcome one = readFile(dir / "p.bmp", false);
            EXPECT_EQ(one.fault, "");
            expectSame(one, readFile(dir / "p.bmp", true));
            expectSame(one, decodeBytes(bytes, true));
        }
    }
}

TEST(BmpBands, FaultInTheFirstOrLastBandReadsAsOnOneThread) {
    // 24 bits, 64 x 64: rows of 192 bytes, the first stored row is the bottom one.
    const Bytes whole = noiseBmp(64, 64, 24, 99);
    struct Case {
        const char* where;
        std::size_t keep;  // bytes of the file kept
    };
    const Case cases[] = {
        {"in the first band", 54 + 100},
        {"in the last band", whole.size() - 5},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep));
        writeFile(dir / "cut.bmp", cut);
        const Outcome one = readFile(dir / "cut.bmp", false);
        EXPECT_NE(one.fault.find("truncated"), std::string::npos) << one.fault;
        expectSame(one, readFile(dir / "cut.bmp", true));
        expectSame(one, decodeBytes(cut, true));
    }
}

// An RLE8 picture of `rows` rows of 200 pixels, each row one run and a literal.
Bytes rle8Bmp(std::uint32_t rows) {
    Bytes stream;
    for (std::uint32_t y = 0; y < rows; ++y) {
        stream.insert(stream.end(), {100, static_cast<std::uint8_t>(y)});
        stream.insert(stream.end(), {0, 100});
        for (std::uint32_t x = 0; x < 100; ++x) stream.push_back(static_cast<std::uint8_t>(x ^ y));
        stream.insert(stream.end(), {0, 0});
    }
    stream.insert(stream.end(), {0, 1});
    const std::uint32_t offset = 14 + 40 + 1024;
    Bytes b{'B', 'M'};
    put32(b, offset + static_cast<std::uint32_t>(stream.size()));
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, 200);
    put32(b, rows);
    put16(b, 1);
    put16(b, 8);
    put32(b, 1);
    put32(b, static_cast<std::uint32_t>(stream.size()));
    for (int i = 0; i < 4; ++i) put32(b, 0);
    for (std::uint32_t i = 0; i < 256; ++i) put32(b, i * 0x010101u);
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

TEST(BmpBands, ProgressReachesTheTotalAndCancelStopsTheRead) {
    struct Case {
        const char* form;
        Bytes bytes;
    };
    const Case cases[] = {
        {"24 bits", noiseBmp(1500, 900, 24, 5)},
        {"8 bits", noiseBmp(1500, 900, 8, 6)},
        {"RLE8", rle8Bmp(3000)},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        writeFile(dir / "p.bmp", c.bytes);
        for (const unsigned threads : {1u, 6u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const Threads limit(threads);
            ReadProgress progress;
            ReadOptions options;
            options.progress = &progress;
            const GrayPicture picture = readBmpAsGray(dir / "p.bmp", options);
            EXPECT_GT(progress.total.load(), 0u);
            EXPECT_EQ(progress.done.load(), progress.total.load());

            const std::atomic<bool> cancel{true};
            options.cancel = &cancel;
            EXPECT_THROW(readBmpAsGray(dir / "p.bmp", options), ReadCancelled);
        }
    }
}

}  // namespace
}  // namespace greyloom
