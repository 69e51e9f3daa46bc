#include "window/gray_image.hpp"

#include <utility>

namespace greyloom {

QList<QRgb> toQtColors(const ColorTable& table) {
    QList<QRgb> colors;
    colors.reserve(static_cast<qsizetype>(table.size()));
    for (const ColorEntry& e : table) colors.append(qRgb(e.red, e.green, e.blue));
    return colors;
}

GrayImage::GrayImage(GrayPicture picture) : picture_(std::move(picture)) {
    if (picture_.empty()) return;
    // The picture's rows are 4-byte aligned scan lines already, so the image can use them as
    // they are; the non-const pointer keeps the image writable, so it never copies on its own.
    image_ = QImage(picture_.levels.data(), picture_.width, picture_.height,
                    static_cast<qsizetype>(picture_.stride()), QImage::Format_Indexed8);
    image_.setColorTable(toQtColors(picture_.table));
}

GrayImage::GrayImage(GrayImage&& other) noexcept { swap(other); }

GrayImage& GrayImage::operator=(GrayImage&& other) noexcept {
    GrayImage old(std::move(other));
    swap(old);
    return *this;
}

void GrayImage::swap(GrayImage& other) noexcept {
    // Swapping the vectors swaps their buffers, so each image keeps pointing at its own pixels.
    std::swap(picture_, other.picture_);
    image_.swap(other.image_);
}

void GrayImage::setColorTable(const ColorTable& table) {
    picture_.table = table;
    if (!image_.isNull()) image_.setColorTable(toQtColors(table));
}

ColorTable GrayImage::colorTable() const {
    ColorTable table{};
    const QList<QRgb> colors = image_.colorTable();
    for (qsizetype i = 0; i < colors.size() && i < static_cast<qsizetype>(table.size()); ++i) {
        const QRgb c = colors[i];
        table[static_cast<std::size_t>(i)] =
            ColorEntry{static_cast<std::uint8_t>(qBlue(c)), static_cast<std::uint8_t>(qGreen(c)),
                       static_cast<std::uint8_t>(qRed(c)), 0};
    }
    return table;
}

}  // namespace greyloom
