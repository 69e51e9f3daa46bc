// Counting the levels of a 100-megapixel picture, the per-step work the histogram pane does
// (mapped histogram and figures), and Auto's rule per mode.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "mapping/auto_positions.hpp"
#include "mapping/histogram.hpp"
#include "mapping/presets.hpp"
#include "mapping/transfer.hpp"
#include "picture/gray_picture.hpp"
#include "picture/picture_levels.hpp"

namespace {

using namespace greyloom;

// 10000 x 10000 pixels (stride 10000). Noise is the common case; one level is the one that
// serialises a single table's increments.
const GrayPicture& bigPicture(bool noise) {
    static const auto make = [](bool random) {
        GrayPicture p;
        p.width = 10000;
        p.height = 10000;
        p.levels.resize(p.stride() * 10000u, 77);
        if (random) {
            std::uint64_t state = 1;
            for (std::uint8_t& level : p.levels) {
                state = state * 6364136223846793005u + 1442695040888963407u;
                level = static_cast<std::uint8_t>(state >> 56);
            }
        }
        return p;
    };
    static const GrayPicture noisy = make(true);
    static const GrayPicture flat = make(false);
    return noise ? noisy : flat;
}

void BM_CountLevels100MP(benchmark::State& state) {
    const bool noise = state.range(0) != 0;
    const GrayPicture& p = bigPicture(noise);
    state.SetLabel(noise ? "noise" : "one level");
    for (auto _ : state) {
        Histogram h = countLevels(p);
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * p.width * p.height);
}
BENCHMARK(BM_CountLevels100MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a slider step adds to the pane: the output histogram and both lines of figures.
void BM_MappedHistogramAndFigures(benchmark::State& state) {
    Histogram in{};
    for (std::size_t v = 0; v < 256; ++v) in[v] = (v * 7919) % 1000;
    const Mapping m = computeMapping(Mode::Gaussian, 120, 200);
    Histogram out{};
    for (auto _ : state) {
        mapHistogram(in, m.table, out);
        LevelFigures a = figuresOf(in);
        LevelFigures b = figuresOf(out);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_MappedHistogramAndFigures);

void BM_AutoPositions(benchmark::State& state) {
    const auto op = static_cast<Mode>(state.range(0));
    state.SetLabel(std::string(presetFor(op).item));
    Histogram h{};
    for (std::size_t v = 0; v < 256; ++v) h[v] = 1 + (v * 7919) % 1000;
    for (auto _ : state) {
        SliderPositions p = autoPositions(op, h, presetRanges(op));
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_AutoPositions)->DenseRange(0, kModeCount - 1)->Unit(benchmark::kMicrosecond);

}  // namespace
