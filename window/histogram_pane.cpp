#include "window/histogram_pane.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace greyloom {

namespace {

const QColor kBars(150, 150, 150);
const QColor kOutline(0, 90, 210);
const QColor kCurve(220, 60, 0);

std::uint64_t peakOf(const Histogram& h) { return *std::max_element(h.begin(), h.end()); }

// A label that gives up its width rather than widen the pane.
QLabel* makeLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QString number(double value, int decimals) { return QLocale().toString(value, 'f', decimals); }

QString percent(double share) { return number(100 * share, 1) + QStringLiteral(" %"); }

}  // namespace

HistogramPane::HistogramPane(QWidget* parent)
    : QWidget(parent),
      chart(new HistogramChart(this)),
      figuresLabel(makeLabel(this)),
      pointerLabel(makeLabel(this)),
      logScaleBox(new QCheckBox(tr("&Log"), this)),
      autoButton(new QPushButton(tr("A&uto"), this)),
      originalButton(new QPushButton(tr("Ori&ginal"), this)) {
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(logScaleBox);
    buttons->addWidget(autoButton);
    buttons->addWidget(originalButton);
    buttons->addWidget(pointerLabel, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);
    layout->addWidget(chart, 1);
    layout->addWidget(figuresLabel);
    layout->addLayout(buttons);
    autoButton->setToolTip(tr("Set both sliders from the picture's histogram (Ctrl+Shift+U)"));
    originalButton->setToolTip(tr("Show the picture without the mapping while pressed (hold \\)"));
    logScaleBox->setToolTip(tr("Bar heights on a logarithmic scale"));
    connect(logScaleBox, &QCheckBox::toggled, this, [this](bool on) {
        setLogScale(on);
        emit logScaleChanged(on);
    });
    refreshFigures();
}

void HistogramPane::observe(const PictureDocument* document) {
    if (document_ != nullptr) disconnect(document_, nullptr, this, nullptr);
    document_ = document;
    if (document_ != nullptr) {
        connect(document_, &PictureDocument::pictureChanged, this, &HistogramPane::countsChanged);
        connect(document_, &PictureDocument::levelsChanged, this, &HistogramPane::countsChanged);
        connect(document_, &PictureDocument::tableChanged, this, &HistogramPane::tableChanged);
    }
    countsChanged();
}

bool HistogramPane::hasPicture() const {
    return document_ != nullptr && document_->counts().has_value();
}

const Histogram& HistogramPane::counts() const {
    return hasPicture() ? *document_->counts() : empty_;
}

const ColorTable& HistogramPane::table() const {
    static constexpr ColorTable kIdentity = identityTable();
    return document_ != nullptr ? document_->table() : kIdentity;
}

std::array<std::uint8_t, 256> HistogramPane::curve() const {
    std::array<std::uint8_t, 256> curve{};
    for (std::size_t v = 0; v < curve.size(); ++v) curve[v] = shownLevel(table()[v]);
    return curve;
}

void HistogramPane::countsChanged() {
    ++barsVersion_;
    inputFigures_ = figuresOf(counts());
    countsPeak_ = peakOf(counts());
    tableChanged();
}

void HistogramPane::tableChanged() {
    if (hasPicture()) {
        mapHistogram(counts(), table(), mappedCounts_);
        outputFigures_ = figuresOf(mappedCounts_);
        mappedPeak_ = peakOf(mappedCounts_);
    } else {
        mappedCounts_.fill(0);
        mappedPeak_ = 0;
        outputFigures_ = {};
    }
    refreshFigures();
    showPointer(pointerLevel_);
    chart->update();
}

void HistogramPane::setLogScale(bool on) {
    logScale_ = on;
    ++barsVersion_;
    if (logScaleBox->isChecked() != on) logScaleBox->setChecked(on);
    chart->update();
}

void HistogramPane::refreshFigures() {
    if (!hasPicture()) {
        figuresLabel->setText(tr("No picture: the curve shows the mapping of each level."));
        return;
    }
    const LevelFigures& in = inputFigures_;
    const LevelFigures& out = outputFigures_;
    figuresLabel->setText(
        tr("In: mean %1, sd %2   Out: mean %3, sd %4   Clipped: %5 to 0, %6 to 255")
            .arg(number(in.mean, 1), number(in.standardDeviation, 1), number(out.mean, 1),
                 number(out.standardDeviation, 1), percent(out.shareAtZero),
                 percent(out.shareAt255)));
}

void HistogramPane::showPointer(std::optional<int> level) {
    const bool moved = level != pointerLevel_;
    pointerLevel_ = level;
    if (!level) {
        pointerLabel->clear();
    } else {
        const auto v = static_cast<std::size_t>(*level);
        const QString mapped = QString::number(shownLevel(table()[v]));
        pointerLabel->setText(
            hasPicture()
                ? tr("Level %1: %2 pixels \u2192 %3")
                      .arg(QString::number(*level),
                           QLocale().toString(static_cast<qulonglong>(counts()[v])), mapped)
                : tr("Level %1 \u2192 %2").arg(QString::number(*level), mapped));
    }
    if (moved) chart->update();
}

QPolygonF HistogramPane::curvePoints() const {
    const QRectF plot = chart->plot();
    QPolygonF points;
    points.reserve(256);
    const ColorTable& shown = table();
    for (std::size_t v = 0; v < shown.size(); ++v) {
        points << QPointF(plot.left() + (static_cast<double>(v) + 0.5) * plot.width() / 256,
                          plot.bottom() - shownLevel(shown[v]) * plot.height() / 255);
    }
    return points;
}

double HistogramPane::barHeight(Side side, std::size_t level) const {
    const bool input = side == Side::Input;
    const std::uint64_t peak = input ? countsPeak_ : mappedPeak_;
    if (peak == 0) return 0;
    const auto count = static_cast<double>(input ? counts()[level] : mappedCounts_[level]);
    if (logScale_) return std::log1p(count) / std::log1p(static_cast<double>(peak));
    return count / static_cast<double>(peak);
}

std::optional<int> HistogramPane::levelAt(double x) const {
    const QRectF plot = chart->plot();
    if (x < plot.left() || x >= plot.right()) return std::nullopt;
    return std::clamp(static_cast<int>((x - plot.left()) * 256 / plot.width()), 0, 255);
}

HistogramChart::HistogramChart(HistogramPane* pane) : QWidget(pane), pane_(pane) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize HistogramChart::sizeHint() const { return {514, 130}; }

QSize HistogramChart::minimumSizeHint() const { return {130, 60}; }

QRectF HistogramChart::plot() const { return QRectF(rect()).adjusted(1, 1, -1, -1); }

void HistogramChart::drawBackground(QPainter& painter) {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (background_.size() != pixels || backgroundVersion_ != pane_->barsVersion_) {
        background_ = QImage(pixels, QImage::Format_RGB32);
        background_.setDevicePixelRatio(ratio);
        QPainter bars(&background_);
        bars.fillRect(rect(), palette().color(QPalette::Base));
        bars.setPen(palette().color(QPalette::Mid));
        bars.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        if (pane_->hasPicture()) {
            // Input: filled bars, one column per level.
            const QRectF area = plot();
            for (std::size_t v = 0; v < 256; ++v) {
                const double h = pane_->barHeight(HistogramPane::Side::Input, v) * area.height();
                if (h <= 0) continue;
                const double x0 = area.left() + static_cast<double>(v) * area.width() / 256;
                const double x1 = area.left() + static_cast<double>(v + 1) * area.width() / 256;
                bars.fillRect(QRectF(x0, area.bottom() - h, x1 - x0, h), kBars);
            }
        }
        backgroundVersion_ = pane_->barsVersion_;
    }
    painter.drawImage(QPointF(0, 0), background_);
}

void HistogramChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawBackground(painter);
    const QRectF area = plot();
    const auto left = [&](std::size_t v) {
        return area.left() + static_cast<double>(v) * area.width() / 256;
    };

    if (pane_->hasPicture()) {
        // Output: the outline of the same columns.
        QPolygonF outline;
        outline.reserve(2 * 256 + 2);
        outline << QPointF(area.left(), area.bottom());
        for (std::size_t v = 0; v < 256; ++v) {
            const double y =
                area.bottom() - pane_->barHeight(HistogramPane::Side::Output, v) * area.height();
            outline << QPointF(left(v), y) << QPointF(left(v + 1), y);
        }
        outline << QPointF(area.right(), area.bottom());
        painter.setPen(QPen(kOutline, 1));
        painter.drawPolyline(outline);
    }
    if (pane_->pointerLevel_) {
        const auto v = static_cast<std::size_t>(*pane_->pointerLevel_);
        painter.setPen(QPen(palette().color(QPalette::Mid), 1, Qt::DotLine));
        const double x = (left(v) + left(v + 1)) / 2;
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kCurve, 1.5));
    painter.drawPolyline(pane_->curvePoints());
}

void HistogramChart::mouseMoveEvent(QMouseEvent* event) {
    pane_->showPointer(pane_->levelAt(event->position().x()));
    QWidget::mouseMoveEvent(event);
}

void HistogramChart::leaveEvent(QEvent* event) {
    pane_->showPointer(std::nullopt);
    QWidget::leaveEvent(event);
}

}  // namespace greyloom
