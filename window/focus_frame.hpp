#pragma once
// The window's one focus indication for its own controls: a frame in the selection colour, two
// pixels wide, just inside the control's edges. Drawn after the control itself.

#include <QPainter>
#include <QPen>
#include <QWidget>

namespace greyloom {

inline void paintFocusFrame(QWidget* control) {
    if (!control->hasFocus()) return;
    QPainter painter(control);
    QPen pen(control->palette().color(QPalette::Highlight), 2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.drawRect(QRectF(control->rect()).adjusted(1, 1, -1, -1));
}

}  // namespace greyloom
