#pragma once
// BMP files for tests, built field by field: any header form, depth, palette and pixel bytes,
// with shorthands for the two forms most tests need (24-bit colour in, the 8-bit gray file out).

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "file_test_support.hpp"
#include "picture/color_table.hpp"

namespace greyloom::testing_support {

struct Rgb {
    std::uint8_t red, green, blue;
};

// A BMP file. Masks go inside a header of 52 bytes or more, or after a 40-byte header; the
// palette has 3-byte entries after a 12-byte header, 4-byte ones otherwise.
struct Bmp {
    std::uint32_t headerSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t planes = 1;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t resolution = 2835;  // pixels per metre, both ways
    std::uint32_t colorsUsed = 0;
    std::vector<std::uint32_t> masks;
    std::vector<Rgb> palette;
    Bytes pixels;
    std::int64_t pixelOffset = -1;  // -1: just after the palette

    Bytes build() const {
        Bytes info;
        if (headerSize == 12) {
            put32(info, 12);
            put16(info, static_cast<std::uint16_t>(width));
            put16(info, static_cast<std::uint16_t>(height));
            put16(info, planes);
            put16(info, bits);
        } else {
            put32(info, headerSize);
            put32(info, static_cast<std::uint32_t>(width));
            put32(info, static_cast<std::uint32_t>(height));
            put16(info, planes);
            put16(info, bits);
            const std::uint32_t fields[] = {compression, static_cast<std::uint32_t>(pixels.size()),
                                            resolution,  resolution,
                                            colorsUsed,  0};
            for (std::uint32_t f : fields) put32(info, f);
            for (std::size_t i = 0; i < 4; ++i) put32(info, i < masks.size() ? masks[i] : 0);
            info.resize(headerSize, 0);  // cuts the fields an OS/2 2.x header leaves out
        }
        if (headerSize == 40) {
            for (std::uint32_t m : masks) put32(info, m);
        }
        for (const Rgb& c : palette) {
            info.insert(info.end(), {c.blue, c.green, c.red});
            if (headerSize != 12) info.push_back(0);
        }
        const std::size_t offset =
            pixelOffset < 0 ? 14 + info.size() : static_cast<std::size_t>(pixelOffset);
        Bytes file{'B', 'M'};
        put32(file, static_cast<std::uint32_t>(14 + info.size() + pixels.size()));
        put32(file, 0);
        put32(file, static_cast<std::uint32_t>(offset));
        file.insert(file.end(), info.begin(), info.end());
        if (file.size() < offset) file.resize(offset, 0);
        file.insert(file.end(), pixels.begin(), pixels.end());
        return file;
    }
};

// Stored rows, each padded to a multiple of 4 bytes.
inline Bytes rows(std::initializer_list<Bytes> stored) {
    Bytes out;
    for (const Bytes& r : stored) {
        out.insert(out.end(), r.begin(), r.end());
        out.resize((out.size() + 3) / 4 * 4, 0);
    }
    return out;
}

// An RLE8 picture whose stream is `codes` no-op deltas and an end-of-picture code: every pixel is
// skipped and shows palette entry 0 (gray 90). Such a file describes a picture about a thousand
// times larger than itself, which the format allows.
inline Bmp rle8DeltaBmp(std::int32_t width, std::int32_t height, std::size_t codes) {
    Bmp bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bits = 8;
    bmp.compression = 1;
    bmp.resolution = 0;
    bmp.colorsUsed = 2;
    bmp.palette = {{90, 90, 90}, {255, 255, 255}};
    bmp.pixels.reserve(codes * 4 + 2);
    for (std::size_t i = 0; i < codes; ++i) bmp.pixels.insert(bmp.pixels.end(), {0, 2, 0, 0});
    bmp.pixels.insert(bmp.pixels.end(), {0, 1});
    return bmp;
}

// A 24-bit bottom-up picture; color(x, y) gives the pixel, y = 0 being the top row.
inline Bmp rgb24Bmp(std::int32_t width, std::int32_t height,
                    const std::function<Rgb(std::int32_t x, std::int32_t y)>& color) {
    Bmp bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.resolution = 0;
    for (std::int32_t y = height - 1; y >= 0; --y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const Rgb c = color(x, y);
            bmp.pixels.insert(bmp.pixels.end(), {c.blue, c.green, c.red});
        }
        bmp.pixels.resize((bmp.pixels.size() + 3) / 4 * 4, 0);
    }
    return bmp;
}

// The 8-bit file the writer makes: a 40-byte header, the 256-entry table, then the levels bottom
// row first, each row padded with zeros to a multiple of 4. levels[y][x], y = 0 the top row.
inline Bmp gray8Bmp(const std::vector<std::vector<std::uint8_t>>& levels, const ColorTable& table) {
    Bmp bmp;
    bmp.height = static_cast<std::int32_t>(levels.size());
    bmp.width = levels.empty() ? 0 : static_cast<std::int32_t>(levels[0].size());
    bmp.bits = 8;
    bmp.resolution = 0;
    bmp.colorsUsed = 256;
    for (const ColorEntry& e : table) bmp.palette.push_back({e.red, e.green, e.blue});
    for (auto row = levels.rbegin(); row != levels.rend(); ++row) {
        bmp.pixels.insert(bmp.pixels.end(), row->begin(), row->end());
        bmp.pixels.resize((bmp.pixels.size() + 3) / 4 * 4, 0);
    }
    return bmp;
}

}  // namespace greyloom::testing_support
