// One mapping update per mode: all 256 entries and both readouts, as a slider step does it.
#include <benchmark/benchmark.h>

#include "mapping/presets.hpp"
#include "mapping/transfer.hpp"

namespace {

void BM_MappingUpdate(benchmark::State& state) {
    const auto op = static_cast<greyloom::Mode>(state.range(0));
    const greyloom::ModePreset& p = greyloom::presetFor(op);
    state.SetLabel(std::string(p.item));
    greyloom::Mapping m;
    // Sweep the second slider over its whole range, as a drag does.
    const int cMin = p.contrastMin.value_or(0);
    const int cMax = p.contrastMax;
    int c = cMin;
    for (auto _ : state) {
        greyloom::computeMapping(op, p.brightPosition, c, ".", m);
        benchmark::DoNotOptimize(m);
        if (++c > cMax) c = cMin;
    }
}
BENCHMARK(BM_MappingUpdate)->DenseRange(0, greyloom::kModeCount - 1);

}  // namespace
