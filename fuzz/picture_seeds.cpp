// Writes the adapter tests' fixture pictures into a folder, as the fuzzer's first corpus.

#include <QImage>
#include <cstdio>
#include <fstream>
#include <string>

#include "picture_fixtures.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: picture_seeds FOLDER\n");
        return 2;
    }
    using namespace greyloom::fixtures;
    const std::string folder = argv[1];
    const QImage colour = colourPattern(13, 7), alpha = colourPattern(9, 5, true);
    const QImage gray = grayPattern(11, 6), gray16 = grayPattern(11, 6, true);
    const QImage deep = deepPattern(7, 3), indexed = indexedPattern(10, 4);
    const QImage mono = indexed.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    std::vector<QRgb> colours;
    std::vector<std::uint8_t> indices;
    for (int i = 0; i < 256; ++i) colours.push_back(qRgb(i, 255 - i, (i * 5) % 256));
    for (int i = 0; i < 8 * 5; ++i) indices.push_back(static_cast<std::uint8_t>(i * 7));
    std::vector<std::uint16_t> samples;
    for (int i = 0; i < 6 * 4; ++i) samples.push_back(static_cast<std::uint16_t>(i * 2711));
    const Bytes jpeg = encode(colour, "jpeg", 80);
    const struct {
        const char* name;
        Bytes bytes;
    } seeds[] = {
        {"colour.png", encode(colour, "png")},
        {"alpha.png", encode(alpha, "png")},
        {"indexed.png", encode(indexed, "png")},
        {"gray16.png", encode(gray16, "png")},
        {"deep.png", encode(deep, "png")},
        {"claiming.png", pngClaiming(100000, 100000)},
        {"colour.jpg", jpeg},
        {"gray.jpg", encode(gray, "jpeg", 80)},
        {"rotated.jpg", withExifOrientation(jpeg, 6)},
        {"colour.tif", encode(colour, "tiff")},
        {"deep.tif", encode(deep, "tiff")},
        {"pages.tif", grayTiff(6, 4, 8, {samples, samples})},
        {"gray16.tif", grayTiff(6, 4, 16, {samples})},
        {"frame.gif", gif(8, 5, colours, indices)},
        {"lossless.webp", encode(colour, "webp", 100)},
        {"lossy.webp", encode(alpha, "webp", 50)},
        {"colour.ppm", encode(colour, "ppm")},
        {"gray.pgm", encode(gray, "pgm")},
        {"deep.pgm", pgm(6, 4, 65535, samples)},
        {"mono.pbm", encode(mono, "pbm")},
        {"colour.bmp", encode(colour, "bmp")},
    };
    for (const auto& s : seeds) {
        std::ofstream out(folder + "/" + s.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.bytes.data()),
                  static_cast<std::streamsize>(s.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "picture_seeds: cannot write %s\n", s.name);
            return 1;
        }
    }
    return 0;
}
