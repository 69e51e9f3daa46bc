// The floor for counting the levels of an uncompressed 8-bit palette BMP, for count_bench.sh:
// its rows read a megabyte at a time and each index counted in a plain loop over four tables (so
// that runs of one level do not wait on one counter), the counts then folded through the
// palette's grays ((blue + green + red) / 3). One thread; it trusts the file.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static uint32_t le32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: count_floor PICTURE.bmp\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    unsigned char head[54 + 1024];
    if (fd < 0 || read(fd, head, sizeof head) != (ssize_t)sizeof head || head[28] != 8) {
        fprintf(stderr, "count_floor: not an 8-bit BMP\n");
        return 1;
    }
    const uint32_t offset = le32(head + 10), width = le32(head + 18);
    const int32_t height = (int32_t)le32(head + 22);
    const unsigned char* palette = head + 14 + le32(head + 14);
    const size_t stride = (width + 3) / 4 * 4, rows = (size_t)(height < 0 ? -height : height);
    const size_t band = (1u << 20) / stride + 1;
    unsigned char* buffer = malloc(band * stride);
    uint64_t counts[4][256] = {{0}}, gray[256] = {0};
    lseek(fd, offset, SEEK_SET);
    for (size_t y = 0; y < rows; y += band) {
        const size_t n = rows - y < band ? rows - y : band;
        for (size_t got = 0; got < n * stride;) {
            const ssize_t r = read(fd, buffer + got, n * stride - got);
            if (r <= 0) return 1;
            got += (size_t)r;
        }
        for (size_t k = 0; k < n; ++k) {
            const unsigned char* row = buffer + k * stride;
            size_t x = 0;
            for (; x + 4 <= width; x += 4) {
                ++counts[0][row[x]];
                ++counts[1][row[x + 1]];
                ++counts[2][row[x + 2]];
                ++counts[3][row[x + 3]];
            }
            for (; x < width; ++x) ++counts[0][row[x]];
        }
    }
    for (int v = 0; v < 256; ++v) {
        const unsigned char* e = palette + 4 * v;
        gray[(e[0] + e[1] + e[2]) / 3] += counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
    }
    for (int v = 0; v < 256; ++v) printf("%d %llu\n", v, (unsigned long long)gray[v]);
    free(buffer);
    close(fd);
    return 0;
}
