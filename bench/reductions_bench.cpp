// What the reductions for zooming out add to opening a picture: readBmpAsGray alone, and followed
// by buildReductions as the window does it, on 8-bit (the fastest form to read) and 24-bit files
// of 24 and 100 megapixels in the page cache. Compare the medians of "read" and "read+reduce".
//
//   build/bench/reductions_bench

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bmp_file.hpp"
#include "io/bmp/bmp_reader.hpp"
#include "view/gray_reductions.hpp"

namespace {

namespace fs = std::filesystem;
using greyloom::bench::Bytes;

// Files of noise, written once per shape into a folder removed at the end of the run.
class Pictures {
  public:
    // Runs before main, because the only instance is the global below.
    Pictures() {
        std::string name = (fs::temp_directory_path() / "greyloom-bench-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = name;
    }
    ~Pictures() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    // A copy would share the folder, and the first destructor to run would delete it under the
    // other.
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

    fs::path file(std::uint32_t width, std::uint32_t height, std::uint16_t bits) {
        // The name holds the whole shape, for instance 6000x4000x24.bmp, so runs with and without
        // reductions read the same file.
        const fs::path path = folder_ / (std::to_string(width) + "x" + std::to_string(height) +
                                         "x" + std::to_string(bits) + ".bmp");
        if (fs::exists(path)) return path;
        // Rounds the row up to a multiple of four bytes: a width of 5 at 24 bits gives 15, stored
        // as 16.
        const std::uint32_t stride = (width * bits / 8 + 3) & ~3u;
        const std::uint32_t palette = bits == 8 ? 256 : 0;
        Bytes bytes = greyloom::bench::bmpHeaders(width, height, bits, 0, palette, stride * height);
        // The palette is coloured, not a gray ramp: entry 100 is blue 100, green 155, red 50.
        for (std::uint32_t i = 0; i < palette; ++i)
            bytes.insert(bytes.end(),
                         {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2), 0});
        // The seed is fixed, so a shape gets the same bytes on every run. Any row padding is
        // filled with noise as well.
        std::uint32_t state = 12345;
        const std::size_t start = bytes.size();
        bytes.resize(start + std::size_t{stride} * height);
        for (std::size_t i = start; i < bytes.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            bytes[i] = static_cast<std::uint8_t>(state >> 24);
        }
        // The stream is a temporary and closes at the end of this statement, before the path is
        // handed back for reading.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

  private:
    fs::path folder_;
};

Pictures pictures;

void open(benchmark::State& state) {
    // The four arguments come in the order given to ArgNames below.
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    const auto bits = static_cast<std::uint16_t>(state.range(2));
    const bool reduce = state.range(3) != 0;
    const fs::path path = pictures.file(width, height, bits);
    // Lives outside the loop so the last iteration's value can be reported.
    double share = 0;
    for (auto _ : state) {
        const greyloom::GrayPicture picture = greyloom::readBmpAsGray(path);
        if (reduce) {
            const std::vector<greyloom::GrayLevels> reductions = greyloom::buildReductions(picture);
            std::size_t bytes = 0;
            // Adding up the sizes is timed too, but it touches only one number per reduction, not
            // the pixels.
            for (const greyloom::GrayLevels& level : reductions) bytes += level.size();
            // Size of all reductions relative to the full picture: 0.25 would mean a quarter more
            // memory for levels.
            share = static_cast<double>(bytes) / static_cast<double>(picture.levels.size());
        }
        benchmark::DoNotOptimize(picture.levels.data());
    }
    // Without reductions the share would stay at 0, so it is left out.
    if (reduce) state.counters["share"] = share;
}

// The product gives four cases at 24 megapixels, both depths with and without reductions. The two
// Args lines add 100 megapixels at 8 bits only. Each case runs nine times and only the aggregates,
// the median among them, are printed.
BENCHMARK(open)
    ->ArgNames({"width", "height", "bits", "reduce"})
    ->ArgsProduct({{6000}, {4000}, {8, 24}, {0, 1}})
    ->Args({10000, 10000, 8, 0})
    ->Args({10000, 10000, 8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
