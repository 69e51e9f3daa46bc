// What the reductions for zooming out add to opening a picture: buildReductions on a 24- and a
// 100-megapixel picture, to compare with readBmpAsGray's time for the same size in
// bmp_reader_bench (the reductions are built once, right after reading).
//
//   build/bench/reductions_bench
//   build/bench/bmp_reader_bench --benchmark_filter='rgb24|pal8'

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "files/gray_picture.hpp"
#include "files/gray_reductions.hpp"

namespace {

using greyloom::GrayPicture;

GrayPicture makePicture(std::int32_t width, std::int32_t height) {
    GrayPicture p;
    p.width = width;
    p.height = height;
    p.levels.resize(p.stride() * static_cast<std::size_t>(height));
    std::uint32_t state = 12345;  // detail at every scale, the same on every run
    for (std::uint8_t& v : p.levels) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(state >> 24);
    }
    return p;
}

void reductions(benchmark::State& state) {
    const GrayPicture picture = makePicture(static_cast<std::int32_t>(state.range(0)),
                                            static_cast<std::int32_t>(state.range(1)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<greyloom::GrayLevels> r = greyloom::buildReductions(picture);
        bytes = 0;
        for (const greyloom::GrayLevels& level : r) bytes += level.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["share"] =
        static_cast<double>(bytes) / static_cast<double>(picture.levels.size());
}

BENCHMARK(reductions)
    ->ArgNames({"width", "height"})
    ->Args({6000, 4000})
    ->Args({10000, 10000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
