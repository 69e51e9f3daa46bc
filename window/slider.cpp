#include "window/slider.hpp"

#include <QKeyEvent>
#include <QWheelEvent>
#include <algorithm>

#include "window/focus_frame.hpp"

namespace greyloom {

namespace {

constexpr int kNotch = 120;  // one wheel notch in eighths of a degree

}  // namespace

Slider::Slider(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

void Slider::stepBy(int steps) {
    const qint64 target = qint64{value()} + qint64{steps} * singleStep();
    setValue(static_cast<int>(std::clamp<qint64>(target, minimum(), maximum())));
}

void Slider::keyPressEvent(QKeyEvent* event) {
    // The minimum is at the top: Up and Page Up go toward it. Without Shift the scroll bar's own
    // handling already moves one step (single and page steps are both 1).
    const Qt::KeyboardModifiers others =
        event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if ((event->modifiers() & Qt::ShiftModifier) && others == Qt::NoModifier) {
        switch (event->key()) {
            case Qt::Key_Up:
            case Qt::Key_PageUp:
                stepBy(-kShiftSteps);
                event->accept();
                return;
            case Qt::Key_Down:
            case Qt::Key_PageDown:
                stepBy(kShiftSteps);
                event->accept();
                return;
            default:
                break;
        }
    }
    QScrollBar::keyPressEvent(event);
}

void Slider::wheelEvent(QWheelEvent* event) {
    // One step per notch, not the desktop's three lines per notch: a parameter is not a page of
    // text. Some systems turn Shift with the wheel into a sideways turn.
    const QPoint angle = event->angleDelta();
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    if (delta == 0) {
        event->ignore();
        return;
    }
    if ((delta > 0) != (wheelRemainder_ > 0)) wheelRemainder_ = 0;  // turned back: start afresh
    wheelRemainder_ += delta;
    const int notches = wheelRemainder_ / kNotch;
    wheelRemainder_ -= notches * kNotch;
    // Turning the wheel away from the user (positive) moves toward the top, the minimum.
    const int perNotch = (event->modifiers() & Qt::ShiftModifier) ? kShiftSteps : 1;
    if (notches != 0) stepBy(-notches * perNotch);
    event->accept();
}

void Slider::paintEvent(QPaintEvent* event) {
    QScrollBar::paintEvent(event);
    paintFocusFrame(this);
}

}  // namespace greyloom
