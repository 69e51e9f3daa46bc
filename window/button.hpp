#pragma once
// A push button of the panel: it shows when it has the keyboard focus as the sliders do, and
// Return or Enter press it as Space does (outside a dialog Qt leaves those keys to a default
// button, of which a main window has none).

#include <QPushButton>

namespace greyloom {

class Button : public QPushButton {
    Q_OBJECT
  public:
    explicit Button(const QString& text, QWidget* parent = nullptr);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace greyloom
