#pragma once
// Small pictures in every format the adapter opens, made in memory: with Qt's own writers where
// Qt has one, byte by byte where it has none (GIF) or where the layout is the point (multi-page
// and 16-bit TIFF, 16-bit PGM, an EXIF orientation, a PNG header that claims a huge picture).
// Shared by the adapter's tests and the fuzzer's seeds.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QRgba64>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace greyloom::fixtures {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(const QByteArray& a) { return Bytes(a.begin(), a.end()); }

// `image` encoded by Qt's writer for `format` ("png", "jpeg", ...); quality -1 is the default.
inline Bytes encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    if (!writer.write(image)) {
        throw std::runtime_error(std::string("cannot write ") + format + ": " +
                                 writer.errorString().toStdString());
    }
    return bytesOf(data);
}

// Colours whose sums are rarely multiples of 3, so a rounded mean shows.
inline QImage colourPattern(int width, int height, bool alpha = false) {
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int a = alpha ? (x * 37 + y * 11) % 256 : 255;
            image.setPixel(
                x, y, qRgba((x * 29 + y * 7) % 256, (y * 31 + 5) % 256, (x * y * 13 + 1) % 256, a));
        }
    }
    return image;
}

// 16-bit channels chosen around the points where v x 255 / 65535 rounds the other way.
inline QImage deepPattern(int width, int height) {
    QImage image(width, height, QImage::Format_RGBX64);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgba64*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const auto v = [&](int k) {
                return static_cast<quint16>((x * 257 * 7 + y * 1031 + k * 128 + 127) % 65536);
            };
            line[x] = QRgba64::fromRgba64(v(0), v(1), v(2), 65535);
        }
    }
    return image;
}

inline QImage grayPattern(int width, int height, bool deep = false) {
    QImage image(width, height, deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int v = (x * 19 + y * 23) % 256;
            if (deep) {
                reinterpret_cast<quint16*>(image.scanLine(y))[x] =
                    static_cast<quint16>(v * 257 + (x % 3) * 60 - 60 * (v > 0));
            } else {
                image.scanLine(y)[x] = static_cast<uchar>(v);
            }
        }
    }
    return image;
}

inline QImage indexedPattern(int width, int height) {
    QImage image(width, height, QImage::Format_Indexed8);
    QList<QRgb> colours;
    for (int i = 0; i < 16; ++i) colours << qRgb(i * 16 + 3, 255 - i * 9, (i * 77) % 256);
    image.setColorTable(colours);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.scanLine(y)[x] = static_cast<uchar>((x + 3 * y) % 16);
    }
    return image;
}

inline void put16le(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32le(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put32be(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A GIF of one frame with a 256-colour table, its LZW data uncompressed: a clear code before
// every 250 literal codes keeps all codes 9 bits wide.
inline Bytes gif(int width, int height, const std::vector<QRgb>& colours,
                 const std::vector<std::uint8_t>& indices) {
    Bytes b{'G', 'I', 'F', '8', '9', 'a'};
    put16le(b, static_cast<unsigned>(width));
    put16le(b, static_cast<unsigned>(height));
    b.insert(b.end(), {0xF7, 0, 0});
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < static_cast<int>(colours.size()) ? colours[static_cast<std::size_t>(i)]
                                                            : qRgb(0, 0, 0);
        b.insert(b.end(), {static_cast<std::uint8_t>(qRed(c)), static_cast<std::uint8_t>(qGreen(c)),
                           static_cast<std::uint8_t>(qBlue(c))});
    }
    b.push_back(0x2C);
    put16le(b, 0);
    put16le(b, 0);
    put16le(b, static_cast<unsigned>(width));
    put16le(b, static_cast<unsigned>(height));
    b.push_back(0);
    b.push_back(8);  // minimum code size
    Bytes packed;
    std::uint32_t acc = 0;
    int bits = 0;
    const auto code = [&](unsigned c) {
        acc |= c << bits;
        bits += 9;
        while (bits >= 8) {
            packed.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (i % 250 == 0) code(256);
        code(indices[i]);
    }
    code(257);
    if (bits > 0) packed.push_back(static_cast<std::uint8_t>(acc));
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
        b.push_back(static_cast<std::uint8_t>(n));
        b.insert(b.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                 packed.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    b.push_back(0);
    b.push_back(0x3B);
    return b;
}

// An uncompressed gray TIFF (little-endian), one page per entry of `pages`, each `width` x
// `height` samples of 8 or 16 bits. All directories come first, so a cut file keeps them.
inline Bytes grayTiff(int width, int height, int bits,
                      const std::vector<std::vector<std::uint16_t>>& pages) {
    constexpr std::uint32_t kEntries = 9, kIfdBytes = 2 + kEntries * 12 + 4;
    const std::uint32_t pageBytes =
        static_cast<std::uint32_t>(width * height) * static_cast<std::uint32_t>(bits / 8);
    const auto count = static_cast<std::uint32_t>(pages.size());
    Bytes b{'I', 'I', 42, 0};
    put32le(b, 8);
    for (std::uint32_t p = 0; p < count; ++p) {
        const std::uint32_t data = 8 + count * kIfdBytes + p * pageBytes;
        put16le(b, kEntries);
        const auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
            put16le(b, tag);
            put16le(b, type);
            put32le(b, 1);
            put32le(b, value);  // a SHORT sits in the first two bytes, little-endian
        };
        entry(256, 4, static_cast<std::uint32_t>(width));
        entry(257, 4, static_cast<std::uint32_t>(height));
        entry(258, 3, static_cast<std::uint32_t>(bits));
        entry(259, 3, 1);  // no compression
        entry(262, 3, 1);  // black is zero
        entry(273, 4, data);
        entry(277, 3, 1);
        entry(278, 4, static_cast<std::uint32_t>(height));
        entry(279, 4, pageBytes);
        put32le(b, p + 1 < count ? 8 + (p + 1) * kIfdBytes : 0);
    }
    for (const auto& page : pages) {
        for (std::uint16_t v : page) {
            if (bits == 8) {
                b.push_back(static_cast<std::uint8_t>(v));
            } else {
                put16le(b, v);
            }
        }
    }
    return b;
}

// One gray page (little-endian) of `rowsPerStrip` rows a strip, samples of `bits` bits in
// SampleFormat `format` (1 unsigned, 2 signed); its offset and byte-count arrays list `listed`
// strips (0: all of them), as a hostile file may list fewer.
inline Bytes stripTiff(int width, int height, int bits, int format, const std::vector<int>& v,
                       int rowsPerStrip, int listed = 0) {
    const auto strips = static_cast<std::uint32_t>((height + rowsPerStrip - 1) / rowsPerStrip);
    const std::uint32_t named = listed > 0 ? static_cast<std::uint32_t>(listed) : strips;
    const auto stripBytes = static_cast<std::uint32_t>(width * rowsPerStrip * bits / 8);
    constexpr std::uint32_t kEntries = 10, kIfd = 8, kIfdBytes = 2 + kEntries * 12 + 4;
    const std::uint32_t offsets = kIfd + kIfdBytes, counts = offsets + 4 * named;
    const std::uint32_t data = counts + 4 * named;
    Bytes b{'I', 'I', 42, 0};
    put32le(b, kIfd);
    put16le(b, kEntries);
    const auto entry = [&](unsigned tag, unsigned type, std::uint32_t n, std::uint32_t value) {
        put16le(b, tag);
        put16le(b, type);
        put32le(b, n);
        put32le(b, value);
    };
    entry(256, 4, 1, static_cast<std::uint32_t>(width));
    entry(257, 4, 1, static_cast<std::uint32_t>(height));
    entry(258, 3, 1, static_cast<std::uint32_t>(bits));
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 1);
    entry(273, 4, named, named == 1 ? data : offsets);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, static_cast<std::uint32_t>(rowsPerStrip));
    entry(279, 4, named, named == 1 ? stripBytes : counts);
    entry(339, 3, 1, static_cast<std::uint32_t>(format));
    put32le(b, 0);
    if (named > 1) {
        for (std::uint32_t k = 0; k < named; ++k) put32le(b, data + k * stripBytes);
        for (std::uint32_t k = 0; k < named; ++k) put32le(b, stripBytes);
    } else {
        b.resize(data, 0);
    }
    b.resize(data, 0);
    for (const int s : v) {
        if (bits == 8) {
            b.push_back(static_cast<std::uint8_t>(s));
        } else {
            put16le(b, static_cast<unsigned>(s) & 0xffffu);
        }
    }
    b.resize(data + strips * stripBytes, 0);
    return b;
}

// A binary PGM with the given maximum (above 255: two bytes per sample, big-endian).
inline Bytes pgm(int width, int height, unsigned maxValue, const std::vector<std::uint16_t>& v) {
    const std::string header = "P5\n# made by a test\n" + std::to_string(width) + " " +
                               std::to_string(height) + "\n" + std::to_string(maxValue) + "\n";
    Bytes b(header.begin(), header.end());
    for (std::uint16_t s : v) {
        if (maxValue > 255) b.push_back(static_cast<std::uint8_t>(s >> 8));
        b.push_back(static_cast<std::uint8_t>(s));
    }
    return b;
}

// `jpeg` with an EXIF block that stores `orientation` (1 to 8) right after its start marker.
inline Bytes withExifOrientation(const Bytes& jpeg, unsigned orientation) {
    Bytes app1{0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
    put32le(app1, 8);
    put16le(app1, 1);       // one entry
    put16le(app1, 0x0112);  // Orientation
    put16le(app1, 3);       // SHORT
    put32le(app1, 1);
    put16le(app1, orientation);
    put16le(app1, 0);
    put32le(app1, 0);  // no next directory
    Bytes out;
    out.reserve(jpeg.size() + app1.size());
    out.push_back(jpeg.at(0));
    out.push_back(jpeg.at(1));
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

inline std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline void pngChunk(Bytes& b, const char* type, const Bytes& data) {
    put32be(b, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    put32be(b, crc32(b.data() + start, b.size() - start));
}

// A PNG of a few dozen bytes whose header claims `width` x `height` RGB pixels.
inline Bytes pngClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32be(ihdr, width);
    put32be(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    pngChunk(b, "IHDR", ihdr);
    pngChunk(b, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    pngChunk(b, "IEND", {});
    return b;
}

}  // namespace greyloom::fixtures
