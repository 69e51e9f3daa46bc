#pragma once
// Shows one gray picture at its own size, either from the top-left corner or centred, over a
// button-face background. A repaint costs the area repainted, whatever the picture's size.

#include <QImage>
#include <QRgb>
#include <QWidget>
#include <array>

#include "files/gray_picture.hpp"
#include "mapping/color_table.hpp"

namespace greyloom {

class PictureView : public QWidget {
    Q_OBJECT
  public:
    enum class Placement { TopLeft, Centred };

    explicit PictureView(Placement placement, QWidget* parent = nullptr);

    // Takes the picture over; its table is the one shown.
    void setPicture(GrayPicture picture);
    // Replaces the table of the picture shown (and written); the pixels stay untouched. Does not
    // repaint.
    void setColorTable(const ColorTable& table);

    const GrayPicture& picture() const { return picture_; }
    // Where the picture's top-left corner lies in the view; negative when the picture is larger.
    QPoint pictureOrigin() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // Brings `area` of frame_ up to date: the background where the layout changed, the picture's
    // pixels through the current table.
    void render(const QRect& area);

    Placement placement_;
    GrayPicture picture_;
    std::array<QRgb, 256> screenColors_{};  // picture_.table in the frame's pixel format
    // The view as it appears, in the screen's pixel format: Qt draws an indexed image through a
    // generic per-pixel path, several times slower than a table lookup into this frame followed
    // by the plain copy it uses for an image in the screen's own format.
    QImage frame_;
    bool backgroundValid_ = false;  // false: the picture or palette changed since the last fill
};

}  // namespace greyloom
