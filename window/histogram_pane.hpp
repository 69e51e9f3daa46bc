#pragma once
// The histogram pane: the picture's level counts as bars, the transfer curve over them, the counts
// of the mapped levels as an outline, a line of figures and the level under the pointer, with the
// log toggle and the Auto and Original buttons. A new table costs O(256): the counts of the
// picture are given once per picture.

#include <QComboBox>
#include <QImage>
#include <QPolygonF>
#include <QSlider>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>

#include "mapping/histogram.hpp"
#include "picture/color_table.hpp"
#include "window/picture_document.hpp"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace greyloom {

class HistogramChart;
class SpanChart;
class ColorBar;

class HistogramPane : public QWidget {
    Q_OBJECT
  public:
    explicit HistogramPane(QWidget* parent = nullptr);

    // Shows the document's counts (without a picture only the curve) and its table; a new
    // table costs O(256). Null: no picture, the identity.
    void observe(const PictureDocument* document);
    void setLogScale(bool on);

    // What the pane shows, for whoever wants to read it back.
    bool hasPicture() const;
    const Histogram& counts() const;
    const ColorTable& table() const;
    const Histogram& mappedCounts() const { return mappedCounts_; }
    std::array<std::uint8_t, 256> curve() const;  // level -> mapped
    const LevelFigures& inputFigures() const { return inputFigures_; }
    const LevelFigures& outputFigures() const { return outputFigures_; }
    bool logScale() const { return logScale_; }
    // The curve as drawn, one point per level in the chart's coordinates.
    QPolygonF curvePoints() const;
    enum class Side { Input, Output };
    // A bar's height as drawn, from 0 (none) to 1 (the tallest of its side).
    double barHeight(Side side, std::size_t level) const;
    // The level under x in the chart, or nullopt outside it.
    std::optional<int> levelAt(double x) const;

    // The picture's histogram over a fixed span (its data, or the type's full range) with Low
    // and High as handles that move both ways, and under it, smaller, the histogram of the
    // ranged levels and what the mapping makes of them.
    SpanChart* const spanChart;
    HistogramChart* const chart;
    // What each ranged level shows as, Low at the left end and High at the right, with their
    // values: the mapping through the colours.
    ColorBar* const colorBar;
    QLabel* const figuresLabel;
    QLabel* const pointerLabel;  // the level under the pointer, its count and its mapped level
    QCheckBox* const logScaleBox;
    QPushButton* const autoButton;
    QPushButton* const originalButton;  // shows the picture through the identity while pressed
    // The display range in the file's units, and the ranges it can be set to at once.
    QDoubleSpinBox* const lowBox;
    QDoubleSpinBox* const highBox;
    QPushButton* const autoRangeButton;
    // The share of the pixels Auto Range (and Auto) leave out, half at each end: 0.7 % by
    // default, the levels of 0.35 % and 99.65 % of the pixels.
    QDoubleSpinBox* const saturationBox;
    double saturation() const;
    QPushButton* const fullRangeButton;
    QPushButton* const dataRangeButton;
    QPushButton* const zscaleRangeButton;
    QLabel* const depthLabel;  // "8-bit", "16-bit", "32-bit float"
    // The span chart over the type's full range (on by default for 8-bit pictures) or the data.
    QCheckBox* const fullSpanBox;
    // The source levels the span chart spans, and the bin a level falls in there.
    DisplayRange span() const;
    // How the range's levels spread: the stretch, its parameter, and Auto Stretch.
    QComboBox* const stretchBox;
    QDoubleSpinBox* const stretchParameterBox;
    QSlider* const stretchParameterSlider;  // the same value, on a log scale but for midtones
    QPushButton* const autoStretchButton;

    // The source levels the bars' bin `bin` begins and ends with under the current range.
    std::int64_t binStart(int bin) const;
    std::int64_t binEnd(int bin) const;

    // Where a requested range comes from.
    enum class RangeSource : std::uint8_t { LowBox, HighBox, LowHandle, HighHandle };

  signals:
    void logScaleChanged(bool on);
    // The user asks for another display range (in source levels): a box (typed, or stepped by
    // its arrows or the wheel), or a marker dragged.
    void rangeRequested(DisplayRange range, RangeSource source);
    void autoRangeRequested();
    void fullRangeRequested();
    void dataRangeRequested();
    void zscaleRangeRequested();
    // Another stretch, or (`parameterStep`) the same stretch with another parameter.
    void stretchRequested(Stretch stretch, bool parameterStep);
    void autoStretchRequested();

  private:
    friend class HistogramChart;
    friend class SpanChart;
    friend class ColorBar;
    void showPointer(std::optional<int> level);
    void refreshFigures();
    // The document's counts, or its table, changed: the figures and the drawing follow.
    void countsChanged();
    void tableChanged();
    void rangeChanged();
    void requestFromBoxes();
    void requestStretch(bool parameterStep);
    void showStretch();

    const PictureDocument* document_ = nullptr;
    Histogram empty_{};
    Histogram mappedCounts_{};  // derived from the counts and the table, for the outline
    LevelFigures inputFigures_;
    LevelFigures outputFigures_;
    std::uint64_t countsPeak_ = 0;  // the largest count of each side, for the scale
    std::uint64_t mappedPeak_ = 0;
    bool logScale_ = false;
    std::optional<int> pointerLevel_;
    unsigned barsVersion_ = 0;  // changes whenever the input bars would be drawn differently
    // The source counts over the span, 256 bins, made once per picture and span.
    void binSpan();
    Histogram spanCounts_{};
    std::uint64_t spanPeak_ = 0;
    DisplayRange span_{0, 255};
    unsigned spanVersion_ = 0;  // changes whenever the span's bars would be drawn differently
};

// The picture's histogram over the span: the part outside Low..High shaded, the handles at Low
// and High (drag either way; a double-click opens its typed value), and the curve each source
// level takes through the range, its stretch and the mapping.
class SpanChart : public QWidget {
    Q_OBJECT
  public:
    explicit SpanChart(HistogramPane* pane);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Where source level s stands across the plot, and the level at x.
    double xOf(double level) const;
    std::int64_t levelAt(double x) const;
    QRectF plot() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    enum class Handle { None, Low, High };
    Handle handleAt(double x) const;
    HistogramPane* const pane_;
    Handle dragging_ = Handle::None;
    QImage background_;
    unsigned backgroundVersion_ = ~0u;
};

// The ranged levels' strip: x runs over the levels 0 to 255 from left to right; the bars and the
// outline rise from the bottom; the curve has mapped level 0 at the bottom and 255 at the top.
class HistogramChart : public QWidget {
    Q_OBJECT
  public:
    explicit HistogramChart(HistogramPane* pane);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    friend class HistogramPane;
    // The plotting rectangle inside the widget's frame.
    QRectF plot() const;
    // The background, its frame and the input bars, which change only with the counts, the scale
    // or the size: drawn once, so a slider step draws only the outline and the curve over them.
    void drawBackground(QPainter& painter);
    HistogramPane* const pane_;
    QImage background_;
    unsigned backgroundVersion_ = ~0u;
};

class ColorBar : public QWidget {
    Q_OBJECT
  public:
    explicit ColorBar(HistogramPane* pane);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The colour the bar shows for ranged level v.
    QRgb colorOf(int v) const;
    QRgb colorOf(int v, const ColorTable& colors) const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    HistogramPane* const pane_;
};

}  // namespace greyloom
