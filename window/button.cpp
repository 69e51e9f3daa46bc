/*
 * Makes an unmodified Return or Enter click the button, and paints a focus frame over Qt's
 * drawing.
 */
#include "window/button.hpp"

#include <QKeyEvent>

#include "window/focus_frame.hpp"

namespace greyloom {

Button::Button(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void Button::keyPressEvent(QKeyEvent* event) {
    // Enter on the keypad carries KeypadModifier, which must not count as a modifier.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Repeats of a held key are accepted without another click.
        if (!event->isAutoRepeat()) animateClick();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void Button::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    paintFocusFrame(this);
}

}  // namespace greyloom
