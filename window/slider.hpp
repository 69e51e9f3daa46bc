#pragma once
// A vertical scroll bar for a parameter. It shows when it has the keyboard focus (the platform's
// styles draw nothing for a focused scroll bar), and it moves one step per key press or wheel
// notch, ten while Shift is held, so that a range of 510 positions takes 51 presses.

#include <QScrollBar>

namespace greyloom {

class Slider : public QScrollBar {
    Q_OBJECT
  public:
    static constexpr int kShiftSteps = 10;

    explicit Slider(QWidget* parent = nullptr);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    // Moves by `steps` single steps at once: one change, one update of whatever listens.
    void stepBy(int steps);

    int wheelRemainder_ = 0;  // eighths of a degree not yet turned into a step
};

}  // namespace greyloom
