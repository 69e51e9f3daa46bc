// One slider step in the window: the mapping update, the new table installed into the picture and
// the ramp, and a synchronous repaint of a 1920 x 1080 image area. The cost must not grow with
// the picture or its zoom: compare the medians of the 1- and the 100-megapixel picture, at 100 %
// and at Fit to Window. And one wheel step on the 100-megapixel picture zoomed out, which
// averages the shown part anew from its reductions. And the same steps on a 100-megapixel 16-bit
// picture at Fit to Window: a slider step and a display range step, each one table of 65,536
// entries and a repaint.
//
//   build-window/bench/slider_bench
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QWindow>
#include <cstdint>
#include <memory>

#include "mapping/stretch.hpp"
#include "picture/gray_picture.hpp"
#include "picture/source_picture.hpp"
#include "window/histogram_pane.hpp"
#include "window/picture_document.hpp"
#include "window/picture_view.hpp"
#include "window/settings.hpp"
#include "window/tform1.hpp"

namespace {

using greyloom::GrayPicture;

constexpr QSize kImageArea{1920, 1080};

GrayPicture makePicture(int width, int height) {
    GrayPicture p;
    p.width = width;
    p.height = height;
    p.levels.resize(p.stride() * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = p.row(y);
        for (int x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
    }
    return p;
}

bool waitUntilExposed(QWidget& widget) {
    QElapsedTimer timer;
    timer.start();
    while (!(widget.windowHandle() && widget.windowHandle()->isExposed())) {
        if (timer.elapsed() > 5000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// A shown window with a width x height picture in a 1920 x 1080 image area, or nothing when the
// window could not get that size.
std::unique_ptr<greyloom::TForm1> showForm(benchmark::State& state, int width, int height) {
    auto form = std::make_unique<greyloom::TForm1>();
    form->show();
    // The panel and the borders take 235 x 10 pixels of the central area; the bars take more,
    // as laid out once the window is shown.
    const bool exposed = waitUntilExposed(*form);
    form->resize(kImageArea + QSize(235, 10) + form->size() - form->centralWidget()->size());
    QCoreApplication::processEvents();
    if (!exposed || form->Image1->size() != kImageArea) {
        state.SkipWithError("the window could not be shown at the size needed");
        return nullptr;
    }
    form->document->setPicture(makePicture(width, height));
    form->Image1->repaint();
    return form;
}

void sliderStep(benchmark::State& state) {
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    const bool fit = state.range(2) != 0;
    const std::unique_ptr<greyloom::TForm1> form = showForm(state, width, height);
    if (!form) return;
    if (fit) {
        form->Image1->fitToWindow();
        form->Image1->repaint();
    }

    int contrast = form->ContrastScrollBar1->value();
    for (auto _ : state) {
        contrast = contrast == 255 ? 254 : 255;
        form->ContrastScrollBar1->setValue(contrast);  // runs the update and installs the table
        form->Image1->repaint();
    }
    state.counters["megapixels"] = static_cast<double>(width) * height / 1e6;
    state.counters["zoom"] = form->Image1->zoom();
}

BENCHMARK(sliderStep)
    ->ArgNames({"width", "height", "fit"})
    ->Args({1000, 1000, 0})
    ->Args({10000, 10000, 0})
    ->Args({10000, 10000, 1})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

void wheelZoomStep(benchmark::State& state) {
    const std::unique_ptr<greyloom::TForm1> form = showForm(state, 10000, 10000);
    if (!form) return;
    greyloom::PictureView* view = form->Image1;
    view->fitToWindow();
    view->repaint();
    const QPoint at(700, 400);
    int angle = 120;
    for (auto _ : state) {
        // In and out in turn: 1/8 and 1/12, both a new average of the whole area.
        QWheelEvent wheel(QPointF(at), QPointF(view->mapToGlobal(at)), QPoint(), QPoint(0, angle),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view, &wheel);
        view->repaint();
        angle = -angle;
    }
    state.counters["megapixels"] = 100;
}

// A 10000 x 10000 16-bit picture, its levels spread over 0..4095 as a 12-bit camera gives them.
greyloom::SourcePicture makeDeepPicture() {
    greyloom::SourcePicture p;
    p.scale.depth = greyloom::SampleDepth::Sixteen;
    p.scale.fullMax = 65535;
    p.deep.width = p.deep.height = 10000;
    p.deep.levels.resize(std::size_t{10000} * 10000);
    for (std::size_t i = 0; i < p.deep.levels.size(); ++i)
        p.deep.levels[i] = static_cast<std::uint16_t>((i * 2654435761u >> 7) & 0xFFF);
    return p;
}

void deepStep(benchmark::State& state) {
    const bool range = state.range(0) != 0;
    const std::unique_ptr<greyloom::TForm1> form = showForm(state, 1, 1);
    if (!form) return;
    form->document->setPicture(makeDeepPicture());
    form->Image1->fitToWindow();
    form->Image1->repaint();
    int contrast = form->ContrastScrollBar1->value();
    std::int64_t low = 0;
    for (auto _ : state) {
        if (range) {
            low = low == 0 ? 100 : 0;
            form->document->setRange({low, 4095});  // the composed table, then the repaint
        } else {
            contrast = contrast == 255 ? 254 : 255;
            form->ContrastScrollBar1->setValue(contrast);
        }
        form->Image1->repaint();
    }
    state.counters["megapixels"] = 100;
    state.counters["zoom"] = form->Image1->zoom();
}

BENCHMARK(deepStep)
    ->ArgNames({"range"})
    ->Args({0})
    ->Args({1})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// A stretch's value stepped (asinh, its 65,536-entry table made anew each time), and zscale's
// range (its sample of 1000 pixels, the fit and the new table), on the same picture.
void stretchStep(benchmark::State& state) {
    const bool zscale = state.range(0) != 0;
    const std::unique_ptr<greyloom::TForm1> form = showForm(state, 1, 1);
    if (!form) return;
    form->document->setPicture(makeDeepPicture());
    form->Image1->fitToWindow();
    form->Image1->repaint();
    double a = 0.1;
    for (auto _ : state) {
        if (zscale) {
            form->document->setRange({0, 4095});
            form->document->setRange(form->document->zscaleRange());
        } else {
            a = a == 0.1 ? 0.11 : 0.1;
            form->document->setStretch({greyloom::Stretch::Kind::Asinh, a});
        }
        form->Image1->repaint();
    }
    state.counters["megapixels"] = 100;
}

BENCHMARK(stretchStep)
    ->ArgNames({"zscale"})
    ->Args({0})
    ->Args({1})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// Low's handle dragged across the span chart: the range's table, the picture and the pane.
void handleDrag(benchmark::State& state) {
    const std::unique_ptr<greyloom::TForm1> form = showForm(state, 1, 1);
    if (!form) return;
    form->document->setPicture(makeDeepPicture());
    form->Image1->fitToWindow();
    form->Image1->repaint();
    greyloom::SpanChart* chart = form->histogramPane->spanChart;
    const int y = chart->height() / 2;
    const auto at = [&](double level) { return QPointF(chart->xOf(level), y); };
    QMouseEvent press(QEvent::MouseButtonPress, at(0) + QPointF(1, 0), chart->mapToGlobal(at(0)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(chart, &press);
    bool out = true;
    for (auto _ : state) {
        const QPointF to = at(out ? 1200 : 600);
        QMouseEvent move(QEvent::MouseMove, to, chart->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(chart, &move);
        form->Image1->repaint();
        chart->repaint();
        out = !out;
    }
    state.counters["megapixels"] = 100;
}

BENCHMARK(handleDrag)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);

BENCHMARK(wheelZoomStep)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // A window of a first run, whatever the user's own settings say.
    const QTemporaryDir settings;
    greyloom::useSettingsFile(settings.filePath(QStringLiteral("greyloom.ini")));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
