#pragma once
// BMP pieces shared by the benchmark programs: little-endian fields, the headers of a bottom-up
// picture, and an RLE encoder of index rows.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace greyloom::bench {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// The file header and a 40-byte info header, then the bit-field `masks` if any, of a bottom-up
// picture whose `paletteEntries` 4-byte palette entries and `imageSize` bytes of pixels follow.
inline Bytes bmpHeaders(std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                        std::uint32_t compression, std::uint32_t paletteEntries,
                        std::uint32_t imageSize, const std::vector<std::uint32_t>& masks = {}) {
    const auto offset =
        static_cast<std::uint32_t>(14 + 40 + 4 * masks.size() + 4 * std::size_t{paletteEntries});
    Bytes b{'B', 'M'};
    put32(b, offset + imageSize);
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, width);
    put32(b, height);
    put16(b, 1);
    put16(b, bits);
    put32(b, compression);
    put32(b, imageSize);
    put32(b, 2835);
    put32(b, 2835);
    put32(b, paletteEntries);
    put32(b, 0);
    for (std::uint32_t m : masks) put32(b, m);
    return b;
}

// Encodes a row of indices as an encoder would, RLE8 or (`four`) RLE4: runs of three or more
// equal indices, literals between, then an end-of-line code.
inline void encodeRleRow(const std::vector<std::uint8_t>& row, bool four, Bytes& out) {
    const std::size_t n = row.size();
    auto pair = [four](std::uint8_t v) { return four ? static_cast<std::uint8_t>(v << 4 | v) : v; };
    std::size_t x = 0;
    while (x < n) {
        std::size_t run = 1;
        while (x + run < n && run < 255 && row[x + run] == row[x]) ++run;
        if (run >= 3 || n - x < 3) {
            out.insert(out.end(), {static_cast<std::uint8_t>(run), pair(row[x])});
            x += run;
            continue;
        }
        std::size_t len = 0;  // up to the next run of three
        while (x + len < n && len < 254 &&
               !(x + len + 2 < n && row[x + len] == row[x + len + 1] &&
                 row[x + len] == row[x + len + 2])) {
            ++len;
        }
        if (len < 3) {  // literals need at least three values; take them as short runs
            for (std::size_t i = 0; i < len; ++i) out.insert(out.end(), {1, pair(row[x + i])});
        } else {
            out.insert(out.end(), {0, static_cast<std::uint8_t>(len)});
            const std::size_t start = out.size();
            for (std::size_t i = 0; i < len; ++i) {
                if (!four) {
                    out.push_back(row[x + i]);
                } else if (i % 2 == 0) {
                    out.push_back(static_cast<std::uint8_t>(row[x + i] << 4));
                } else {
                    out.back() = static_cast<std::uint8_t>(out.back() | row[x + i]);
                }
            }
            if (((out.size() - start) & 1) != 0) out.push_back(0);
        }
        x += len;
    }
    out.insert(out.end(), {0, 0});
}

}  // namespace greyloom::bench
