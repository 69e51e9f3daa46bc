// A read that is cancelled stops at once, whatever the reader is doing: a progressive JPEG while
// libjpeg reads its scans in (before any row), a TIFF between its strips and tiles, a WebP while
// it decodes.

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "file_test_support.hpp"
#include "io/readers/picture_reader.hpp"
#include "library_fixtures.hpp"

namespace greyloom {
namespace {

using Clock = std::chrono::steady_clock;
using libfixtures::Bytes;

// A picture with detail everywhere, so that no decoder skips through it.
Bytes busySamples(int width, int height, int components) {
    Bytes samples(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                  static_cast<std::size_t>(components));
    std::uint32_t state = 12345;
    for (auto& s : samples) {
        state = state * 1103515245u + 12345u;
        s = static_cast<std::uint8_t>(state >> 24);
    }
    return samples;
}

struct Cancelled {
    bool stopped = false;                     // the read ended with ReadCancelled
    std::uint64_t doneAtEnd = 0;              // the progress when it ended
    std::uint64_t total = 0;                  // out of
    std::chrono::duration<double> latency{};  // from the cancel to the read's end
};

// Reads `file`, and cancels it 20 ms after it started: a progressive JPEG is then reading its
// scans in, a TIFF decoding its strips or tiles.
Cancelled cancelOnceUnderWay(const std::filesystem::path& file) {
    ReadProgress progress;
    std::atomic<bool> cancel{false};
    Cancelled result;
    Clock::time_point ended;
    std::thread reader([&] {
        ReadOptions options;
        options.progress = &progress;
        options.cancel = &cancel;
        try {
            readPicture(ByteSource(file), options);
        } catch (const ReadCancelled&) {
            result.stopped = true;
        }
        ended = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Clock::time_point asked = Clock::now();
    cancel.store(true);
    reader.join();
    result.doneAtEnd = progress.done.load();
    result.total = progress.total.load();
    result.latency = ended - asked;
    return result;
}

TEST(ReadCancel, ProgressiveJpegTiffAndWebpStopWithinAFifthOfASecond) {
    const testing_support::TempFolder dir;
    const int width = 4000, height = 3000;
    const Bytes colour = busySamples(width, height, 3);
    testing_support::writeFile(dir.path() / "progressive.jpg",
                               libfixtures::jpeg(width, height, 3, colour, 90, true));
    libfixtures::TiffForm form;
    form.samples = 3;
    form.photometric = PHOTOMETRIC_RGB;
    form.rowsPerStrip = 16;
    testing_support::writeFile(
        dir.path() / "strips.tif",
        libfixtures::tiff(dir.path() / "scratch.tif", width, height, form, colour));
    form.tile = 256;
    testing_support::writeFile(
        dir.path() / "tiles.tif",
        libfixtures::tiff(dir.path() / "scratch2.tif", width, height, form, colour));
    {
        std::uint8_t* webp = nullptr;
        const std::size_t size = WebPEncodeRGB(colour.data(), width, height, width * 3, 75, &webp);
        testing_support::writeFile(dir.path() / "lossy.webp", Bytes(webp, webp + size));
        WebPFree(webp);
    }
    for (const char* name : {"progressive.jpg", "strips.tif", "tiles.tif", "lossy.webp"}) {
        SCOPED_TRACE(name);
        const Cancelled c = cancelOnceUnderWay(dir.path() / name);
        EXPECT_TRUE(c.stopped);
        EXPECT_LT(c.doneAtEnd, c.total / 2);  // stopped early, not once all was decoded
        EXPECT_LT(c.latency.count(), 0.2);
    }
}

// The scans of a progressive JPEG count as much as its rows: the progress moves while they are
// read in, and reaches its total at the end.
TEST(ReadCancel, ProgressiveJpegTellsItsProgressWhileItsScansAreReadIn) {
    const testing_support::TempFolder dir;
    const int width = 1200, height = 900;
    testing_support::writeFile(
        dir.path() / "p.jpg",
        libfixtures::jpeg(width, height, 1, busySamples(width, height, 1), 90, true));
    ReadProgress progress;
    ReadOptions options;
    options.progress = &progress;
    const SourcePicture picture = readPicture(ByteSource(dir.path() / "p.jpg"), options);
    const std::uint64_t pixels = std::uint64_t{width} * height;
    EXPECT_EQ(progress.total.load(), 2 * pixels);
    EXPECT_EQ(progress.done.load(), progress.total.load());
    EXPECT_EQ(picture.width(), width);
}

}  // namespace
}  // namespace greyloom
