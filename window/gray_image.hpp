#pragma once
// A gray picture together with an Indexed8 QImage over its own pixel bytes, so that Qt draws the
// picture without a copy and a new color table never touches the pixels.

#include <QImage>
#include <QList>
#include <QRgb>

#include "files/gray_picture.hpp"
#include "mapping/color_table.hpp"

namespace greyloom {

class GrayImage {
  public:
    GrayImage() = default;
    // Takes the picture over; its table becomes the image's color table.
    explicit GrayImage(GrayPicture picture);

    // The image points into picture_'s buffer, which a move keeps in place but a copy would not.
    GrayImage(GrayImage&& other) noexcept;
    GrayImage& operator=(GrayImage&& other) noexcept;
    GrayImage(const GrayImage&) = delete;
    GrayImage& operator=(const GrayImage&) = delete;

    // Installs `table` into the image (shown) and the picture (written). Keeps the pixels in place
    // as long as nobody else holds a reference to the image's data: hand out const references.
    void setColorTable(const ColorTable& table);
    // The table as the image holds it.
    ColorTable colorTable() const;

    const QImage& image() const { return image_; }
    const GrayPicture& picture() const { return picture_; }
    bool empty() const { return picture_.empty(); }

  private:
    void swap(GrayImage& other) noexcept;

    GrayPicture picture_;
    QImage image_;  // wraps picture_.levels; declared after it
};

QList<QRgb> toQtColors(const ColorTable& table);

}  // namespace greyloom
