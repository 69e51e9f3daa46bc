/*
 * The pane holds the rows of one profile and recomputes them whenever the document or the view
 * signals a change; the plot borrows a pointer to that same vector and draws it. Pointer moves
 * travel the other way: the plot finds the row nearest the pointer and emits it, and the pane
 * turns it into the readout text. Row pointers are valid only until the next recompute, so a
 * receiver must use them at once and not keep them.
 */
#include "window/profile_pane.hpp"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "window/picture_document.hpp"
#include "window/picture_view.hpp"

namespace greyloom {
namespace {

// The values' curve and the mapped levels' curve: told apart by colour and by the legend.
const QColor kValueColour(40, 90, 200);
const QColor kMappedColour(220, 90, 20);

}  // namespace

ProfilePlot::ProfilePlot(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    // This attribute makes Qt skip erasing the background, so paintEvent must fill the whole rect
    // before any early return.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize ProfilePlot::sizeHint() const { return {360, 120}; }
QSize ProfilePlot::minimumSizeHint() const { return {120, 48}; }

// Picks the row whose plotted point is nearest to x by adding half the divisor before dividing.
// With width 101 and 5 rows the points lie 25 pixels apart: x = 30 gives (120 + 50) / 100 = row 1,
// x = 38 gives (152 + 50) / 100 = row 2. The width check keeps the divisor above zero, and the
// clamp covers an x outside the widget, as when a drag leaves it.
const ProfileRow* ProfilePlot::rowAt(int x) const {
    if (rows_ == nullptr || rows_->empty() || width() < 2) return nullptr;
    const auto n = static_cast<int>(rows_->size());
    const int k =
        n == 1 ? 0 : std::clamp((x * (n - 1) + (width() - 1) / 2) / (width() - 1), 0, n - 1);
    return &(*rows_)[static_cast<std::size_t>(k)];
}

void ProfilePlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    if (rows_ == nullptr || rows_->empty()) return;
    const double lowest = std::min_element(rows_->begin(), rows_->end(), [](auto& a, auto& b) {
                              return a.value < b.value;
                          })->value;
    const double highest = std::max_element(rows_->begin(), rows_->end(), [](auto& a, auto& b) {
                               return a.value < b.value;
                           })->value;
    const double w = width() - 1, h = height() - 1;
    const auto n = static_cast<double>(rows_->size() - 1);
    // A single row would make this 0 / 0, so it is placed in the middle instead.
    const auto xOf = [&](std::size_t k) { return n == 0 ? w / 2 : w * static_cast<double>(k) / n; };
    QPainterPath values, mapped;
    for (std::size_t k = 0; k < rows_->size(); ++k) {
        const ProfileRow& r = (*rows_)[k];
        // The values are stretched over their own lowest to highest, while the mapped levels below
        // keep a fixed 0 to 255 scale, so the heights of the two curves can't be compared
        // directly. A constant profile has no span to divide by and runs at half height.
        const double v = highest > lowest ? (r.value - lowest) / (highest - lowest) : 0.5;
        // Widget y grows downward, hence the subtraction from h: with h = 100, a value of 25
        // between 10 and 30 lies at y = 25, and a mapped level of 51 at y = 80.
        const QPointF pv(xOf(k), h - v * h), pm(xOf(k), h - r.mapped / 255.0 * h);
        if (k == 0) {
            values.moveTo(pv);
            mapped.moveTo(pm);
        } else {
            values.lineTo(pv);
            mapped.lineTo(pm);
        }
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kMappedColour, 1.5));
    painter.drawPath(mapped);
    painter.setPen(QPen(kValueColour, 1.5));
    painter.drawPath(values);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(rect().adjusted(4, 2, -4, -2), Qt::AlignTop | Qt::AlignLeft,
                     QString::number(highest, 'g', 6));
    painter.drawText(rect().adjusted(4, 2, -4, -2), Qt::AlignBottom | Qt::AlignLeft,
                     QString::number(lowest, 'g', 6));
}

void ProfilePlot::mouseMoveEvent(QMouseEvent* event) {
    emit pointed(rowAt(static_cast<int>(event->position().x())));
    QWidget::mouseMoveEvent(event);
}

void ProfilePlot::leaveEvent(QEvent* event) {
    emit pointed(nullptr);
    QWidget::leaveEvent(event);
}

ProfilePane::ProfilePane(QWidget* parent)
    : QWidget(parent),
      plot(new ProfilePlot(this)),
      readout(new QLabel(this)),
      copyButton(new QPushButton(tr("Cop&y"), this)),
      saveButton(new QPushButton(tr("Save &as CSV\u2026"), this)) {
    // The plot keeps this address, so rows_ must be changed in place; its contents may be replaced
    // freely, provided the plot is updated afterwards.
    plot->setRows(&rows_);
    auto* legend = new QLabel(tr("<span style='color:%1'>\u2014 value</span>&nbsp;&nbsp;"
                                 "<span style='color:%2'>\u2014 mapped level</span>")
                                  .arg(kValueColour.name(), kMappedColour.name()),
                              this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(legend);
    buttons->addStretch();
    buttons->addWidget(copyButton);
    buttons->addWidget(saveButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(plot, 1);
    layout->addWidget(readout);
    layout->addLayout(buttons);
    copyButton->setToolTip(tr("Copies the profile as CSV: distance,x,y,value,ranged,mapped"));
    connect(copyButton, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(csv()); });
    connect(saveButton, &QPushButton::clicked, this, &ProfilePane::saveRequested);
    connect(plot, &ProfilePlot::pointed, this, &ProfilePane::tell);
    // With no document yet, this disables both buttons and shows the prompt to draw a line.
    recompute();
}

void ProfilePane::observe(const PictureDocument* document, const PictureView* view) {
    document_ = document;
    view_ = view;
    // The list deduces a single pointer type, so a signal with different parameters can't join it
    // and needs its own connect.
    for (auto signal : {&PictureDocument::pictureChanged, &PictureDocument::levelsChanged,
                        &PictureDocument::rangeChanged, &PictureDocument::tableChanged})
        connect(document_, signal, this, &ProfilePane::recompute);
    connect(view_, &PictureView::lineChanged, this, &ProfilePane::recompute);
    recompute();
}

void ProfilePane::recompute() {
    // Clearing first means that every case without a valid line ends with no rows and disabled
    // buttons, never with the previous profile.
    rows_.clear();
    if (document_ != nullptr && view_ != nullptr && view_->line() && document_->hasPicture()) {
        const QLine line = *view_->line();
        const SourcePicture& source = document_->source();
        // An empty refusal means the line is acceptable for this picture's size; only then is the
        // profile computed.
        if (profileRefusal(source.width(), source.height(), line.x1(), line.y1(), line.x2(),
                           line.y2())
                .empty()) {
            rows_ = lineProfile(source, document_->rangeTable(), document_->table(), line.x1(),
                                line.y1(), line.x2(), line.y2());
        }
    }
    copyButton->setEnabled(!rows_.empty());
    saveButton->setEnabled(!rows_.empty());
    // The readout may still describe a row that has just been replaced, so it falls back to the
    // count until the pointer moves again.
    tellCount();
    plot->update();
}

void ProfilePane::tellCount() {
    readout->setText(rows_.empty() ? tr("Draw a line on the picture (Image \u2192 Draw Profile "
                                        "Line)")
                                   : tr("%n point(s)", nullptr, static_cast<int>(rows_.size())));
}

void ProfilePane::tell(const ProfileRow* row) {
    if (row == nullptr || document_ == nullptr) {
        tellCount();
        return;
    }
    // Each arg() fills the lowest-numbered marker left, so the order of the calls must match %1 to
    // %6.
    readout->setText(tr("distance %1, x %2, y %3: %4 \u2192 %5 \u2192 %6")
                         .arg(row->point.distance, 0, 'g', 6)
                         .arg(row->point.x)
                         .arg(row->point.y)
                         .arg(QString::fromStdString(document_->scale().valueText(row->level)))
                         .arg(row->ranged)
                         .arg(row->mapped));
}

QString ProfilePane::csv() const {
    if (document_ == nullptr || rows_.empty()) return {};
    return QString::fromStdString(profileCsv(rows_, document_->scale()));
}

}  // namespace greyloom
