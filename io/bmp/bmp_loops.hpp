#pragma once
// What the pixel loops of the BMP reader share: the compiler hints that shape them and the
// two-pixels-at-a-time lookup of 8-bit indices.

#include <cstdint>
#include <cstring>

// GREYLOOM_CLONES: the hot loops are compiled twice on x86-64, for AVX2 and for the baseline, and
// the better one is chosen when the program starts. GCC vectorises them at -O2 too (its -O2 cost
// model refuses loops with a remainder).
#if defined(__x86_64__) && defined(__clang__)
#define GREYLOOM_CLONES __attribute__((target_clones("avx2", "default")))
#elif defined(__x86_64__) && defined(__GNUC__)
#define GREYLOOM_CLONES \
    __attribute__((target_clones("avx2", "default"), optimize("vect-cost-model=dynamic")))
#elif defined(__GNUC__)
#define GREYLOOM_CLONES __attribute__((optimize("vect-cost-model=dynamic")))
#else
#define GREYLOOM_CLONES
#endif

// GREYLOOM_SCALAR on a function, GREYLOOM_NO_VECTORIZE before a loop: short loops of table
// lookups run best unvectorised.
#if defined(__clang__)
#define GREYLOOM_SCALAR
#define GREYLOOM_NO_VECTORIZE _Pragma("clang loop vectorize(disable)")
#elif defined(__GNUC__)
#define GREYLOOM_SCALAR __attribute__((optimize("no-tree-vectorize")))
#define GREYLOOM_NO_VECTORIZE
#else
#define GREYLOOM_SCALAR
#define GREYLOOM_NO_VECTORIZE
#endif

namespace greyloom::bmp {

// The levels of the 8 indices at src, as one word in memory order, through a table of the levels
// of every two-index pair (first index in the low byte).
inline std::uint64_t pairWord(const std::uint8_t* src, const std::uint16_t* pairs) {
    std::uint64_t v;
    std::memcpy(&v, src, 8);
    return std::uint64_t{pairs[v & 0xFFFF]} | std::uint64_t{pairs[(v >> 16) & 0xFFFF]} << 16 |
           std::uint64_t{pairs[(v >> 32) & 0xFFFF]} << 32 | std::uint64_t{pairs[v >> 48]} << 48;
}

}  // namespace greyloom::bmp
