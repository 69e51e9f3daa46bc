#include "io/qt_rows.hpp"

#include <QRgba64>
#include <algorithm>
#include <cstring>

namespace greyloom {
namespace {

bool isIndexed(QImage::Format f) {
    return f == QImage::Format_Mono || f == QImage::Format_MonoLSB || f == QImage::Format_Indexed8;
}

}  // namespace

GrayRows::GrayRows(const QImage& image) : image_(image) {
    if (!isIndexed(image.format())) return;
    // Indices past the image's colours read as black, as in the BMP reader.
    const QList<QRgb> colors = image.colorTable();
    const auto n = std::min<qsizetype>(colors.size(), 256);
    for (qsizetype i = 0; i < n; ++i) {
        const QRgb c = colors[i];
        palette_[static_cast<std::size_t>(i)] =
            grayOf(static_cast<unsigned>(qRed(c)), static_cast<unsigned>(qGreen(c)),
                   static_cast<unsigned>(qBlue(c)));
    }
}

void GrayRows::convert(int y, std::span<std::uint8_t> levels) const {
    const auto width = static_cast<std::size_t>(image_.width());
    const uchar* line = image_.constScanLine(y);
    switch (image_.format()) {
        case QImage::Format_Grayscale8:
            std::memcpy(levels.data(), line, width);
            return;
        case QImage::Format_Grayscale16: {
            const auto* v = reinterpret_cast<const quint16*>(line);
            for (std::size_t x = 0; x < width; ++x) levels[x] = reduce16(v[x]);
            return;
        }
        case QImage::Format_Indexed8:
            for (std::size_t x = 0; x < width; ++x) levels[x] = palette_[line[x]];
            return;
        case QImage::Format_Mono:
        case QImage::Format_MonoLSB: {
            const bool msbFirst = image_.format() == QImage::Format_Mono;
            for (std::size_t x = 0; x < width; ++x) {
                const unsigned bit = msbFirst ? 7u - (x & 7u) : (x & 7u);
                levels[x] = palette_[(static_cast<unsigned>(line[x >> 3]) >> bit) & 1u];
            }
            return;
        }
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32: {
            const auto* p = reinterpret_cast<const QRgb*>(line);
            for (std::size_t x = 0; x < width; ++x) {
                levels[x] =
                    grayOf(static_cast<unsigned>(qRed(p[x])), static_cast<unsigned>(qGreen(p[x])),
                           static_cast<unsigned>(qBlue(p[x])));
            }
            return;
        }
        case QImage::Format_RGB888:
        case QImage::Format_BGR888:
            for (std::size_t x = 0; x < width; ++x) {
                const uchar* p = line + 3 * x;
                levels[x] =
                    grayOf(p[0], p[1], p[2]);  // BGR888 too: the sum does not care for the order
            }
            return;
        case QImage::Format_RGBX64:
        case QImage::Format_RGBA64: {
            const auto* p = reinterpret_cast<const QRgba64*>(line);
            for (std::size_t x = 0; x < width; ++x) {
                levels[x] =
                    grayOf(reduce16(p[x].red()), reduce16(p[x].green()), reduce16(p[x].blue()));
            }
            return;
        }
        default:
            break;
    }
    // Any other layout (premultiplied alpha, 16-bit or float channels, packed 16-bit colour):
    // Qt converts this one row, keeping 16 bits where the image has more than 8.
    const QImage row = image_.copy(0, y, image_.width(), 1);
    const bool deep = image_.depth() > 32 || image_.pixelFormat().redSize() > 8;
    if (deep) {
        const QImage wide = row.convertToFormat(QImage::Format_RGBA64);
        GrayRows(wide).convert(0, levels);
    } else {
        const QImage plain = row.convertToFormat(QImage::Format_ARGB32);
        GrayRows(plain).convert(0, levels);
    }
}

Placement::Placement(QImageIOHandler::Transformations transform, int storedWidth, int storedHeight)
    : mirror_(transform.testFlag(QImageIOHandler::TransformationMirror)),
      flip_(transform.testFlag(QImageIOHandler::TransformationFlip)),
      rotates_(transform.testFlag(QImageIOHandler::TransformationRotate90)),
      storedWidth_(storedWidth),
      storedHeight_(storedHeight) {}

void Placement::place(std::span<const std::uint8_t> levels, int storedY,
                      GrayPicture& picture) const {
    const int w = storedWidth_;
    const int y = flip_ ? storedHeight_ - 1 - storedY : storedY;
    if (!rotates_) {
        std::uint8_t* out = picture.row(y);
        if (mirror_) {
            std::reverse_copy(levels.begin(), levels.begin() + w, out);
        } else {
            std::copy(levels.begin(), levels.begin() + w, out);
        }
        return;
    }
    // A quarter turn clockwise: (x, y) of a w x h picture goes to (h - 1 - y, x).
    const int column = storedHeight_ - 1 - y;
    for (int x = 0; x < w; ++x) {
        const int from = mirror_ ? w - 1 - x : x;
        picture.row(x)[column] = levels[static_cast<std::size_t>(from)];
    }
}

}  // namespace greyloom
