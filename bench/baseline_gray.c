/* The yardstick for greyloom-cli apply: the least work that turns an uncompressed 24-bit BMP
 * (40-byte header, bottom row first) into an 8-bit gray BMP. One pass over the file in large
 * chunks; each pixel becomes (blue + green + red) / 3; the rows go straight out again.
 *   baseline_gray [--sync] INPUT OUTPUT
 * --sync flushes the output to the disk before exiting, as greyloom-cli's atomic write does.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static uint32_t get32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void put32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

int main(int argc, char** argv) {
    const int syncOutput = argc > 1 && strcmp(argv[1], "--sync") == 0;
    argv += syncOutput;
    argc -= syncOutput;
    if (argc != 3) {
        fputs("usage: baseline_gray [--sync] INPUT OUTPUT\n", stderr);
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    unsigned char h[54];
    if (fread(h, 1, sizeof h, in) != sizeof h || h[0] != 'B' || h[1] != 'M' ||
        get32(h + 14) != 40 || h[28] != 24 || get32(h + 30) != 0 || (int32_t)get32(h + 22) <= 0) {
        fprintf(stderr, "%s: not an uncompressed bottom-up 24-bit BMP\n", argv[1]);
        return 1;
    }
    const uint32_t width = get32(h + 18), height = get32(h + 22), offset = get32(h + 10);
    const size_t inStride = ((size_t)width * 3 + 3) & ~(size_t)3;
    const size_t outStride = ((size_t)width + 3) & ~(size_t)3;
    if (width == 0 || width > 1000000 || fseek(in, (long)offset, SEEK_SET) != 0) {
        fprintf(stderr, "%s: bad header\n", argv[1]);
        return 1;
    }

    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        return 1;
    }
    unsigned char head[1078];
    memset(head, 0, sizeof head);
    head[0] = 'B';
    head[1] = 'M';
    put32(head + 2, (uint32_t)(1078 + outStride * height));
    put32(head + 10, 1078);
    put32(head + 14, 40);
    put32(head + 18, width);
    put32(head + 22, height);
    head[26] = 1;
    head[28] = 8;
    put32(head + 34, (uint32_t)(outStride * height));
    put32(head + 46, 256);
    for (int i = 0; i < 256; ++i) memset(head + 54 + 4 * i, i, 3);
    fwrite(head, 1, sizeof head, out);

    /* About 4 MiB of input rows at a time. */
    const size_t rowsPerChunk = inStride > (4u << 20) ? 1 : (4u << 20) / inStride;
    unsigned char* src = malloc(inStride * rowsPerChunk);
    unsigned char* dst = calloc(outStride * rowsPerChunk, 1);
    if (!src || !dst) {
        fputs("out of memory\n", stderr);
        return 1;
    }
    for (uint32_t y = 0; y < height;) {
        const size_t rows = height - y < rowsPerChunk ? height - y : rowsPerChunk;
        if (fread(src, inStride, rows, in) != rows) {
            fprintf(stderr, "%s: truncated\n", argv[1]);
            return 1;
        }
        for (size_t r = 0; r < rows; ++r) {
            const unsigned char* s = src + r * inStride;
            unsigned char* d = dst + r * outStride;
            for (uint32_t x = 0; x < width; ++x, s += 3) {
                d[x] = (unsigned char)(((unsigned)s[0] + s[1] + s[2]) / 3);
            }
        }
        if (fwrite(dst, outStride, rows, out) != rows) {
            perror(argv[2]);
            return 1;
        }
        y += (uint32_t)rows;
    }
    free(src);
    free(dst);
    fclose(in);
    if (syncOutput && (fflush(out) != 0 || fsync(fileno(out)) != 0)) {
        perror(argv[2]);
        return 1;
    }
    if (fclose(out) != 0) {
        perror(argv[2]);
        return 1;
    }
    return 0;
}
