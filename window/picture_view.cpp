#include "window/picture_view.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "picture/picture_levels.hpp"
#include "window/paint_bands.hpp"

namespace greyloom {

namespace {

// The zoom steps of Zoom In, Zoom Out and the wheel: 1, 1.5, 2, 3, 4, 6 ... times, and the same
// fractions, so every power of two is one of them.
constexpr std::array<double, 23> kZoomSteps = {
    1.0 / 64, 1.0 / 48, 1.0 / 32, 1.0 / 24, 1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6,
    1.0 / 4,  1.0 / 3,  1.0 / 2,  2.0 / 3,  1,        1.5,      2,       3,
    4,        6,        8,        12,       16,       24,       32};

// Clipped pixels while Show Clipping is on: to black in blue, to white in red.
constexpr QRgb kClippedLow = qRgb(0, 64, 255);
constexpr QRgb kClippedHigh = qRgb(255, 32, 0);

// A wheel's notch, in eighths of a degree.
constexpr int kWheelStep = 120;

// The next step above (direction +1) or below (-1) `zoom`, which need not be a step itself: at
// least 10 % away, so that from a zoom just off a step (Fit to Window's 33.9 %) a command never
// makes a step too small to see (to 33.3 %).
double stepFrom(double zoom, int direction) {
    constexpr double kLeast = 1.1;
    constexpr double kSame = 1e-6;  // a step reached by arithmetic is that step
    if (direction > 0) {
        for (double step : kZoomSteps)
            if (step > zoom * (1 + kSame) && step >= zoom * kLeast * (1 - kSame)) return step;
        return kZoomSteps.back();
    }
    for (auto step = kZoomSteps.rbegin(); step != kZoomSteps.rend(); ++step)
        if (*step < zoom * (1 - kSame) && *step * kLeast <= zoom * (1 + kSame)) return *step;
    return kZoomSteps.front();
}

// To whole screen pixels, halves toward zero: at 100 % a picture larger than the view is then
// cut off as integer division cuts the difference of the sizes in half.
int toScreenPixel(double v) {
    const double whole = std::trunc(v);
    if (std::abs(v - whole) == 0.5) return static_cast<int>(whole);
    return static_cast<int>(std::lround(v));
}

// Where a picture `extent` long lies in a view `view` long: centred where it fits, else at
// `origin` but never leaving a gap at either end.
double placeAlong(double origin, double view, double extent) {
    if (extent <= view) return (view - extent) / 2;
    return std::clamp(origin, view - extent, 0.0);
}

// "25", "33.3", "1.56": three digits at most, none after the point from 100 on.
QString percentText(double zoom) {
    const double percent = zoom * 100;
    const int decimals = percent >= 100 ? 0 : percent >= 10 ? 1 : 2;
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString text = locale.toString(percent, 'f', decimals);
    if (decimals > 0) {
        while (text.endsWith(locale.zeroDigit())) text.chop(1);
        if (text.endsWith(locale.decimalPoint())) text.chop(locale.decimalPoint().size());
    }
    return text;
}

}  // namespace

PictureView::PictureView(Placement placement, QWidget* parent)
    : QWidget(parent), placement_(placement) {
    // paintEvent covers every pixel itself, so Qt need not erase the area first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(zoomable());  // for the pixel under the pointer
    // A click gives it the keys that act on the picture shown (Space plays a stack's pages);
    // Tab goes through the panel, not here.
    if (zoomable()) setFocusPolicy(Qt::ClickFocus);
}

void PictureView::observe(const PictureDocument* document) {
    if (document_ != nullptr) disconnect(document_, nullptr, this, nullptr);
    document_ = document;
    if (document_ == nullptr) return;
    if (zoomable()) {
        connect(document_, &PictureDocument::pictureChanged, this, &PictureView::pictureChanged);
        connect(document_, &PictureDocument::levelsChanged, this, &PictureView::levelsChanged);
        connect(document_, &PictureDocument::shownTableChanged, this, &PictureView::tableChanged);
        connect(document_, &PictureDocument::colorsChanged, this, &PictureView::tableChanged);
        connect(document_, &PictureDocument::rangeChanged, this, &PictureView::tableChanged);
        pictureChanged();
    } else {
        connect(document_, &PictureDocument::tableChanged, this, &PictureView::tableChanged);
        connect(document_, &PictureDocument::colorsChanged, this, &PictureView::tableChanged);
        tableChanged();
    }
}

void PictureView::setRamp(GrayPicture ramp) {
    ramp_ = std::move(ramp);
    zoom_ = 1;
    origin_ = QPointF(0, 0);
    placeAndShow(true);
}

const GrayPicture& PictureView::picture() const {
    static const GrayPicture kNone;
    if (!zoomable()) return ramp_;
    return document_ != nullptr ? document_->picture() : kNone;
}

bool PictureView::deep() const {
    return zoomable() && document_ != nullptr && document_->source().isDeep();
}

std::int32_t PictureView::pictureWidth() const {
    return deep() ? document_->source().width() : picture().width;
}

std::int32_t PictureView::pictureHeight() const {
    return deep() ? document_->source().height() : picture().height;
}

bool PictureView::noPicture() const { return pictureWidth() == 0 || pictureHeight() == 0; }

void PictureView::buildReductionsOfPicture() {
    reductions_.clear();
    deepReductions_.clear();
    if (deep()) {
        deepReductions_ = buildReductions(document_->source().deep.rows());
    } else {
        reductions_ = buildReductions(picture());
    }
    reductionsFor_ = QSize(pictureWidth(), pictureHeight());
}

void PictureView::setShowClipping(bool on) {
    if (showClipping_ == on) return;
    showClipping_ = on;
    fillScreenColors();
    update();
}

const ColorTable& PictureView::shownTable() const {
    static constexpr ColorTable kIdentity = identityTable();
    if (document_ == nullptr) return kIdentity;
    return zoomable() ? document_->shownTable() : document_->table();
}

void PictureView::pictureChanged() {
    buildReductionsOfPicture();
    fillScreenColors();
    zoom_ = 1;
    fit_ = false;
    centre();
    placeAndShow(true);
}

void PictureView::levelsChanged() {
    // A picture of another size starts afresh; the same size keeps the zoom and the part shown.
    if (reductionsFor_ != QSize(pictureWidth(), pictureHeight())) {
        pictureChanged();
        return;
    }
    buildReductionsOfPicture();
    fillScreenColors();
    grayValid_ = false;
    update();
    emit viewChanged();  // the status tells the depth, which Apply and its undo change
    emit pointerChanged();
}

void PictureView::tableChanged() {
    fillScreenColors();
    update();
}

void PictureView::fillScreenColors() {
    const ColorTable& table = shownTable();
    static constexpr ColorTable kGray = identityTable();
    // The ramp keeps showing the mapping while the picture shows the original.
    const ColorTable& colors = document_ == nullptr ? kGray
                               : zoomable()         ? document_->shownColors()
                                                    : document_->colors();
    const auto screen = [&](std::uint8_t mapped) {
        const ColorEntry& e = colors[mapped];
        return qRgb(e.red, e.green, e.blue);
    };
    // The picture's levels go through the range first: one composed table of 256 or 65,536
    // entries, so the paint stays one lookup per pixel shown.
    if (zoomable() && document_ != nullptr) {
        const std::vector<std::uint8_t>& ranged = document_->rangeTable();
        screenColors_.resize(ranged.size());
        for (std::size_t s = 0; s < ranged.size(); ++s) {
            const std::uint8_t mapped = shownLevel(table[ranged[s]]);
            screenColors_[s] = screen(mapped);
            if (showClipping_) {
                if (mapped == 0) screenColors_[s] = kClippedLow;
                if (mapped == 255) screenColors_[s] = kClippedHigh;
            }
        }
    } else {
        screenColors_.resize(table.size());
        for (std::size_t i = 0; i < table.size(); ++i)
            screenColors_[i] = screen(shownLevel(table[i]));
    }
    if (pointer_) emit pointerChanged();
}

ScreenPlacement PictureView::screenPlacement() const {
    if (!zoomable()) return {};
    return {zoom_, toScreenPixel(origin_.x()), toScreenPixel(origin_.y())};
}

QPoint PictureView::pictureOrigin() const {
    const ScreenPlacement p = screenPlacement();
    return {p.originX, p.originY};
}

int PictureView::barThickness() const {
    return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

QRect PictureView::viewRect() const {
    if (!zoomable() || noPicture()) return rect();
    const double across = pictureWidth() * zoom_, down = pictureHeight() * zoom_;
    const int thick = barThickness();
    // A bar along one edge takes room from the other direction, which may then need one too.
    bool horizontal = across > width(), vertical = down > height();
    if (horizontal && !vertical) vertical = down > height() - thick;
    if (vertical && !horizontal) horizontal = across > width() - thick;
    return QRect(0, 0, width() - (vertical ? thick : 0), height() - (horizontal ? thick : 0));
}

bool PictureView::pictureLargerThanView() const {
    return pictureWidth() > width() || pictureHeight() > height();
}

double PictureView::fitZoom() const {
    if (noPicture() || width() <= 0 || height() <= 0) return 1;
    const double fit = std::min(static_cast<double>(width()) / pictureWidth(),
                                static_cast<double>(height()) / pictureHeight());
    return std::clamp(fit, kMinZoom, kMaxZoom);
}

bool PictureView::pannable() const {
    if (!zoomable() || noPicture()) return false;
    const QRect view = viewRect();
    return pictureWidth() * zoom_ > view.width() || pictureHeight() * zoom_ > view.height();
}

std::optional<QPoint> PictureView::pixelAt(QPoint at) const {
    if (noPicture() || !rect().contains(at)) return std::nullopt;
    const ScreenPlacement p = screenPlacement();
    const ScreenRect covered = coveredPixels(pictureWidth(), pictureHeight(), p);
    if (at.x() < covered.left || at.x() >= covered.right || at.y() < covered.top ||
        at.y() >= covered.bottom)
        return std::nullopt;
    const auto along = [&](int screen, int origin, int size) {
        const auto i = static_cast<int>(std::floor((screen + 0.5 - origin) / p.zoom));
        return std::clamp(i, 0, size - 1);
    };
    return QPoint(along(at.x(), p.originX, pictureWidth()),
                  along(at.y(), p.originY, pictureHeight()));
}

QString PictureView::pictureStatus() const {
    if (noPicture()) return {};
    // The depth where it is not the 8 bits every picture used to have.
    const QString depth =
        deep() ? QString::fromStdString(document_->scale().depthName()) + QStringLiteral("   ")
               : QString();
    const QString status = QStringLiteral("%1 × %2   %3%4 %")
                               .arg(pictureWidth())
                               .arg(pictureHeight())
                               .arg(depth, percentText(zoom_));
    return region_ ? status + QStringLiteral("   ") + regionStatus() : status;
}

QString PictureView::pointerStatus() const {
    if (!pointer_) return {};
    const std::optional<QPoint> pixel = pixelAt(*pointer_);
    if (!pixel) return {};
    const QString at = QStringLiteral("x %1, y %2: ").arg(pixel->x()).arg(pixel->y());
    if (!zoomable() || document_ == nullptr) {
        const std::uint8_t level = picture().row(pixel->y())[pixel->x()];
        return at + QStringLiteral("%1 → %2").arg(level).arg(shownTable()[level].red);
    }
    const std::uint32_t level = document_->source().level(pixel->x(), pixel->y());
    const std::uint8_t ranged = document_->rangeTable()[level];
    const int mapped = shownTable()[ranged].red;
    // The ranged level is told where it can differ from the level itself.
    if (!deep() && isIdentity(document_->range()))
        return at + QStringLiteral("%1 → %2").arg(level).arg(mapped);
    return at + QStringLiteral("%1 → %2 → %3")
                    .arg(QString::fromStdString(document_->scale().valueText(level)))
                    .arg(ranged)
                    .arg(mapped);
}

void PictureView::zoomIn() { zoomAroundCentre(stepFrom(zoom_, +1)); }

void PictureView::zoomOut() { zoomAroundCentre(stepFrom(zoom_, -1)); }

void PictureView::actualSize() { zoomAroundCentre(1); }

void PictureView::fitToWindow() {
    if (!zoomable() || noPicture()) return;
    zoom_ = fitZoom();
    fit_ = true;
    centre();
    placeAndShow();
}

void PictureView::centre() {
    const QRect view = viewRect();
    origin_ = QPointF((view.width() - pictureWidth() * zoom_) / 2,
                      (view.height() - pictureHeight() * zoom_) / 2);
}

void PictureView::zoomAroundCentre(double zoom) {
    if (!zoomable() || noPicture()) return;
    // From the unrounded origin: steps there and back, or Fit then Actual Size, return to the
    // very same place.
    // The point at the middle of what is shown stays at the middle of what is shown, also when
    // the new zoom brings or takes away the scroll bars.
    const QPointF point = (QRectF(viewRect()).center() - origin_) / zoom_;
    zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
    origin_ = QRectF(viewRect()).center() - point * zoom_;
    fit_ = false;
    placeAndShow();
}

void PictureView::zoomAround(double zoom, QPointF anchor) {
    if (!zoomable() || noPicture()) return;
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    // From the origin as shown, so the point the user sees under `anchor` is the one kept there.
    const QPointF point = (anchor - QPointF(pictureOrigin())) / zoom_;
    origin_ = anchor - point * zoom;
    zoom_ = zoom;
    fit_ = false;
    placeAndShow();
}

void PictureView::placeAndShow(bool newPicture) {
    if (zoomable() && !noPicture()) {
        const QRect view = viewRect();
        origin_ = QPointF(placeAlong(origin_.x(), view.width(), pictureWidth() * zoom_),
                          placeAlong(origin_.y(), view.height(), pictureHeight() * zoom_));
    }
    const ScreenPlacement now = screenPlacement();
    if (newPicture || !(now == shown_)) {
        shown_ = now;
        grayValid_ = false;
        backgroundValid_ = false;
        update();
        emit viewChanged();
        emit pointerChanged();
    }
    updateScrollBars();
    updateCursor();
}

void PictureView::updateScrollBars() {
    if (!zoomable()) return;
    if (!horizontalBar_) {
        // Over the picture's own edges, as overlay bars: the picture keeps the whole view.
        horizontalBar_ = new QScrollBar(Qt::Horizontal, this);
        verticalBar_ = new QScrollBar(Qt::Vertical, this);
        for (QScrollBar* bar : {horizontalBar_, verticalBar_}) {
            bar->setFocusPolicy(Qt::NoFocus);
            bar->hide();
            connect(bar, &QScrollBar::valueChanged, this, [this] {
                if (syncingBars_ || noPicture()) return;
                origin_ = QPointF(-horizontalBar_->value(), -verticalBar_->value());
                fit_ = false;
                placeAndShow();
            });
        }
    }
    const QSize extent(static_cast<int>(std::lround(pictureWidth() * zoom_)),
                       static_cast<int>(std::lround(pictureHeight() * zoom_)));
    const QRect view = viewRect();
    const bool across = !noPicture() && view.width() < width();
    const bool down = !noPicture() && view.height() < height();
    syncingBars_ = true;
    horizontalBar_->setVisible(across);
    verticalBar_->setVisible(down);
    if (across) {
        horizontalBar_->setGeometry(0, view.height(), view.width(), height() - view.height());
        horizontalBar_->setRange(0, std::max(0, extent.width() - view.width()));
        horizontalBar_->setPageStep(view.width());
        horizontalBar_->setSingleStep(std::max(1, view.width() / 20));
        horizontalBar_->setValue(static_cast<int>(std::lround(-origin_.x())));
    }
    if (down) {
        verticalBar_->setGeometry(view.width(), 0, width() - view.width(), view.height());
        verticalBar_->setRange(0, std::max(0, extent.height() - view.height()));
        verticalBar_->setPageStep(view.height());
        verticalBar_->setSingleStep(std::max(1, view.height() / 20));
        verticalBar_->setValue(static_cast<int>(std::lround(-origin_.y())));
    }
    syncingBars_ = false;
}

void PictureView::updateCursor() {
    if (tool_ != Tool::Pan && zoomable())
        setCursor(Qt::CrossCursor);
    else if (dragFrom_)
        setCursor(Qt::ClosedHandCursor);
    else if (pannable())
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}

void PictureView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) backgroundValid_ = false;
}

void PictureView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    grayValid_ = false;
    backgroundValid_ = false;
    if (zoomable() && !noPicture()) {
        if (fit_) {
            zoom_ = fitZoom();
            centre();
        } else if (event->oldSize().isValid()) {
            // The picture point at the centre stays there.
            const QSize grown = event->size() - event->oldSize();
            origin_ += QPointF(grown.width(), grown.height()) / 2;
        }
    }
    placeAndShow();
}

void PictureView::wheelEvent(QWheelEvent* event) {
    if (!zoomable() || noPicture()) {
        event->ignore();
        return;
    }
    // A fine-grained wheel or touchpad sends parts of a notch: they add up to steps.
    wheelAngle_ += event->angleDelta().y();
    const int steps = wheelAngle_ / kWheelStep;
    wheelAngle_ -= steps * kWheelStep;
    if (steps != 0) {
        double zoom = zoom_;
        for (int i = 0; i < std::abs(steps); ++i) zoom = stepFrom(zoom, steps > 0 ? +1 : -1);
        // The centre of the screen pixel under the pointer.
        const QPointF at = event->position();
        zoomAround(zoom, QPointF(std::floor(at.x()) + 0.5, std::floor(at.y()) + 0.5));
    }
    event->accept();
}

void PictureView::setTool(Tool tool) {
    tool_ = tool;
    updateCursor();
}

void PictureView::setRegion(std::optional<QRect> region) {
    if (region == region_) return;
    region_ = region;
    update();
    emit regionChanged();
    emit viewChanged();  // the status tells the region
}

void PictureView::setLine(std::optional<QLine> line) {
    if (line == line_) return;
    line_ = line;
    update();
    emit lineChanged();
}

QString PictureView::regionStatus() const {
    if (!region_) return {};
    return tr("region %1 × %2 at %3, %4")
        .arg(region_->width())
        .arg(region_->height())
        .arg(region_->x())
        .arg(region_->y());
}

QPoint PictureView::clampedPixel(QPoint at) const {
    const QPointF p = (QPointF(at) + QPointF(0.5, 0.5) - QPointF(pictureOrigin())) / zoom_;
    return {std::clamp(static_cast<int>(std::floor(p.x())), 0, pictureWidth() - 1),
            std::clamp(static_cast<int>(std::floor(p.y())), 0, pictureHeight() - 1)};
}

QRectF PictureView::shownRect(const QRect& pixels) const {
    const QPointF origin(pictureOrigin());
    return {origin + QPointF(pixels.x(), pixels.y()) * zoom_,
            QSizeF(pixels.width(), pixels.height()) * zoom_};
}

QPointF PictureView::shownCentre(QPoint pixel) const {
    return QPointF(pictureOrigin()) + (QPointF(pixel) + QPointF(0.5, 0.5)) * zoom_;
}

void PictureView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && (region_ || line_)) {
        setRegion(std::nullopt);
        setLine(std::nullopt);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PictureView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && zoomable() && !noPicture() && tool_ != Tool::Pan) {
        drawFrom_ = clampedPixel(event->position().toPoint());
        if (tool_ == Tool::Line) setLine(QLine(*drawFrom_, *drawFrom_));
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && pannable()) {
        dragFrom_ = event->position().toPoint();
        originAtDrag_ = QPointF(pictureOrigin());
        updateCursor();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PictureView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (drawFrom_) {
        QPoint to = clampedPixel(at);
        if (tool_ == Tool::Line) {
            // Shift: the nearest of horizontal, vertical and the two diagonals.
            if ((event->modifiers() & Qt::ShiftModifier) != 0) {
                const QPoint d = to - *drawFrom_;
                const int ax = std::abs(d.x()), ay = std::abs(d.y());
                if (2 * ay < ax) {
                    to.setY(drawFrom_->y());
                } else if (2 * ax < ay) {
                    to.setX(drawFrom_->x());
                } else {
                    const int n =
                        std::min({ax, ay,
                                  to.x() >= drawFrom_->x() ? pictureWidth() - 1 - drawFrom_->x()
                                                           : drawFrom_->x(),
                                  to.y() >= drawFrom_->y() ? pictureHeight() - 1 - drawFrom_->y()
                                                           : drawFrom_->y()});
                    to = *drawFrom_ + QPoint(d.x() < 0 ? -n : n, d.y() < 0 ? -n : n);
                }
            }
            setLine(QLine(*drawFrom_, to));
        } else {
            // Shown while dragged; counted once the drag ends.
            region_ = QRect(*drawFrom_, to).normalized();
            update();
        }
    }
    if (dragFrom_) {
        origin_ = originAtDrag_ + QPointF(at - *dragFrom_);
        fit_ = false;
        placeAndShow();
    }
    if (zoomable()) {
        pointer_ = at;
        emit pointerChanged();
    }
    QWidget::mouseMoveEvent(event);
}

void PictureView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && drawFrom_) {
        drawFrom_.reset();
        if (tool_ == Tool::Region) {
            emit regionChanged();
            emit viewChanged();
        }
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && dragFrom_) {
        dragFrom_.reset();
        updateCursor();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PictureView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (pointer_) {
        pointer_.reset();
        emit pointerChanged();
    }
}

void PictureView::paintEvent(QPaintEvent* event) {
    const QRect area = event->rect() & rect();
    if (area.isEmpty()) return;
    render(area);
    QPainter painter(this);
    painter.drawImage(area.topLeft(), frame_, area);
    if (!region_ && !line_) return;
    // Black under yellow: seen on any level; on screen only, never in the picture.
    painter.setRenderHint(QPainter::Antialiasing, line_.has_value());
    const auto outlined = [&](auto draw) {
        painter.setPen(QPen(Qt::black, 3));
        draw();
        painter.setPen(QPen(QColor(255, 220, 0), 1));
        draw();
    };
    if (region_) outlined([&] { painter.drawRect(shownRect(*region_).adjusted(0, 0, -1, -1)); });
    if (line_) {
        outlined([&] { painter.drawLine(shownCentre(line_->p1()), shownCentre(line_->p2())); });
    }
}

void PictureView::render(const QRect& area) {
    if (frame_.size() != size()) {  // resized
        frame_ = QImage(size(), QImage::Format_RGB32);
        grayValid_ = false;
        backgroundValid_ = false;
    }
    if (!grayValid_) {
        // The levels of every pixel shown, once per change of the view: later repaints (a new
        // table) only look them up.
        const ScreenRect c = coveredPixels(pictureWidth(), pictureHeight(), shown_);
        coveredRect_ =
            c.empty() ? QRect() : QRect(c.left, c.top, c.right - c.left, c.bottom - c.top);
        coveredRect_ &= viewRect();
        const int columns = coveredRect_.width();
        const std::size_t shownPixels =
            static_cast<std::size_t>(columns) * static_cast<std::size_t>(coveredRect_.height());
        const bool isDeep = deep();
        gray_.resize(isDeep ? 0 : shownPixels);
        deepGray_.resize(isDeep ? shownPixels : 0);
        forBands(coveredRect_.height(), qint64{columns} * coveredRect_.height(),
                 [&](int first, int end) {
                     const ScreenRect band{coveredRect_.left(), coveredRect_.top() + first,
                                           coveredRect_.right() + 1, coveredRect_.top() + end};
                     const std::size_t at =
                         static_cast<std::size_t>(first) * static_cast<std::size_t>(columns);
                     if (isDeep) {
                         renderZoomed(document_->source().deep.rows(),
                                      std::span<const DeepLevels>(deepReductions_), shown_, band,
                                      deepGray_.data() + at, static_cast<std::size_t>(columns));
                     } else {
                         renderZoomed(picture(), reductions_, shown_, band, gray_.data() + at,
                                      static_cast<std::size_t>(columns));
                     }
                 });
        grayValid_ = true;
    }
    if (!backgroundValid_) {
        // Only where the picture does not lie; that part is redrawn below anyway.
        const QRgb face = palette().color(QPalette::Button).rgb();
        QPainter painter(&frame_);
        painter.setClipRegion(QRegion(frame_.rect()).subtracted(QRegion(coveredRect_)));
        painter.fillRect(frame_.rect(), QColor::fromRgb(face));
        backgroundValid_ = true;
    }

    // Only the part of the picture inside `area` is converted: the cost follows what is shown.
    const QRect visible = coveredRect_ & area;
    if (visible.isEmpty()) return;
    const QPoint from = visible.topLeft() - coveredRect_.topLeft();
    const auto width = static_cast<std::size_t>(visible.width());
    // Scan lines are taken up front: the threads below must not touch the frame's sharing.
    const auto sourceStride = static_cast<qsizetype>(coveredRect_.width());
    const qsizetype offset = from.y() * sourceStride + from.x();
    const QRgb* colors = screenColors_.data();
    uchar* target = frame_.scanLine(visible.top()) + visible.left() * qsizetype{4};
    const qsizetype targetStride = frame_.bytesPerLine();
    const auto convert = [&](const auto* source) {
        forBands(visible.height(), qint64{visible.width()} * visible.height(),
                 [&](int first, int end) {
                     for (int y = first; y < end; ++y) {
                         const auto* in = source + y * sourceStride;
                         auto* out = reinterpret_cast<QRgb*>(target + y * targetStride);
                         for (std::size_t x = 0; x < width; ++x) out[x] = colors[in[x]];
                     }
                 });
    };
    if (!deepGray_.empty()) {
        convert(deepGray_.data() + offset);
    } else {
        convert(gray_.data() + offset);
    }
}

}  // namespace greyloom
