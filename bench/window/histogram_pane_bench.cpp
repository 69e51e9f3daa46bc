// One update of the histogram pane as a slider step makes it: the curve, the counts of the mapped
// levels and the figures from the new table, and a synchronous repaint of a 1000 x 200 chart. Its
// cost does not depend on the picture: the pane holds 256 counts.
//
//   build/bench/histogram_pane_bench
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <cmath>
#include <cstdint>

#include "mapping/transfer.hpp"
#include "window/histogram_pane.hpp"
#include "window/picture_document.hpp"

namespace {

using namespace greyloom;

void paneUpdate(benchmark::State& state) {
    const auto mode = static_cast<Mode>(state.range(0));
    HistogramPane pane;
    pane.resize(1000, 260);
    pane.show();
    QElapsedTimer timer;
    timer.start();
    while (!(pane.windowHandle() && pane.windowHandle()->isExposed())) {
        if (timer.elapsed() > 5000) {
            state.SkipWithError("the pane could not be shown");
            return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // A photograph's spread: every level present, in two humps.
    Histogram counts{};
    for (std::size_t v = 0; v < 256; ++v) {
        const double a = (double(v) - 70) / 25, b = (double(v) - 170) / 40;
        counts[v] = 1 + static_cast<std::uint64_t>(4e5 * std::exp(-a * a) + 2e5 * std::exp(-b * b));
    }
    // A picture with those counts, in one row.
    GrayPicture picture;
    std::uint64_t pixels = 0;
    for (const std::uint64_t c : counts) pixels += c;
    picture.width = static_cast<std::int32_t>(pixels);
    picture.height = 1;
    for (std::size_t v = 0; v < 256; ++v)
        picture.levels.insert(picture.levels.end(), counts[v], static_cast<std::uint8_t>(v));
    picture.levels.resize(picture.stride(), 0);
    PictureDocument document;
    document.setPicture(std::move(picture));
    pane.observe(&document);
    pane.setLogScale(state.range(1) != 0);
    // Two tables taken in turn, so every update changes what is drawn.
    const ColorTable tables[] = {computeMapping(mode, 120, 200).table,
                                 computeMapping(mode, 121, 201).table};
    std::size_t next = 0;
    for (auto _ : state) {
        document.setTable(tables[next ^= 1]);
        pane.chart->repaint();
    }
    state.SetLabel(state.range(1) != 0 ? "log" : "linear");
}

BENCHMARK(paneUpdate)
    ->ArgNames({"mode", "log"})
    ->Args({0, 0})
    ->Args({5, 0})
    ->Args({5, 1})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
