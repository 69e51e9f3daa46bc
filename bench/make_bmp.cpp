// Makes large test pictures for the end-to-end benchmark, streaming them row by row:
//   make_bmp rgb24|pal8|rle8 WIDTH HEIGHT OUTPUT
// The content is a deterministic mix of gradients and noise; the RLE8 form has runs and literal
// stretches in about equal parts, so both decoder paths are timed.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "bmp_file.hpp"

namespace {

using namespace greyloom::bench;

// A small fast generator, so the content does not compress into long runs by accident.
struct Noise {
    std::uint32_t state = 0x9e3779b9u;
    std::uint8_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<std::uint8_t>(state >> 24);
    }
};

std::uint8_t smooth(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, int c) {
    const std::uint32_t v =
        (x * 255u / (w ? w : 1) + y * 255u / (h ? h : 1) * static_cast<std::uint32_t>(c + 1)) &
        255u;
    return static_cast<std::uint8_t>(v);
}

// Index row for the palette forms: stretches of equal values alternate with noisy stretches.
void indexRow(std::vector<std::uint8_t>& row, std::uint32_t y, std::uint32_t h, Noise& noise) {
    const auto w = static_cast<std::uint32_t>(row.size());
    std::uint32_t x = 0;
    bool flat = (y & 1u) != 0;
    while (x < w) {
        const std::uint32_t len = 8u + noise.next() % 48u;
        const std::uint8_t base = smooth(x, y, w, h, 0);
        for (std::uint32_t i = 0; i < len && x < w; ++i, ++x) {
            row[x] = flat ? base : static_cast<std::uint8_t>(base ^ (noise.next() & 0x3fu));
        }
        flat = !flat;
    }
}

bool writeAll(std::FILE* f, const Bytes& b) {
    return std::fwrite(b.data(), 1, b.size(), f) == b.size();
}

Bytes palette() {
    Bytes p;
    for (std::uint32_t i = 0; i < 256; ++i) {  // colored, so the gray level comes from colors
        p.insert(p.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i * 7), 0});
    }
    return p;
}

int usage() {
    std::fputs("usage: make_bmp rgb24|pal8|rle8 WIDTH HEIGHT OUTPUT\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return usage();
    const std::string_view form = argv[1];
    std::uint32_t width = 0, height = 0;
    for (auto [text, value] : {std::pair{std::string_view(argv[2]), &width},
                               std::pair{std::string_view(argv[3]), &height}}) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
        if (ec != std::errc{} || end != text.data() + text.size() || *value == 0 ||
            *value > 30000) {
            return usage();
        }
    }
    std::FILE* f = std::fopen(argv[4], "wb");
    if (f == nullptr) {
        std::perror(argv[4]);
        return 1;
    }
    Noise noise;
    bool ok = true;
    if (form == "rgb24") {
        const std::uint32_t stride = (width * 3 + 3) & ~3u;
        ok = writeAll(f, bmpHeaders(width, height, 24, 0, 0, stride * height));
        Bytes row(stride, 0);
        for (std::uint32_t y = 0; y < height && ok; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t n = noise.next() & 0x1fu;
                for (int c = 0; c < 3; ++c) {
                    row[3 * x + static_cast<std::uint32_t>(c)] =
                        static_cast<std::uint8_t>(smooth(x, y, width, height, c) ^ n);
                }
            }
            ok = writeAll(f, row);
        }
    } else if (form == "pal8" || form == "rle8") {
        const bool rle = form == "rle8";
        const std::uint32_t stride = (width + 3) & ~3u;
        // The RLE size is known only at the end: write the data, then the header again.
        ok = writeAll(f,
                      bmpHeaders(width, height, 8, rle ? 1 : 0, 256, rle ? 0 : stride * height)) &&
             writeAll(f, palette());
        std::vector<std::uint8_t> row(width);
        Bytes out;
        std::uint64_t dataSize = 0;
        for (std::uint32_t y = 0; y < height && ok; ++y) {
            indexRow(row, y, height, noise);
            out.clear();
            if (rle) {
                encodeRleRow(row, false, out);
                if (y + 1 == height) out.insert(out.end(), {0, 1});  // end of bitmap
            } else {
                out.assign(row.begin(), row.end());
                out.resize(stride, 0);
            }
            dataSize += out.size();
            ok = writeAll(f, out);
        }
        if (ok && rle) {
            ok = dataSize < 0xffff0000u && std::fseek(f, 0, SEEK_SET) == 0 &&
                 writeAll(
                     f, bmpHeaders(width, height, 8, 1, 256, static_cast<std::uint32_t>(dataSize)));
        }
    } else {
        std::fclose(f);
        return usage();
    }
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        std::perror(argv[4]);
        return 1;
    }
    return 0;
}
