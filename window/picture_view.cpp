#include "window/picture_view.hpp"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <latch>
#include <utility>

namespace greyloom {

namespace {

// About a tenth of a millisecond of lookups: enough to be worth a thread. A larger area gets
// proportionally more bands, so its repaint takes about as long as a smaller one's.
constexpr qint64 kPixelsPerBand = 128 * 1024;

// Runs convert(firstRow, endRow) over `rows` rows, split in bands on Qt's thread pool with this
// thread taking the first band, and returns when all bands are done.
template <typename Convert>
void forBands(int rows, qint64 pixels, const Convert& convert) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const auto bands = static_cast<int>(
        std::clamp<qint64>(pixels / kPixelsPerBand, 1, std::min(rows, pool->maxThreadCount() + 1)));
    const auto band = [&](int b) { return std::pair(rows * b / bands, rows * (b + 1) / bands); };
    std::latch done(bands - 1);
    for (int b = 1; b < bands; ++b) {
        const auto task = [&convert, &done, range = band(b)] {
            convert(range.first, range.second);
            done.count_down();
        };
        if (!pool->tryStart(task)) task();  // a busy pool: do it here
    }
    const auto first = band(0);
    convert(first.first, first.second);
    done.wait();
}

}  // namespace

PictureView::PictureView(Placement placement, QWidget* parent)
    : QWidget(parent), placement_(placement) {
    // paintEvent covers every pixel itself, so Qt need not erase the area first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureView::setPicture(GrayPicture picture) {
    picture_ = std::move(picture);
    setColorTable(picture_.table);
    backgroundValid_ = false;
}

void PictureView::setColorTable(const ColorTable& table) {
    picture_.table = table;
    for (std::size_t i = 0; i < table.size(); ++i)
        screenColors_[i] = qRgb(table[i].red, table[i].green, table[i].blue);
}

QPoint PictureView::pictureOrigin() const {
    if (placement_ == Placement::TopLeft) return {0, 0};
    const QSize size(picture_.width, picture_.height);
    // Integer division truncating toward zero: a larger picture is cut off evenly on both sides.
    return {(width() - size.width()) / 2, (height() - size.height()) / 2};
}

void PictureView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) backgroundValid_ = false;
}

void PictureView::paintEvent(QPaintEvent* event) {
    const QRect area = event->rect() & rect();
    if (area.isEmpty()) return;
    render(area);
    QPainter painter(this);
    painter.drawImage(area.topLeft(), frame_, area);
}

void PictureView::render(const QRect& area) {
    if (frame_.size() != size()) {  // resized
        frame_ = QImage(size(), QImage::Format_RGB32);
        backgroundValid_ = false;
    }
    const QRect placed(pictureOrigin(), QSize(picture_.width, picture_.height));
    if (!backgroundValid_) {
        // Only where the picture does not lie; that part is redrawn below anyway.
        const QRgb face = palette().color(QPalette::Button).rgb();
        QPainter painter(&frame_);
        painter.setClipRegion(QRegion(frame_.rect()).subtracted(QRegion(placed)));
        painter.fillRect(frame_.rect(), QColor::fromRgb(face));
        backgroundValid_ = true;
    }

    // Only the part of the picture inside `area` is converted: the cost follows what is shown.
    const QRect visible = placed & area;
    if (visible.isEmpty()) return;
    const QPoint from = visible.topLeft() - placed.topLeft();
    const auto width = static_cast<std::size_t>(visible.width());
    // Scan lines are taken up front: the threads below must not touch the frame's sharing.
    const std::uint8_t* source = picture_.row(from.y()) + from.x();
    const auto sourceStride = static_cast<qsizetype>(picture_.stride());
    const QRgb* colors = screenColors_.data();
    uchar* target = frame_.scanLine(visible.top()) + visible.left() * qsizetype{4};
    const qsizetype targetStride = frame_.bytesPerLine();
    forBands(visible.height(), qint64{visible.width()} * visible.height(), [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const std::uint8_t* in = source + y * sourceStride;
            auto* out = reinterpret_cast<QRgb*>(target + y * targetStride);
            for (std::size_t x = 0; x < width; ++x) out[x] = colors[in[x]];
        }
    });
}

}  // namespace greyloom
